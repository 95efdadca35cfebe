// velmora doctor [--json]: what works on this machine and what is degraded, and how to fix it.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "QvorShareLib/LibUtils/QvorLibObjectFunctions.h"
#include "capture/kernel/VLMCgroupNames.h"
#include "cli/Command.h"
#include "cli/DoctorChecks.h"
#include "database/VLMApplicationHistory.h"
#include "database/VLMDatabaseSystem.h"
#include "platform/session/CaptureHelperPath.h"

namespace vlm::cli {
namespace {

namespace fs = std::filesystem;

std::string UserName() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
    return found->pw_name;
  return std::to_string(::getuid());
}

// A process whose command name is the service's. /proc/<pid>/comm is readable by everybody
// (unless /proc hides other users' processes: then only root finds it).
std::optional<int> ServicePid() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    if (std::getline(comm, command) && command == "VelmoraMeterSvc") return std::stoi(name);
  }
  return std::nullopt;
}

// The newest change of the database or its write-ahead log (every pass goes into the log; a
// checkpoint moves it into the file).
std::optional<int64_t> SecondsSinceLastWrite(const std::string& database) {
  struct stat st {};
  if (::stat(database.c_str(), &st) != 0) return std::nullopt;
  time_t newest = st.st_mtime;
  if (::stat((database + "-wal").c_str(), &st) == 0 && st.st_mtime > newest) newest = st.st_mtime;
  return static_cast<int64_t>(std::time(nullptr) - newest);
}

bool Readable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char byte = 0;
  return in && in.read(&byte, 1);
}

// The cgroup2 hierarchy, from the mount table (it may sit beside the v1 controllers).
std::string Cgroup2Path() {
  std::ifstream mounts("/proc/self/mountinfo");
  return FindCgroup2Mount(mounts);
}

bool KernelKnowsCapBpf() {
  std::ifstream last("/proc/sys/kernel/cap_last_cap");
  int value = 0;
  return last >> value && value >= 39;  // CAP_BPF is 39
}

bool HasCaptureCapabilities() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("CapEff:", 0) == 0) {
      const uint64_t effective = std::strtoull(line.c_str() + 7, nullptr, 16);
      return (effective & (1ull << 12)) && (effective & (1ull << 13));  // NET_ADMIN, NET_RAW
    }
  return false;
}

// Asks the tray companion whether the session has a tray host (it needs the display library,
// which this program does not link); none when it cannot be asked within a few seconds.
std::optional<bool> AskTrayHost(const std::string& programFolder) {
  const std::string tray = programFolder + "/VLMTray";
  if (::access(tray.c_str(), X_OK) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) ::dup2(null, 1), ::dup2(null, 2);
    ::execl(tray.c_str(), tray.c_str(), "--check-tray-host", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
  return WEXITSTATUS(status) == 0;
}

DoctorFacts Gather(vlm::platform::Platform& Os) {
  DoctorFacts f;
  f.user = UserName();
  f.servicePid = ServicePid();
  {
    // Connected without making the file first (a reader copies the core file where there is
    // none and it may): the doctor looks, it makes nothing.
    TVLMDatabaseSystem database(Os, nullptr, false);
    f.fleet = database.Fleet();
    f.store = f.fleet ? database.StoreName() : database.DatabasePath();
    if (!f.fleet) f.secondsSinceLastWrite = SecondsSinceLastWrite(database.DatabasePath());
    database.ConnectDatabase();
    if (!database.Connected())
      f.storeError = database.ConnectError().empty() ? "not connected" : database.ConnectError();
    if (!f.fleet && f.storeError.empty() && !Readable(database.DatabasePath()))
      f.storeError = "permission denied";
    f.historyPath = vlm::apps::PathBeside(database.DatabasePath());
  }
  std::error_code ec;
  f.historyExists = fs::exists(f.historyPath, ec);
  f.historyReadable = f.historyExists && Readable(f.historyPath);

  f.processCanCapture = HasCaptureCapabilities();
  f.helperPath = vlm::platform::CaptureHelperPath();
  struct stat st {};
  f.helperPresent = ::stat(f.helperPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  f.helperExecutable = f.helperPresent && ::access(f.helperPath.c_str(), X_OK) == 0;

  f.cgroup2Path = Cgroup2Path();
  f.kernelKnowsCapBpf = KernelKnowsCapBpf();

  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  f.graphicalSession = (display && *display) || (wayland && *wayland);
  if (f.graphicalSession)
    f.trayHost =
        AskTrayHost(fs::path(QVGeneralFunctions().QVGetModuleName(Os)).parent_path().string());
  return f;
}

int Run(vlm::platform::Platform& Os, const ParsedArguments& A) {
  const std::vector<DoctorCheck> checks = Diagnose(Gather(Os));
  std::cout << (A.Has("--json") ? DoctorJson(checks) : DoctorText(checks));
  return DoctorExitCode(checks);
}

const Registration kDoctor{
    {"doctor",
     "check what works on this machine and what is degraded, and how to fix it",
     {.Options = {JsonOption()},
      .Notes = "Checks the monitoring service and its last write, this user's access to the "
               "database and the\nper-application history, the capture rights, what the kernel "
               "ledger needs, the tray host and\nthe fleet store. Exit status 0 when all is "
               "well, 1 otherwise."},
     Run}};

}  // namespace
}  // namespace vlm::cli

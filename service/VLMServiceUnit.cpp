#include "service/VLMServiceUnit.h"

#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/files/SafeFiles.h"
#include "service/VLMServiceMain.h"

extern char** environ;

namespace fs = std::filesystem;

TVLMServiceUnit::TVLMServiceUnit(std::string Root) : FRoot(std::move(Root)) {}

TVLMServiceUnit TVLMServiceUnit::FromEnvironment() {
  const char* root = std::getenv(kRootVariable);
  return TVLMServiceUnit(root ? root : "");
}

std::string TVLMServiceUnit::UnitName() {
  return std::string(TVLMServiceMain::Name) + ".service";
}

std::string TVLMServiceUnit::UnitFolder() const {
  if (FRoot.empty()) return kSystemUnitFolder;
  return (fs::path(FRoot) / fs::path(kSystemUnitFolder).relative_path()).string();
}

std::string TVLMServiceUnit::UnitPath() const {
  return UnitFolder() + "/" + UnitName();
}

std::string TVLMServiceUnit::ExecWord(const std::string& Path) {
  std::string escaped;
  bool quote = false;
  for (char c : Path) {
    switch (c) {
      case '%':
        escaped += "%%";
        break;
      case '$':
        escaped += "$$";
        break;
      case '"':
      case '\\':
        escaped += '\\';
        escaped += c;
        quote = true;
        break;
      case ' ':
      case '\t':
      case '\'':
        escaped += c;
        quote = true;
        break;
      default:
        escaped += c;
    }
  }
  return quote ? "\"" + escaped + "\"" : escaped;
}

namespace {

// The service's box. It runs as root, because its files are root's (the traffic database that
// every user reads, the history given to the group) and because it needs capabilities, but only
// with these:
//   CAP_BPF                      loading the kernel ledger's programs and maps;
//   CAP_PERFMON                  their reads of process names and, in the owners iterator, of
//                                kernel structures;
//   CAP_NET_ADMIN                attaching them at the cgroup2 root (cgroup_skb programs); also
//                                the capture's kernel filter and receive buffer above rmem_max;
//   CAP_NET_RAW                  the capture's packet socket, the fallback where the ledger
//                                cannot load;
//   CAP_DAC_READ_SEARCH          listing /proc/<pid>/fd of other users' processes, and
//   CAP_SYS_PTRACE               reading the links in it and /proc/<pid>/exe: both are needed
//                                to tell which program owns a socket.
// The history's group ("velmora") is the service's group instead of CAP_CHOWN: the files it
// makes belong to that group from the start, and the system calls that change owners are not
// allowed at all (~@privileged), except bpf(2), which that set holds and the ledger needs:
// allowed again by name after it. The group must exist
// before the unit starts: the package and INSTALL make it.
// Writable: only the data folder, which systemd makes (root:velmora, 0755) before the start, as
// /var/lib itself is read-only in the box. A VLM_COMMON_APPDATA elsewhere needs a drop-in with
// its own ReadWritePaths= (see service.env). /proc shows processes only (ProcSubset=pid): the
// fallback socket tables are read through /proc/self/net, which stays. ProtectProc=invisible hides
// nothing from CAP_SYS_PTRACE, so the process snapshot stays whole. UMask=0027: the files every
// user must read get their mode explicitly (the database 0644, its folders 0755).
constexpr const char* kSandbox =
    "CapabilityBoundingSet=CAP_BPF CAP_PERFMON CAP_NET_ADMIN CAP_NET_RAW CAP_DAC_READ_SEARCH "
    "CAP_SYS_PTRACE\n"
    "Group=velmora\n"
    "NoNewPrivileges=yes\n"
    "ProtectSystem=strict\n"
    "StateDirectory=QuorvelDigital\n"
    "StateDirectoryMode=0755\n"
    "ProtectHome=yes\n"
    "PrivateTmp=yes\n"
    "PrivateDevices=yes\n"
    "DevicePolicy=closed\n"
    "PrivateMounts=yes\n"
    "ProtectKernelModules=yes\n"
    "ProtectKernelTunables=yes\n"
    "ProtectKernelLogs=yes\n"
    "ProtectControlGroups=yes\n"
    "ProtectClock=yes\n"
    "ProtectHostname=yes\n"
    "ProtectProc=invisible\n"
    "ProcSubset=pid\n"
    "RestrictAddressFamilies=AF_UNIX AF_NETLINK AF_INET AF_INET6 AF_PACKET\n"
    "RestrictNamespaces=yes\n"
    "RestrictRealtime=yes\n"
    "RestrictSUIDSGID=yes\n"
    "LockPersonality=yes\n"
    "MemoryDenyWriteExecute=yes\n"
    "SystemCallArchitectures=native\n"
    "SystemCallFilter=@system-service\n"
    "SystemCallFilter=~@privileged @resources\n"
    "SystemCallFilter=bpf\n"
    "SystemCallErrorNumber=EPERM\n"
    "KeyringMode=private\n"
    "UMask=0027\n";

}  // namespace

std::string TVLMServiceUnit::UnitText(const std::string& ExecPath) {
  std::string text;
  text += "[Unit]\n";
  text += std::string("Description=") + TVLMServiceMain::DisplayName + "\n";
  text += std::string("# ") + TVLMServiceMain::Description + "\n";
  text += "After=network.target\n";
  text += "\n";
  text += "[Service]\n";
  text += "Type=simple\n";
  text += std::string("EnvironmentFile=-") + kEnvironmentFile + "\n";
  text += "ExecStart=" + ExecWord(ExecPath) + "\n";
  text += "Restart=on-failure\n";
  text += kSandbox;
  text += "\n";
  text += "[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

bool TVLMServiceUnit::ManagerRunning() {
  // The test sd_booted() makes: this directory exists only while systemd is the manager.
  std::error_code ec;
  return fs::is_directory("/run/systemd/system", ec);
}

bool TVLMServiceUnit::Systemctl(std::vector<std::string> Args, bool Quiet,
                                std::string& Error) const {
  std::vector<std::string> words{"systemctl"};
  if (!FRoot.empty()) words.push_back("--root=" + FRoot);
  if (Quiet) words.push_back("--quiet");
  words.insert(words.end(), Args.begin(), Args.end());
  return Run(std::move(words), Error);
}

bool TVLMServiceUnit::Run(std::vector<std::string> words, std::string& Error) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    Error = "cannot run " + words[0] + ": " + std::strerror(rc);
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      Error = "waiting for " + words[0] + ": " + std::strerror(errno);
      return false;
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string command;
    for (const auto& w : words) command += (command.empty() ? "" : " ") + w;
    Error = command + " failed";
    return false;
  }
  return true;
}

bool TVLMServiceUnit::Install(const std::string& ExecPath, bool Quiet, std::string& Error,
                              std::string* Done) const {
  std::error_code ec;
  // The unit runs with Group=velmora, which systemd refuses to start without the group.
  if (FRoot.empty() && !::getgrnam(kServiceGroup) &&
      !Run({"groupadd", "--system", kServiceGroup}, Error))
    return false;
  fs::create_directories(UnitFolder(), ec);
  // Written aside and renamed into place: a manager never reads half a unit.
  if (!vlm::platform::ReplaceFileSafely(UnitPath(), UnitText(ExecPath), 0644, Error)) return false;
  const bool live = FRoot.empty() && ManagerRunning();
  if (live && !Systemctl({"daemon-reload"}, Quiet, Error)) return false;
  if (!Systemctl({"enable", UnitName()}, Quiet, Error)) return false;
  if (!live) {
    if (Done)
      *Done = FRoot.empty() ? "enabled; not started, since systemd is not running on this machine"
                            : "enabled in " + FRoot;
    return true;
  }
  if (!Systemctl({"restart", UnitName()}, Quiet, Error)) return false;
  if (Done) *Done = "enabled and started";
  return true;
}

bool TVLMServiceUnit::Uninstall(bool Quiet, std::string& Error) const {
  std::error_code ec;
  if (!fs::exists(UnitPath(), ec)) {
    Error = "the service is not installed (" + UnitPath() + " does not exist)";
    return false;
  }
  const bool live = FRoot.empty() && ManagerRunning();
  std::vector<std::string> disable{"disable"};
  if (live) disable.push_back("--now");
  disable.push_back(UnitName());
  if (!Systemctl(disable, Quiet, Error)) return false;
  if (!fs::remove(UnitPath(), ec) || ec) {
    Error = "cannot remove " + UnitPath() + ": " + ec.message();
    return false;
  }
  if (live) return Systemctl({"daemon-reload"}, Quiet, Error);
  return true;
}

// The recording service against vnstatd, side by side in one run, on the same 10 veth
// interfaces: the CPU each daemon spends per second and per sample, and its resident memory.
//
// The program builds two network namespaces joined by 10 veth pairs (needs root; without it, it
// says so and exits 0), starts VelmoraMeterSvc and vnstatd in the first one, each with a
// scratch folder of its own, lets them settle, and measures both over the same interval (60 s;
// VLM_BENCH_SERVICE_SECONDS changes it). vnstatd runs at its fastest setting (UpdateInterval 2
// and PollInterval 2, the lowest it accepts: one reading of every interface every two seconds;
// SaveInterval 1, its most frequent write, once a minute); the service samples every interface
// and "All Connections" once a second and writes one transaction per pass (every five seconds
// the passes queued meanwhile). It runs twice: recording the adapters only, as vnstatd does
// (`applications = off`), and with its default per-application history.
//
// VLM_BENCH_SERVICE_BASELINE=/path/to/VelmoraMeterSvc runs a second service (another build,
// with its provider library beside it) alongside, in its own scratch folder, over the same
// interval: a change is measured against the build before it under the same load ("base_"
// counters, and ratio_to_base: this build's CPU over the other's).
//
// CPU time is the sum of the daemons' threads' on-CPU nanoseconds (/proc/<pid>/task/*/schedstat),
// which the scheduler keeps exactly; the tick-based utime/stime would round a daemon that runs a
// few hundred microseconds a second down to nothing. Memory is VmHWM and VmRSS of
// /proc/<pid>/status at the end.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kInterfaces = 10;

int Run(const std::string& Command) {
  return std::system((Command + " >/dev/null 2>&1").c_str());
}

// Two namespaces joined by veth pairs; removed (with their interfaces) at the end.
class Namespaces {
 public:
  Namespaces() : FA("vlmbsa" + std::to_string(getpid())), FB("vlmbsb" + std::to_string(getpid())) {}
  ~Namespaces() {
    Run("ip netns del " + FA);
    Run("ip netns del " + FB);
  }
  bool Create(std::string& Error) {
    if (Run("ip netns add " + FA) != 0 || Run("ip netns add " + FB) != 0) {
      Error = "ip netns add failed";
      return false;
    }
    for (const auto& ns : {FA, FB})
      Run("ip netns exec " + ns + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
    for (int i = 0; i < kInterfaces; ++i) {
      const std::string a = "vbench" + std::to_string(i), b = "vpeer" + std::to_string(i);
      if (Run("ip link add " + a + " netns " + FA + " type veth peer name " + b + " netns " + FB) !=
              0 ||
          Run("ip -n " + FA + " link set " + a + " up") != 0 ||
          Run("ip -n " + FB + " link set " + b + " up") != 0) {
        Error = "cannot create veth pair " + a;
        return false;
      }
    }
    return true;
  }
  const std::string& A() const { return FA; }

 private:
  std::string FA, FB;
};

class Daemon {
 public:
  Daemon(std::vector<std::string> Args, std::vector<std::string> Env, const std::string& Log) {
    for (char** e = environ; *e; ++e) Env.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : Args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : Env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&FPid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Daemon() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(FPid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(FPid, SIGKILL);
    waitpid(FPid, &status, 0);
  }
  pid_t Pid() const { return FPid; }
  // An exited child stays a zombie until it is waited for, and kill(pid, 0) still finds it.
  bool Alive() const {
    if (FPid <= 0 || kill(FPid, 0) != 0) return false;
    std::ifstream in("/proc/" + std::to_string(FPid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
  }

  // On-CPU time of all the process's threads, in seconds.
  double CpuSeconds() const {
    double total = 0;
    const std::string tasks = "/proc/" + std::to_string(FPid) + "/task";
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
      std::ifstream in(task.path() / "schedstat");
      unsigned long long ns = 0;
      if (in >> ns) total += double(ns) / 1e9;
    }
    return total;
  }
  double StatusMB(const char* Field) const {
    std::ifstream in("/proc/" + std::to_string(FPid) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(Field, 0) == 0)
        return std::stod(line.substr(std::string(Field).size())) / 1024;
    return 0;
  }

 private:
  pid_t FPid = -1;
};

int VnstatInterfaces(const std::string& Db) {
  sqlite3* db = nullptr;
  int count = 0;
  if (sqlite3_open_v2(Db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM interface", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      count = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return count;
}

void BM_ServiceAgainstVnstatd(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root to create network namespaces");
    return;
  }
  if (Run("command -v vnstatd") != 0) {
    state.SkipWithError("vnstatd is not installed (scripts/install-deps installs vnstat)");
    return;
  }
  int seconds = 60;
  if (const char* s = std::getenv("VLM_BENCH_SERVICE_SECONDS")) seconds = std::max(5, std::atoi(s));

  Namespaces ns;
  std::string error;
  if (!ns.Create(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  char pattern[] = "/tmp/vlm-bench-XXXXXX";
  const std::string scratch = mkdtemp(pattern);
  fs::create_directories(scratch + "/svc");
  fs::create_directories(scratch + "/vnstat");
  const char* baseline = std::getenv("VLM_BENCH_SERVICE_BASELINE");
  if (baseline && !*baseline) baseline = nullptr;
  if (baseline) fs::create_directories(scratch + "/base");
  {
    std::ofstream conf(scratch + "/vnstat.conf");
    conf << "DatabaseDir \"" << scratch << "/vnstat\"\n"
         << "UpdateInterval 2\nPollInterval 2\nSaveInterval 1\nOfflineSaveInterval 1\n"
         << "AlwaysAddNewInterfaces 1\nUseLogging 0\nTimeSyncWait 0\n"
         << "RescanDatabaseOnSave 0\nBandwidthDetection 0\n";
  }

  // Row 0 records what vnstatd records (adapters only); row 1 is the default, with the
  // per-application history and its capture of every interface.
  const bool applications = state.range(0) != 0;
  {
    std::ofstream conf(scratch + "/service.conf");
    conf << "applications = " << (applications ? "on" : "off") << "\n";
  }

  for (auto _ : state) {
    Daemon service(
        {"ip", "netns", "exec", ns.A(), std::string(VLM_BIN_DIR) + "/VelmoraMeterSvc"},
        {"VLM_COMMON_APPDATA=" + scratch + "/svc", "VLM_SERVICE_CONF=" + scratch + "/service.conf"},
        scratch + "/svc.log");
    Daemon vnstatd({"ip", "netns", "exec", ns.A(), "vnstatd", "-n", "--alwaysadd", "--config",
                    scratch + "/vnstat.conf"},
                   {}, scratch + "/vnstatd.log");
    std::unique_ptr<Daemon> base;
    if (baseline)
      base = std::make_unique<Daemon>(
          std::vector<std::string>{"ip", "netns", "exec", ns.A(), baseline},
          std::vector<std::string>{"VLM_COMMON_APPDATA=" + scratch + "/base",
                                   "VLM_SERVICE_CONF=" + scratch + "/service.conf"},
          scratch + "/base.log");
    std::this_thread::sleep_for(std::chrono::seconds(5));  // both settle: files, first rows
    if (!service.Alive() || !vnstatd.Alive() || (base && !base->Alive())) {
      state.SkipWithError("a daemon did not stay up (see the logs in /tmp/vlm-bench-*)");
      return;
    }
    const double s0 = service.CpuSeconds(), v0 = vnstatd.CpuSeconds();
    const double b0 = base ? base->CpuSeconds() : 0;
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double sCpu = service.CpuSeconds() - s0, vCpu = vnstatd.CpuSeconds() - v0;
    const double bCpu = base ? base->CpuSeconds() - b0 : 0;
    const int vnstatIfs = VnstatInterfaces(scratch + "/vnstat/vnstat.db");
    // A service without its database would only sample: that is not the figure wanted.
    const std::string svcDb =
        scratch + "/svc/QuorvelDigital/VelmoraMeter/database/" + "VelmoraMeter.sqlite";
    if (!fs::exists(svcDb)) {
      state.SkipWithError("the service did not record (no database; see /tmp/vlm-bench-*/svc.log)");
      return;
    }

    // Samples: one reading of one interface's counters, counted the same way for both. The
    // service reads the 10 interfaces every second ("All Connections" is their sum, taken from
    // the same reading, not a reading of its own); vnstatd reads each interface it monitors
    // every UpdateInterval (2 s).
    const double sSamples = wall * kInterfaces;
    const double vSamples = wall * (vnstatIfs > 0 ? vnstatIfs : kInterfaces) / 2.0;
    state.SetIterationTime(wall);
    state.counters["svc_cpu_ms_per_s"] = 1000 * sCpu / wall;
    state.counters["vnstatd_cpu_ms_per_s"] = 1000 * vCpu / wall;
    state.counters["ratio_cpu_per_s"] = vCpu > 0 ? sCpu / vCpu : 0;
    state.counters["svc_us_per_sample"] = 1e6 * sCpu / sSamples;
    state.counters["vnstatd_us_per_sample"] = 1e6 * vCpu / vSamples;
    state.counters["ratio_per_sample"] = vCpu > 0 ? (sCpu / sSamples) / (vCpu / vSamples) : 0;
    state.counters["svc_rss_MB"] = service.StatusMB("VmRSS:");
    state.counters["svc_peak_rss_MB"] = service.StatusMB("VmHWM:");
    state.counters["vnstatd_rss_MB"] = vnstatd.StatusMB("VmRSS:");
    state.counters["vnstatd_ifs"] = vnstatIfs;
    if (base) {
      state.counters["base_cpu_ms_per_s"] = 1000 * bCpu / wall;
      state.counters["base_ratio_per_sample"] =
          vCpu > 0 ? (bCpu / sSamples) / (vCpu / vSamples) : 0;
      state.counters["ratio_to_base"] = bCpu > 0 ? sCpu / bCpu : 0;
      state.counters["base_rss_MB"] = base->StatusMB("VmRSS:");
      state.counters["base_peak_rss_MB"] = base->StatusMB("VmHWM:");
    }
  }
  fs::remove_all(scratch);
}
BENCHMARK(BM_ServiceAgainstVnstatd)
    ->ArgName("applications")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

// The cost of the per-application history: VelmoraMeterSvc recording every adapter and every
// program, and beside it, in the same run, nethogs watching the same interface (TCP and UDP, -C,
// as the service sees both), both inside a
// network namespace whose veth pair carries an iperf3 flood for 10 s as fast as the machine goes:
// TCP (large segments), then UDP in 64-byte datagrams (the most packets per byte, the capture's
// hardest case). Then 20 s without traffic. A second service with the history off records
// the same interfaces into a database of its own all along, so that what the history adds
// shows beside what the service costs anyway.
// Figures: each one's CPU time over the flood (percent of one core) and their ratio
// (service / nethogs; target <= 1); the service's CPU at idle (target < 0.1 %) beside
// nethogs'; and the truth of the recorded history over the run: the programs plus the buckets
// against the adapter's recorded bytes, and what the "Not captured" bucket holds.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/NetNamespaces.h"
#include "tests/support/TempDir.h"


namespace {

namespace fs = std::filesystem;
constexpr int kFloodSeconds = 10;
constexpr int kIdleSeconds = 20;
constexpr const char* kAddrA = "10.204.0.1";
constexpr const char* kAddrB = "10.204.0.2";
const std::string kVethA = "vappsA" + std::to_string(getpid() % 100000);
const std::string kVethB = "vappsB" + std::to_string(getpid() % 100000);

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A process started with `env` added; SIGTERM and a wait when this ends.
class Process {
 public:
  Process(const std::vector<std::string>& args, const std::vector<std::string>& env,
          const std::string& output)
      : FPid(vlm::test::Spawn(args, env, output, output)) {}
  ~Process() { Stop(); }
  void Stop() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }
  pid_t Pid() const { return FPid; }

 private:
  pid_t FPid = -1;
};

// CPU seconds a process's threads have run so far, from the scheduler's nanosecond account
// (the clock-tick counts of /proc/PID/stat are too coarse for an idle second).
double CpuSeconds(pid_t pid) {
  double total = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long ns = 0;
    if (in >> ns) total += static_cast<double>(ns) / 1e9;
  }
  return total;
}

int64_t Integer(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  int64_t value = 0;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    value = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  return value;
}

void BM_ServiceWithApplicationsVersusNethogs(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root to create network namespaces and capture");
    return;
  }
  if (!Have("iperf3") || !Have("nethogs")) {
    state.SkipWithError("needs iperf3 and nethogs (scripts/install-deps)");
    return;
  }
  vlm::test::VethNamespaces net({.prefixA = "vlmapps1_",
                                 .prefixB = "vlmapps2_",
                                 .ipv6 = false,
                                 .links = {{.nameA = kVethA,
                                            .nameB = kVethB,
                                            .addressesA = {std::string(kAddrA) + "/24"},
                                            .addressesB = {std::string(kAddrB) + "/24"}}}});
  if (!net.ok()) {
    state.SkipWithError(("cannot make the namespaces: " + net.error()).c_str());
    return;
  }
  const std::string inA = "ip netns exec " + net.a() + " ";
  const std::string inB = "ip netns exec " + net.b() + " ";
  vlm::test::TempDir common, plainCommon, logs;
  const std::string conf = logs / "service.conf", plainConf = logs / "plain.conf";
  std::ofstream(conf) << "applications = on\n";
  std::ofstream(plainConf) << "applications = off\n";

  for (auto _ : state) {
    Process service({"ip", "netns", "exec", net.a(), std::string(VLM_BIN_DIR) + "/VelmoraMeterSvc"},
                    {"VLM_COMMON_APPDATA=" + common.path().string(), "VLM_SERVICE_CONF=" + conf},
                    logs / "service.log");
    Process plain(
        {"ip", "netns", "exec", net.a(), std::string(VLM_BIN_DIR) + "/VelmoraMeterSvc"},
        {"VLM_COMMON_APPDATA=" + plainCommon.path().string(), "VLM_SERVICE_CONF=" + plainConf},
        logs / "plain.log");
    Process nethogs(
        {"ip", "netns", "exec", net.a(), "nethogs", "-t", "-C", "-v", "2", "-d", "1", kVethA}, {},
        logs / "nethogs.log");
    std::system((inB + "iperf3 -s -1 -D -B " + kAddrB + " >/dev/null 2>&1").c_str());
    std::this_thread::sleep_for(std::chrono::seconds(3));

    const double svc0 = CpuSeconds(service.Pid()), hogs0 = CpuSeconds(nethogs.Pid()),
                 plain0 = CpuSeconds(plain.Pid());
    auto t0 = std::chrono::steady_clock::now();
    const std::string udp = state.range(0) ? " -u -b 0 -l 64" : "";
    const std::string iperf = vlm::test::Capture(inA + "iperf3 -c " + kAddrB + udp + " -t " +
                                                 std::to_string(kFloodSeconds) + " -f g 2>&1");
    const double flood =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double svcFlood = CpuSeconds(service.Pid()) - svc0;
    const double hogsFlood = CpuSeconds(nethogs.Pid()) - hogs0;
    const double plainFlood = CpuSeconds(plain.Pid()) - plain0;

    std::this_thread::sleep_for(std::chrono::seconds(2));  // the last passes of the flood
    const double svc1 = CpuSeconds(service.Pid()), hogs1 = CpuSeconds(nethogs.Pid()),
                 plain1 = CpuSeconds(plain.Pid());
    t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    const double idle =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double svcIdle = CpuSeconds(service.Pid()) - svc1;
    const double hogsIdle = CpuSeconds(nethogs.Pid()) - hogs1;
    const double plainIdle = CpuSeconds(plain.Pid()) - plain1;
    nethogs.Stop();
    plain.Stop();
    service.Stop();  // writes what still waits

    state.counters["svc_flood_cpu_pct"] = 100.0 * svcFlood / flood;
    state.counters["nethogs_flood_cpu_pct"] = 100.0 * hogsFlood / flood;
    state.counters["ratio_svc_over_nethogs"] = hogsFlood > 0 ? svcFlood / hogsFlood : 0;
    state.counters["svc_idle_cpu_pct"] = 100.0 * svcIdle / idle;
    state.counters["plain_svc_flood_cpu_pct"] = 100.0 * plainFlood / flood;
    state.counters["plain_svc_idle_cpu_pct"] = 100.0 * plainIdle / idle;
    state.counters["history_adds_idle_cpu_pct"] = 100.0 * (svcIdle - plainIdle) / idle;
    state.counters["nethogs_idle_cpu_pct"] = 100.0 * hogsIdle / idle;
    const auto rate = iperf.rfind("Gbits/sec");
    if (rate != std::string::npos) {
      const auto start = iperf.rfind(' ', rate - 2);
      state.counters["iperf_Gbps"] = std::atof(iperf.substr(start + 1, rate - start - 2).c_str());
    }

    // The truth of the history over the whole run.
    const std::string database =
        common / "QuorvelDigital/VelmoraMeter/database/VelmoraMeter.sqlite";
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      const std::string apps =
          (fs::path(database).parent_path() / "VelmoraMeterApps.sqlite").string();
      sqlite3_exec(db, ("ATTACH DATABASE '" + apps + "' AS apps").c_str(), nullptr, nullptr,
                   nullptr);
      const std::string adapter =
          "(SELECT id_dinterface FROM vlm_dinterface WHERE interface_name='" + kVethA + "')";
      const int64_t recorded =
          Integer(db, "SELECT bandwidth_total FROM vlm_dreport WHERE id_dinterface=" + adapter);
      const int64_t attributed =
          Integer(db,
                  "SELECT SUM(bandwidth_receive+bandwidth_send) FROM apps.vlm_dapplication "
                  "WHERE id_dinterface=" +
                      adapter);
      const int64_t notCaptured =
          Integer(db,
                  "SELECT SUM(bandwidth_receive+bandwidth_send) FROM apps.vlm_dapplication "
                  "WHERE application_path='Not captured' AND id_dinterface=" +
                      adapter);
      const int64_t iperfBytes =
          Integer(db,
                  "SELECT SUM(bandwidth_receive+bandwidth_send) FROM apps.vlm_dapplication "
                  "WHERE application_path LIKE '%/iperf3' AND id_dinterface=" +
                      adapter);
      state.counters["adapter_MB"] = static_cast<double>(recorded) / 1e6;
      state.counters["apps_plus_buckets_pct"] =
          recorded ? 100.0 * static_cast<double>(attributed) / static_cast<double>(recorded) : 0;
      state.counters["iperf3_pct"] =
          recorded ? 100.0 * static_cast<double>(iperfBytes) / static_cast<double>(recorded) : 0;
      state.counters["not_captured_pct"] =
          recorded ? 100.0 * static_cast<double>(notCaptured) / static_cast<double>(recorded) : 0;
      sqlite3_close(db);
    }
  }
}
BENCHMARK(BM_ServiceWithApplicationsVersusNethogs)
    ->ArgName("udp64")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

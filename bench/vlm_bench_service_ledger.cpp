// The recording service as its users run it (the VelmoraMeterSvc binary, per-application history
// on) beside vnstatd at its fastest, in one run, on 10 veth interfaces that each carry a paced
// 2 Mbit/s TCP stream (iperf3 -b 2M, one client per veth in the first namespace, its server in
// the second): the CPU each daemon spends per second, and the service's resident memory, now and
// at its peak. Once with the kernel ledger counting the programs' bytes
// (`application_method = kernel`), once with the capture (`application_method = capture`).
// Then the service alone on the same idle interfaces, ledger on: its cost with nothing to count.
//
// vnstatd's setting and the way CPU time is read are those of vlm_bench_service_vs_vnstatd. The
// window is 60 s (VLM_BENCH_SERVICE_SECONDS changes it), after 5 s for both to settle.
// Needs root, iperf3 and vnstatd; without them each benchmark says so and records nothing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchDaemons.h"
#include "tests/support/Command.h"

namespace {

namespace fs = std::filesystem;
using vlm::bench::Daemon;
using vlm::bench::Quiet;
using vlm::bench::VethNamespacePair;

constexpr int kInterfaces = 10;
constexpr int kNet = 218;  // 10.218.<veth>.1 in A, .2 in B

int WindowSeconds() {
  const char* s = std::getenv("VLM_BENCH_SERVICE_SECONDS");
  return s ? std::max(5, std::atoi(s)) : 60;
}

// Bytes the interfaces of namespace `Ns` whose names start with `Prefix` have received.
uint64_t ReceivedBytes(const std::string& Ns, const std::string& Prefix) {
  std::istringstream in(vlm::test::Capture("ip netns exec " + Ns + " cat /proc/net/dev"));
  std::string line;
  uint64_t total = 0;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    if (name.rfind(Prefix, 0) != 0) continue;
    std::istringstream fields(line.substr(colon + 1));
    uint64_t bytes = 0;
    fields >> bytes;
    total += bytes;
  }
  return total;
}

// A scratch folder for one run's files, removed at the end.
struct Scratch {
  std::string Path;
  Scratch() {
    char pattern[] = "/tmp/vlm-bench-XXXXXX";
    Path = mkdtemp(pattern);
    fs::create_directories(Path + "/svc");
    fs::create_directories(Path + "/vnstat");
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(Path, ec);
  }
};

// `Method`: "kernel", "capture", or "off" for no per-application history.
std::unique_ptr<Daemon> StartService(const std::string& Ns, const Scratch& Dir,
                                     const std::string& Method) {
  {
    std::ofstream conf(Dir.Path + "/service.conf");
    if (Method == "off")
      conf << "applications = off\n";
    else
      conf << "applications = on\napplication_method = " << Method << "\n";
  }
  return std::make_unique<Daemon>(
      std::vector<std::string>{"ip", "netns", "exec", Ns,
                               std::string(VLM_BIN_DIR) + "/VelmoraMeterSvc"},
      std::vector<std::string>{"VLM_COMMON_APPDATA=" + Dir.Path + "/svc",
                               "VLM_SERVICE_CONF=" + Dir.Path + "/service.conf"},
      Dir.Path + "/svc.log");
}

// Why a started service is not what is to be measured; empty when it records with `Method`.
std::string ServiceProblem(const Daemon& Service, const Scratch& Dir, const std::string& Method) {
  if (!Service.Alive()) return "the service did not stay up";
  if (!fs::exists(Dir.Path + "/svc/QuorvelDigital/VelmoraMeter/database/VelmoraMeter.sqlite"))
    return "the service did not record (no database)";
  std::ifstream log(Dir.Path + "/svc.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  if (Method == "kernel" && text.find("cannot count per socket in the kernel") != std::string::npos)
    return "the kernel ledger did not load: " + text.substr(0, 300);
  return {};
}

// Row 0: the kernel ledger (target: the service <= 2x vnstatd); row 1: the capture (<= 10x);
// row 2: no per-application history, only the adapters, as vnstatd records: what the history
// itself adds is the difference.
void BM_PacedVethsAgainstVnstatd(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root to create network namespaces");
    return;
  }
  if (Quiet("command -v vnstatd && command -v iperf3") != 0) {
    state.SkipWithError("needs vnstatd and iperf3 (scripts/install-deps installs them)");
    return;
  }
  const std::string method = std::array{"kernel", "capture", "off"}[state.range(0)];
  const int seconds = WindowSeconds();
  VethNamespacePair ns("vlmsla", "vlmslb");
  std::string error;
  if (!ns.Create(kInterfaces, "vsl", "vsp", kNet, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  Scratch dir;
  {
    std::ofstream conf(dir.Path + "/vnstat.conf");
    conf << "DatabaseDir \"" << dir.Path << "/vnstat\"\n"
         << "UpdateInterval 2\nPollInterval 2\nSaveInterval 1\nOfflineSaveInterval 1\n"
         << "AlwaysAddNewInterfaces 1\nUseLogging 0\nTimeSyncWait 0\n"
         << "RescanDatabaseOnSave 0\nBandwidthDetection 0\n";
  }

  for (auto _ : state) {
    std::vector<std::unique_ptr<Daemon>> servers, clients;
    for (int i = 0; i < kInterfaces; ++i) {
      const std::string address = "10." + std::to_string(kNet) + "." + std::to_string(i) + ".2";
      servers.push_back(
          std::make_unique<Daemon>(std::vector<std::string>{"ip", "netns", "exec", ns.B(), "iperf3",
                                                            "-s", "-1", "-B", address},
                                   std::vector<std::string>{}, "/dev/null"));
    }
    auto service = StartService(ns.A(), dir, method);
    Daemon vnstatd({"ip", "netns", "exec", ns.A(), "vnstatd", "-n", "--alwaysadd", "--config",
                    dir.Path + "/vnstat.conf"},
                   {}, dir.Path + "/vnstatd.log");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The streams run past the window on both sides, so that it sees only steady traffic.
    for (int i = 0; i < kInterfaces; ++i) {
      const std::string address = "10." + std::to_string(kNet) + "." + std::to_string(i) + ".2";
      clients.push_back(std::make_unique<Daemon>(
          std::vector<std::string>{"ip", "netns", "exec", ns.A(), "iperf3", "-c", address, "-b",
                                   "2M", "-t", std::to_string(seconds + 6)},
          std::vector<std::string>{}, "/dev/null"));
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    if (const std::string problem = ServiceProblem(*service, dir, method); !problem.empty()) {
      state.SkipWithError(problem.c_str());
      return;
    }
    if (!vnstatd.Alive()) {
      state.SkipWithError("vnstatd did not stay up");
      return;
    }
    const double s0 = service->CpuSeconds(), v0 = vnstatd.CpuSeconds();
    const uint64_t b0 = ReceivedBytes(ns.B(), "vsp");
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double sCpu = service->CpuSeconds() - s0, vCpu = vnstatd.CpuSeconds() - v0;
    const uint64_t moved = ReceivedBytes(ns.B(), "vsp") - b0;

    state.SetIterationTime(wall);
    state.counters["traffic_Mbps"] = 8.0 * double(moved) / wall / 1e6;
    state.counters["svc_cpu_ms_per_s"] = 1000 * sCpu / wall;
    state.counters["vnstatd_cpu_ms_per_s"] = 1000 * vCpu / wall;
    state.counters["ratio_cpu_per_s"] = vCpu > 0 ? sCpu / vCpu : 0;
    state.counters["svc_rss_MB"] = service->StatusMB("VmRSS:");
    state.counters["svc_peak_rss_MB"] = service->StatusMB("VmHWM:");
  }
}
BENCHMARK(BM_PacedVethsAgainstVnstatd)
    ->ArgName("method")
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The service with nothing moving: the share of one core it takes and its memory, with the
// ledger on (row 0) and without per-application history (row 1): the ledger's own idle cost
// is the difference.
void BM_Idle(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root to create network namespaces");
    return;
  }
  const int seconds = WindowSeconds();
  VethNamespacePair ns("vlmsia", "vlmsib");
  std::string error;
  if (!ns.Create(kInterfaces, "vsl", "vsp", 0, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  Scratch dir;
  for (auto _ : state) {
    const std::string method = state.range(0) == 0 ? "kernel" : "off";
    auto service = StartService(ns.A(), dir, method);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    if (const std::string problem = ServiceProblem(*service, dir, method); !problem.empty()) {
      state.SkipWithError(problem.c_str());
      return;
    }
    const double s0 = service->CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double sCpu = service->CpuSeconds() - s0;
    state.SetIterationTime(wall);
    state.counters["svc_core_percent"] = 100 * sCpu / wall;
    state.counters["svc_rss_MB"] = service->StatusMB("VmRSS:");
    state.counters["svc_peak_rss_MB"] = service->StatusMB("VmHWM:");
  }
}
BENCHMARK(BM_Idle)->ArgName("off")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

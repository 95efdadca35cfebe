// The recording service against vnstatd, side by side in one run, on the same 10 veth
// interfaces: the CPU each daemon spends per second and per sample, and its resident memory.
//
// The program builds two network namespaces joined by 10 veth pairs (needs root; without it, it
// says so and exits 0), starts VelmoraMeterSvc and vnstatd in the first one, each with a
// scratch folder of its own, lets them settle, and measures both over the same interval (60 s;
// VLM_BENCH_SERVICE_SECONDS changes it). vnstatd runs at its fastest setting (UpdateInterval 2
// and PollInterval 2, the lowest it accepts: one reading of every interface every two seconds;
// SaveInterval 1, its most frequent write, once a minute); the service samples every interface
// and "All Connections" once a second and writes the passes of five seconds in one
// transaction. It runs twice: recording the adapters only, as vnstatd does
// (`applications = off`), and with its default per-application history.
//
// VLM_BENCH_SERVICE_BASELINE=/path/to/VelmoraMeterSvc runs a second service (another build,
// with its provider library beside it) alongside, in its own scratch folder, over the same
// interval: a change is measured against the build before it under the same load ("base_"
// counters, and ratio_to_base: this build's CPU over the other's).
//
// CPU time and memory are read as bench/BenchDaemons.h says, at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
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

#include "bench/BenchDaemons.h"

namespace {

namespace fs = std::filesystem;
constexpr int kInterfaces = 10;

using vlm::bench::Daemon;

int Run(const std::string& Command) {
  return vlm::bench::Quiet(Command);
}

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

  vlm::bench::VethNamespacePair ns("vlmbsa", "vlmbsb");
  std::string error;
  if (!ns.Create(kInterfaces, "vbench", "vpeer", 0, error)) {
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

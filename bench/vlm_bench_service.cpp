// The service's steady state: the worker recording 10 adapters once a second, as it runs all
// day. Reports the CPU time it takes as a share of one core, and the process's peak resident
// memory. Runs for 60 seconds; VLM_BENCH_SERVICE_SECONDS shortens it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/DatabaseBenchSupport.h"
#include "database/VLMServiceDatabase.h"
#include "service/VLMServiceSystem.h"
#include "service/VLMServiceThread.h"

namespace {

using namespace vlm::bench;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// VmHWM: the peak resident set of the process, in kB.
double PeakResidentMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void BM_ServiceSteadyState(benchmark::State& state) {
  const int adapters = static_cast<int>(state.range(0));
  int seconds = 60;
  if (const char* s = std::getenv("VLM_BENCH_SERVICE_SECONDS")) seconds = std::max(2, std::atoi(s));

  TempFolder common;
  vlm::platform::fake::FakePlatform fake;
  FakeMachine(fake, common.path(), adapters);
  std::ostringstream errors;
  for (auto _ : state) {
    TVLMServiceSystem service(fake, errors);
    if (!service.Database()->Connected()) {
      state.SkipWithError("database not connected");
      return;
    }
    service.Run();
    service.ServiceThread()->WaitForPasses(1, std::chrono::seconds(10));
    // From the second pass on: month rows exist, the worker is in its steady state.
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const uint64_t passes0 = service.ServiceThread()->PassCount();
    for (int s = 0; s < seconds; ++s) {
      Tick(fake);
      service.ServiceThread()->WaitForPasses(passes0 + s + 1, std::chrono::seconds(10));
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    const uint64_t passes = service.ServiceThread()->PassCount() - passes0;
    state.SetIterationTime(wall);
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
    state.counters["cpu_ms_per_pass"] = passes ? 1000.0 * cpu / double(passes) : 0;
    state.counters["passes"] = double(passes);
  }
  state.counters["peak_rss_MB"] = PeakResidentMB();
  if (!errors.str().empty()) state.SkipWithError(errors.str().c_str());
}
BENCHMARK(BM_ServiceSteadyState)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

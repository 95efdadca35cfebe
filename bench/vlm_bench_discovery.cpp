// Start-up discovery on the Linux backend: building the adapter list (the pseudo adapter, then
// one adapter per interface with its identity, addresses, DHCP and DNS information) inside a
// network namespace that holds 64 veth interfaces (32 pairs, both ends in the namespace), set
// against the CPU time of one `ifstat -n 1 1` run in the same namespace, a tool that lists the
// interfaces and reads their counters once.
//
// The program builds the namespace itself (needs root; without it, it says so and exits 0) and
// moves its main thread into it; `ifstat` is started from that thread, so it sees the same
// interfaces. The list build is measured in the thread's CPU time, `ifstat` in the CPU time
// (user and kernel) that the kernel accounts to the finished child; its one-second wait costs
// no CPU. The last lines give the medians and the ratio discovery / ifstat.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchNamespace.h"
#include "core/VLMSystemNetBaseMonitor.h"
#include "platform/linux/LinuxPlatform.h"

extern char** environ;

namespace {

using vlm::bench::BenchNamespace;
using vlm::bench::EnterBenchNamespace;
using vlm::bench::Run;

constexpr int kPairs = 32;  // 64 interfaces
constexpr int kRepetitions = 5;

// The shared discovery: base adapters, which read everything the platform lists about them.
class DiscoveryMonitor : public TVLMSystemNetBaseMonitor {
 public:
  explicit DiscoveryMonitor(vlm::platform::Platform& Os) : TVLMSystemNetBaseMonitor(Os) {
    InitAdapterList();
  }
  std::unique_ptr<TVLMSystemNetBaseAdapter> CreateAdapter(int32_t IfIndex,
                                                          const std::string& IfName) override {
    return std::make_unique<TVLMSystemNetBaseAdapter>(Os(), this, IfIndex, IfName);
  }
};

BenchNamespace* gNamespace = nullptr;
std::vector<double> gDiscoveryMs;
std::vector<double> gIfstatMs;

double ThreadCpuMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double Ms(const timeval& T) {
  return static_cast<double>(T.tv_sec) * 1e3 + static_cast<double>(T.tv_usec) / 1e3;
}

// Runs `ifstat -n 1 1` with its output discarded; the child's user and kernel CPU time in ms,
// or a negative value when it could not run or failed.
double IfstatCpuMs() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char program[] = "ifstat", n[] = "-n", one[] = "1", count[] = "1";
  char* argv[] = {program, n, one, count, nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return Ms(usage.ru_utime) + Ms(usage.ru_stime);
}

void BM_StartupDiscovery(benchmark::State& State) {
  if (!gNamespace->Inside()) {
    State.SkipWithError("the benchmark thread is not inside the namespace");
    return;
  }
  vlm::platform::LinuxPlatform os;
  size_t adapters = 0;
  const double start = ThreadCpuMs();
  for (auto _ : State) {
    DiscoveryMonitor monitor(os);
    adapters = monitor.AdapterCount();
  }
  if (State.iterations() > 0)
    gDiscoveryMs.push_back((ThreadCpuMs() - start) / static_cast<double>(State.iterations()));
  if (adapters != 2 * kPairs + 1) State.SkipWithError("the list misses interfaces");
  State.counters["adapters"] = static_cast<double>(adapters);
}

void BM_IfstatOnce(benchmark::State& State) {
  if (!gNamespace->Inside()) {
    State.SkipWithError("the benchmark thread is not inside the namespace");
    return;
  }
  for (auto _ : State) {
    const double cpu = IfstatCpuMs();
    if (cpu < 0) {
      State.SkipWithError("ifstat -n 1 1 failed");
      return;
    }
    gIfstatMs.push_back(cpu);
    State.SetIterationTime(cpu / 1e3);
  }
}

double Median(std::vector<double> Values) {
  if (Values.empty()) return 0;
  std::sort(Values.begin(), Values.end());
  const size_t mid = Values.size() / 2;
  return Values.size() % 2 ? Values[mid] : (Values[mid - 1] + Values[mid]) / 2;
}

void PrintSummary() {
  if (gDiscoveryMs.empty() || gIfstatMs.empty()) return;  // filtered out or skipped
  const double discovery = Median(gDiscoveryMs);
  const double ifstat = Median(gIfstatMs);
  std::printf("\nmedians, %d veth interfaces (CPU time):\n", 2 * kPairs);
  std::printf("  %-34s %9.2f ms\n", "start-up discovery", discovery);
  std::printf("  %-34s %9.2f ms\n", "ifstat -n 1 1", ifstat);
  const double ratio = ifstat > 0 ? discovery / ifstat : 0;
  std::printf("  %-34s %9.2f\n", "ratio discovery / ifstat", ratio);
  std::printf("target: discovery at most 3x ifstat: %s\n", ratio <= 3 ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const char* self = "vlm_bench_discovery";
  int exitCode = 0;
  const auto ns = EnterBenchNamespace(self, "vlmdisc_", kPairs, {"ip -V", "ifstat -v"}, exitCode);
  if (!ns) return exitCode;
  gNamespace = ns.get();
  try {
    benchmark::RegisterBenchmark("BM_StartupDiscovery/64", BM_StartupDiscovery)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("BM_IfstatOnce/64", BM_IfstatOnce)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", self, e.what());
    return 1;
  }
  return 0;
}

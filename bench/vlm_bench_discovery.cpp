// Adapter discovery at 64 and 512 veth interfaces (32 and 256 pairs, both ends in a namespace the
// program builds, every end with an IPv4 address).
//
// Two measures per size:
//  - the whole command `velmora adapters` (start-up, discovery of every adapter with its
//    addresses, gateways, DHCP and DNS, and the printed list), set against `ip -j addr` (links
//    and addresses as JSON) and `ifstat -n 1 1` (lists the interfaces and reads their counters
//    once). Each is the CPU time (user and kernel) the kernel accounts to the finished child;
//    ifstat's one-second wait costs no CPU. The three run in turn within each repetition, and
//    the ratios are taken repetition by repetition, so a machine whose speed drifts moves all
//    three alike. Target: the command at most 1x each of them.
//  - the list build inside this process (the shared core's monitor on the Linux backend), in
//    the thread's CPU time: what the command costs beyond its start-up.
//
// The program needs root (without it, it says so and exits 0) and moves its main thread into
// each namespace in turn; the commands are started from that thread, so they see the same
// interfaces. The last lines give the medians and the ratios.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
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

constexpr int kPairCounts[] = {32, 256};  // 64 and 512 interfaces
constexpr int kRepetitions = 7;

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

// The namespace of the size being measured: made when the first benchmark of a size runs (the
// benchmarks run in the main thread, in the order registered), left when the next size starts.
std::unique_ptr<BenchNamespace> gNamespace;
int gInterfaces = 0;
std::string gSetupError;

// Enters the namespace of `Interfaces` interfaces; false (with gSetupError) when it cannot.
bool EnterSize(int Interfaces) {
  if (gNamespace && gInterfaces == Interfaces) return gNamespace->Inside();
  gNamespace.reset();  // back home, name removed
  gInterfaces = Interfaces;
  const int pairs = Interfaces / 2;
  int exitCode = 0;
  gNamespace = EnterBenchNamespace("vlm_bench_discovery", "vlmdisc_", pairs, {}, exitCode);
  if (!gNamespace) {
    gSetupError = "could not build the namespace";
    return false;
  }
  // An IPv4 address on every end, as the interfaces of a real host have.
  std::string batch;
  for (int i = 0; i < pairs; ++i) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "addr add 10.%d.%d.1/24 dev vb%02da\naddr add 10.%d.%d.2/24 dev vb%02db\n",
                  100 + i / 250, i % 250, i, 100 + i / 250, i % 250, i);
    batch += line;
  }
  FILE* ip = ::popen("ip -batch - >/dev/null 2>&1", "w");
  if (!ip) {
    gSetupError = "cannot run ip -batch";
    return false;
  }
  std::fputs(batch.c_str(), ip);
  if (::pclose(ip) != 0) {
    gSetupError = "could not give the veths addresses";
    return false;
  }
  return gNamespace->Inside();
}

double ThreadCpuMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double Ms(const timeval& T) {
  return static_cast<double>(T.tv_sec) * 1e3 + static_cast<double>(T.tv_usec) / 1e3;
}

// Runs `Argv` with its output discarded; the child's user and kernel CPU time in ms, or a
// negative value when it could not run or failed.
double ChildCpuMs(std::vector<std::string> Argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : Argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return Ms(usage.ru_utime) + Ms(usage.ru_stime);
}

const std::string kVelmora = std::string(VLM_BIN_DIR) + "/velmora";

struct TCommand {
  const char* Label;
  std::vector<std::string> Argv;
};
const TCommand kCommands[] = {
    {"velmora adapters", {kVelmora, "adapters"}},
    {"ip -j addr", {"ip", "-j", "addr"}},
    {"ifstat -n 1 1", {"ifstat", "-n", "1", "1"}},
};

// Per size: each command's CPU time per repetition, in the order they ran.
std::map<int, std::vector<std::vector<double>>> gCommandMs;
std::map<int, std::vector<double>> gInProcessMs;

// One repetition runs the three commands in turn.
void BM_Commands(benchmark::State& State) {
  if (!EnterSize(static_cast<int>(State.range(0)))) {
    State.SkipWithError(("not inside the namespace: " + gSetupError).c_str());
    return;
  }
  for (auto _ : State) {
    std::vector<double> round;
    for (const TCommand& c : kCommands) {
      const double cpu = ChildCpuMs(c.Argv);
      if (cpu < 0) {
        State.SkipWithError((std::string(c.Label) + " failed").c_str());
        return;
      }
      round.push_back(cpu);
    }
    gCommandMs[gInterfaces].push_back(round);
    State.SetIterationTime(round[0] / 1e3);
  }
}

void BM_InProcessDiscovery(benchmark::State& State) {
  if (!EnterSize(static_cast<int>(State.range(0)))) {
    State.SkipWithError(("not inside the namespace: " + gSetupError).c_str());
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
    gInProcessMs[gInterfaces].push_back((ThreadCpuMs() - start) /
                                        static_cast<double>(State.iterations()));
  if (adapters != static_cast<size_t>(gInterfaces) + 1)
    State.SkipWithError("the list misses interfaces");
  State.counters["adapters"] = static_cast<double>(adapters);
}

double Median(std::vector<double> Values) {
  if (Values.empty()) return 0;
  std::sort(Values.begin(), Values.end());
  const size_t mid = Values.size() / 2;
  return Values.size() % 2 ? Values[mid] : (Values[mid - 1] + Values[mid]) / 2;
}

void PrintSummary(int Interfaces) {
  const auto& rounds = gCommandMs[Interfaces];
  if (rounds.empty()) return;  // filtered out or skipped
  std::printf("\nmedians, %d veth interfaces (CPU time of the whole process):\n", Interfaces);
  for (size_t c = 0; c < std::size(kCommands); ++c) {
    std::vector<double> values;
    for (const auto& r : rounds) values.push_back(r[c]);
    std::printf("  %-34s %9.2f ms\n", kCommands[c].Label, Median(values));
  }
  if (!gInProcessMs[Interfaces].empty())
    std::printf("  %-34s %9.2f ms\n", "list build in this process",
                Median(gInProcessMs[Interfaces]));
  for (size_t c = 1; c < std::size(kCommands); ++c) {
    std::vector<double> ratios;
    for (const auto& r : rounds)
      if (r[c] > 0) ratios.push_back(r[0] / r[c]);
    const double ratio = Median(ratios);
    std::printf("  ratio velmora adapters / %-16s %6.2f  (target at most 1x: %s)\n",
                kCommands[c].Label, ratio, ratio <= 1 ? "met" : "MISSED");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const char* self = "vlm_bench_discovery";
  if (Run(kVelmora + " --help") != 0) {
    std::printf("%s: skipped: %s does not run\n", self, kVelmora.c_str());
    return 0;
  }
  if (::geteuid() != 0) {
    std::printf("%s: skipped: needs root to create network namespaces with veth pairs\n", self);
    return 0;
  }
  for (const char* tool : {"ip -V", "ifstat -v"}) {
    if (Run(tool) != 0) {
      std::printf("%s: skipped: '%s' does not run here\n", self, tool);
      return 0;
    }
  }
  for (const int pairs : kPairCounts) {
    benchmark::RegisterBenchmark("BM_Commands", BM_Commands)
        ->Arg(2 * pairs)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("BM_InProcessDiscovery", BM_InProcessDiscovery)
        ->Arg(2 * pairs)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gNamespace.reset();
  for (const int pairs : kPairCounts) PrintSummary(2 * pairs);
  return 0;
}

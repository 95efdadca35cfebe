// One full sampling pass over every adapter on the Linux backend, inside a network namespace
// that holds 64 veth interfaces (32 pairs, both ends in the namespace; the kernel here offers no
// dummy interfaces), set against one read and parse of /proc/net/dev in the same namespace: the
// cheapest way there is to get every interface's counters.
//
// The program builds the namespace itself (needs root; without it, it says so and exits 0),
// moves the thread that runs the benchmarks into it with setns(), and leaves nothing behind:
// the namespace's name is removed as soon as the thread is inside, so the namespace and its
// interfaces go away with the last reference to it, which is this process, whichever way it
// ends.
//
// Google Benchmark runs single-threaded benchmarks on the thread that calls
// RunSpecifiedBenchmarks, so entering the namespace on the main thread puts every measured
// iteration inside it; each benchmark checks that anyway. /proc/net/dev is read through
// /proc/thread-self: /proc/self/net shows the namespace of the thread-group leader, which is
// the wrong one as soon as a benchmark runs on another thread.
//
// Besides the pass and the reference, three parts of a pass are timed on their own (one
// interface entry, one interface table, the "All Connections" sample), to show where a pass
// spends its time. The last lines give the medians (wall and thread CPU time) and the ratio
// pass / reference.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "bench/BenchNamespace.h"
#include "bench/SamplingPass.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/parsers/ProcNetDev.h"

namespace {

using vlm::bench::BenchNamespace;
using vlm::bench::EnterBenchNamespace;
using vlm::bench::Run;
using vlm::platform::UniqueFd;

constexpr int kPairs = 32;  // 64 interfaces
constexpr int kRepetitions = 5;

// What the benchmarks need, set up by main() before they run.
struct Setup {
  BenchNamespace* Namespace = nullptr;
  vlm::cli::MeterMonitor* Monitor = nullptr;
  uint32_t FirstVethIndex = 0;
};
Setup gSetup;

// Mean time per iteration of every repetition, by benchmark, measured around the loop: the
// wall time, and the thread's CPU time (user and kernel), which stays meaningful when other
// programs share the machine's cores.
struct Times {
  std::vector<double> Wall;
  std::vector<double> Cpu;
};
std::map<std::string, Times> gMicroseconds;

double ThreadCpuMicroseconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

template <typename Body>
void Measure(benchmark::State& State, const char* Name, Body&& Once) {
  if (!gSetup.Namespace->Inside()) {
    State.SkipWithError("the benchmark thread is not inside the namespace");
    return;
  }
  const double cpuStart = ThreadCpuMicroseconds();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : State) Once();
  const std::chrono::duration<double, std::micro> wall = std::chrono::steady_clock::now() - start;
  const double cpu = ThreadCpuMicroseconds() - cpuStart;
  if (State.iterations() == 0) return;
  const auto n = static_cast<double>(State.iterations());
  gMicroseconds[Name].Wall.push_back(wall.count() / n);
  gMicroseconds[Name].Cpu.push_back(cpu / n);
}

// One read and parse of /proc/net/dev, the way a reader of the file would do it: open, read to
// the end, close, split into counters.
std::vector<vlm::platform::parsers::NetDevCounters> ReadProcNetDev(std::string& Buffer) {
  UniqueFd fd(::open("/proc/thread-self/net/dev", O_RDONLY | O_CLOEXEC));
  Buffer.clear();
  if (!fd.valid()) return {};
  char chunk[16384];
  for (ssize_t n; (n = ::read(fd.get(), chunk, sizeof chunk)) > 0;) Buffer.append(chunk, n);
  return vlm::platform::parsers::parseProcNetDev(Buffer);
}

void BM_ProcNetDevRead(benchmark::State& State) {
  std::string buffer;
  if (ReadProcNetDev(buffer).size() != 2 * kPairs + 1) {
    State.SkipWithError("/proc/net/dev does not show the namespace's interfaces");
    return;
  }
  Measure(State, "procnetdev", [&] { benchmark::DoNotOptimize(ReadProcNetDev(buffer)); });
  State.counters["interfaces"] = 2 * kPairs + 1;
}

void BM_SamplingPassLinux(benchmark::State& State) {
  const auto& monitor = *gSetup.Monitor;
  Measure(State, "pass", [&] {
    if (vlm::bench::RunSamplingPass(monitor) != monitor.AdapterCount())
      State.SkipWithError("an adapter took no sample");
  });
  State.counters["adapters"] = static_cast<double>(monitor.AdapterCount() - 1);
}

// The parts of a pass: one real adapter's interface entry, the pseudo adapter's interface
// table, and the whole "All Connections" sample (table plus the lookups of every row).
void BM_IfEntryOne(benchmark::State& State) {
  Measure(State, "ifentry", [&] {
    MIB_IFROW row;
    row.index = gSetup.FirstVethIndex;
    ReadIfEntry(gSetup.Monitor->Os(), row);
    benchmark::DoNotOptimize(row.inOctets);
  });
}

void BM_IfTable(benchmark::State& State) {
  Measure(State, "iftable", [&] {
    std::unique_ptr<MIB_IFTABLE> table;
    uint32_t size = 0;
    ReadIfTable(gSetup.Monitor->Os(), table, size, true);
    benchmark::DoNotOptimize(size);
  });
}

void BM_AllConnectionsSample(benchmark::State& State) {
  auto* pseudo = static_cast<vlm::cli::MeterAdapter*>(gSetup.Monitor->Adapter(0));
  Measure(State, "allconnections", [&] { benchmark::DoNotOptimize(pseudo->UpdateTraffic()); });
}

void Register() {
  auto repeat = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
  };
  repeat(benchmark::RegisterBenchmark("BM_SamplingPassLinux/64", BM_SamplingPassLinux));
  repeat(benchmark::RegisterBenchmark("BM_ProcNetDevRead/64", BM_ProcNetDevRead));
  repeat(benchmark::RegisterBenchmark("BM_IfEntryOne", BM_IfEntryOne));
  repeat(benchmark::RegisterBenchmark("BM_IfTable/64", BM_IfTable));
  repeat(benchmark::RegisterBenchmark("BM_AllConnectionsSample/64", BM_AllConnectionsSample));
}

double Median(std::vector<double> Values) {
  if (Values.empty()) return 0;
  std::sort(Values.begin(), Values.end());
  const size_t mid = Values.size() / 2;
  return Values.size() % 2 ? Values[mid] : (Values[mid - 1] + Values[mid]) / 2;
}

void PrintSummary() {
  const Times& pass = gMicroseconds["pass"];
  const Times& reference = gMicroseconds["procnetdev"];
  if (pass.Wall.empty() || reference.Wall.empty()) return;  // filtered out or skipped
  std::printf("\nmedians of %d repetitions, %d veth interfaces (wall time / thread CPU time):\n",
              kRepetitions, 2 * kPairs);
  auto line = [](const char* What, const Times& T) {
    std::printf("  %-32s %9.1f us %9.1f us\n", What, Median(T.Wall), Median(T.Cpu));
  };
  line("sampling pass, Linux backend", pass);
  line("/proc/net/dev read and parse", reference);
  const double wallRatio = Median(pass.Wall) / Median(reference.Wall);
  const double cpuRatio = Median(pass.Cpu) / Median(reference.Cpu);
  std::printf("  %-32s %9.2f    %9.2f\n", "ratio pass / /proc/net/dev", wallRatio, cpuRatio);
  for (const char* part : {"ifentry", "iftable", "allconnections"})
    if (auto it = gMicroseconds.find(part); it != gMicroseconds.end())
      line((std::string("part: ") + part).c_str(), it->second);
  auto verdict = [](bool Met) { return Met ? "met" : "MISSED"; };
  std::printf(
      "targets (wall / CPU): pass under 100 us: %s / %s; pass at most 2x /proc/net/dev: "
      "%s / %s\n",
      verdict(Median(pass.Wall) < 100), verdict(Median(pass.Cpu) < 100), verdict(wallRatio <= 2),
      verdict(cpuRatio <= 2));
}

}  // namespace

int main(int argc, char** argv) {
  // The repetitions of the pass and of the reference take turns, so that a change in the load
  // of a shared machine falls on both alike; a flag on the command line still decides.
  std::vector<char*> args(argv, argv + argc + 1);  // with the closing null pointer
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const char* self = "vlm_bench_sampling_linux";
  int exitCode = 0;
  const auto ns = EnterBenchNamespace(self, "vlmbench_", kPairs, {"ip -V"}, exitCode);
  if (!ns) return exitCode;
  try {
    vlm::platform::LinuxPlatform os;
    vlm::cli::MeterMonitor monitor(os);
    if (monitor.AdapterCount() != 2 * kPairs + 1) {
      std::fprintf(stderr, "%s: the monitor lists %zu adapters, expected %d\n", self,
                   monitor.AdapterCount(), 2 * kPairs + 1);
      return 1;
    }
    gSetup = {ns.get(), &monitor, static_cast<uint32_t>(monitor.Adapter(1)->AdapterIndex())};
    vlm::bench::RunSamplingPass(monitor);  // the first sample of each adapter sets its start
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", self, e.what());
    return 1;
  }
  return 0;
}

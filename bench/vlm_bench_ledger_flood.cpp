// The kernel ledger under a flood: an iperf3 TCP flood between two network namespaces joined by
// a veth pair, alternately without and with the counting programs attached (ratio of the
// throughputs), the reader's CPU time for its one pass a second during the flood, and nethogs's
// CPU time on the same flood (it reads a capture of the veth) for the ratio of the two.
// Needs root, iperf3 and nethogs; without them it says so and records nothing.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "capture/kernel/VLMKernelLedger.h"
#include "tests/support/Command.h"
#include "tests/support/NetNamespaces.h"

namespace {

constexpr int kSeconds = 5;

double ProcessCpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// One flood from A to B; its receiver's bits per second.
double Flood(const vlm::test::VethNamespaces& net) {
  std::system(
      ("ip netns exec " + net.b() + " iperf3 -s -1 -D -B 10.216.1.2 >/dev/null 2>&1").c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const std::string out = vlm::test::Capture(
      "ip netns exec " + net.a() + " iperf3 -c 10.216.1.2 -t " + std::to_string(kSeconds) +
      " -J | /usr/bin/python3 -c 'import json,sys; "
      "print(json.load(sys.stdin)[\"end\"][\"sum_received\"][\"bits_per_second\"])'");
  return std::atof(out.c_str());
}

void BM_LedgerUnderTcpFlood(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root");
    return;
  }
  if (vlm::test::Quiet("command -v iperf3 && command -v nethogs") != 0) {
    state.SkipWithError("needs iperf3 and nethogs (scripts/install-deps)");
    return;
  }
  vlm::test::VethNamespaces net({.prefixA = "vlmlf-a",
                                 .prefixB = "vlmlf-b",
                                 .ipv6 = false,
                                 .links = {{.nameA = "lfa",
                                            .nameB = "lfb",
                                            .macA = "02:00:00:00:16:01",
                                            .macB = "02:00:00:00:16:02",
                                            .addressesA = {"10.216.1.1/24"},
                                            .addressesB = {"10.216.1.2/24"},
                                            .permanentNeighbours = true}}});
  if (!net.ok()) {
    state.SkipWithError(net.error().c_str());
    return;
  }
  for (auto _ : state) {
    double without = 0, with = 0, readerCpu = 0;
    // Alternated, twice: the machine is shared, its load moves between runs.
    for (int round = 0; round < 2; ++round) {
      without += Flood(net);
      std::string error;
      auto ledger = TVLMKernelLedger::Open(error);
      if (!ledger) {
        state.SkipWithError(error.c_str());
        return;
      }
      double cpu = 0;
      std::thread reader([&] {
        for (int i = 0; i < kSeconds + 1; ++i) {
          std::this_thread::sleep_for(std::chrono::seconds(1));
          const double before = ProcessCpuSeconds();
          ledger->Read();
          cpu += ProcessCpuSeconds() - before;
        }
      });
      with += Flood(net);
      reader.join();
      readerCpu += cpu;
    }
    // nethogs on the same flood: the shell that runs it prints its children's CPU times
    // (`times`, second line: user and system, "0m1.234s 0m0.567s").
    std::string times;
    std::thread hogs([&] {
      times = vlm::test::Capture("ip netns exec " + net.a() + " bash -c 'timeout " +
                                 std::to_string(kSeconds + 2) +
                                 " nethogs -t -d 1 lfa >/dev/null 2>&1; times'");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Flood(net);
    hogs.join();
    double nethogsCpu = 0;
    const size_t line = times.find('\n');
    if (line != std::string::npos) {
      std::string children = times.substr(line + 1);
      for (int part = 0; part < 2; ++part) {
        const size_t m = children.find('m'), sec = children.find('s');
        if (m == std::string::npos || sec == std::string::npos) break;
        nethogsCpu += std::atof(children.substr(0, m).c_str()) * 60 +
                      std::atof(children.substr(m + 1, sec - m - 1).c_str());
        children = children.substr(sec + 1);
        while (!children.empty() && children[0] == ' ') children.erase(0, 1);
      }
    }

    state.counters["without_Gbps"] = without / 2 / 1e9;
    state.counters["with_Gbps"] = with / 2 / 1e9;
    state.counters["throughput_ratio"] = without > 0 ? with / without : 0;
    state.counters["reader_ms_per_s"] = readerCpu / 2 / (kSeconds + 1) * 1e3;
    state.counters["nethogs_ms_per_s"] = nethogsCpu / (kSeconds + 2) * 1e3;
    state.counters["reader_vs_nethogs"] =
        nethogsCpu > 0 ? (readerCpu / 2 / (kSeconds + 1)) / (nethogsCpu / (kSeconds + 2)) : 0;
  }
}
BENCHMARK(BM_LedgerUnderTcpFlood)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

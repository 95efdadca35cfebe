// An iperf3 TCP flood for 10 s between two network namespaces joined by a veth pair, with the
// detail of the sending end running as the desktop runs it (the sniffer thread draining the
// capture, a detail cycle every second). Beside it, in the same run, nethogs on the same
// interface. Figures: the bytes the detail attributes to processes and the bytes nethogs
// attributes, each against the kernel's byte counters of the interface (Tx + Rx) over the run,
// and the packets the kernel dropped from our capture. Target: the detail's share >= 99 %.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "core/VLMWorkerThread.h"
#include "desktop/VLMSystemNetAdapter.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/UniqueFd.h"
#include "tests/support/Command.h"
#include "tests/support/NetNamespaces.h"

namespace {

using vlm::platform::UniqueFd;

constexpr int kFloodSeconds = 10;
const std::string kVethA = "vfloodA" + std::to_string(getpid() % 100000);
const std::string kVethB = "vfloodB" + std::to_string(getpid() % 100000);
constexpr const char* kAddrA = "10.203.0.1";
constexpr const char* kAddrB = "10.203.0.2";

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

uint64_t KernelBytes(vlm::platform::Platform& os, uint32_t index) {
  vlm::platform::IfRow row;
  row.index = index;
  if (!os.ifEntry(row).ok()) return 0;
  return row.inOctets64 + row.outOctets64;
}

uint64_t AttributedBytes(TVLMSystemNetAdapter& adapter) {
  uint64_t sum = 0;
  for (const auto& r : adapter.DetailTraffic().ListProcNetwork()) sum += r->TotalBandwidth();
  return sum;
}

// nethogs' trace output in view mode 2 gives every process's bytes since it started, sent and
// received, at each refresh; the last refresh holds the totals.
uint64_t NethogsBytes(const std::string& trace) {
  uint64_t last = 0, current = 0;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Refreshing:", 0) == 0) {
      last = current ? current : last;
      current = 0;
      continue;
    }
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::istringstream fields(line.substr(tab));
    double sent = 0, received = 0;
    if (fields >> sent >> received) current += static_cast<uint64_t>(sent + received);
  }
  return current ? current : last;
}

void BM_IperfFloodDetailVersusKernelAndNethogs(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root to create network namespaces and capture");
    return;
  }
  if (!Have("iperf3") || !Have("nethogs")) {
    state.SkipWithError("needs iperf3 and nethogs (scripts/install-deps)");
    return;
  }
  vlm::test::VethNamespaces net({.prefixA = "vlmflood1_",
                                 .prefixB = "vlmflood2_",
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
  // This thread (and the sniffer thread it starts) captures inside the first namespace.
  UniqueFd home(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  UniqueFd ns(::open(("/run/netns/" + net.a()).c_str(), O_RDONLY | O_CLOEXEC));
  if (!home.valid() || !ns.valid() || ::setns(ns.get(), CLONE_NEWNET) != 0) {
    state.SkipWithError("cannot enter the namespace");
    return;
  }
  for (int i = 0; i < 50; ++i) {
    if (vlm::test::Capture("ping -c 1 -W 1 " + std::string(kAddrB) + " >/dev/null 2>&1; echo $?") ==
        "0\n")
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const uint32_t index = if_nametoindex(kVethA.c_str());

  vlm::platform::LinuxPlatform os;
  for (auto _ : state) {
    TVLMSystemNetAdapter adapter(os, nullptr, static_cast<int32_t>(index), kVethA);
    const auto* pcap = adapter.ListSniffer().empty()
                           ? nullptr
                           : dynamic_cast<const TQVNetSnifferPCap*>(adapter.ListSniffer()[0].get());
    if (!pcap || !pcap->Initialized()) {
      state.SkipWithError(pcap ? pcap->LastError().c_str() : "no capture");
      break;
    }
    adapter.SetActiveSniffing(true);
    TVLMLoopThread sniffer([&] { adapter.UpdateSniffer(); }, std::chrono::milliseconds(1));
    sniffer.Resume();

    std::system((inB + "iperf3 -s -1 -D -B " + kAddrB + " >/dev/null 2>&1").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // nethogs: one refresh a second, cumulative bytes, for the whole flood and a little more.
    const std::string nethogsOut = "/tmp/vlm-bench-nethogs-" + std::to_string(getpid());
    std::system((inA + "timeout " + std::to_string(kFloodSeconds + 6) + " nethogs -t -v 2 -d 1 " +
                 kVethA + " >" + nethogsOut + " 2>/dev/null &")
                    .c_str());
    std::this_thread::sleep_for(std::chrono::seconds(2));

    adapter.UpdateDetailTraffic();
    const uint64_t attributed0 = AttributedBytes(adapter);
    const uint64_t kernel0 = KernelBytes(os, index);
    const uint64_t dropped0 = adapter.DroppedPackets();
    std::thread cycles([&] {
      // The detail thread's one-second cycle while the flood runs.
      for (int i = 0; i < kFloodSeconds; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        adapter.UpdateDetailTraffic();
      }
    });
    const std::string iperf = vlm::test::Capture(inA + "iperf3 -c " + kAddrB + " -t " +
                                                 std::to_string(kFloodSeconds) + " -f g 2>&1");
    cycles.join();
    // Let the capture drain what is still queued, then the closing cycles.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    adapter.UpdateDetailTraffic();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    adapter.UpdateDetailTraffic();
    const uint64_t kernel = KernelBytes(os, index) - kernel0;
    const uint64_t attributed = AttributedBytes(adapter) - attributed0;
    const uint64_t dropped = adapter.DroppedPackets() - dropped0;
    sniffer.Terminate();
    sniffer.WaitFor();

    std::this_thread::sleep_for(std::chrono::seconds(5));  // nethogs' last refreshes
    const uint64_t nethogs = NethogsBytes(vlm::test::Capture("cat " + nethogsOut));
    std::remove(nethogsOut.c_str());

    state.counters["kernel_MB"] = static_cast<double>(kernel) / 1e6;
    state.counters["detail_MB"] = static_cast<double>(attributed) / 1e6;
    state.counters["detail_share_pct"] =
        kernel ? 100.0 * static_cast<double>(attributed) / static_cast<double>(kernel) : 0;
    state.counters["nethogs_MB"] = static_cast<double>(nethogs) / 1e6;
    state.counters["nethogs_share_pct"] =
        kernel ? 100.0 * static_cast<double>(nethogs) / static_cast<double>(kernel) : 0;
    state.counters["dropped_pkts"] = static_cast<double>(dropped);
    const auto rate = iperf.rfind("Gbits/sec");
    if (rate != std::string::npos) {
      const auto start = iperf.rfind(' ', rate - 2);
      state.counters["iperf_Gbps"] = std::atof(iperf.substr(start + 1, rate - start - 2).c_str());
    }
  }
  ::setns(home.get(), CLONE_NEWNET);
}
BENCHMARK(BM_IperfFloodDetailVersusKernelAndNethogs)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

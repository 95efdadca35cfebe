// The kernel ledger under a flood between two network namespaces joined by a veth pair.
//
// BM_ThroughputWithPrograms: an iperf3 TCP flood, alternately without and with the counting
// programs attached, in several rounds (VLM_BENCH_LEDGER_ROUNDS, 5 by default; the order
// within a round alternates too): the median ratio of the throughputs and its spread over the
// rounds, and the programs' own cost per run as the kernel measures it (BPF run-time
// statistics, switched on only while the programs run here).
//
// BM_ServiceAgainstNethogs: the recording service as its users run it (VelmoraMeterSvc, kernel
// ledger on) and nethogs on the same interface, both running through the same flood: an iperf3
// TCP flood (row 0) or a flood of 64-byte UDP datagrams (row 1). The CPU time of each whole
// process over the flood (the sum of its threads' on-CPU time) and the ratio of the two.
// Needs root, iperf3 and nethogs; without them it says so and records nothing.
#include <benchmark/benchmark.h>
#include <bpf/bpf.h>
#include <linux/bpf.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchDaemons.h"
#include "capture/kernel/VLMKernelLedger.h"
#include "tests/support/Command.h"
#include "tests/support/NetNamespaces.h"

namespace {

constexpr int kSeconds = 5;

vlm::test::VethNamespaces MakeNamespaces() {
  return vlm::test::VethNamespaces({.prefixA = "vlmlf-a",
                                    .prefixB = "vlmlf-b",
                                    .ipv6 = false,
                                    .links = {{.nameA = "lfa",
                                               .nameB = "lfb",
                                               .macA = "02:00:00:00:16:01",
                                               .macB = "02:00:00:00:16:02",
                                               .addressesA = {"10.216.1.1/24"},
                                               .addressesB = {"10.216.1.2/24"},
                                               .permanentNeighbours = true}}});
}

// One flood from A to B: TCP at full speed, or (`Udp`) 64-byte datagrams as fast as iperf3 can
// send them. What the receiver got: bits and packets per second (the packets only for UDP).
struct TFlood {
  double Bps = 0, Pps = 0;
};
TFlood Flood(const vlm::test::VethNamespaces& net, bool Udp = false) {
  std::system(
      ("ip netns exec " + net.b() + " iperf3 -s -1 -D -B 10.216.1.2 >/dev/null 2>&1").c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const std::string out = vlm::test::Capture(
      "ip netns exec " + net.a() + " iperf3 -c 10.216.1.2 -t " + std::to_string(kSeconds) +
      (Udp ? " -u -b 0 -l 64" : "") +
      " -J | /usr/bin/python3 -c 'import json,sys; e=json.load(sys.stdin)[\"end\"]; "
      "s=e.get(\"sum_received\") or e[\"sum\"]; "
      "print(s[\"bits_per_second\"], "
      "(s.get(\"packets\",0)-s.get(\"lost_packets\",0))/s[\"seconds\"])'");
  TFlood flood;
  std::sscanf(out.c_str(), "%lf %lf", &flood.Bps, &flood.Pps);
  return flood;
}

std::string Missing() {
  if (geteuid() != 0) return "needs root";
  if (vlm::bench::Quiet("command -v iperf3 && command -v nethogs") != 0)
    return "needs iperf3 and nethogs (scripts/install-deps)";
  return {};
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The largest BPF program id now: the programs loaded after this have larger ones.
__u32 LastProgramId() {
  __u32 id = 0, next = 0;
  while (bpf_prog_get_next_id(id, &next) == 0) id = next;
  return id;
}

// The run-time statistics of the counting programs with ids in (After, Last] (ids from
// LastProgramId around the ledger's loading): their total run time and runs. False when they
// are not exactly one pair (another ledger loaded at the same moment).
bool ProgramStats(__u32 After, __u32 Last, uint64_t& Ns, uint64_t& Runs) {
  Ns = Runs = 0;
  int found = 0;
  __u32 id = After, next = 0;
  while (bpf_prog_get_next_id(id, &next) == 0 && next <= Last) {
    id = next;
    const int fd = bpf_prog_get_fd_by_id(id);
    if (fd < 0) continue;
    bpf_prog_info info{};
    __u32 size = sizeof info;
    if (bpf_obj_get_info_by_fd(fd, &info, &size) == 0 &&
        (std::strcmp(info.name, "vlm_ingress") == 0 || std::strcmp(info.name, "vlm_egress") == 0)) {
      Ns += info.run_time_ns;
      Runs += info.run_cnt;
      ++found;
    }
    close(fd);
  }
  return found == 2;
}

void BM_ThroughputWithPrograms(benchmark::State& state) {
  if (const std::string missing = Missing(); !missing.empty()) {
    state.SkipWithError(missing.c_str());
    return;
  }
  int rounds = 5;
  if (const char* s = std::getenv("VLM_BENCH_LEDGER_ROUNDS")) rounds = std::max(1, std::atoi(s));
  auto net = MakeNamespaces();
  if (!net.ok()) {
    state.SkipWithError(net.error().c_str());
    return;
  }
  for (auto _ : state) {
    std::vector<double> without, with, ratios;
    uint64_t programNs = 0, programRuns = 0;
    bool stats = true;
    for (int round = 0; round < rounds; ++round) {
      double plain = 0, counted = 0;
      auto withPrograms = [&]() -> bool {
        const __u32 before = LastProgramId();
        std::string error;
        auto ledger = TVLMKernelLedger::Open(error);
        if (!ledger) {
          state.SkipWithError(error.c_str());
          return false;
        }
        const __u32 last = LastProgramId();
        // Kept on only while this fd is open: nothing is left switched on.
        const int statsFd = bpf_enable_stats(BPF_STATS_RUN_TIME);
        counted = Flood(net).Bps;
        uint64_t ns = 0, runs = 0;
        if (statsFd >= 0 && ProgramStats(before, last, ns, runs)) {
          programNs += ns;
          programRuns += runs;
        } else {
          stats = false;
        }
        if (statsFd >= 0) close(statsFd);
        ledger->Read();
        return true;
      };
      if (round % 2 == 0) {
        plain = Flood(net).Bps;
        if (!withPrograms()) return;
      } else {
        if (!withPrograms()) return;
        plain = Flood(net).Bps;
      }
      without.push_back(plain);
      with.push_back(counted);
      ratios.push_back(plain > 0 ? counted / plain : 0);
    }
    state.counters["rounds"] = rounds;
    state.counters["without_Gbps"] = Median(without) / 1e9;
    state.counters["with_Gbps"] = Median(with) / 1e9;
    state.counters["throughput_ratio"] = Median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    if (stats && programRuns > 0) {
      state.counters["program_ns_per_run"] = double(programNs) / double(programRuns);
      state.counters["program_runs_per_s"] = double(programRuns) / (rounds * kSeconds);
    }
  }
}
BENCHMARK(BM_ThroughputWithPrograms)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ServiceAgainstNethogs(benchmark::State& state) {
  if (const std::string missing = Missing(); !missing.empty()) {
    state.SkipWithError(missing.c_str());
    return;
  }
  const bool udp = state.range(0) != 0;
  auto net = MakeNamespaces();
  if (!net.ok()) {
    state.SkipWithError(net.error().c_str());
    return;
  }
  char pattern[] = "/tmp/vlm-bench-XXXXXX";
  const std::string scratch = mkdtemp(pattern);
  std::filesystem::create_directories(scratch + "/svc");
  {
    std::ofstream conf(scratch + "/service.conf");
    conf << "applications = on\napplication_method = kernel\n";
  }
  for (auto _ : state) {
    vlm::bench::Daemon service(
        {"ip", "netns", "exec", net.a(), std::string(VLM_BIN_DIR) + "/VelmoraMeterSvc"},
        {"VLM_COMMON_APPDATA=" + scratch + "/svc", "VLM_SERVICE_CONF=" + scratch + "/service.conf"},
        scratch + "/svc.log");
    vlm::bench::Daemon nethogs({"ip", "netns", "exec", net.a(), "nethogs", "-t", "-d", "1", "lfa"},
                               {}, "/dev/null");
    std::this_thread::sleep_for(std::chrono::seconds(5));  // both settle
    std::ifstream log(scratch + "/svc.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    if (!service.Alive() ||
        text.find("cannot count per socket in the kernel") != std::string::npos) {
      state.SkipWithError(("the service does not count with the kernel ledger: " + text).c_str());
      break;
    }
    if (!nethogs.Alive()) {
      state.SkipWithError("nethogs did not stay up");
      break;
    }
    const double s0 = service.CpuSeconds(), n0 = nethogs.CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const TFlood flood = Flood(net, udp);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double sCpu = service.CpuSeconds() - s0, nCpu = nethogs.CpuSeconds() - n0;
    state.counters["flood_Mbps"] = flood.Bps / 1e6;
    if (udp) state.counters["flood_kpps"] = flood.Pps / 1e3;
    state.counters["svc_ms_per_s"] = 1000 * sCpu / wall;
    state.counters["nethogs_ms_per_s"] = 1000 * nCpu / wall;
    state.counters["svc_vs_nethogs"] = nCpu > 0 ? sCpu / nCpu : 0;
  }
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
}
BENCHMARK(BM_ServiceAgainstNethogs)
    ->ArgName("udp64")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

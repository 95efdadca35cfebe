// One full sampling pass over every adapter on the fake backend: the cost of the core's share
// of a pass (the sampler, the "All Connections" lookups, the rate arithmetic) without the
// kernel. The figure for 64 adapters is the one the Linux pass is set against; the other
// sizes show how a pass grows with the number of adapters, and the "All Connections" sample
// alone shows its share.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/SamplingPass.h"
#include "platform/fake/FakePlatform.h"

namespace {

using vlm::platform::AdapterInfo;
using vlm::platform::IfRow;

// A machine with loopback (index 1, in the interface table but no adapter) and `Count` Ethernet
// adapters (indexes 2..Count+1) whose rows carry 64-bit counters, as the Linux backend's do.
void ScriptMachine(vlm::platform::fake::FakePlatform& fake, int Count) {
  IfRow lo;
  lo.name = "\\DEVICE\\TCPIP_lo";
  lo.index = 1;
  lo.type = 24;
  lo.mtu = 65536;
  lo.hasOctets64 = true;
  fake.rows.push_back(lo);
  for (int i = 0; i < Count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "veth%03d", i);
    const auto index = static_cast<uint32_t>(i + 2);
    const std::vector<uint8_t> mac = {
        0x02, 0x00, 0x00, 0x00, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    AdapterInfo info;
    info.index = index;
    info.adapterName = name;
    info.description = std::string("veth (") + name + ")";
    info.address = mac;
    info.type = 6;
    info.ipAddressList.push_back({"10.1." + std::to_string(i) + ".1", "255.255.255.0"});
    fake.adapters.push_back(info);

    IfRow row;
    row.name = std::string("\\DEVICE\\TCPIP_") + name;
    row.index = index;
    row.type = 6;
    row.mtu = 1500;
    row.speed = 10'000'000;
    row.physAddr = mac;
    row.inOctets64 = (uint64_t{1} << 33) + 1000u * index;
    row.outOctets64 = (uint64_t{1} << 34) + 2000u * index;
    row.inOctets = static_cast<uint32_t>(row.inOctets64);
    row.outOctets = static_cast<uint32_t>(row.outOctets64);
    row.hasOctets64 = true;
    fake.rows.push_back(row);
  }
}

void BM_SamplingPassFake(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  vlm::platform::fake::FakePlatform fake;
  ScriptMachine(fake, count);
  vlm::cli::MeterMonitor monitor(fake);
  if (monitor.AdapterCount() != static_cast<size_t>(count) + 1) {
    state.SkipWithError("the monitor did not list every scripted adapter");
    return;
  }
  vlm::bench::RunSamplingPass(monitor);  // the first sample of each adapter only sets its start
  for (auto _ : state) {
    if (vlm::bench::RunSamplingPass(monitor) != monitor.AdapterCount()) {
      state.SkipWithError("an adapter took no sample");
      break;
    }
  }
  state.counters["adapters"] = count;
}
BENCHMARK(BM_SamplingPassFake)->Arg(64)->Arg(8)->Arg(256)->Unit(benchmark::kMicrosecond);

// The "All Connections" sample alone: the whole table, and the lookup of every row's name in
// the monitor's list.
void BM_AllConnectionsSampleFake(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  vlm::platform::fake::FakePlatform fake;
  ScriptMachine(fake, count);
  vlm::cli::MeterMonitor monitor(fake);
  auto* pseudo = static_cast<vlm::cli::MeterAdapter*>(monitor.Adapter(0));
  for (auto _ : state) benchmark::DoNotOptimize(pseudo->UpdateTraffic());
  state.counters["adapters"] = count;
}
BENCHMARK(BM_AllConnectionsSampleFake)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace

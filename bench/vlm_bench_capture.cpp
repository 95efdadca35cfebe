// Decoder throughput on one million mixed frames held in memory, and one detail cycle over
// 10,000 scripted sockets on the fake platform.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include "QvorShareLib/LibUtils/QvorNetSnifferPacket.h"
#include "capture/VLMSystemNetDetailTraffic.h"
#include "platform/fake/FakePlatform.h"
#include "tests/capture/FrameBuilder.h"

using namespace vlm::test;

namespace {

const Mac kHostMac{0x02, 0, 0, 0, 0, 1};
const Mac kPeerMac{0x02, 0, 0, 0, 0, 2};

// One million frames cut to the 68-byte snapshot, in a mix like a busy desktop link: mostly TCP
// both ways, some UDP, ICMP, ARP and IPv6, a few IPv4 headers with options.
struct FrameSet {
  std::vector<uint8_t> bytes;
  std::vector<TQVCapturedFrame> frames;
};

const FrameSet& Frames() {
  static const FrameSet set = [] {
    FrameSet s;
    std::vector<Bytes> kinds;
    for (int i = 0; i < 8; ++i) {
      const std::array<uint8_t, 4> peer{93, 184, static_cast<uint8_t>(i), 34};
      const std::array<uint8_t, 4> host{192, 168, 1, 10};
      kinds.push_back(concat(ether(kPeerMac, kHostMac, 0x0800),
                             ipv4(host, peer, 6, tcp(40000 + i, 443, 0x18, filler(1400)))));
      kinds.push_back(concat(ether(kHostMac, kPeerMac, 0x0800),
                             ipv4(peer, host, 6, tcp(443, 40000 + i, 0x10, filler(1400)))));
    }
    kinds.push_back(concat(ether(kPeerMac, kHostMac, 0x0800),
                           ipv4({192, 168, 1, 10}, {1, 1, 1, 1}, 17, udp(5353, 53, filler(40)))));
    kinds.push_back(concat(ether(kPeerMac, kHostMac, 0x0800),
                           ipv4({192, 168, 1, 10}, {1, 1, 1, 1}, 1, icmpEcho(8, filler(56)))));
    kinds.push_back(concat(ether({255, 255, 255, 255, 255, 255}, kPeerMac, 0x0806), filler(28)));
    kinds.push_back(concat(ether(kPeerMac, kHostMac, 0x86DD), filler(60)));
    kinds.push_back(concat(ether(kPeerMac, kHostMac, 0x0800),
                           ipv4({192, 168, 1, 10}, {10, 0, 0, 1}, 6, tcp(1, 2, 0x10), 3)));
    constexpr size_t kFrames = 1000000;
    s.bytes.reserve(kFrames * 68);
    std::vector<std::pair<size_t, uint32_t>> spans;
    for (size_t i = 0; i < kFrames; ++i) {
      const Bytes& f = kinds[(i * 7919) % kinds.size()];
      const size_t keep = std::min<size_t>(68, f.size());
      spans.push_back({s.bytes.size(), static_cast<uint32_t>(f.size())});
      s.bytes.insert(s.bytes.end(), f.begin(), f.begin() + keep);
    }
    for (size_t i = 0; i < kFrames; ++i) {
      const size_t end = i + 1 < kFrames ? spans[i + 1].first : s.bytes.size();
      s.frames.push_back({s.bytes.data() + spans[i].first,
                          static_cast<uint32_t>(end - spans[i].first), spans[i].second, 1700000000,
                          static_cast<int64_t>(i % 1000000)});
    }
    return s;
  }();
  return set;
}

void BM_DecodeFrames(benchmark::State& state) {
  const auto& set = Frames();
  TMacAddr mac;
  std::copy(kHostMac.begin(), kHostMac.end(), mac.begin());
  TQVRecPacket rec;
  uint64_t reported = 0, bytes = 0;
  for (auto _ : state) {
    for (const auto& f : set.frames) {
      if (ProcessCapturedFrame(f, mac, 0, rec)) {
        ++reported;
        bytes += rec.wrdPacketSize;
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set.frames.size()));
  state.counters["frames/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * set.frames.size()), benchmark::Counter::kIsRate);
  state.counters["reported"] = static_cast<double>(reported / state.iterations());
}
BENCHMARK(BM_DecodeFrames)->Unit(benchmark::kMillisecond);

uint32_t Addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 8) |
         (static_cast<uint32_t>(c) << 16) | (static_cast<uint32_t>(d) << 24);
}

// 10,000 TCP sockets (5,000 loopback connections, both ends, held by one process) and one
// listener; a detail cycle without packets.
void BM_DetailCycleFake10k(benchmark::State& state) {
  auto& fake = vlm::platform::fake::instance();
  fake.reset();
  fake.processes[4242] = {"/usr/bin/loadgen", "loadgen"};
  fake.owners[4242] = {"loadgen", "/usr/bin/loadgen"};
  fake.tcpRows.push_back({vlm::platform::kTcpListen, Addr(127, 0, 0, 1), htons(5000), 0, 0, 4242});
  for (int i = 0; i < 5000; ++i) {
    const uint16_t port = static_cast<uint16_t>(33000 + i);
    fake.tcpRows.push_back({vlm::platform::kTcpEstablished, Addr(127, 0, 0, 1), htons(5000),
                            Addr(127, 0, 0, 1), htons(port), 4242});
    fake.tcpRows.push_back({vlm::platform::kTcpEstablished, Addr(127, 0, 0, 1), htons(port),
                            Addr(127, 0, 0, 1), htons(5000), 4242});
  }
  TVLMSystemNetDetailTraffic detail(nullptr);
  TVLMListPacket none;
  for (auto _ : state) {
    detail.FetchDetailTraffic(&none);
    benchmark::DoNotOptimize(detail.ListTCPConnection().size());
  }
  state.counters["connections"] = static_cast<double>(detail.ListTCPConnection().size());
}
BENCHMARK(BM_DetailCycleFake10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

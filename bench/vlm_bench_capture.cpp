// Decoder throughput on one million mixed frames held in memory, per link type (Ethernet, the
// two Linux cooked headers, raw IP), and one detail cycle over 10,000 scripted sockets on the
// fake platform.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <pcap/dlt.h>

#include <map>

#include "QvorShareLib/LibUtils/QvorNetSniffer.h"
#include "QvorShareLib/LibUtils/QvorNetSnifferLink.h"
#include "QvorShareLib/LibUtils/QvorNetSnifferPacket.h"
#include "capture/VLMSystemNetDetailTraffic.h"
#include "platform/fake/FakePlatform.h"
#include "tests/capture/FrameBuilder.h"

using namespace vlm::test;

namespace {

const Mac kHostMac{0x02, 0, 0, 0, 0, 1};
const Mac kPeerMac{0x02, 0, 0, 0, 0, 2};

// One million datagrams in a mix like a busy desktop link: mostly TCP both ways, some UDP, ICMP
// and IPv6, a few IPv4 headers with options; behind the link header of each decoded link type
// (the same datagrams, the same 54 captured IP bytes: the 68-byte snapshot of an Ethernet frame),
// so that the link types' figures compare the link-layer step alone.
struct FrameSet {
  std::vector<uint8_t> bytes;
  std::vector<TQVCapturedFrame> frames;
};

Bytes LinkHeader(int linkType, bool sent, uint16_t etherType) {
  switch (linkType) {
    case DLT_LINUX_SLL:
      return sll(sent ? 4 : 0, 1, sent ? kHostMac : kPeerMac, etherType);
    case DLT_LINUX_SLL2:
      return sll2(etherType, 2, 1, sent ? 4 : 0, sent ? kHostMac : kPeerMac);
    case DLT_RAW:
      return {};
    default:
      return sent ? ether(kPeerMac, kHostMac, etherType) : ether(kHostMac, kPeerMac, etherType);
  }
}

const FrameSet& Frames(int linkType) {
  static std::map<int, FrameSet> sets;
  auto [it, fresh] = sets.try_emplace(linkType);
  if (!fresh) return it->second;
  FrameSet& s = it->second;
  struct Kind {
    bool sent;
    uint16_t etherType;
    Bytes datagram;
  };
  std::vector<Kind> kinds;
  const std::array<uint8_t, 4> host{192, 168, 1, 10};
  for (int i = 0; i < 8; ++i) {
    const std::array<uint8_t, 4> peer{93, 184, static_cast<uint8_t>(i), 34};
    kinds.push_back({true, 0x0800, ipv4(host, peer, 6, tcp(40000 + i, 443, 0x18, filler(1400)))});
    kinds.push_back({false, 0x0800, ipv4(peer, host, 6, tcp(443, 40000 + i, 0x10, filler(1400)))});
  }
  kinds.push_back({true, 0x0800, ipv4(host, {1, 1, 1, 1}, 17, udp(5353, 53, filler(40)))});
  kinds.push_back({true, 0x0800, ipv4(host, {1, 1, 1, 1}, 1, icmpEcho(8, filler(56)))});
  Bytes v6{0x60, 0, 0, 0, 0, 20, 6, 64};
  v6.resize(40, 0);
  kinds.push_back({false, 0x86DD, concat(v6, tcp(443, 40000, 0x10))});
  kinds.push_back({true, 0x0800, ipv4(host, {10, 0, 0, 1}, 6, tcp(1, 2, 0x10), 3)});
  constexpr size_t kFrames = 1000000;
  constexpr size_t kIpBytes = 68 - 14;
  s.bytes.reserve(kFrames * 80);
  std::vector<std::pair<size_t, uint32_t>> spans;
  for (size_t i = 0; i < kFrames; ++i) {
    const Kind& k = kinds[(i * 7919) % kinds.size()];
    const Bytes f = concat(LinkHeader(linkType, k.sent, k.etherType), k.datagram);
    const size_t keep = std::min<size_t>(f.size() - k.datagram.size() + kIpBytes, f.size());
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
}

// Argument: the link type. Every link type decodes the same datagrams; EN10MB is the reference
// for the others.
void BM_DecodeFrames(benchmark::State& state) {
  const int linkType = static_cast<int>(state.range(0));
  const auto& set = Frames(linkType);
  TQVFrameDecoder decoder(linkType);
  decoder.SetAdapterMac(TMacAddr{0x02, 0, 0, 0, 0, 1});
  decoder.SetHostAddress(192u | (168u << 8) | (1u << 16) | (10u << 24));  // 192.168.1.10
  TQVRecPacket rec;
  uint64_t reported = 0, bytes = 0;
  for (auto _ : state) {
    for (const auto& f : set.frames) {
      if (decoder.ProcessCapturedFrame(f, rec)) {
        ++reported;
        bytes += rec.wrdPacketSize;
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetLabel(LinkTypeName(linkType));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set.frames.size()));
  state.counters["frames/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * set.frames.size()), benchmark::Counter::kIsRate);
  state.counters["reported"] = static_cast<double>(reported / state.iterations());
}
BENCHMARK(BM_DecodeFrames)
    ->Arg(DLT_EN10MB)
    ->Arg(DLT_LINUX_SLL)
    ->Arg(DLT_LINUX_SLL2)
    ->Arg(DLT_RAW)
    ->Unit(benchmark::kMillisecond);

uint32_t Addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 8) |
         (static_cast<uint32_t>(c) << 16) | (static_cast<uint32_t>(d) << 24);
}

// 10,000 TCP sockets (5,000 loopback connections, both ends, held by one process) and one
// listener; a detail cycle without packets.
void BM_DetailCycleFake10k(benchmark::State& state) {
  vlm::platform::fake::FakePlatform fake;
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
  TVLMSystemNetDetailTraffic detail(fake, nullptr);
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

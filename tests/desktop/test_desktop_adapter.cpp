// The desktop adapter on the fake platform: sniffer set-up, the per-flow merge of captured
// packets and its hand-over to the detail collector, sampling and the traffic history.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "desktop/VLMSystemNetAdapter.h"
#include "platform/fake/FakePlatform.h"
#include "tests/capture/PacketRecord.h"

using namespace vlm::platform;
using vlm::test::packet;

namespace {

// A sniffer that reports scripted packets and logs its life.
class ScriptedSniffer : public TQVNetBaseSniffer {
 public:
  ScriptedSniffer(const void* parent, std::string host, std::vector<std::string>* log)
      : TQVNetBaseSniffer(parent), host(std::move(host)), log(log) {}
  bool InitSniffer() override {
    log->push_back("init " + host);
    return true;
  }
  void DeinitSniffer(int code) override {
    log->push_back("deinit " + host + " " + std::to_string(code));
  }
  void RunSniffing(const void* sender) override {
    EXPECT_EQ(sender, Parent());
    for (const auto& p : script) DoPacketReceived(p);
    script.clear();
  }
  std::string host;
  std::vector<std::string>* log;
  std::vector<TQVRecPacket> script;
};

AdapterInfo eth(uint32_t index, const std::string& name, std::vector<AddressNode> ips) {
  AdapterInfo a;
  a.index = index;
  a.adapterName = name;
  a.description = "veth (" + name + ")";
  a.address = {2, 0, 0, 0, 0, static_cast<uint8_t>(index)};
  a.type = 6;
  a.ipAddressList = std::move(ips);
  return a;
}

class AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.reset();
    // eth1 has no IPv4 address: the listing gives it one item with empty texts.
    fake.adapters = {eth(2, "eth0", {{"10.0.0.1", "255.255.255.0"}, {"10.0.1.1", "255.255.255.0"}}),
                     eth(3, "eth1", {{"", ""}})};
    IfRow row;
    row.name = "\\DEVICE\\TCPIP_eth0";
    row.index = 2;
    row.type = 6;
    row.mtu = 1500;
    row.speed = 1000000000;
    row.physAddr = {2, 0, 0, 0, 0, 2};
    fake.rows = {row};
    factory = [this](TVLMSystemNetAdapter& adapter, const TVLMRecAddressString& address,
                     TVLMSnifferMode mode) -> std::unique_ptr<TQVNetBaseSniffer> {
      modes.push_back(mode);
      auto s = std::make_unique<ScriptedSniffer>(&adapter, address.IpAddress, &log);
      sniffers.push_back(s.get());
      return s;
    };
  }

  fake::FakePlatform fake;
  std::vector<std::string> log;
  std::vector<TVLMSnifferMode> modes;
  std::vector<ScriptedSniffer*> sniffers;
  TVLMSnifferFactory factory;
};

}  // namespace

TEST_F(AdapterTest, SniffersFollowTheMonitorsMode) {
  TVLMSystemNetBaseMonitor monitor(fake);
  {
    TVLMSystemNetAdapter pcap(fake, &monitor, 2, "eth0", factory);
    ASSERT_EQ(pcap.ListSniffer().size(), 1u);
    EXPECT_EQ(modes, std::vector<TVLMSnifferMode>{snfPCap});
    EXPECT_EQ(log, std::vector<std::string>{"init 10.0.0.1"}) << "the first address";
  }
  EXPECT_EQ(log.back(), "deinit 10.0.0.1 0");

  log.clear();
  monitor.SetSnifferMode(snfRawSocket);
  {
    TVLMSystemNetAdapter raw(fake, &monitor, 2, "eth0", factory);
    EXPECT_EQ(raw.ListSniffer().size(), 2u) << "one per address";
  }
  EXPECT_EQ(log, (std::vector<std::string>{"init 10.0.0.1", "init 10.0.1.1", "deinit 10.0.1.1 0",
                                           "deinit 10.0.0.1 0"}))
      << "closed last first";

  log.clear();
  TVLMSystemNetAdapter noAddress(fake, &monitor, 3, "eth1", factory);
  TVLMSystemNetAdapter pseudo(fake, &monitor, 0, "", factory);
  EXPECT_TRUE(noAddress.ListSniffer().empty()) << "packet sockets are per address";
  EXPECT_TRUE(pseudo.ListSniffer().empty());
  EXPECT_TRUE(log.empty());
  // The packet driver captures on the interface: an adapter without IPv4 still gets it.
  monitor.SetSnifferMode(snfPCap);
  {
    TVLMSystemNetAdapter noAddressPCap(fake, &monitor, 3, "eth1", factory);
    TVLMSystemNetAdapter pseudoPCap(fake, &monitor, 0, "", factory);
    EXPECT_EQ(noAddressPCap.ListSniffer().size(), 1u);
    EXPECT_TRUE(pseudoPCap.ListSniffer().empty());
    EXPECT_EQ(log, std::vector<std::string>{"init "});
  }
  log.clear();
  EXPECT_EQ(fake.ifTableCalls, 0);

  // The real pcap sniffer is told the adapter's device and first address.
  auto real =
      TVLMSystemNetAdapter::CreateRealSniffer(noAddress, {"10.0.0.1", "255.0.0.0"}, snfPCap);
  auto* pcap = dynamic_cast<TQVNetSnifferPCap*>(real.get());
  ASSERT_NE(pcap, nullptr);
  EXPECT_EQ(pcap->NPFName(), "\\Device\\NPF_eth1");
  EXPECT_EQ(pcap->Host(), "10.0.0.1");
  EXPECT_EQ(pcap->Mask(), "255.0.0.0");
  EXPECT_NE(
      dynamic_cast<TQVNetSniffer*>(
          TVLMSystemNetAdapter::CreateRealSniffer(noAddress, {"10.0.0.1", ""}, snfRawSocket).get()),
      nullptr);
}

TEST_F(AdapterTest, PacketsMergePerFlow) {
  TVLMSystemNetAdapter adapter(fake, nullptr, 2, "eth0", factory);
  std::vector<TQVRecPacket> seen;
  adapter.SetOnPacketAvailable([&](const TQVRecPacket& p) { seen.push_back(p); });
  const TQVRecPacket flow[] = {
      packet("TCP", "10.0.0.1", 40000, "10.0.0.2", 443, 100, true),
      packet("TCP", "10.0.0.1", 40000, "10.0.0.2", 443, 200, false),  // differs only in flagSent
      packet("TCP", "10.0.0.1", 40000, "10.0.0.2", 443, 300, true),
      packet("TCP", "10.0.0.2", 443, "10.0.0.1", 40000, 1500, false),  // the other direction
      packet("UDP", "10.0.0.1", 40000, "10.0.0.2", 443, 10, true),     // another type
      packet("TCP", "10.0.0.1", 40001, "10.0.0.2", 443, 20, true),     // another port
      packet("TCP", "10.0.0.1", 40000, "10.0.0.3", 443, 30, true),     // another address
  };
  sniffers[0]->script.assign(std::begin(flow), std::end(flow));
  adapter.UpdateSniffer();
  EXPECT_EQ(seen.size(), std::size(flow)) << "every packet reaches the window's handler";
  EXPECT_EQ(seen[0].DataBuf, flow[0].DataBuf);

  const auto pending = adapter.PendingPackets();
  ASSERT_EQ(pending.size(), 5u);
  EXPECT_EQ(pending[0].wrdPacketSize, 600u);
  EXPECT_TRUE(pending[0].flagSent) << "that of the first packet";
  EXPECT_EQ(pending[1].wrdPacketSize, 1500u);
  EXPECT_EQ(pending[2].strPacketType, "UDP");
  EXPECT_EQ(pending[3].intLocalPort, htons(40001));
  EXPECT_EQ(pending[4].strRemoteAddress, "10.0.0.3");
  EXPECT_TRUE(pending[0].DataBuf.empty()) << "a merged record keeps only the flow's fields";

  // The detail cycle takes the list and leaves an empty one.
  adapter.UpdateDetailTraffic();
  EXPECT_TRUE(adapter.PendingPackets().empty());
  EXPECT_FALSE(adapter.ProcessListPacket());
  // The collector's rows do not key on the type: the UDP flow joins the TCP row of its ends.
  const auto& activity = adapter.DetailTraffic().ListNetworkActivity();
  ASSERT_EQ(activity.size(), 4u);
  EXPECT_EQ(activity[0]->TxSpeed(), 610u);
  EXPECT_EQ(activity[0]->AdapterName(), "eth0");
}

// Between two detail cycles a fast flow passes 4 GiB (a 20 Gb/s veth flood does in under two
// seconds): the 32-bit size of a merged record must not wrap, the bytes go on in another record
// of the same flow, which keeps the direction of the flow's first packet.
TEST_F(AdapterTest, AFlowBeyond4GiBBetweenTwoCyclesLosesNoByte) {
  TVLMSystemNetAdapter adapter(fake, nullptr, 2, "eth0", factory);
  constexpr uint32_t kBig = 1'500'000'000;
  uint64_t sent = 0;
  for (int i = 0; i < 7; ++i) {  // 10.5 GB: two full records and a third
    adapter.DoPacketReceived(packet("TCP", "10.0.0.1", 40000, "10.0.0.2", 443, kBig, i != 3));
    sent += kBig;
  }
  adapter.DoPacketReceived(packet("TCP", "10.0.0.1", 40000, "10.0.0.2", 443, UINT32_MAX, false));
  sent += UINT32_MAX;
  adapter.DoPacketReceived(packet("UDP", "10.0.0.1", 40000, "10.0.0.2", 53, 10, true));

  uint64_t pending = 0;
  for (const auto& r : adapter.PendingPackets()) {
    if (r.strPacketType != "TCP") continue;
    pending += r.wrdPacketSize;
    EXPECT_TRUE(r.flagSent) << "every record of the flow counts as the first packet did";
  }
  EXPECT_EQ(pending, sent);
  adapter.UpdateDetailTraffic();
  const auto& activity = adapter.DetailTraffic().ListNetworkActivity();
  ASSERT_EQ(activity.size(), 2u);
  EXPECT_EQ(activity[0]->TxSpeed(), sent);
  EXPECT_EQ(activity[0]->RxSpeed(), 0u);
  EXPECT_EQ(activity[1]->TxSpeed(), 10u);
}

TEST_F(AdapterTest, PacketsDuringTheHandOverAreNotMerged) {
  TVLMSystemNetAdapter adapter(fake, nullptr, 2, "eth0", factory);
  int handled = 0;
  adapter.SetOnPacketAvailable([&](const TQVRecPacket&) { ++handled; });
  adapter.SetProcessListPacket(true);
  adapter.DoPacketReceived(packet("TCP", "10.0.0.1", 1, "10.0.0.2", 2, 100, true));
  EXPECT_TRUE(adapter.PendingPackets().empty());
  EXPECT_EQ(handled, 1);
  adapter.SetProcessListPacket(false);
  adapter.DoPacketReceived(packet("TCP", "10.0.0.1", 1, "10.0.0.2", 2, 100, true));
  EXPECT_EQ(adapter.PendingPackets().size(), 1u);
  adapter.SetOnPacketAvailable({});
  adapter.DoPacketReceived(packet("TCP", "10.0.0.1", 1, "10.0.0.2", 2, 100, true));
  EXPECT_EQ(handled, 2);

  // A failing cycle leaves the flag down.
  fake.tcpTableStatus = {kErrorNotSupported, 0};
  EXPECT_THROW(adapter.UpdateDetailTraffic(), std::exception);
  EXPECT_FALSE(adapter.ProcessListPacket());
}

// A sniffer thread and a detail thread at once: no merged byte is counted twice, none is lost
// outside the hand-over, and every packet reaches the handler.
TEST_F(AdapterTest, ConcurrentHandOver) {
  TVLMSystemNetAdapter adapter(fake, nullptr, 2, "eth0", factory);
  std::atomic<int> handled{0};
  adapter.SetOnPacketAvailable([&](const TQVRecPacket&) { ++handled; });
  adapter.SetActiveSniffing(true);
  constexpr int kPackets = 20000;
  std::atomic<bool> done{false};
  std::thread sniffer([&] {
    for (int i = 0; i < kPackets; ++i)
      adapter.DoPacketReceived(
          packet("UDP", "10.0.0.1", static_cast<uint16_t>(1000 + i % 7), "10.0.0.2", 53, 1, true));
    done = true;
  });
  uint64_t counted = 0;
  auto sumCycle = [&] {
    adapter.UpdateDetailTraffic();
    for (const auto& row : adapter.DetailTraffic().ListNetworkActivity()) counted += row->TxSpeed();
  };
  while (!done) sumCycle();
  sniffer.join();
  // While the two threads race, the detail thread may hold the hand-over most of the time, so
  // how many of those packets get merged is up to the scheduler. Packets that come with no
  // hand-over under way are always merged: the final cycle must count these.
  constexpr int kQuietPackets = 5;
  for (int i = 0; i < kQuietPackets; ++i)
    adapter.DoPacketReceived(packet("UDP", "10.0.0.1", 999, "10.0.0.2", 53, 1, true));
  sumCycle();  // whatever was merged after the last cycle of the loop, and the quiet packets
  EXPECT_EQ(handled.load(), kPackets + kQuietPackets);
  EXPECT_LE(counted, static_cast<uint64_t>(kPackets + kQuietPackets));
  EXPECT_GE(counted, static_cast<uint64_t>(kQuietPackets));
  EXPECT_TRUE(adapter.PendingPackets().empty());
}

TEST_F(AdapterTest, PseudoAdapterNeverFetchesOrSniffs) {
  TVLMSystemNetAdapter pseudo(fake, nullptr, 0, "", factory);
  pseudo.DoPacketReceived(packet("TCP", "10.0.0.1", 1, "10.0.0.2", 2, 100, true));
  pseudo.UpdateDetailTraffic();
  pseudo.UpdateSniffer();
  EXPECT_EQ(fake.tcpTableCalls, 0);
  EXPECT_EQ(pseudo.PendingPackets().size(), 1u) << "nothing took it";
  EXPECT_EQ(pseudo.Name(), "{ ALL CONNECTIONS }");
}

TEST_F(AdapterTest, SamplingFillsTheHistory) {
  TVLMSystemNetAdapter adapter(fake, nullptr, 2, "eth0", factory);
  const uint32_t in[] = {1000, 4000, 4000, 9000};
  const uint32_t out[] = {5000, 5000, 6000, 6500};
  for (int i = 0; i < 4; ++i) {
    fake.rows[0].inOctets = in[i];
    fake.rows[0].outOctets = out[i];
    adapter.UpdateTraffic();
  }
  const auto history = adapter.Traffic().History();
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[0].DataInPerSec(), 0u) << "the first sample reports 0";
  EXPECT_EQ(history[1].DataInPerSec(), 3000u);
  EXPECT_EQ(history[2].DataOutPerSec(), 1000u);
  EXPECT_EQ(history[3].DataInPerSec(), 5000u);
  EXPECT_EQ(history[3].Speed(), 1000000000u);
  EXPECT_EQ(history[3].MTU(), 1500u);
  EXPECT_EQ(history[3].IfIndex(), 2u);
  EXPECT_EQ(history[3].IfType(), 6u);
  EXPECT_EQ(history[3].Address(), "02-00-00-00-00-02");
  EXPECT_EQ(history[3].IfTCPIPName(), "\\DEVICE\\TCPIP_eth0");
  EXPECT_EQ(adapter.Traffic().AdapterName(), "eth0");
  EXPECT_EQ(adapter.DetailTraffic().AdapterIndex(), 2);
}

TEST(NetTraffic, HistoryKeepsTheNewest4096) {
  TVLMSystemNetTraffic traffic(nullptr);
  TVLMRecSummaryTraffic rec;
  uint32_t counter = 0;
  for (uint32_t i = 0; i <= 4097; ++i) {  // the first sample only primes the counters
    counter += i;
    rec = {};
    rec.dwDataIn = counter;
    rec.dwDataOut = counter * 2;
    traffic.TrafficIncoming(rec);
  }
  const auto history = traffic.History();
  ASSERT_EQ(history.size(), 4096u);
  EXPECT_EQ(traffic.HistoryCount(), 4096u);
  // 4098 samples went in (values 0, 1, ..., 4097); the oldest two are gone.
  EXPECT_EQ(history.front().DataInPerSec(), 2u);
  EXPECT_EQ(history.back().DataInPerSec(), 4097u);
  EXPECT_EQ(history.back().DataOutPerSec(), 2u * 4097u);
}

TEST(NetTraffic, MaximaOverTheNewestSamples) {
  TVLMSystemNetTraffic traffic(nullptr);
  EXPECT_EQ(traffic.GetMaxDataIn(10), 0u) << "empty history";
  const uint32_t periods[] = {0, 700, 100, 900, 50, 300};
  uint32_t counter = 0;
  for (uint32_t p : periods) {
    counter += p;
    TVLMRecSummaryTraffic rec;
    rec.dwDataIn = counter;
    rec.dwDataOut = counter / 10;
    traffic.TrafficIncoming(rec);
  }
  const std::pair<int, uint32_t> cases[] = {
      {0, 300},     // the current value
      {-5, 300},    // likewise
      {1, 300},     // the newest sample
      {2, 300},     // 50, 300
      {3, 900},     // 900, 50, 300
      {6, 900},     // the whole history
      {4096, 900},  // wider than the history
  };
  for (auto [n, expected] : cases) EXPECT_EQ(traffic.GetMaxDataIn(n), expected) << n;
  EXPECT_EQ(traffic.GetMaxDataOut(2), 30u);
  EXPECT_EQ(traffic.GetMaxDataOut(100), 90u);
}

// The graph reads maxima while the traffic thread appends (the ring is guarded).
TEST(NetTraffic, ReadersAndTheWriterMeet) {
  TVLMSystemNetTraffic traffic(nullptr);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    uint32_t counter = 0;
    for (int i = 0; i < 20000; ++i) {
      counter += static_cast<uint32_t>(i % 100);
      TVLMRecSummaryTraffic rec;
      rec.dwDataIn = counter;
      traffic.TrafficIncoming(rec);
    }
    stop = true;
  });
  uint64_t highest = 0;
  while (!stop) highest = std::max(highest, traffic.GetMaxDataIn(4096));
  writer.join();
  EXPECT_LE(highest, 99u);
  EXPECT_EQ(traffic.GetMaxDataIn(4096), 99u);
  EXPECT_EQ(traffic.HistoryCount(), 4096u);
}

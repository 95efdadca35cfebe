// The adapter model on a scripted machine: what the pseudo adapter is, how an entry of the
// listing becomes identity, state and address lists, and what a refresh does to them.
#include <atomic>
#include <thread>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "tests/core/CoreFixture.h"

using namespace vlm::test;
using vlm::platform::AddressNode;
using vlm::platform::PerAdapterInfo;

namespace {

using AdapterModel = CoreTest;

void ExpectAllListsEmpty(const TVLMSystemNetBaseAdapter& a) {
  EXPECT_TRUE(a.ListIPAddress().empty());
  EXPECT_TRUE(a.ListCurrentIPAddress().empty());
  EXPECT_TRUE(a.ListDNSAddress().empty());
  EXPECT_TRUE(a.ListCurrentDNSAddress().empty());
  EXPECT_TRUE(a.ListDHCPServerAddress().empty());
  EXPECT_TRUE(a.ListGateway().empty());
  EXPECT_TRUE(a.ListWINSPrimaryAddress().empty());
  EXPECT_TRUE(a.ListWINSSecondaryAddress().empty());
}

TEST_F(AdapterModel, PseudoAdapterIsAllConnectionsAndNeverAsksThePlatform) {
  fake().adapters = {Entry(2, "eth0", "10.0.0.2")};  // present, and still not looked at
  TVLMSystemNetBaseAdapter pseudo(fake(), nullptr, 0, "");
  EXPECT_EQ(pseudo.Name(), "{ ALL CONNECTIONS }");
  EXPECT_EQ(pseudo.Description(), "All Connections");
  EXPECT_EQ(pseudo.AdapterIndex(), 0);
  EXPECT_EQ(pseudo.IfType(), "");
  EXPECT_EQ(pseudo.NPFName(), "");
  EXPECT_EQ(pseudo.TCPIPName(), "");
  EXPECT_EQ(pseudo.Address(), "");
  EXPECT_FALSE(pseudo.DHCPEnabled());
  EXPECT_FALSE(pseudo.HaveWINS());
  EXPECT_TRUE(pseudo.Mounted());
  EXPECT_FALSE(pseudo.AlreadyDismounted());
  ExpectAllListsEmpty(pseudo);
  EXPECT_EQ(fake().adaptersCalls, 0);
  EXPECT_EQ(fake().perAdapterCalls, 0);
}

TEST_F(AdapterModel, TypeNumberGivesTheTableText) {
  const struct {
    uint32_t type;
    const char* text;
  } cases[] = {{1, "Other"},   {6, "Ethernet"},  {9, "Token Ring"}, {15, "FDDI"},
               {23, "PPP"},    {24, "Loopback"}, {28, "Ethernet"},  {71, "IEEE 802.11 / WI-FI"},
               {131, "Other"}, {0, "Other"}};
  for (const auto& c : cases) {
    fake().adapters = {Entry(5, "wlan0", "", c.type)};
    TVLMSystemNetBaseAdapter a(fake(), nullptr, 5, "wlan0");
    EXPECT_EQ(a.IfType(), c.text) << "type " << c.type;
  }
}

TEST_F(AdapterModel, EntryFillsIdentityStateAndLists) {
  auto e = Entry(3, "eth1", "192.168.1.10");
  e.ipAddressList.push_back({"192.168.2.10", "255.255.0.0"});
  e.currentIpAddress = {{"192.168.1.10", "255.255.255.0"}};
  e.gatewayList = {{"192.168.1.1", ""}};
  e.dhcpEnabled = true;
  e.dhcpServer = {{"192.168.1.1", "255.255.255.255"}};
  e.leaseObtained = 1551819623;
  e.leaseExpires = 1551906023;
  e.haveWins = true;
  e.primaryWinsServer = {{"10.1.1.1", ""}, {"10.1.1.2", ""}};
  e.secondaryWinsServer = {{"10.1.1.3", ""}};
  fake().adapters = {Entry(2, "eth0", "10.0.0.2"), e};
  PerAdapterInfo per;
  per.autoconfigEnabled = true;
  per.autoconfigActive = false;
  per.dnsServerList = {{"1.1.1.1", ""}, {"9.9.9.9", ""}};
  per.currentDnsServer = {{"1.1.1.1", ""}};
  fake().perAdapter[3] = per;

  // The index given to the constructor is replaced by the one of the listing.
  TVLMSystemNetBaseAdapter a(fake(), nullptr, 99, "eth1");
  EXPECT_EQ(a.AdapterIndex(), 3);
  EXPECT_EQ(a.Name(), "eth1");
  EXPECT_EQ(a.NPFName(), "\\Device\\NPF_eth1");
  EXPECT_EQ(a.TCPIPName(), "\\DEVICE\\TCPIP_eth1");
  EXPECT_EQ(a.Description(), "veth (eth1)");
  EXPECT_EQ(a.Address(), "00-1A-2B-3C-4D-03");
  EXPECT_EQ(a.IfType(), "Ethernet");
  EXPECT_TRUE(a.DHCPEnabled());
  EXPECT_EQ(a.DHCPLeaseObtained(), UnixTimeToText(1551819623));
  EXPECT_EQ(a.DHCPLeaseExpired(), UnixTimeToText(1551906023));
  EXPECT_FALSE(a.DHCPLeaseObtained().empty());
  EXPECT_TRUE(a.HaveWINS());
  EXPECT_TRUE(a.AutoConfigEnabled());
  EXPECT_FALSE(a.AutoConfigActive());

  const TVLMAddressList ips = {{"192.168.1.10", "255.255.255.0"}, {"192.168.2.10", "255.255.0.0"}};
  EXPECT_EQ(a.ListIPAddress(), ips);
  EXPECT_EQ(a.ListCurrentIPAddress(), TVLMAddressList({{"192.168.1.10", "255.255.255.0"}}));
  EXPECT_EQ(a.ListGateway(), TVLMAddressList({{"192.168.1.1", ""}}));
  EXPECT_EQ(a.ListDHCPServerAddress(), TVLMAddressList({{"192.168.1.1", "255.255.255.255"}}));
  // Each primary WINS server once.
  EXPECT_EQ(a.ListWINSPrimaryAddress(), TVLMAddressList({{"10.1.1.1", ""}, {"10.1.1.2", ""}}));
  EXPECT_EQ(a.ListWINSSecondaryAddress(), TVLMAddressList({{"10.1.1.3", ""}}));
  EXPECT_EQ(a.ListDNSAddress(), TVLMAddressList({{"1.1.1.1", ""}, {"9.9.9.9", ""}}));
  EXPECT_EQ(a.ListCurrentDNSAddress(), TVLMAddressList({{"1.1.1.1", ""}}));
}

// The listing embeds the first node of six lists in each entry: they always yield one item.
// The two "current" lists are only pointed to and stay empty when absent.
TEST_F(AdapterModel, EmbeddedListsYieldOneItemEvenWhenThePlatformHasNothing) {
  fake().adapters = {Entry(2, "eth0", "10.0.0.2")};  // DHCP off, no gateway, no WINS, no leases
  fake().perAdapter[2] = PerAdapterInfo{};           // no DNS servers
  TVLMSystemNetBaseAdapter a(fake(), nullptr, 2, "eth0");
  EXPECT_EQ(a.ListIPAddress(), TVLMAddressList({{"10.0.0.2", "255.255.255.0"}}));
  const TVLMAddressList oneEmpty = {TVLMRecAddressString{}};
  EXPECT_EQ(a.ListGateway(), oneEmpty);
  EXPECT_EQ(a.ListDHCPServerAddress(), oneEmpty);
  EXPECT_EQ(a.ListWINSPrimaryAddress(), oneEmpty);
  EXPECT_EQ(a.ListWINSSecondaryAddress(), oneEmpty);
  EXPECT_EQ(a.ListDNSAddress(), oneEmpty);
  EXPECT_TRUE(a.ListCurrentIPAddress().empty());
  EXPECT_TRUE(a.ListCurrentDNSAddress().empty());
  EXPECT_FALSE(a.DHCPEnabled());
  EXPECT_EQ(a.DHCPLeaseObtained(), "");
  EXPECT_EQ(a.DHCPLeaseExpired(), "");

  // An interface without any IPv4 address still has its one (empty) address item.
  fake().adapters = {Entry(4, "eth9")};
  TVLMSystemNetBaseAdapter bare(fake(), nullptr, 4, "eth9");
  EXPECT_EQ(bare.ListIPAddress(), oneEmpty);
}

TEST_F(AdapterModel, WithoutPerAdapterInformationTheLoadStopsBeforeDns) {
  fake().adapters = {Entry(2, "eth0", "10.0.0.2")};  // fake has no per-adapter entry for 2
  TVLMSystemNetBaseAdapter a(fake(), nullptr, 2, "eth0");
  EXPECT_EQ(a.ListGateway().size(), 1u);  // loaded up to the gateways
  EXPECT_TRUE(a.ListDNSAddress().empty());
  EXPECT_FALSE(a.AutoConfigEnabled());
  EXPECT_EQ(fake().perAdapterCalls, 1);
}

TEST_F(AdapterModel, NameMatchIsExactAndCaseSensitive) {
  fake().adapters = {Entry(2, "eth0", "10.0.0.2"), Entry(3, "eth0x", "10.0.0.3")};
  for (const char* name : {"ETH0", "eth", "eth0 "}) {
    TVLMSystemNetBaseAdapter a(fake(), nullptr, 7, name);
    EXPECT_EQ(a.Name(), name);
    EXPECT_EQ(a.AdapterIndex(), 7) << name;
    EXPECT_EQ(a.TCPIPName(), "") << name;
    EXPECT_EQ(a.Description(), "") << name;
    ExpectAllListsEmpty(a);
  }
  EXPECT_EQ(fake().perAdapterCalls, 0);
}

TEST_F(AdapterModel, RefreshReplacesTheListsAndKeepsIdentityWhenGone) {
  fake().adapters = {Entry(2, "eth0", "10.0.0.2")};
  fake().perAdapter[2] = PerAdapterInfo{{}, {}, {{"1.1.1.1", ""}}, {}};
  TVLMSystemNetBaseAdapter a(fake(), nullptr, 2, "eth0");
  a.ReInitSelfAdapterInfo();
  a.ReInitSelfAdapterInfo();
  EXPECT_EQ(a.ListIPAddress().size(), 1u);
  EXPECT_EQ(a.ListGateway().size(), 1u);
  EXPECT_EQ(a.ListDHCPServerAddress().size(), 1u);
  EXPECT_EQ(a.ListWINSPrimaryAddress().size(), 1u);
  EXPECT_EQ(a.ListWINSSecondaryAddress().size(), 1u);
  EXPECT_EQ(a.ListDNSAddress().size(), 1u);

  // LoadAdapterInfo alone appends (it clears nothing).
  a.LoadAdapterInfo();
  EXPECT_EQ(a.ListIPAddress().size(), 2u);

  fake().adapters[0].ipAddressList = {{"10.0.0.9", "255.0.0.0"}};
  a.ReInitSelfAdapterInfo();
  EXPECT_EQ(a.ListIPAddress(), TVLMAddressList({{"10.0.0.9", "255.0.0.0"}}));

  // Gone from the listing: texts and flags stay, the lists are empty.
  fake().adapters = {Entry(3, "eth1", "10.0.1.2")};
  a.ReInitSelfAdapterInfo();
  EXPECT_EQ(a.Name(), "eth0");
  EXPECT_EQ(a.TCPIPName(), "\\DEVICE\\TCPIP_eth0");
  EXPECT_EQ(a.AdapterIndex(), 2);
  EXPECT_EQ(a.Description(), "veth (eth0)");
  ExpectAllListsEmpty(a);
}

TEST_F(AdapterModel, PlatformErrorsReachTheCaller) {
  fake().adaptersStatus = {vlm::platform::kErrorNoData, 0};
  try {
    TVLMSystemNetBaseAdapter a(fake(), nullptr, 2, "eth0");
    FAIL() << "constructed without a listing";
  } catch (const EIpHlpError& e) {
    EXPECT_STREQ(e.what(),
                 "Function GetAdapaterInfo. No adapter information exists for the local computer.");
  }

  // A failing per-adapter read keeps what the listing gave before it.
  fake().reset();
  fake().adapters = {Entry(2, "eth0", "10.0.0.2")};
  fake().perAdapter[2] = PerAdapterInfo{{}, {}, {{"1.1.1.1", ""}}, {}};
  TVLMSystemNetBaseAdapter a(fake(), nullptr, 2, "eth0");
  fake().adapters[0].ipAddressList = {{"10.0.0.7", "255.0.0.0"}};
  fake().perAdapterStatus = {vlm::platform::kErrorInvalidParameter, 0};
  EXPECT_THROW(a.ReInitSelfAdapterInfo(), EIpHlpError);
  EXPECT_EQ(a.ListIPAddress(), TVLMAddressList({{"10.0.0.7", "255.0.0.0"}}));
  EXPECT_TRUE(a.ListDNSAddress().empty());
}

TEST_F(AdapterModel, RecordTextsAreCutToTheirCapacity) {
  const std::string longText(150, '7');
  TVLMRecAddressString item(longText, std::string("255.0.0.0\0junk", 14));
  EXPECT_EQ(item.IpAddress, std::string(100, '7'));
  EXPECT_EQ(item.IpMask, "255.0.0.0");  // up to the first NUL

  auto e = Entry(2, "eth0");
  e.description = std::string(131, 'd') + "\xC3\xA9" + "tail";  // é straddles the capacity
  fake().adapters = {e};
  TVLMSystemNetBaseAdapter a(fake(), nullptr, 2, "eth0");
  EXPECT_EQ(a.Description(), std::string(131, 'd'));  // never half a UTF-8 sequence
}

// A worker reads the identity while the owner refreshes: it must see the old or the new state
// whole, never the emptied lists of a refresh under way.
TEST_F(AdapterModel, ReadersNeverSeeAHalfDoneRefresh) {
  fake().adapters = {Entry(2, "eth0", "10.0.0.2")};
  TVLMSystemNetBaseAdapter a(fake(), nullptr, 2, "eth0");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      if (a.TCPIPName() != "\\DEVICE\\TCPIP_eth0" || a.AdapterIndex() != 2) ++bad;
      const auto ips = a.ListIPAddress();
      if (ips.size() != 1 || ips[0].IpAddress.rfind("10.0.0.", 0) != 0) ++bad;
      ++reads;
    }
  });
  // Refresh until the reader has had plenty of chances to fall between two steps of a refresh.
  for (int i = 0; reads.load() < 100000 && i < 1000000; ++i) {
    fake().with([&](auto& f) {
      f.adapters[0].ipAddressList = {{"10.0.0." + std::to_string(i % 200), "255.0.0.0"}};
    });
    a.ReInitSelfAdapterInfo();
  }
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace

// The adapter monitor on a scripted machine: the list it builds, the mount and dismount rules of
// an update with and without handlers, and its lookups.
#include <atomic>
#include <thread>
#include <vector>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "tests/core/CoreFixture.h"

using namespace vlm::test;

namespace {

class Monitor : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    fake().adapters = {Entry(2, "eth0", "10.0.0.2"), Entry(3, "eth1", "10.0.1.2")};
  }

  // Records the events of a monitor as "mount:NAME" / "dismount:NAME"; a mount event of an
  // adapter that is not in the list yet is written "new:NAME".
  void Listen(TVLMSystemNetBaseMonitor& m, bool mount = true, bool dismount = true) {
    if (mount)
      m.SetOnNotifyNewMountedAdapter(
          [this](TVLMSystemNetBaseAdapter* a, TVLMSystemNetBaseMonitor* s) {
            const bool listed = s->GetAdapter(a->Name()) == a;
            events.push_back((listed ? "mount:" : "new:") + a->Name());
          });
    if (dismount)
      m.SetOnNotifyDismountedAdapter(
          [this](TVLMSystemNetBaseAdapter* a, TVLMSystemNetBaseMonitor*) {
            events.push_back("dismount:" + a->Name());
          });
  }

  static std::vector<std::string> Names(const TVLMSystemNetBaseMonitor& m) {
    std::vector<std::string> names;
    for (auto* a : m.ListAdapter()) names.push_back(a->Name());
    return names;
  }

  std::vector<std::string> events;
};

TEST_F(Monitor, CreateListsThePseudoAdapterFirstThenTheListing) {
  BaseMonitor m;
  EXPECT_EQ(Names(m), (std::vector<std::string>{"{ ALL CONNECTIONS }", "eth0", "eth1"}));
  ASSERT_EQ(m.AdapterCount(), 3u);
  EXPECT_EQ(m.GetAdapter(0u), m.Adapter(0));
  EXPECT_EQ(m.Adapter(0)->AdapterIndex(), 0);
  EXPECT_TRUE(m.Adapter(0)->Mounted());
  EXPECT_EQ(m.Adapter(3), nullptr);
  EXPECT_EQ(m.Adapter(0)->Parent(), &m);
  EXPECT_EQ(m.SnifferMode(), snfPCap);
  EXPECT_EQ(m.IPVMode(), ipvBoth);
}

TEST_F(Monitor, ListIsBuiltOnlyWhenTheMostDerivedClassAsksForIt) {
  TVLMSystemNetBaseMonitor base(fake());  // no factory of its own
  EXPECT_EQ(fake().adaptersCalls, 0);
  base.InitAdapterList();
  EXPECT_EQ(base.AdapterCount(), 0u);  // the base factory makes nothing

  BaseMonitor m;
  m.InitAdapterList();  // a second call changes nothing
  EXPECT_EQ(m.AdapterCount(), 3u);
}

// Building and updating the list read the platform's listing once however many adapters there
// are; an adapter refreshed on its own (not through the monitor) lists for itself.
TEST_F(Monitor, OneListingPerBuildAndPerUpdate) {
  for (uint32_t i = 4; i < 40; ++i)
    fake().adapters.push_back(Entry(i, "veth" + std::to_string(i), "10.1.0." + std::to_string(i)));
  BaseMonitor m;
  EXPECT_EQ(m.AdapterCount(), 39u);
  EXPECT_EQ(fake().adaptersCalls, 1);
  EXPECT_EQ(m.GetAdapter(39u)->ListIPAddress().front().IpAddress, "10.1.0.39");

  fake().adapters.back().ipAddressList = {{"10.2.0.39", "255.255.255.0"}};
  fake().adapters.push_back(Entry(40, "veth40", "10.1.0.40"));
  m.UpdateAdapter();
  EXPECT_EQ(fake().adaptersCalls, 2);
  EXPECT_EQ(m.AdapterCount(), 40u);
  EXPECT_EQ(m.GetAdapter(39u)->ListIPAddress().front().IpAddress, "10.2.0.39");
  EXPECT_EQ(m.GetAdapter(40u)->Name(), "veth40");

  m.GetAdapter(2u)->ReInitSelfAdapterInfo();
  EXPECT_EQ(fake().adaptersCalls, 3);
}

TEST_F(Monitor, LookupsByIndexNameAndTCPIPName) {
  BaseMonitor m;
  auto* eth0 = m.Adapter(1);
  EXPECT_EQ(m.GetAdapter(2u), eth0);
  EXPECT_EQ(m.GetAdapter(99u), nullptr);
  EXPECT_EQ(m.GetAdapter(std::string("eth0")), eth0);
  EXPECT_EQ(m.GetAdapter(std::string("")), nullptr);
  EXPECT_EQ(m.GetAdapter(std::string("ETH0")), nullptr);
  EXPECT_EQ(m.GetAdapter(std::string("{ ALL CONNECTIONS }")), m.Adapter(0));
  EXPECT_EQ(m.GetAdapterFromTCPIPName("\\DEVICE\\TCPIP_eth0"), eth0);
  EXPECT_EQ(m.GetAdapterFromTCPIPName("\\device\\tcpip_eth0"), nullptr);
  EXPECT_EQ(m.GetAdapterFromTCPIPName(""), nullptr);  // not the pseudo adapter's empty name

  // A gone adapter is still found by index and name.
  fake().adapters.pop_back();
  m.UpdateAdapter();
  EXPECT_EQ(m.GetAdapter(3u), m.Adapter(2));
  EXPECT_EQ(m.GetAdapter(std::string("eth1")), m.Adapter(2));
  EXPECT_FALSE(m.Adapter(2)->Mounted());
}

TEST_F(Monitor, DismountIsAnnouncedOnceAndRemountReReadsTheAdapter) {
  BaseMonitor m;
  Listen(m);
  auto* eth1 = m.Adapter(2);

  fake().adapters = {Entry(2, "eth0", "10.0.0.2")};
  m.UpdateAdapter();
  EXPECT_EQ(events, (std::vector<std::string>{"dismount:eth1"}));
  EXPECT_FALSE(eth1->Mounted());
  EXPECT_TRUE(eth1->AlreadyDismounted());
  EXPECT_TRUE(m.Adapter(0)->Mounted());  // the pseudo adapter is never flagged
  EXPECT_FALSE(m.Adapter(0)->AlreadyDismounted());

  events.clear();
  m.UpdateAdapter();
  EXPECT_TRUE(events.empty());

  // eth1 comes back with a new address, eth2 is new, eth0 leaves, all in one update: first the
  // mount events in listing order (the new one before it joins the list), then the dismounts.
  fake().adapters = {Entry(3, "eth1", "10.0.1.77"), Entry(4, "eth2", "10.0.2.2")};
  m.UpdateAdapter();
  EXPECT_EQ(events, (std::vector<std::string>{"mount:eth1", "new:eth2", "dismount:eth0"}));
  EXPECT_TRUE(eth1->Mounted());
  EXPECT_FALSE(eth1->AlreadyDismounted());
  EXPECT_EQ(eth1->ListIPAddress(), TVLMAddressList({{"10.0.1.77", "255.255.255.0"}}));
  EXPECT_EQ(Names(m), (std::vector<std::string>{"{ ALL CONNECTIONS }", "eth0", "eth1", "eth2"}));
}

TEST_F(Monitor, WithoutADismountHandlerNothingIsAnnouncedOrFlagged) {
  BaseMonitor m;
  auto* eth1 = m.Adapter(2);

  fake().adapters = {Entry(2, "eth0", "10.0.0.2")};
  m.UpdateAdapter();  // no handler at all
  EXPECT_FALSE(eth1->Mounted());
  EXPECT_FALSE(eth1->AlreadyDismounted());

  // Its departure was never announced, so its return is not announced either; a brand-new
  // adapter is.
  Listen(m, /*mount=*/true, /*dismount=*/false);
  fake().adapters = {Entry(2, "eth0", "10.0.0.2"), Entry(3, "eth1", "10.0.1.2"),
                     Entry(5, "eth3", "10.0.3.2")};
  m.UpdateAdapter();
  EXPECT_EQ(events, (std::vector<std::string>{"new:eth3"}));
  EXPECT_TRUE(eth1->Mounted());
  EXPECT_EQ(m.AdapterCount(), 4u);
}

TEST_F(Monitor, ListingErrorsLeaveRealAdaptersUnmounted) {
  BaseMonitor m;
  Listen(m);
  fake().adaptersStatus = {vlm::platform::kErrorNotSupported, 0};
  try {
    m.UpdateAdapter();
    FAIL() << "no error";
  } catch (const EIpHlpError& e) {
    EXPECT_STREQ(e.what(), "Function GetAdapaterInfo is not supported by the operating system.");
  }
  EXPECT_TRUE(m.Adapter(0)->Mounted());
  EXPECT_FALSE(m.Adapter(1)->Mounted());
  EXPECT_FALSE(m.Adapter(2)->Mounted());
  EXPECT_TRUE(events.empty());

  // A machine without any adapter cannot build the list at all.
  fake().reset();
  EXPECT_THROW(BaseMonitor{}, EIpHlpError);
}

TEST_F(Monitor, AdaptersAreDestroyedLastFirst) {
  static std::vector<std::string> destroyed;
  destroyed.clear();
  struct Tracked : TVLMSystemNetBaseAdapter {
    using TVLMSystemNetBaseAdapter::TVLMSystemNetBaseAdapter;
    ~Tracked() override { destroyed.push_back(Name()); }
  };
  struct TrackedMonitor : TVLMSystemNetBaseMonitor {
    TrackedMonitor() : TVLMSystemNetBaseMonitor(fake()) { InitAdapterList(); }
    std::unique_ptr<TVLMSystemNetBaseAdapter> CreateAdapter(int32_t i,
                                                            const std::string& n) override {
      return std::make_unique<Tracked>(Os(), this, i, n);
    }
  };
  { TrackedMonitor m; }
  EXPECT_EQ(destroyed, (std::vector<std::string>{"eth1", "eth0", "{ ALL CONNECTIONS }"}));
}

// Workers walk the list by index while the owner appends: a walk over the count it took sees
// only live adapters.
TEST_F(Monitor, WalkersSeeAPrefixWhileTheListGrows) {
  BaseMonitor m;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread walker([&] {
    while (!stop.load()) {
      const size_t n = m.AdapterCount();
      for (size_t i = 0; i < n; ++i) {
        auto* a = m.Adapter(i);
        if (!a || a->Name().empty()) ++bad;
      }
    }
  });
  for (uint32_t i = 10; i < 60; ++i) {
    fake().with([&](auto& f) { f.adapters.push_back(Entry(i, "veth" + std::to_string(i))); });
    m.UpdateAdapter();
  }
  stop = true;
  walker.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(m.AdapterCount(), 53u);
}

}  // namespace

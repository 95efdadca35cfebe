// The sampling procedure: what one sample of a real adapter and of "All Connections" holds, and
// how resets, joins and leaves of rows come out with and without the kernel's 64-bit counters.
#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "core/VLMTrafficSampler.h"
#include "tests/core/CoreFixture.h"

using namespace vlm::test;
using vlm::platform::IfRow;

namespace {

class Sampler : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    fake().adapters = {Entry(2, "eth0", "10.0.0.2"), Entry(3, "eth1", "10.0.1.2")};
    monitor = std::make_unique<BaseMonitor>();
    all = monitor->Adapter(0);
    eth0 = monitor->Adapter(1);
  }

  // Puts `rows` in the table, takes one sample of `adapter` into `traffic` and returns the
  // period values.
  std::pair<uint32_t, uint32_t> Pass(TVLMTrafficSampler& sampler, TVLMSystemNetBaseAdapter& adapter,
                                     TVLMSystemNetBaseTraffic& traffic, std::vector<IfRow> rows) {
    fake().rows = std::move(rows);
    EXPECT_TRUE(sampler.SampleInto(adapter, traffic));
    return {traffic.DataInPerSec(), traffic.DataOutPerSec()};
  }

  std::unique_ptr<BaseMonitor> monitor;
  TVLMSystemNetBaseAdapter* all = nullptr;
  TVLMSystemNetBaseAdapter* eth0 = nullptr;
};

using Period = std::pair<uint32_t, uint32_t>;

TEST_F(Sampler, RealAdapterRecordDescribesItsRow) {
  IfRow row = Row64(2, "eth0", 0x1'0000'0010ull, 77);
  row.type = 71;
  row.mtu = 9000;
  row.speed = 54000000;
  fake().rows = {Row(1, "lo", 5, 5), row};
  TVLMTrafficSampler sampler;
  TVLMRecSummaryTraffic rec;
  rec.strAddress = "stale";
  ASSERT_TRUE(sampler.Sample(*eth0, rec));
  EXPECT_EQ(rec.dwIndex, 2u);
  EXPECT_EQ(rec.dwType, 71u);
  EXPECT_EQ(rec.dwMTU, 9000u);
  EXPECT_EQ(rec.dwSpeed, 54000000u);
  EXPECT_EQ(rec.strAddress, "02-00-00-00-00-02");
  EXPECT_EQ(rec.strIfTCPIPName, "\\DEVICE\\TCPIP_eth0");
  EXPECT_EQ(rec.dwDataIn, 0x10u);  // the first sample carries the raw low 32 bits
  EXPECT_EQ(rec.dwDataOut, 77u);
  EXPECT_EQ(fake().ifEntryCalls, 1);
  EXPECT_EQ(fake().ifTableCalls, 0);
}

TEST_F(Sampler, AllConnectionsSumsTheListedAdaptersOnly) {
  TVLMTrafficSampler sampler;
  TVLMRecSummaryTraffic rec;
  // lo and tun0 have no adapter in the list and stay out.
  fake().rows = {Row(1, "lo", 1000000, 1000000), Row(2, "eth0", 1000, 10), Row(3, "eth1", 2000, 20),
                 Row(4, "tun0", 500000, 500000)};
  ASSERT_TRUE(sampler.Sample(*all, rec));
  EXPECT_EQ(rec.dwDataIn, 3000u);
  EXPECT_EQ(rec.dwDataOut, 30u);
  EXPECT_EQ(rec.dwIndex, 3u);  // the other fields describe the last matching row
  EXPECT_EQ(rec.strIfTCPIPName, "\\DEVICE\\TCPIP_eth1");
  EXPECT_EQ(rec.strAddress, "02-00-00-00-00-03");
  EXPECT_EQ(fake().ifEntryCalls, 0);

  TVLMSystemNetBaseTraffic traffic(all);
  TVLMTrafficSampler s2;
  Pass(s2, *all, traffic, fake().rows);
  EXPECT_EQ(Pass(s2, *all, traffic,
                 {Row(1, "lo", 9000000, 9000000), Row(2, "eth0", 1300, 15),
                  Row(3, "eth1", 2400, 20), Row(4, "tun0", 900000, 900000)}),
            Period(700, 5));
}

TEST_F(Sampler, NoMatchingRowStillSamplesZeroAndNoTableSamplesNothing) {
  TVLMTrafficSampler sampler;
  TVLMRecSummaryTraffic rec;
  fake().rows = {Row(1, "lo", 1000, 1000)};
  ASSERT_TRUE(sampler.Sample(*all, rec));
  EXPECT_EQ(rec.dwDataIn, 0u);
  EXPECT_EQ(rec.dwDataOut, 0u);
  EXPECT_EQ(rec.dwIndex, 0u);
  EXPECT_EQ(rec.strIfTCPIPName, "");

  fake().rows.clear();  // the table read hands back no table
  TVLMSystemNetBaseTraffic traffic(all);
  EXPECT_FALSE(sampler.SampleInto(*all, traffic));
  EXPECT_TRUE(traffic.FirstTake());
}

// Without 64-bit values the arithmetic is the plain 32-bit one, jumps included.
TEST_F(Sampler, ThirtyTwoBitRowsKeepTheModularBehaviour) {
  TVLMTrafficSampler sampler;
  TVLMSystemNetBaseTraffic traffic(eth0);
  Pass(sampler, *eth0, traffic, {Row(2, "eth0", 4294967000u, 5000)});
  EXPECT_EQ(Pass(sampler, *eth0, traffic, {Row(2, "eth0", 200, 5000)}), Period(496, 0));
  EXPECT_EQ(Pass(sampler, *eth0, traffic, {Row(2, "eth0", 200, 4000)}), Period(0, 4294966296u));

  // A member row leaving the "All Connections" sum shows as a jump.
  TVLMTrafficSampler allSampler;
  TVLMSystemNetBaseTraffic allTraffic(all);
  Pass(allSampler, *all, allTraffic, {Row(2, "eth0", 1000, 0), Row(3, "eth1", 5000, 0)});
  EXPECT_EQ(Pass(allSampler, *all, allTraffic, {Row(2, "eth0", 1100, 0)}),
            Period(uint32_t(1100 - 6000), 0));
}

TEST_F(Sampler, SixtyFourBitCounterGoingBackwardsGivesZeroForThatDirection) {
  TVLMTrafficSampler sampler;
  TVLMSystemNetBaseTraffic traffic(eth0);
  Pass(sampler, *eth0, traffic, {Row64(2, "eth0", 1000, 7000)});
  EXPECT_EQ(Pass(sampler, *eth0, traffic, {Row64(2, "eth0", 5000, 7100)}), Period(4000, 100));
  // Received counter reset; the sent one went on.
  EXPECT_EQ(Pass(sampler, *eth0, traffic, {Row64(2, "eth0", 300, 7400)}), Period(0, 300));
  EXPECT_EQ(Pass(sampler, *eth0, traffic, {Row64(2, "eth0", 800, 7400)}), Period(500, 0));
  EXPECT_EQ(traffic.DataInPeakPerSec(), 4000u);
}

TEST_F(Sampler, SixtyFourBitWrapOfTheLowHalfStillCountsRight) {
  TVLMTrafficSampler sampler;
  TVLMSystemNetBaseTraffic traffic(eth0);
  Pass(sampler, *eth0, traffic, {Row64(2, "eth0", 4294967000ull, 0)});
  EXPECT_EQ(Pass(sampler, *eth0, traffic, {Row64(2, "eth0", 4294967496ull, 0)}), Period(496, 0));
  EXPECT_EQ(Pass(sampler, *eth0, traffic, {Row64(2, "eth0", 0x2'0000'0000ull + 4, 0)}),
            Period(uint32_t(0x2'0000'0004ull - 4294967496ull), 0));
}

TEST_F(Sampler, RowsJoiningOrLeavingAllConnectionsContributeNothingThatPeriod) {
  TVLMTrafficSampler sampler;
  TVLMSystemNetBaseTraffic traffic(all);
  Pass(sampler, *all, traffic,
       {Row64(1, "lo", 1, 1), Row64(2, "eth0", 1000, 0), Row64(3, "eth1", 2000, 0)});
  // eth1 leaves: only eth0's own period.
  EXPECT_EQ(Pass(sampler, *all, traffic, {Row64(2, "eth0", 1500, 0)}), Period(500, 0));
  // eth1 comes back with a far larger counter: it joins with 0.
  EXPECT_EQ(Pass(sampler, *all, traffic, {Row64(2, "eth0", 1600, 0), Row64(3, "eth1", 90000, 0)}),
            Period(100, 0));
  EXPECT_EQ(Pass(sampler, *all, traffic, {Row64(2, "eth0", 1700, 0), Row64(3, "eth1", 90050, 0)}),
            Period(150, 0));
  // eth1 re-created under its name with a new index: membership goes by index, so it stays
  // out until its adapter has followed it to the new index, and then joins with 0.
  EXPECT_EQ(Pass(sampler, *all, traffic, {Row64(2, "eth0", 1800, 0), Row64(9, "eth1", 95000, 0)}),
            Period(100, 0));
  fake().adapters[1].index = 9;
  monitor->Adapter(2)->ReInitSelfAdapterInfo();
  ASSERT_EQ(monitor->Adapter(2)->AdapterIndex(), 9);
  EXPECT_EQ(Pass(sampler, *all, traffic, {Row64(2, "eth0", 1800, 0), Row64(9, "eth1", 95001, 0)}),
            Period(0, 0));
  EXPECT_EQ(Pass(sampler, *all, traffic, {Row64(2, "eth0", 1800, 0), Row64(9, "eth1", 95003, 0)}),
            Period(2, 0));
  // Renamed, same index: still counted, without a jump.
  EXPECT_EQ(Pass(sampler, *all, traffic, {Row64(2, "eth0", 1800, 0), Row64(9, "lan1", 95010, 0)}),
            Period(7, 0));
}

// Without resets, the synthetic counter is the raw 32-bit sum: both paths give the same periods.
TEST_F(Sampler, WithoutResetsSixtyFourBitRowsGiveTheThirtyTwoBitResults) {
  const std::vector<std::pair<uint64_t, uint64_t>> counters = {{4294960000ull, 10},
                                                               {4294967200ull, 20},
                                                               {4294967396ull + 300, 4000},
                                                               {4294967396ull + 900, 4000},
                                                               {0x1'8000'0000ull, 9000}};
  TVLMTrafficSampler s32, s64;
  TVLMSystemNetBaseTraffic t32(all), t64(all);
  for (const auto& [a, b] : counters) {
    const Period p32 =
        Pass(s32, *all, t32, {Row(2, "eth0", uint32_t(a), 5), Row(3, "eth1", uint32_t(b), 5)});
    const Period p64 = Pass(s64, *all, t64, {Row64(2, "eth0", a, 5), Row64(3, "eth1", b, 5)});
    EXPECT_EQ(p32, p64) << a << " " << b;
  }
  EXPECT_EQ(t32.DataInTotal(), t64.DataInTotal());
}

TEST_F(Sampler, PlatformErrorsReachTheCallerAndTheNextPassGoesOn) {
  TVLMTrafficSampler sampler;
  TVLMSystemNetBaseTraffic traffic(eth0);
  Pass(sampler, *eth0, traffic, {Row64(2, "eth0", 1000, 0)});
  fake().rows.clear();  // the interface vanished
  TVLMRecSummaryTraffic rec;
  EXPECT_THROW(sampler.Sample(*eth0, rec), EOSError);
  EXPECT_EQ(Pass(sampler, *eth0, traffic, {Row64(2, "eth0", 1400, 0)}), Period(400, 0));

  fake().ifTableStatus = {vlm::platform::kErrorInvalidParameter, 0};
  try {
    sampler.Sample(*all, rec);
    FAIL() << "no error";
  } catch (const EIpHlpError& e) {
    EXPECT_STREQ(e.what(), "Function GetIfTable. Invalid parameter");
  }
}

}  // namespace

// The rate arithmetic: a sequence of counter readings and what each one leaves behind.
#include "core/VLMSystemNetBaseTraffic.h"
#include "tests/core/CoreFixture.h"

using namespace vlm::test;

namespace {

struct Step {
  uint64_t in, out;        // counters fed in
  uint64_t perIn, perOut;  // period values (also what the record returns)
  uint64_t totalIn, activeIn, avgIn, peakIn;
  uint64_t totalOut, activeOut, avgOut, peakOut;
};

void Feed(TVLMSystemNetBaseTraffic& t, const std::vector<Step>& steps, bool wide = false) {
  int n = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE("step " + std::to_string(n++));
    TVLMRecSummaryTraffic r;
    r.dwDataIn = s.in;
    r.dwDataOut = s.out;
    r.Counters64 = wide;
    t.TrafficIncoming(r);
    EXPECT_EQ(r.dwDataIn, s.perIn);
    EXPECT_EQ(r.dwDataOut, s.perOut);
    EXPECT_EQ(t.DataInPerSec(), s.perIn);
    EXPECT_EQ(t.DataOutPerSec(), s.perOut);
    EXPECT_EQ(t.DataInTotal(), s.totalIn);
    EXPECT_EQ(t.DataInActiveCount(), s.activeIn);
    EXPECT_EQ(t.DataInAveragePerSec(), s.avgIn);
    EXPECT_EQ(t.DataInPeakPerSec(), s.peakIn);
    EXPECT_EQ(t.DataOutTotal(), s.totalOut);
    EXPECT_EQ(t.DataOutActiveCount(), s.activeOut);
    EXPECT_EQ(t.DataOutAveragePerSec(), s.avgOut);
    EXPECT_EQ(t.DataOutPeakPerSec(), s.peakOut);
  }
}

TEST(TrafficRates, FirstSampleIsZeroThenDifferencesTotalsPeaksAndActiveAverages) {
  TVLMSystemNetBaseTraffic t(nullptr);
  EXPECT_TRUE(t.FirstTake());
  Feed(
      t,
      {
          // in,   out,  perIn, perOut, totIn, actIn, avgIn, peakIn, totOut, actOut, avgOut, peakOut
          {1000, 5000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
          {4000, 5000, 3000, 0, 3000, 1, 3000, 3000, 0, 0, 0, 0},
          {4000, 6000, 0, 1000, 3000, 1, 3000, 3000, 1000, 1, 1000, 1000},
          {5000, 6000, 1000, 0, 4000, 2, 2000, 3000, 1000, 1, 1000, 1000},
          {5003, 6000, 3, 0, 4003, 3, 1334, 3000, 1000, 1, 1000, 1000},  // truncating division
      });
  EXPECT_FALSE(t.FirstTake());
}

TEST(TrafficRates, WrapCountsRightAndGoingBackwardsGivesTheModularValue) {
  TVLMSystemNetBaseTraffic t(nullptr);
  Feed(t, {
              {4294967000u, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
              {200, 0, 496, 0, 496, 1, 496, 496, 0, 0, 0, 0},
              {5000, 0, 4800, 0, 5296, 2, 2648, 4800, 0, 0, 0, 0},
              // backwards: a value near 2^32 that becomes the peak; the total is 64 bits
              {4000, 0, 4294966296u, 0, 4294971592u, 3, 1431657197u, 4294966296u, 0, 0, 0, 0},
          });
}

// The sampler's 64-bit counters: a pass of more than 4 GiB (a 100 GbE second, a pass after a
// pause) is counted whole; the first pass after 32-bit counters still takes the modular
// difference, since the sampler starts its counters from the 32-bit sum.
TEST(TrafficRates, WideCountersCarryMoreThan4GiBAPass) {
  TVLMSystemNetBaseTraffic t(nullptr);
  Feed(t, {{4294967000u, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
           {200, 20, 496, 10, 496, 1, 496, 496, 10, 1, 10, 10}});
  constexpr uint64_t k = 12'500'000'000;  // 100 Gbit/s
  Feed(t,
       {{300, 30, 100, 10, 596, 2, 298, 496, 20, 2, 10, 10},
        {300 + k, 30 + 8 * k, k, 8 * k, 596 + k, 3, (596 + k) / 3, k, 20 + 8 * k, 3,
         (20 + 8 * k) / 3, 8 * k}},
       /*wide=*/true);
}

TEST(TrafficRates, SpeedIsTakenOnEverySampleAndTheParentIdentityCopied) {
  fake().reset();
  fake().adapters = {Entry(4, "eth7", "10.0.0.4")};
  TVLMSystemNetBaseAdapter adapter(fake(), nullptr, 4, "eth7");
  TVLMSystemNetBaseTraffic t(&adapter);
  EXPECT_EQ(t.AdapterIndex(), 4u);
  EXPECT_EQ(t.AdapterName(), "eth7");
  EXPECT_EQ(t.Parent(), &adapter);
  t.SetAdapterName("renamed");
  EXPECT_EQ(t.AdapterName(), "renamed");

  TVLMRecSummaryTraffic r;
  r.dwSpeed = 100000000;
  t.TrafficIncoming(r);
  EXPECT_EQ(t.Speed(), 100000000u);
  r = {};
  r.dwSpeed = 10000;
  t.TrafficIncoming(r);
  EXPECT_EQ(t.Speed(), 10000u);
}

}  // namespace

// The rate arithmetic: a sequence of counter readings and what each one leaves behind.
#include "core/VLMSystemNetBaseTraffic.h"
#include "tests/core/CoreFixture.h"

using namespace vlm::test;

namespace {

struct Step {
  uint32_t in, out;        // counters fed in
  uint32_t perIn, perOut;  // period values (also what the record returns)
  uint32_t totalIn, activeIn, avgIn, peakIn;
  uint32_t totalOut, activeOut, avgOut, peakOut;
};

void Feed(TVLMSystemNetBaseTraffic& t, const std::vector<Step>& steps) {
  int n = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE("step " + std::to_string(n++));
    TVLMRecSummaryTraffic r;
    r.dwDataIn = s.in;
    r.dwDataOut = s.out;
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
              // backwards: a value near 2^32 that becomes the peak and wraps the total
              {4000, 0, 4294966296u, 0, 4296, 3, 1432, 4294966296u, 0, 0, 0, 0},
          });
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

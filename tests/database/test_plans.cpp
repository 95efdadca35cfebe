// Data plans: the plans file, billing cycles, a cycle's bytes from whichever history rows reach
// it, the forecast and the 95th percentile, each against figures worked out by hand or against
// the synthetic traffic the rows were built from.
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>

#include "database/VLMPlanFigures.h"
#include "database/VLMPlans.h"
#include "platform/TimeZone.h"

using vlm::platform::SecondsFromCivil;
using vlm::platform::TimeZone;

namespace {

int64_t Utc(int y, int mo, int d, int h = 0, int mi = 0) {
  return SecondsFromCivil({y, mo, d, h, mi, 0});
}

bool AnyZone(const std::string& zone) {
  try {
    TimeZone::Load(zone);
    return true;
  } catch (const vlm::platform::TimeZoneError&) {
    return false;
  }
}

TVLMPlan OnlyPlan(const std::string& text) {
  const TVLMPlanFile file = VLMParsePlans(text, AnyZone);
  EXPECT_TRUE(file.Errors.empty()) << (file.Errors.empty() ? "" : file.Errors[0].Message);
  EXPECT_EQ(file.Plans.size(), 1u);
  return file.Plans.empty() ? TVLMPlan{} : file.Plans[0];
}

}  // namespace

TEST(PlansFile, ReadsEveryKey) {
  const TVLMPlanFile file = VLMParsePlans(
      "# plans\n"
      "[plan mobile]\n"
      "adapters = wwan0, usb0\n"
      "cycle = 15 06:00 Europe/Berlin\n"
      "quota = 50 GB\n"
      "count = total          # total | received | sent\n"
      "warn = 95%, 80%\n"
      "\n"
      "[plan fibre]\n"
      "adapters = eth0\n"
      "cycle = 1\n"
      "count = received\n",
      AnyZone);
  ASSERT_TRUE(file.Errors.empty()) << file.Errors[0].Message;
  ASSERT_EQ(file.Plans.size(), 2u);
  const TVLMPlan& mobile = file.Plans[0];
  EXPECT_EQ(mobile.Name, "mobile");
  EXPECT_EQ(mobile.Adapters, (std::vector<std::string>{"wwan0", "usb0"}));
  EXPECT_EQ(mobile.CycleDay, 15);
  EXPECT_EQ(mobile.CycleHour, 6);
  EXPECT_EQ(mobile.CycleMinute, 0);
  EXPECT_EQ(mobile.Zone, "Europe/Berlin");
  EXPECT_EQ(mobile.QuotaBytes, 50000000000u);
  EXPECT_EQ(mobile.Count, TVLMPlanCount::Total);
  EXPECT_EQ(mobile.WarnPercents, (std::vector<int>{80, 95}));
  const TVLMPlan& fibre = file.Plans[1];
  EXPECT_EQ(fibre.Zone, "");  // local
  EXPECT_FALSE(fibre.QuotaBytes);
  EXPECT_EQ(fibre.Count, TVLMPlanCount::Received);
  EXPECT_EQ(fibre.WarnPercents, (std::vector<int>{80, 100}));
}

TEST(PlansFile, QuotaUnitsAreExact) {
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"50 GB", 50000000000u},    {"50GB", 50000000000u},  {"50 GiB", 50ull << 30},
      {"1.5 TB", 1500000000000u}, {"0.5 KiB", 512u},       {"750 MB", 750000000u},
      {"2 TiB", 2ull << 40},      {"10 B", 10u},           {"0 GB", std::nullopt},
      {"50 gb", std::nullopt},    {"50 XB", std::nullopt}, {"GB", std::nullopt},
      {"-5 GB", std::nullopt},    {"1. GB", std::nullopt}, {"99999999999 TB", std::nullopt},
      {"5 G B", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(VLMParseQuota(text), bytes) << text;
}

TEST(PlansFile, RefusesBadLinesOneByOneAndKeepsTheGoodPlans) {
  struct Case {
    const char* text;
    int line;
    const char* message;
  };
  const Case cases[] = {
      {"adapters = eth0\n", 1, "before any '[plan NAME]'"},
      {"[plan a]\nadapters = eth0\nquot = 5 GB\n", 3, "unknown key 'quot'"},
      {"[plan a]\nadapters = eth0\ncycle = 32\n", 3, "DAY from 1 to 31"},
      {"[plan a]\nadapters = eth0\ncycle = 15 25:00\n", 3, "not HH:MM"},
      {"[plan a]\nadapters = eth0\ncycle = 15 06:00 Mars/Olympus\n", 3, "unknown time zone"},
      {"[plan a]\nadapters = eth0\ncycle = 15 06:00 ../../etc/passwd\n", 3, "unknown time zone"},
      {"[plan a]\nadapters = eth0\nquota = lots\n", 3, "not a size"},
      {"[plan a]\nadapters = eth0\ncount = both\n", 3, "total, received or sent"},
      {"[plan a]\nadapters = eth0\nquota = 1 GB\nwarn = 80%, eighty\n", 4, "percentages"},
      {"[plan a]\nadapters = eth0\nquota = 1 GB\nwarn = 80%, 80%\n", 4, "twice"},
      {"[plan a]\nadapters = eth0\nwarn = 80%\n", 1, "no quota"},
      {"[plan a]\ncycle = 1\n", 1, "names no adapters"},
      {"[plan a]\nadapters = eth0, eth0\n", 2, "listed twice"},
      {"[plan a]\nadapters = eth0\nadapters = eth1\n", 3, "given twice"},
      {"[plan a]\nadapters = eth0\n[plan a]\nadapters = eth1\n", 3, "defined twice"},
      {"[plan a\nadapters = eth0\n", 1, "must end with ']'"},
      {"[plans a]\nadapters = eth0\n", 1, "[plan NAME]"},
      {"[plan a]\nadapters = eth0\njust words\n", 3, "key = value"},
      {"[plan a]\nadapters = a/b\n", 2, "not an interface name"},
  };
  for (const Case& c : cases) {
    // A good plan after the bad one must survive it.
    const TVLMPlanFile file =
        VLMParsePlans(std::string(c.text) + "[plan good]\nadapters = eth9\n", AnyZone);
    ASSERT_FALSE(file.Errors.empty()) << c.text;
    EXPECT_EQ(file.Errors[0].Line, c.line) << c.text;
    EXPECT_NE(file.Errors[0].Message.find(c.message), std::string::npos)
        << c.text << " -> " << file.Errors[0].Message;
    ASSERT_FALSE(file.Plans.empty()) << c.text;
    EXPECT_EQ(file.Plans.back().Name, "good") << c.text;
    // The plan with the error is left out (of a name defined twice, the later definition).
    for (const TVLMPlan& p : file.Plans) EXPECT_TRUE(p.Name != "a" || p.Line < c.line) << c.text;
  }
  EXPECT_EQ(VLMPlanErrorText("/etc/p.conf", {3, "unknown key"}), "/etc/p.conf:3: unknown key");
  EXPECT_EQ(VLMPlansPath(nullptr), "/etc/velmora-meter/plans.conf");
  EXPECT_EQ(VLMPlansPath(""), "/etc/velmora-meter/plans.conf");
  EXPECT_EQ(VLMPlansPath("/tmp/x.conf"), "/tmp/x.conf");
}

TEST(PlanCycles, BoundariesTable) {
  struct Case {
    const char* cycle;
    int64_t now;
    int64_t begin, end;
  };
  const Case cases[] = {
      // Day 31 is the month's last day: February 28 in 2026, 29 in 2024, April 30.
      {"31", Utc(2026, 2, 10), Utc(2026, 1, 31), Utc(2026, 2, 28)},
      {"31", Utc(2026, 3, 1), Utc(2026, 2, 28), Utc(2026, 3, 31)},
      {"31", Utc(2024, 2, 29, 12), Utc(2024, 2, 29), Utc(2024, 3, 31)},
      {"31", Utc(2026, 5, 1), Utc(2026, 4, 30), Utc(2026, 5, 31)},
      // A start hour: before it on the start day, the previous cycle still runs.
      {"15 06:00", Utc(2026, 5, 15, 5, 59), Utc(2026, 4, 15, 6), Utc(2026, 5, 15, 6)},
      {"15 06:00", Utc(2026, 5, 15, 6), Utc(2026, 5, 15, 6), Utc(2026, 6, 15, 6)},
      // Another zone: 06:30 in Kolkata is 01:00 UTC.
      {"1 06:30 Asia/Kolkata", Utc(2026, 7, 1, 0, 59), Utc(2026, 6, 1, 1), Utc(2026, 7, 1, 1)},
      {"1 06:30 Asia/Kolkata", Utc(2026, 7, 1, 1), Utc(2026, 7, 1, 1), Utc(2026, 8, 1, 1)},
      // Berlin across the spring change: 06:00 CET (05:00 UTC) to 06:00 CEST (04:00 UTC).
      {"15 06:00 Europe/Berlin", Utc(2026, 4, 1), Utc(2026, 3, 15, 5), Utc(2026, 4, 15, 4)},
      // New Year.
      {"15 06:00 Europe/Berlin", Utc(2027, 1, 2), Utc(2026, 12, 15, 5), Utc(2027, 1, 15, 5)},
      // A start inside the DST gap begins when the clock jumps (02:00 CET = 01:00 UTC).
      {"29 02:30 Europe/Berlin", Utc(2026, 4, 2), Utc(2026, 3, 29, 1), Utc(2026, 4, 29, 0, 30)},
      // A start inside the repeated hour begins at its first occurrence.
      {"25 02:30 Europe/Berlin", Utc(2026, 10, 30), Utc(2026, 10, 25, 0, 30),
       Utc(2026, 11, 25, 1, 30)},
  };
  for (const Case& c : cases) {
    const TVLMPlan plan =
        OnlyPlan(std::string("[plan p]\nadapters = eth0\ncycle = ") + c.cycle + "\n");
    const TimeZone zone = plan.Zone.empty() ? TimeZone() : TimeZone::Load(plan.Zone);
    EXPECT_EQ(VLMPlanCycleAt(plan, zone, c.now), (TVLMPlanCycle{c.begin, c.end}))
        << c.cycle << " at " << c.now;
  }
}

namespace {

// Synthetic traffic: what each adapter carried in the five minutes from `t`.
uint64_t TruthReceived(size_t adapter, int64_t t) {
  return 1000 * (adapter + 1) + static_cast<uint64_t>(t / 300 % 11) * 37;
}
uint64_t TruthSent(size_t, int64_t t) {
  return 500 + static_cast<uint64_t>(t / 300 % 5) * 3;
}

// The rows a tier holds of that traffic in [from, to): each period the sum of its five minutes
// (`periodOf` maps a five-minute start to its period's start).
std::vector<TVLMTierRow> TierRows(const std::vector<std::string>& adapters, int64_t from,
                                  int64_t to, const std::function<int64_t(int64_t)>& periodOf) {
  std::vector<TVLMTierRow> rows;
  for (size_t a = 0; a < adapters.size(); ++a) {
    for (int64_t t = from; t < to; t += 300) {
      const int64_t start = periodOf(t);
      if (rows.empty() || rows.back().StartUtc != start || rows.back().Adapter != adapters[a])
        rows.push_back({adapters[a], start, 0, 0, 0, 0, 0});
      rows.back().Received += TruthReceived(a, t);
      rows.back().Sent += TruthSent(a, t);
    }
  }
  return rows;
}

}  // namespace

TEST(PlanUsage, TakesTheFinestRowsThatReachEachPart) {
  // Two adapters summed; the service's zone is UTC. The tiers were kept from different starts.
  const std::vector<std::string> adapters{"wwan0", "usb0"};
  const TimeZone local;
  const TVLMPlanCycle cycle{Utc(2026, 3, 15), Utc(2026, 4, 15)};
  const int64_t now = Utc(2026, 4, 4, 7, 35);
  auto five = [](int64_t t) { return t; };
  auto hour = [](int64_t t) { return t - t % 3600; };
  auto day = [](int64_t t) { return t - t % 86400; };

  uint64_t truthRx = 0, truthTx = 0;
  for (size_t a = 0; a < adapters.size(); ++a)
    for (int64_t t = cycle.BeginUtc; t < now; t += 300) {
      truthRx += TruthReceived(a, t);
      truthTx += TruthSent(a, t);
    }

  struct Case {
    const char* name;
    int64_t fiveFrom, hourFrom, dayFrom;
    TVLMPlanPrecision precision;
  };
  const Case cases[] = {
      {"five-minute rows reach back", Utc(2026, 3, 1), Utc(2026, 1, 1), Utc(2025, 1, 1),
       TVLMPlanPrecision::FiveMinutes},
      // Five-minute rows begin mid-hour (thinned at 10:25): hours count up to 11:00.
      {"hours, then five minutes", Utc(2026, 3, 21, 10, 25), Utc(2026, 1, 1), Utc(2025, 1, 1),
       TVLMPlanPrecision::Hour},
      {"days, hours, five minutes", Utc(2026, 3, 28, 10, 25), Utc(2026, 3, 20, 13, 5),
       Utc(2025, 1, 1), TVLMPlanPrecision::Day},
      {"days and five minutes only", Utc(2026, 3, 28, 10, 25), Utc(2026, 5, 1), Utc(2025, 1, 1),
       TVLMPlanPrecision::Day},
  };
  for (const Case& c : cases) {
    TVLMPlanRows rows;
    rows.FiveMinutes = TierRows(adapters, c.fiveFrom, now, five);
    rows.Hours = TierRows(adapters, c.hourFrom, now, hour);
    rows.Days = TierRows(adapters, c.dayFrom, now, day);
    for (TVLMPlanCount count :
         {TVLMPlanCount::Total, TVLMPlanCount::Received, TVLMPlanCount::Sent}) {
      const TVLMPlanUsage usage = VLMPlanUsageOf(cycle, rows, local, count);
      EXPECT_EQ(usage.Precision, c.precision) << c.name;
      EXPECT_EQ(usage.Received, truthRx) << c.name;
      EXPECT_EQ(usage.Sent, truthTx) << c.name;
      EXPECT_EQ(usage.Counted, VLMPlanCounted(count, truthRx, truthTx)) << c.name;
    }
  }
  EXPECT_EQ(VLMPlanCounted(TVLMPlanCount::Total, 7, 5), 12u);
  EXPECT_EQ(VLMPlanCounted(TVLMPlanCount::Received, 7, 5), 7u);
  EXPECT_EQ(VLMPlanCounted(TVLMPlanCount::Sent, 7, 5), 5u);
}

TEST(PlanUsage, OnlyMonthlyRowsGiveAnEstimateThatSaysSo) {
  // March 3,100 bytes received, April 3,000: the cycle from March 15 to April 15 spans 17 of
  // March's 31 days and 14 of April's 30: 1,700 + 1,400.
  TVLMPlanRows rows;
  rows.Months = {{Utc(2026, 3, 1), Utc(2026, 4, 1), 3100, 310},
                 {Utc(2026, 4, 1), Utc(2026, 5, 1), 3000, 300},
                 {Utc(2026, 5, 1), Utc(2026, 6, 1), 9999, 999}};
  // Day rows that begin after the cycle's start do not cover it.
  rows.Days = {{"eth0", Utc(2026, 4, 2), 0, 5, 5, 0, 0}};
  const TVLMPlanUsage usage =
      VLMPlanUsageOf({Utc(2026, 3, 15), Utc(2026, 4, 15)}, rows, TimeZone(), TVLMPlanCount::Total);
  EXPECT_EQ(usage.Precision, TVLMPlanPrecision::Month);
  EXPECT_EQ(usage.Received, 3100u);
  EXPECT_EQ(usage.Sent, 310u);
  EXPECT_EQ(usage.Counted, 3410u);
  EXPECT_STREQ(VLMPlanPrecisionName(usage.Precision), "month");
}

TEST(PlanForecast, FollowsTheCyclesOwnProfile) {
  // Office traffic: 1 GB in each hour from 09:00 to 17:00 on Monday to Friday, nothing else.
  // March 2026 begins on a Sunday.
  const uint64_t gb = 1000000000;
  auto office = [&](int64_t from, int64_t to) {
    TVLMPlanRows rows;
    rows.Hours.push_back({"eth0", from - 3600, 0, 0, 0, 0, 0});  // reaches back
    for (int64_t h = from; h < to; h += 3600) {
      const int64_t day = h / 86400;
      const int weekday = static_cast<int>((day + 4) % 7);
      const int hour = static_cast<int>(h % 86400 / 3600);
      if (weekday >= 1 && weekday <= 5 && hour >= 9 && hour < 17)
        rows.Hours.push_back({"eth0", h, 0, gb, 0, 0, 0});
    }
    return rows;
  };
  struct Case {
    const char* name;
    TVLMPlanCycle cycle;
    int64_t now;
    uint64_t used, forecast;
  };
  const TVLMPlanCycle march{Utc(2026, 3, 1), Utc(2026, 4, 1)};
  const Case cases[] = {
      // Thirteen days (two working weeks, 80 GB): a week's profile. Twelve working days are
      // left (16-20, 23-27, 30-31 March): 96 GB more. Linear would say 190.8 GB.
      {"a week's profile", march, Utc(2026, 3, 14), 80 * gb, 176 * gb},
      // Three days (Sunday to Tuesday, 16 GB): each hour of the day averages over three days,
      // 2/3 GB from 09:00 to 17:00, for the 28 days left.
      {"a day's profile", march, Utc(2026, 3, 4), 16 * gb, 16 * gb + 28 * 8 * (2 * gb / 3)},
      // Half a day (a cycle from Monday 00:00, at 12:00: 3 GB): too young, linear, 744 / 12.
      {"linear", {Utc(2026, 3, 2), Utc(2026, 4, 2)}, Utc(2026, 3, 2, 12), 3 * gb, 186 * gb},
  };
  for (const Case& c : cases) {
    const TVLMPlanRows rows = office(c.cycle.BeginUtc, c.now);
    const TVLMPlanUsage usage = VLMPlanUsageOf(c.cycle, rows, TimeZone(), TVLMPlanCount::Received);
    EXPECT_EQ(usage.Counted, c.used) << c.name;
    EXPECT_EQ(VLMPlanForecast(c.cycle, c.now, rows, TimeZone(), TVLMPlanCount::Received, c.used),
              c.forecast)
        << c.name;
  }
  // At the end there is nothing left to expect.
  EXPECT_EQ(
      VLMPlanForecast(march, march.EndUtc, TVLMPlanRows{}, TimeZone(), TVLMPlanCount::Total, 42),
      42u);
}

TEST(PlanPercentile, NinetyFifthOfFiveMinuteRates) {
  // Twenty busy periods at 1 to 20 kB/s, split over two adapters (2/3 and 1/3).
  const TVLMPlanCycle cycle{Utc(2026, 3, 1), Utc(2026, 4, 1)};
  std::vector<TVLMTierRow> rows;
  for (int i = 0; i < 20; ++i) {
    const uint64_t rate = static_cast<uint64_t>(i + 1) * 1000;
    rows.push_back({"a", cycle.BeginUtc + i * 300, 0, rate * 200, 0, 0, 0});
    rows.push_back({"b", cycle.BeginUtc + i * 300, 0, 0, rate * 100, 0, 0});
  }
  rows.push_back({"a", cycle.BeginUtc - 300, 0, 1, 0, 0, 0});  // reaches back: idle counts
  struct Case {
    int64_t now;
    uint64_t p95;
    size_t samples;
  };
  const Case cases[] = {
      // n = 20: rank ceil(19) = 19, the 19th smallest rate: 19 kB/s.
      {cycle.BeginUtc + 20 * 300, 19000, 20},
      // 20 idle periods more: n = 40, rank 38, after twenty zeros: 18 kB/s.
      {cycle.BeginUtc + 40 * 300, 18000, 40},
      // A period that began counts: n = 21, rank ceil(19.95) = 20: 19 kB/s.
      {cycle.BeginUtc + 20 * 300 + 1, 19000, 21},
  };
  // The rows interleaved as above, and as the database gives them: adapter by adapter.
  std::vector<TVLMTierRow> byAdapter = rows;
  std::stable_sort(
      byAdapter.begin(), byAdapter.end(),
      [](const TVLMTierRow& x, const TVLMTierRow& y) { return x.Adapter < y.Adapter; });
  for (const auto* order : {&rows, &byAdapter})
    for (const Case& c : cases) {
      const auto p = VLMPlanPercentile95(cycle, c.now, *order, TVLMPlanCount::Total);
      ASSERT_TRUE(p) << c.now;
      EXPECT_EQ(p->BytesPerSecond, c.p95) << c.now;
      EXPECT_EQ(p->Samples, c.samples) << c.now;
    }
  // Only the received part: adapter a's 2/3.
  EXPECT_EQ(VLMPlanPercentile95(cycle, cycle.BeginUtc + 6000, rows, TVLMPlanCount::Received)
                ->BytesPerSecond,
            19000u * 2 / 3);
  EXPECT_FALSE(VLMPlanPercentile95(cycle, cycle.BeginUtc, rows, TVLMPlanCount::Total));
}

TEST(PlanStatus, ThresholdsAndAlertText) {
  const TVLMPlan plan = OnlyPlan(
      "[plan mobile]\nadapters = wwan0, usb0\ncycle = 15 06:00\nquota = 50 GB\nwarn = 80%, 95%\n");
  TVLMPlanStatus status;
  status.SecondsLeft = 9 * 86400 + 50000;
  status.Forecast = 61200000000;
  struct Case {
    uint64_t used;
    std::vector<int> reached;
  };
  const Case cases[] = {
      {39999999999, {}}, {40000000000, {80}}, {47500000000, {80, 95}}, {60000000000, {80, 95}}};
  for (const Case& c : cases) {
    status.Usage.Counted = c.used;
    EXPECT_EQ(VLMPlanReachedThresholds(plan, status), c.reached) << c.used;
  }
  EXPECT_EQ(VLMPlanAlertText(plan, 80, status),
            "Plan 'mobile': 80 % of 50 GB used, 9 days left, forecast 61 GB");

  TVLMPlan binary = plan;
  binary.QuotaText = "4 GiB";
  EXPECT_EQ(VLMPlanSizeText(binary, 4831838208), "4.5 GiB");
  TVLMPlan none = plan;
  none.QuotaText.clear();
  EXPECT_EQ(VLMPlanSizeText(none, 1500000), "1.5 MB");
  EXPECT_EQ(VLMPlanSizeText(none, 999), "999 B");
}

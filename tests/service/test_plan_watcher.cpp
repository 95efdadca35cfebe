// The service's plan watch: thresholds announced once per cycle, also across a restart, again in
// the next cycle; a bad plans file reported without stopping the good plans; the state left
// readable for the users' trays.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sstream>

#include "database/VLMPlanState.h"
#include "platform/TimeZone.h"
#include "service/VLMPlanWatcher.h"
#include "tests/support/TempDir.h"

using vlm::platform::SecondsFromCivil;
using vlm::platform::TimeZone;

namespace {

// The time is read as UTC, and seconds are always zero.
int64_t Utc(int y, int mo, int d, int h = 0, int mi = 0) {
  return SecondsFromCivil({y, mo, d, h, mi, 0});
}

// Hour rows held in memory.
class FixedHistory : public TVLMPlanHistory {
 public:
  std::vector<TVLMTierRow> Hours;
  // Only hour rows are returned, those whose start lies in the half-open range [BeginUtc, EndUtc)
  // on one of the listed adapters; any other tier gets nothing.
  std::vector<TVLMTierRow> TierRows(TVLMTier Tier, const std::vector<std::string>& Adapters,
                                    int64_t BeginUtc, int64_t EndUtc) const override {
    std::vector<TVLMTierRow> out;
    if (Tier != TVLMTier::Hour) return out;
    for (const TVLMTierRow& r : Hours)
      if (r.StartUtc >= BeginUtc && r.StartUtc < EndUtc &&
          std::find(Adapters.begin(), Adapters.end(), r.Adapter) != Adapters.end())
        out.push_back(r);
    return out;
  }
  std::vector<TVLMPlanMonth> Months(const std::vector<std::string>&, int64_t,
                                    int64_t) const override {
    return {};
  }
  // `gb` GB received in the hour from `start` on `adapter`.
  void Add(const std::string& adapter, int64_t start, uint64_t gb) {
    // GB here means 10^9 bytes, matching the 50 GB quota read back as 50000000000; only the
    // received field is set.
    Hours.push_back({adapter, start, 0, gb * 1000000000, 0, 0, 0});
  }
};

// The watcher's opener of `history` (which outlives it).
TVLMPlanWatcher::HistoryOpener Opener(const TVLMPlanHistory& history) {
  // The view forwards to the borrowed history, so each opener call can return a fresh owner
  // without copying the rows.
  struct View : TVLMPlanHistory {
    const TVLMPlanHistory& Of;
    explicit View(const TVLMPlanHistory& of) : Of(of) {}
    std::vector<TVLMTierRow> TierRows(TVLMTier t, const std::vector<std::string>& a, int64_t b,
                                      int64_t e) const override {
      return Of.TierRows(t, a, b, e);
    }
    std::vector<TVLMPlanMonth> Months(const std::vector<std::string>& a, int64_t b,
                                      int64_t e) const override {
      return Of.Months(a, b, e);
    }
  };
  return [&history] { return std::make_unique<View>(history); };
}

// One plan over two adapters, a cycle starting on the 15th at 06:00 Berlin time, a 50 GB quota and
// two warning thresholds.
constexpr const char* kPlans =
    "[plan mobile]\n"
    "adapters = wwan0, usb0\n"
    "cycle = 15 06:00 Europe/Berlin\n"
    "quota = 50 GB\n"
    "warn = 80%, 95%\n";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Searching again from at + 1 also counts overlapping matches.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(PlanWatcher, AnnouncesEachThresholdOncePerCycleAcrossRestarts) {
  vlm::test::TempDir dir;
  const std::string plans = dir.write("plans.conf", kPlans);
  const std::string state = dir / "plan-state";
  FixedHistory history;
  // The cycle from 15 March 06:00 Berlin (05:00 UTC); rows from an hour before it.
  const int64_t begin = Utc(2026, 3, 15, 5);
  history.Add("wwan0", begin - 3600, 7);  // before the cycle: not counted
  history.Add("wwan0", begin, 25);
  history.Add("usb0", begin + 3600, 16);  // 41 GB of 50: 82 %
  history.Add("eth0", begin + 7200, 30);  // not the plan's
  std::ostringstream log;
  {
    TVLMPlanWatcher watcher(plans, state, Opener(history), TimeZone(), log);
    // Two checks a minute apart announce 80 % once. The cycle ends on 15 April at 04:00 UTC, 30
    // days and 4 hours after this check, which is logged as 30 days left.
    watcher.Check(Utc(2026, 3, 16));
    watcher.Check(Utc(2026, 3, 16, 0, 1));
  }
  EXPECT_EQ(Count(log.str(), "Plan 'mobile': 80 % of 50 GB used, 30 days left, forecast "), 1u)
      << log.str();
  EXPECT_EQ(Count(log.str(), "95 %"), 0u);

  // Restarted: the state keeps what was announced.
  history.Add("usb0", begin + 10800, 7);  // 48 GB: 96 %
  {
    // A new watcher on the same state file does not repeat 80 %; 48 GB of 50 is 96 %, so only 95 %
    // is new.
    TVLMPlanWatcher watcher(plans, state, Opener(history), TimeZone(), log);
    watcher.Check(Utc(2026, 3, 17));
    watcher.Check(Utc(2026, 3, 17, 0, 1));
  }
  EXPECT_EQ(Count(log.str(), "80 %"), 1u) << log.str();
  EXPECT_EQ(Count(log.str(), "Plan 'mobile': 95 % of 50 GB used"), 1u) << log.str();
  TVLMPlanState read = VLMReadPlanState(state);
  ASSERT_EQ(read.Plans.size(), 1u);
  EXPECT_EQ(read.Plans[0].Used, 48000000000u);
  EXPECT_EQ(read.Plans[0].Quota, 50000000000u);
  EXPECT_EQ(read.Plans[0].CycleBegin, begin);
  // Berlin's 06:00 is 04:00 UTC once summer time applies, so the cycle end is an hour earlier in
  // UTC than its start.
  EXPECT_EQ(read.Plans[0].CycleEnd, Utc(2026, 4, 15, 4));
  // The state holds one alert per threshold crossed in the cycle.
  EXPECT_EQ(read.Alerts.size(), 2u);
  struct stat st {};
  ASSERT_EQ(stat(state.c_str(), &st), 0);
  // World-readable, so users other than the service can read the state.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // The next cycle starts empty; crossing there is announced again.
  const int64_t next = Utc(2026, 4, 15, 4);
  // 45 GB is 90 %, which crosses only 80 %. Afterwards the state keeps only this cycle's alert,
  // and the previous cycle's two are gone.
  history.Add("wwan0", next, 45);
  TVLMPlanWatcher watcher(plans, state, Opener(history), TimeZone(), log);
  watcher.Check(next + 7200);
  EXPECT_EQ(Count(log.str(), "80 %"), 2u) << log.str();
  read = VLMReadPlanState(state);
  ASSERT_EQ(read.Alerts.size(), 1u);
  EXPECT_EQ(read.Alerts[0].CycleBegin, next);
}

TEST(PlanWatcher, BadLinesAreReportedOnceAndTheGoodPlansStillChecked) {
  vlm::test::TempDir dir;
  const std::string plans = dir.write(
      "plans.conf", std::string("[plan broken]\nadapters = eth0\nquota = lots\n") + kPlans);
  const std::string state = dir / "plan-state";
  FixedHistory history;
  // This row starts an hour before the cycle and is not counted; 49 GB of 50 (98 %) crosses 95 %
  // at the first check.
  history.Add("wwan0", Utc(2026, 3, 15, 4), 0);
  history.Add("wwan0", Utc(2026, 3, 15, 5), 49);
  std::ostringstream log;
  TVLMPlanWatcher watcher(plans, state, Opener(history), TimeZone(), log);
  watcher.Check(Utc(2026, 3, 20));
  watcher.Check(Utc(2026, 3, 20, 0, 1));
  // The path:line message appears once over two checks, and the broken plan does not stop the
  // mobile plan's alert.
  EXPECT_EQ(Count(log.str(), plans + ":3: quota 'lots' is not a size"), 1u) << log.str();
  EXPECT_EQ(Count(log.str(), "Plan 'mobile': 95 %"), 1u) << log.str();

  // A state folder that cannot be written is reported, and the check goes on next time.
  TVLMPlanWatcher blocked(plans, dir / "no/such/folder/plan-state", Opener(history), TimeZone(),
                          log);
  // The state path lies in a folder that does not exist, so writing it fails and is logged.
  blocked.Check(Utc(2026, 3, 20));
  EXPECT_NE(log.str().find("cannot write"), std::string::npos) << log.str();

  // A database that cannot be opened skips the check, said once.
  TVLMPlanWatcher closed(
      plans, state,
      []() -> std::unique_ptr<TVLMPlanHistory> { throw std::runtime_error("database is locked"); },
      TimeZone(), log);
  closed.Check(Utc(2026, 3, 20));
  closed.Check(Utc(2026, 3, 20, 0, 1));
  // The failing opener runs on both checks, but its error is logged once.
  EXPECT_EQ(Count(log.str(), "plans: database is locked"), 1u) << log.str();
}

TEST(PlanWatcher, WithoutPlansNoHistoryIsOpened) {
  vlm::test::TempDir dir;
  bool opened = false;
  std::ostringstream log;
  TVLMPlanWatcher watcher(
      dir / "plans.conf", dir / "plan-state",
      [&]() -> std::unique_ptr<TVLMPlanHistory> {
        opened = true;
        return nullptr;
      },
      TimeZone(), log);
  watcher.Check(Utc(2026, 3, 20));
  // With no plans file the opener is never called and nothing is logged.
  EXPECT_FALSE(opened);
  EXPECT_EQ(log.str(), "");
  EXPECT_TRUE(VLMReadPlanState(dir / "plan-state").Plans.empty());
}

TEST(PlanState, TextRoundTripsAndSkipsDamagedLines) {
  TVLMPlanState s;
  s.Plans = {{"mobile", 10, 20, 30, 40u, 50, 60}, {"fibre", 1, 2, 3, std::nullopt, 4, 5}};
  s.Alerts = {{"mobile", 10, 80, 15, "Plan 'mobile': 80 % of 50 GB used"}};
  const std::string text = VLMPlanStateText(s);
  const TVLMPlanState back = VLMParsePlanState(text);
  EXPECT_EQ(back.Plans, s.Plans);
  EXPECT_EQ(back.Alerts, s.Alerts);
  // A plan line with too few fields and an alert line with non-numeric fields are skipped, and the
  // good lines before them are still read.
  const TVLMPlanState damaged = VLMParsePlanState(text + "plan\tx\t1\n" + "alert\ty\tz\t1\t2\tt\n");
  EXPECT_EQ(damaged.Plans.size(), 2u);
  EXPECT_EQ(damaged.Alerts.size(), 1u);
  EXPECT_TRUE(
      VLMParsePlanState("something else\n" + text.substr(text.find('\n') + 1)).Plans.empty());
  ASSERT_NE(s.Nearest(), nullptr);
  EXPECT_EQ(s.Nearest()->Name, "mobile");
}

// `velmora plans` end to end: a plan over two adapters whose cycle starts on the 15th at 06:00
// (Berlin), on a database written by the sqlite3 command line with hour rows from before the
// cycle's start and five-minute rows over the last hour; `--check` for cron.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "database/VLMPlanFigures.h"
#include "database/VLMPlans.h"
#include "platform/TimeZone.h"
#include "tests/report/ReportFixture.h"
#include "tests/sampling/JsonValue.h"
#include "tests/support/TempDir.h"

using namespace vlm::test;

namespace {

constexpr uint64_t kGB = 1000000000;

class PlansCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveSqliteCli()) GTEST_SKIP() << "the sqlite3 command line is not installed";
    ASSERT_EQ(WriteReportFixture(tmp.path(), false), 0);
    now = static_cast<int64_t>(std::time(nullptr));
    // The 15th at 06:00; in the first hours of a cycle the rows below would not fit before
    // the last hour, so then the cycle starts a day later.
    day = 15;
    const vlm::platform::TimeZone berlin = vlm::platform::TimeZone::Load("Europe/Berlin");
    TVLMPlan plan;
    plan.CycleDay = day;
    plan.CycleHour = 6;
    if (now - VLMPlanCycleAt(plan, berlin, now).BeginUtc < 4 * 3600) plan.CycleDay = day = 16;
    cycle = VLMPlanCycleAt(plan, berlin, now);

    // Hour rows: an idle hour before the start, then 30 GB received on wwan0 and 12 GB sent
    // on usb0. Five-minute rows over the last full hour: 300 MB each (1 MB/s) on wwan0.
    // An adapter outside the plan carries traffic too.
    const int64_t b = cycle.BeginUtc;
    const int64_t lastHour = (now - 3600) - (now - 3600) % 3600;  // the tests run in UTC
    std::ostringstream sql;
    sql << "INSERT INTO vlm_dinterface VALUES (1, 0, 'All Connections', 'Y', '{ ALL CONNECTIONS "
           "}'),"
           " (2, 2, 'wwan', 'Y', 'wwan0'), (3, 3, 'usb', 'Y', 'usb0'), (4, 4, 'eth', 'Y', "
           "'eth0');\n"
        << "INSERT INTO vlm_dtier VALUES (2, 2, " << b - 3600 << ", 3600, 0, 0, 0, 0),"
        << " (2, 2, " << b << ", 3600, " << 30 * kGB << ", 0, 0, 0),"
        << " (3, 2, " << b + 3600 << ", 3600, 0, " << 12 * kGB << ", 0, 0),"
        << " (4, 2, " << b + 3600 << ", 3600, " << 99 * kGB << ", 0, 0, 0);\n";
    for (int k = 0; k < 12; ++k)
      sql << "INSERT INTO vlm_dtier VALUES (2, 1, " << lastHour + k * 300 << ", 3600, 300000000, 0,"
          << " 0, 0);\n";
    tmp.write("rows.sql", sql.str());
    ASSERT_EQ(ExitCode("sqlite3 -bail '" + ReportDatabasePath(tmp.path()) + "' < '" +
                       (tmp / "rows.sql") + "'"),
              0);
  }

  void Plans(const std::string& extra = "") {
    tmp.write("plans.conf",
              extra + "[plan mobile]\nadapters = wwan0, usb0\ncycle = " + std::to_string(day) +
                  " 06:00 Europe/Berlin\nquota = 50 GB\nwarn = 80%, 95%\n");
  }

  std::string Run(const std::string& args, int* status) {
    return Capture("VLM_COMMON_APPDATA='" + tmp.path().string() + "' VLM_PLANS_CONF='" +
                       (tmp / "plans.conf") + "' '" VLM_BIN_DIR "/velmora' " + args + " 2>'" +
                       (tmp / "stderr.txt") + "'",
                   status);
  }
  std::string Stderr() const {
    std::ifstream in(tmp / "stderr.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempDir tmp;
  int64_t now = 0;
  int day = 15;
  TVLMPlanCycle cycle;
};

}  // namespace

TEST_F(PlansCli, ReportsTheCycleOfTwoAdaptersSummed) {
  Plans();
  int status = -1;
  const JsonValue out = JsonValue::Parse(Run("plans --json", &status));
  ASSERT_EQ(status, 0) << Stderr();
  const auto& plans = out["plans"].array();
  ASSERT_EQ(plans.size(), 1u);
  const JsonValue& p = plans[0];
  EXPECT_EQ(p["name"].str(), "mobile");
  // 30 GB + 12 GB by the hour, then 3.6 GB by five minutes; eth0 is not the plan's.
  EXPECT_EQ(p["received"].u64(), 33600000000u);
  EXPECT_EQ(p["sent"].u64(), 12000000000u);
  EXPECT_EQ(p["used"].u64(), 45600000000u);
  EXPECT_EQ(p["quota"].u64(), 50000000000u);
  EXPECT_DOUBLE_EQ(p["percent"].number(), 91.2);
  EXPECT_EQ(p["precision"].str(), "hour");
  EXPECT_EQ(p["thresholds_reached"].array().size(), 1u);
  EXPECT_EQ(p["percentile95_bytes_per_second"].u64(), 1000000u);
  EXPECT_GE(p["forecast"].u64(), p["used"].u64());
  EXPECT_NEAR(static_cast<double>(p["seconds_left"].i64()), static_cast<double>(cycle.EndUtc - now),
              5);
  // The start in Berlin's time with its offset.
  const std::string start = p["cycle_start"].str();
  EXPECT_EQ(start.substr(8, 8), (day == 15 ? "15T06:00" : "16T06:00")) << start;
  EXPECT_TRUE(start.ends_with("+01:00") || start.ends_with("+02:00")) << start;

  const std::string text = Run("plans", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(text.find("Plan mobile: wwan0 + usb0, counts total"), std::string::npos) << text;
  EXPECT_NE(text.find("45.6 GB of 50 GB (91.2 %)"), std::string::npos) << text;
  EXPECT_NE(text.find("8.0 Mbit/s"), std::string::npos) << text;
}

TEST_F(PlansCli, EarlierCyclesSayWhichRowsTheyComeFrom) {
  Plans();
  // The cycle before: hour rows reach its start (5 GB). The one before that: only the monthly
  // rows of its two calendar months (3 GB each), shared out by the part it spans.
  const vlm::platform::TimeZone berlin = vlm::platform::TimeZone::Load("Europe/Berlin");
  TVLMPlan plan;
  plan.CycleDay = day;
  plan.CycleHour = 6;
  const TVLMPlanCycle previous = VLMPlanCycleAt(plan, berlin, cycle.BeginUtc - 1);
  const TVLMPlanCycle older = VLMPlanCycleAt(plan, berlin, previous.BeginUtc - 1);
  const auto first = vlm::platform::CivilFromSeconds(older.BeginUtc);
  const auto last = vlm::platform::CivilFromSeconds(older.EndUtc - 1);
  std::ostringstream sql;
  sql << "INSERT INTO vlm_dtier VALUES (2, 2, " << previous.BeginUtc - 3600
      << ", 3600, 0, 0, 0, 0),"
      << " (2, 2, " << previous.BeginUtc << ", 3600, " << 5 * kGB << ", 0, 0, 0);\n"
      << "INSERT INTO vlm_dreport (id_dinterface, report_year, report_month, bandwidth_receive,"
      << " bandwidth_send, bandwidth_total, count_receive_avg, count_send_avg) VALUES"
      << " (2, " << first.Year << ", " << first.Month << ", " << 3 * kGB << ", 0, " << 3 * kGB
      << ", 1, 1), (2, " << last.Year << ", " << last.Month << ", " << 3 * kGB << ", 0, " << 3 * kGB
      << ", 1, 1);\n";
  tmp.write("past.sql", sql.str());
  ASSERT_EQ(ExitCode("sqlite3 -bail '" + ReportDatabasePath(tmp.path()) + "' < '" +
                     (tmp / "past.sql") + "'"),
            0);
  int status = -1;
  const JsonValue out = JsonValue::Parse(Run("plans --cycles 2 --json", &status));
  ASSERT_EQ(status, 0) << Stderr();
  const auto& past = out["plans"].array()[0]["earlier_cycles"].array();
  ASSERT_EQ(past.size(), 2u);
  EXPECT_EQ(past[0]["precision"].str(), "hour");
  EXPECT_EQ(past[0]["used"].u64(), 5 * kGB);
  EXPECT_EQ(past[1]["precision"].str(), "month");
  EXPECT_GT(past[1]["used"].u64(), 0u);
  EXPECT_LT(past[1]["used"].u64(), 6 * kGB);  // a part of each month, never both whole
  const std::string text = Run("plans --cycles 2", &status);
  EXPECT_NE(text.find("(month, an estimate)"), std::string::npos) << text;
  Run("plans --check --cycles 1", &status);
  EXPECT_EQ(status, 2);
}

TEST_F(PlansCli, CheckExitCodes) {
  Plans();
  struct Case {
    const char* args;
    int status;
    const char* line;
  };
  const Case cases[] = {
      {"plans --check", 1, "mobile: 91.2 % of 50 GB used (threshold 80 %)"},
      {"plans --check --over 91", 1, "(threshold 91 %)"},
      {"plans --check --over 92%", 0, ""},
      {"plans --check --over 0", 2, ""},
      {"plans --over 50", 2, ""},
      {"plans --check --json", 2, ""},
  };
  for (const Case& c : cases) {
    int status = -1;
    const std::string out = Run(c.args, &status);
    EXPECT_EQ(status, c.status) << c.args << "\n" << out << Stderr();
    if (*c.line) {
      EXPECT_NE(out.find(c.line), std::string::npos) << c.args << "\n" << out;
    }
    if (c.status == 0) {
      EXPECT_EQ(out, "") << c.args;
    }
  }
}

TEST_F(PlansCli, BadLinesAreNamedAndTheGoodPlansStillShown) {
  Plans("[plan odd]\nadapters = eth0\ncount = both\n\n");
  int status = -1;
  const std::string text = Run("plans", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(Stderr().find("plans.conf:3: count must be total, received or sent, not 'both'"),
            std::string::npos)
      << Stderr();
  EXPECT_NE(text.find("Plan mobile"), std::string::npos) << text;
  EXPECT_EQ(text.find("Plan odd"), std::string::npos) << text;
  // --check still says which plans are over; with none over, the file's errors give 2.
  Run("plans --check", &status);
  EXPECT_EQ(status, 1);
  Run("plans --check --over 99", &status);
  EXPECT_EQ(status, 2);
}

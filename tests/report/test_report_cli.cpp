// `velmora report` and `velmora export` end to end, on a database written by the sqlite3
// command line in a per-machine folder of the test's own (VLM_COMMON_APPDATA).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "database/VLMPgRecorder.h"
#include "tests/report/ReportFixture.h"
#include "tests/sampling/JsonValue.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TempDir.h"

using namespace vlm::test;

namespace {

class ReportCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveSqliteCli()) GTEST_SKIP() << "the sqlite3 command line is not installed";
  }

  std::string Run(const std::string& args, int* status) {
    return Capture(zone + "VLM_COMMON_APPDATA='" + tmp.path().string() +
                       "' '" VLM_BIN_DIR "/velmora' " + args + " 2>'" + (tmp / "stderr.txt") + "'",
                   status);
  }
  JsonValue Json(const std::string& args) {
    int status = -1;
    const std::string out = Run(args, &status);
    EXPECT_EQ(status, 0) << Stderr();
    return JsonValue::Parse(out);
  }
  std::string Stderr() const {
    std::ifstream in(tmp / "stderr.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempDir tmp;
  std::string zone;  // "TZ=... " for the programs, or nothing
};

TEST_F(ReportCli, YearsAndTotalsAsJson) {
  ASSERT_EQ(WriteReportFixture(tmp.path()), 0);
  const JsonValue report = Json("report --json");
  ASSERT_EQ(report["years"].array().size(), 2u);
  EXPECT_EQ(report["years"].array()[0].u64(), 2026u);
  EXPECT_EQ(report["years"].array()[1].u64(), 2025u);
  EXPECT_EQ(report["year"].u64(), 2026u);

  const JsonValue year = Json("report --year 2025 --json");
  const auto& adapters = year["adapters"].array();
  ASSERT_EQ(adapters.size(), 3u);
  EXPECT_EQ(adapters[0]["name"].str(), "vfake0");
  EXPECT_EQ(adapters[0]["received"].u64(), 101536u);
  EXPECT_EQ(adapters[0]["sent"].u64(), 50512u);
  EXPECT_EQ(adapters[2]["description"].str(), "Old USB \"Dongle\"");
  uint64_t received = 0, sent = 0, total = 0;
  for (const auto& a : adapters) {
    received += a["received"].u64();
    sent += a["sent"].u64();
    total += a["total"].u64();
  }
  EXPECT_EQ(year["all_connections"]["received"].u64(), received);
  EXPECT_EQ(year["all_connections"]["sent"].u64(), sent);
  EXPECT_EQ(year["all_connections"]["total"].u64(), total);

  const JsonValue every = Json("report --all --json");
  ASSERT_EQ(every["totals"].array().size(), 2u);
  EXPECT_EQ(every["totals"].array()[1]["year"].u64(), 2025u);
}

TEST_F(ReportCli, OneAdapterByInterfaceName) {
  ASSERT_EQ(WriteReportFixture(tmp.path()), 0);
  // vfake1 is stored with an index it no longer has; its name finds it.
  const JsonValue months = Json("report --adapter vfake1 --year 2025 --json");
  EXPECT_EQ(months["adapter"]["description"].str(), "veth (vfake1)");
  ASSERT_EQ(months["months"].array().size(), 12u);
  EXPECT_EQ(months["months"].array()[2]["received"].u64(), 3145728u);
  EXPECT_EQ(months["months"].array()[5]["received"].u64(), 0u);
  EXPECT_EQ(months["months"].array()[7]["name"].str(), "August");
  const JsonValue newest = Json("report --adapter vfake1 --json");
  EXPECT_EQ(newest["year"].u64(), 2026u);
  EXPECT_EQ(newest["months"].array()[7]["received"].u64(), 5368709120u);

  const JsonValue annual = Json("report --adapter vfake1 --all --json");
  ASSERT_EQ(annual["annual"].array().size(), 2u);
  EXPECT_EQ(annual["annual"].array()[0]["year"].u64(), 2026u);
  EXPECT_EQ(annual["annual"].array()[0]["sent"].u64(), 1073741824u);

  // Text: March's 1,536 received bytes read 1.50 KB, right under "Rx"; sent under "Tx".
  int status = -1;
  const std::string text = Run("report --adapter vfake0 --year 2025", &status);
  ASSERT_EQ(status, 0) << Stderr();
  std::istringstream lines(text);
  std::string line, header, march;
  while (std::getline(lines, line)) {
    if (line.rfind("Month", 0) == 0) header = line;
    if (line.rfind("March", 0) == 0) march = line;
  }
  ASSERT_FALSE(header.empty()) << text;
  const size_t rxEnd = header.find("Rx") + 2;
  const size_t txEnd = header.find("Tx") + 2;
  EXPECT_EQ(march.substr(0, rxEnd).substr(rxEnd - 7), "1.50 KB") << text;
  EXPECT_EQ(march.substr(0, txEnd).substr(txEnd - 8), "512.00 B") << text;
}

TEST_F(ReportCli, BadValuesAreClearErrors) {
  ASSERT_EQ(WriteReportFixture(tmp.path()), 0);
  // Status 2: the command line does not fit; 1: it does, but the database has no such thing.
  const struct {
    const char* args;
    int status;
    const char* message;
  } cases[] = {
      {"report --year 20x5", 2, "bad year \"20x5\""},
      {"report --year", 2, "--year needs a value (YEAR)"},
      {"report --year 2019", 1, "no traffic recorded in 2019 (years with data: 2026, 2025)"},
      {"report --adapter eth9", 1,
       "unknown adapter \"eth9\" (recorded adapters: vfake0, vfake1, usb0)"},
      {"report --adapter vfake0 --year 1999 --json", 1, "no traffic recorded in 1999"},
      {"report --colour", 2, "unknown option \"--colour\""},
      {"apps --adapter eth9", 1,
       "unknown adapter \"eth9\" (recorded adapters: vfake0, vfake1, usb0)"},
      {"export", 2, "FILE is missing"},
      {"export x.xls --year 12", 2, "bad year \"12\""},
  };
  for (const auto& c : cases) {
    int status = -1;
    const std::string out = Run(c.args, &status);
    EXPECT_EQ(status, c.status) << c.args;
    EXPECT_TRUE(out.empty()) << c.args << ": " << out;
    EXPECT_NE(Stderr().find(c.message), std::string::npos) << c.args << ": " << Stderr();
  }
}

TEST_F(ReportCli, EmptyDatabaseAndNoDatabase) {
  ASSERT_EQ(WriteReportFixture(tmp.path(), false), 0);
  int status = -1;
  EXPECT_NE(Run("report", &status).find("No traffic has been recorded yet."), std::string::npos);
  EXPECT_EQ(status, 0);
  const JsonValue empty = Json("report --json");
  EXPECT_TRUE(empty["years"].array().empty());
  EXPECT_TRUE(empty["all_connections"].isNull());
  Run("export '" + (tmp / "x.xls") + "'", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(Stderr().find("no recorded traffic"), std::string::npos) << Stderr();

  // A database file that is not one: the error says which file.
  std::filesystem::remove(ReportDatabasePath(tmp.path()));
  std::ofstream(ReportDatabasePath(tmp.path())) << "not a database";
  Run("report", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(Stderr().find("cannot open the traffic database"), std::string::npos) << Stderr();
}

TEST_F(ReportCli, ExportWritesTheWorkbookWithoutOpeningIt) {
  ASSERT_EQ(WriteReportFixture(tmp.path()), 0);
  for (const char* name : {"x.xls", "x.xlsx"}) {
    const std::string file = tmp / name;
    int status = -1;
    const std::string out = Run("export '" + file + "' --year 2025", &status);
    ASSERT_EQ(status, 0) << Stderr();
    EXPECT_EQ(out, file + "\n");
    const JsonValue book = JsonValue::Parse(ReadWorkbook(file, &status));
    ASSERT_EQ(status, 0);
    const auto& sheets = book["sheets"].array();
    ASSERT_EQ(sheets.size(), 3u) << name;
    EXPECT_EQ(sheets[0]["name"].str(), "General");
    EXPECT_EQ(sheets[1]["name"].str(), "2026");
    EXPECT_EQ(sheets[2]["name"].str(), "2025");
    EXPECT_EQ(sheets[0]["rows"].array()[0].array()[0]["v"].str(), "Data Bandwidth Total in 2025");
    // The year sheets hold 13 rows for every adapter of this machine and every gone one with
    // rows in that year.
    EXPECT_EQ((sheets[2]["rows"].array().size() - 4) % 13, 0u) << name;
  }
}

// By period, on the finer rows of tests/fixtures/report/tiers.sql, read in the zone they were
// recorded in.
class ReportPeriodsCli : public ReportCli {
 protected:
  void SetUp() override {
    ReportCli::SetUp();
    if (IsSkipped()) return;
    zone = "TZ=Europe/Berlin ";
    ASSERT_EQ(WriteReportFixture(tmp.path()), 0);
    ASSERT_EQ(WriteTierFixture(tmp.path()), 0);
  }
  // The rows' starts, and their received and sent bytes added up.
  static std::vector<std::string> Starts(const JsonValue& report) {
    std::vector<std::string> starts;
    for (const auto& row : report["rows"].array()) starts.push_back(row["start"].str());
    return starts;
  }
  static void ExpectSumOfRows(const JsonValue& report) {
    uint64_t received = 0, sent = 0;
    for (const auto& row : report["rows"].array()) {
      received += row["received"].u64();
      sent += row["sent"].u64();
    }
    EXPECT_EQ(report["sum"]["received"].u64(), received);
    EXPECT_EQ(report["sum"]["sent"].u64(), sent);
  }
};

TEST_F(ReportPeriodsCli, EachPeriodAsJson) {
  const struct {
    const char* args;
    std::vector<std::string> starts;
    uint64_t received, sent;  // the sum over the rows
  } cases[] = {
      // The 23-hour day of 2025-03-30 is one row; the offset changes with the next day.
      {"--days --adapter vfake0 --begin 2025-03-01 --end 2025-03-31",
       {"2025-03-27T00:00:00+01:00", "2025-03-29T00:00:00+01:00", "2025-03-30T00:00:00+01:00",
        "2025-03-31T00:00:00+02:00"},
       15000,
       1500},
      // --end includes its day; --begin starts at its local midnight.
      {"--days --adapter vfake0 --begin 2025-03-29 --end 2025-03-30",
       {"2025-03-29T00:00:00+01:00", "2025-03-30T00:00:00+01:00"},
       6000,
       600},
      // A week without its Monday row starts at that Monday's midnight all the same.
      {"--weeks --adapter vfake0 --all",
       {"2025-03-24T00:00:00+01:00", "2025-03-31T00:00:00+02:00"},
       15000,
       1500},
      // The hour that repeats when daylight saving ends: two rows, told apart by the offset.
      {"--hours --adapter vfake0 --begin 2025-10-26 --end 2025-10-26",
       {"2025-10-26T02:00:00+02:00", "2025-10-26T02:00:00+01:00", "2025-10-26T03:00:00+01:00"},
       60,
       6},
      {"--five --adapter vfake0 --all",
       {"2025-10-26T02:00:00+01:00", "2025-10-26T02:05:00+01:00"},
       16,
       1},
      // Two adapters added up; the empty day of vfake1 adds nothing.
      {"--days --adapter vfake0+vfake1 --year 2025",
       {"2025-03-27T00:00:00+01:00", "2025-03-29T00:00:00+01:00", "2025-03-30T00:00:00+01:00",
        "2025-03-31T00:00:00+02:00"},
       5368724120,
       1501},
      // Without --adapter: "All Connections".
      {"--days --all", {"2025-03-30T00:00:00+01:00"}, 5368713120, 401},
      // Months and years from the monthly rows, at the local midnight of their first day.
      {"--months --adapter vfake0 --all",
       {"2025-03-01T00:00:00+01:00", "2025-07-01T00:00:00+02:00", "2026-01-01T00:00:00+01:00"},
       101546,
       50532},
      {"--months --adapter vfake0 --begin 2025-04-01 --end 2025-12-31",
       {"2025-07-01T00:00:00+02:00"},
       100000,
       50000},
      {"--years --adapter vfake0+vfake1",
       {"2025-01-01T00:00:00+01:00", "2026-01-01T00:00:00+01:00"},
       101536 + 3145728 + 10 + 5368709120ull,
       50512 + 2048 + 20 + 1073741824ull},
      // The busiest days, most first.
      {"--top 2 --adapter vfake0",
       {"2025-03-31T00:00:00+02:00", "2025-03-30T00:00:00+01:00"},
       12000,
       1200},
  };
  for (const auto& c : cases) {
    const JsonValue report = Json(std::string("report --json ") + c.args);
    EXPECT_EQ(Starts(report), c.starts) << c.args;
    EXPECT_EQ(report["sum"]["received"].u64(), c.received) << c.args;
    EXPECT_EQ(report["sum"]["sent"].u64(), c.sent) << c.args;
    ExpectSumOfRows(report);
  }

  // Each row names its adapter(s); peaks where they are exact (one adapter's rows), none for a
  // sum.
  const JsonValue one = Json("report --json --weeks --adapter vfake0 --all");
  const auto& weeks = one["rows"].array();
  ASSERT_EQ(weeks.size(), 2u);
  EXPECT_EQ(weeks[0]["adapter"].str(), "vfake0");
  EXPECT_EQ(weeks[0]["week"].str(), "2025-W13");
  EXPECT_EQ(weeks[0]["received_peak"].u64(), 70u);
  EXPECT_EQ(weeks[1]["week"].str(), "2025-W14");
  const JsonValue sum = Json("report --json --days --adapter vfake0+vfake1 --all");
  EXPECT_EQ(sum["rows"].array()[0]["adapter"].str(), "vfake0+vfake1");
  EXPECT_FALSE(sum["rows"].array()[0].has("received_peak"));
}

TEST_F(ReportPeriodsCli, TextAndTheLatestPeriods) {
  int status = -1;
  const std::string text = Run("report --days --adapter vfake0+vfake1 --year 2025", &status);
  ASSERT_EQ(status, 0) << Stderr();
  EXPECT_NE(text.find("vfake0 + vfake1, days\n"), std::string::npos) << text;
  EXPECT_NE(text.find("2025-03-30 Sun"), std::string::npos) << text;
  EXPECT_NE(text.find("5.00 GB"), std::string::npos) << text;
  EXPECT_NE(text.find("\nSum "), std::string::npos) << text;

  // Without a span: the last 30 days, today's row in, one of 40 days ago out.
  ASSERT_EQ(ExitCode("TZ=Europe/Berlin sqlite3 -bail '" + ReportDatabasePath(tmp.path()) +
                     "' \"INSERT INTO vlm_dtier VALUES "
                     "(2, 3, unixepoch('now', 'localtime', 'start of day', 'utc'), 0, 11, 1, 0, 0),"
                     "(2, 3, unixepoch('now', 'localtime', 'start of day', '-40 days', 'utc'), 0, "
                     "13, 1, 0, 0)\""),
            0);
  const JsonValue latest = Json("report --json --days --adapter vfake0");
  ASSERT_EQ(latest["rows"].array().size(), 1u);
  EXPECT_EQ(latest["rows"].array()[0]["received"].u64(), 11u);
  EXPECT_FALSE(latest["begin"].isNull());
  EXPECT_TRUE(latest["end"].isNull());
}

TEST_F(ReportPeriodsCli, BadValuesAreClearErrors) {
  const struct {
    const char* args;
    int status;
    const char* message;
  } cases[] = {
      {"report --days --adapter vfake0+eth9", 1,
       "unknown adapter \"eth9\" (recorded adapters: vfake0, vfake1, usb0)"},
      {"report --days --adapter vfake0+vfake0", 1, "adapter \"vfake0\" is named twice"},
      {"report --days --adapter vfake0+", 1, "bad adapter sum \"vfake0+\""},
      {"report --days --weeks", 2, "--days and --weeks exclude each other"},
      {"report --begin 2025-03-31 --end 2025-03-01", 1,
       "--begin 2025-03-31 is after --end 2025-03-01"},
      {"report --days --begin 2025-02-29", 2, "bad day \"2025-02-29\""},
      {"report --top 0", 2, "bad value \"0\" for --top"},
      {"report --days --all-hosts", 2, "--all-hosts and --days exclude each other"},
      {"report --days --year 2025 --begin 2025-01-01", 2, "--year and --begin exclude each other"},
      {"report --days --year 2019", 1, "no traffic recorded in 2019"},
  };
  for (const auto& c : cases) {
    int status = -1;
    const std::string out = Run(c.args, &status);
    EXPECT_EQ(status, c.status) << c.args;
    EXPECT_TRUE(out.empty()) << c.args << ": " << out;
    EXPECT_NE(Stderr().find(c.message), std::string::npos) << c.args << ": " << Stderr();
  }
}

TEST_F(ReportCli, PeriodsOfAFileWithoutFinerRows) {
  // A file of the first version has monthly rows only: the finer periods are empty, months are
  // there. (Read as it is: only the service upgrades a file.)
  ASSERT_EQ(WriteReportFixture(tmp.path()), 0);
  ASSERT_EQ(ExitCode("sqlite3 -bail '" + ReportDatabasePath(tmp.path()) +
                     "' 'DROP TABLE IF EXISTS vlm_dtier; PRAGMA user_version = 1'"),
            0);
  const JsonValue days = Json("report --json --days --all");
  EXPECT_TRUE(days["rows"].array().empty());
  EXPECT_EQ(days["sum"]["total"].u64(), 0u);
  const JsonValue months = Json("report --json --months --all");
  EXPECT_EQ(months["rows"].array().size(), 5u);
}

// In a fleet, --host reads another machine's finer rows from its schema on the server.
TEST_F(ReportCli, PeriodsOfAnotherMachineInAFleet) {
  if (const std::string why = PgCluster::Unavailable(); !why.empty())
    GTEST_SKIP() << "no PostgreSQL: " << why;
  PgCluster pg;
  ASSERT_TRUE(pg.ok()) << pg.error();
  pg.psql("CREATE DATABASE fleet");
  TVLMPgSettings settings;
  settings.Host = pg.socketDir();
  settings.Port = std::to_string(pg.port());
  settings.Database = "fleet";
  settings.User = "postgres";
  for (const char* machine : {"m1", "m2"}) {
    TVLMPgConnection connection;
    connection.Connect(settings);
    TVLMPgRecorder recorder(connection, machine);
    ASSERT_TRUE(recorder.LockMachine());
    recorder.Open();
    recorder.Begin();
    const int32_t eth = recorder.RegisterInterface("eth0", 2, "eth0 NIC", true);
    const int32_t tun = recorder.RegisterInterface("tun0", 3, "tun0", true);
    recorder.AddSample({eth, 2025, 3}, 1, 1);
    if (std::string(machine) == "m2") {
      // 2025-03-30 and 03-31 in Europe/Berlin, and a 6 GiB day of tun0.
      recorder.AddTier({eth, 3, 1743289200, 3600, 100, 10, 0, 0});
      recorder.AddTier({eth, 3, 1743372000, 7200, 200, 20, 0, 0});
      recorder.AddTier({tun, 3, 1743372000, 7200, 6442450944, 30, 0, 0});
    }
    recorder.Commit();
  }
  zone = "TZ=Europe/Berlin VLM_DATABASE_CONF='" +
         pg.writeConf(tmp / "database.conf", "fleet", "postgres", "m1") + "' ";
  const JsonValue here = Json("report --json --days --adapter eth0+tun0 --all");
  EXPECT_TRUE(here["rows"].array().empty());
  const JsonValue there = Json("report --json --days --adapter eth0+tun0 --all --host m2");
  const auto& rows = there["rows"].array();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["start"].str(), "2025-03-30T00:00:00+01:00");
  EXPECT_EQ(rows[1]["start"].str(), "2025-03-31T00:00:00+02:00");
  EXPECT_EQ(rows[1]["received"].u64(), 6442451144u);
  EXPECT_EQ(there["sum"]["sent"].u64(), 60u);
}

}  // namespace

// `velmora report` and `velmora export` end to end, on a database written by the sqlite3
// command line in a per-machine folder of the test's own (VLM_COMMON_APPDATA).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/report/ReportFixture.h"
#include "tests/sampling/JsonValue.h"
#include "tests/support/TempDir.h"

using namespace vlm::test;

namespace {

class ReportCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveSqliteCli()) GTEST_SKIP() << "the sqlite3 command line is not installed";
  }

  std::string Run(const std::string& args, int* status) {
    return Capture("VLM_COMMON_APPDATA='" + tmp.path().string() + "' '" VLM_BIN_DIR "/velmora' " +
                       args + " 2>'" + (tmp / "stderr.txt") + "'",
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

}  // namespace

// The finer history's storage: a file of version 1 (written by the sqlite3 command line) brought
// up to version 2 when the service opens it, and the tier rows read back by the desktop's
// database object.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "database/VLMDatabaseSystem.h"
#include "database/VLMServiceDatabase.h"
#include "tests/database/FakeMachineSupport.h"
#include "tests/support/Command.h"

using namespace vlm::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* kVersion1 = VLM_FIXTURES_DIR "/database/version1.sql";
constexpr const char* kSchema = VLM_SOURCE_DIR "/database/schema.sql";
constexpr const char* kRows = VLM_FIXTURES_DIR "/report/report.sql";

// Every row of the tables an older build reads, as text.
std::string Dump(RawDb& db) {
  std::string out;
  for (const char* sql :
       {"SELECT group_concat(quote(id_dinterface)||quote(interface_index)||quote(description)||"
        "quote(status_install)||quote(interface_name), ';') FROM (SELECT * FROM vlm_dinterface "
        "ORDER BY 1)",
        "SELECT group_concat(id_dreport||','||id_dinterface||','||report_year||','||report_month||"
        "','||rate_send_max||','||rate_receive_max||','||rate_send_avg||','||rate_receive_avg||','"
        "||bandwidth_send||','||bandwidth_receive||','||bandwidth_total||','||count_send_avg||','"
        "||count_receive_avg, ';') FROM (SELECT * FROM vlm_dreport ORDER BY 1)",
        "SELECT group_concat(pid||process_name, ';') FROM (SELECT * FROM vlm_dprocesslist ORDER "
        "BY 1)"})
    out += db.text(sql) + "\n";
  return out;
}

// The schema of everything but the finer history: what an older build's statements rely on.
std::string OlderSchema(RawDb& db) {
  return db.text(
      "SELECT group_concat(type||name||sql, ';') FROM (SELECT * FROM sqlite_master WHERE "
      "name NOT LIKE 'vlm_dtier%' AND name NOT LIKE 'sqlite_autoindex_vlm_dtier%' ORDER BY name)");
}

// The columns, key and storage of the finer history's table.
std::string TierTableShape(RawDb& db) {
  return db.text(
             "SELECT group_concat(name||' '||type||' '||\"notnull\"||' '||ifnull(dflt_value,'-')||"
             "' '||pk, ', ') FROM pragma_table_info('vlm_dtier')") +
         (db.integer("SELECT sql LIKE '%WITHOUT ROWID' FROM sqlite_master WHERE name='vlm_dtier'")
              ? " without rowid"
              : "");
}

class TierStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (vlm::test::Quiet("command -v sqlite3") != 0) GTEST_SKIP() << "no sqlite3 command line";
    PointFakeAt(common);
    file = DatabaseFile(common);
    fs::create_directories(fs::path(file).parent_path());
  }
  void TearDown() override { vlm::test::fake().reset(); }

  // Writes the database with the sqlite3 command line from `Script` and the report rows.
  void Write(const std::string& Script) {
    ASSERT_EQ(vlm::test::ExitCode("sqlite3 -bail '" + file + "' < '" + Script + "' && sqlite3 " +
                                  "-bail '" + file + "' < '" + kRows + "'"),
              0);
  }

  TempDir common;
  std::string file;
};

TEST_F(TierStorage, TheServiceUpgradesAVersion1FileKeepingACopyAndEveryRow) {
  Write(kVersion1);
  std::string before, olderSchema;
  {
    RawDb raw(file);
    ASSERT_EQ(raw.integer("PRAGMA user_version"), 1);
    before = Dump(raw);
    olderSchema = OlderSchema(raw);
  }
  // An older build's reader, before.
  std::vector<TVLMInterfaceTotal> totals;
  std::vector<TVLMYearBandwidth> years;
  {
    TVLMDatabaseSystem reader(vlm::test::fake(), nullptr);
    ASSERT_TRUE(reader.Connected()) << reader.ConnectError();
    totals = reader.DBGetInterfaceTotalBandwidth(2025);
    years = reader.DBGetInterfaceAnnuallyBandwidth("vfake0");
    ASSERT_FALSE(totals.empty());
    // A file of version 1 has no tier rows, and reading them is no error.
    EXPECT_TRUE(reader.DBGetTierRows(TVLMTier::Hour, {"vfake0"}, 0, INT64_MAX).empty());
  }
  // A pass the write-ahead log holds and the file does not yet: the copy must have it too.
  RawDb writer(file);
  writer.exec(
      "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO vlm_dprocesslist "
      "VALUES(1, 77, 'in-the-log', '')");
  before = Dump(writer);
  // A file already carrying the copy's name is somebody's: it stays as it is.
  { std::ofstream(file + ".version1") << "the user's own file"; }

  {
    TVLMServiceDatabase service(vlm::test::fake(), nullptr);
    ASSERT_TRUE(service.Connected()) << service.ConnectError();
    EXPECT_EQ(service.UpgradeError(), "");
    EXPECT_EQ(service.UpgradeCopy(), file + ".2.version1");
    EXPECT_TRUE(service.HasTiers());
  }
  std::string userFile;
  std::getline(std::ifstream(file + ".version1"), userFile);
  EXPECT_EQ(userFile, "the user's own file");

  RawDb upgraded(file);
  EXPECT_EQ(upgraded.integer("PRAGMA user_version"), 2);
  EXPECT_EQ(Dump(upgraded), before);
  EXPECT_EQ(OlderSchema(upgraded), olderSchema) << "an older build's tables must not change";
  EXPECT_EQ(upgraded.integer("SELECT count(*) FROM vlm_dtier"), 0);
  EXPECT_EQ(upgraded.text("PRAGMA integrity_check"), "ok");
  // The upgraded table is the one a new core file has.
  const std::string fresh = (common.path() / "fresh.sqlite").string();
  ASSERT_EQ(vlm::test::ExitCode("sqlite3 -bail '" + fresh + "' < '" + kSchema + "'"), 0);
  RawDb core(fresh);
  EXPECT_EQ(core.integer("PRAGMA user_version"), 2);
  EXPECT_EQ(TierTableShape(upgraded), TierTableShape(core));
  EXPECT_NE(TierTableShape(core), "");

  RawDb copy(file + ".2.version1");
  EXPECT_EQ(copy.integer("PRAGMA user_version"), 1);
  EXPECT_EQ(Dump(copy), before);
  EXPECT_EQ(copy.integer("SELECT count(*) FROM sqlite_master WHERE name='vlm_dtier'"), 0);

  // An older build's reader, after: the same answers.
  TVLMDatabaseSystem reader(vlm::test::fake(), nullptr);
  ASSERT_TRUE(reader.Connected()) << reader.ConnectError();
  const auto totalsAfter = reader.DBGetInterfaceTotalBandwidth(2025);
  ASSERT_EQ(totalsAfter.size(), totals.size());
  for (size_t i = 0; i < totals.size(); ++i) {
    EXPECT_EQ(totalsAfter[i].InterfaceName, totals[i].InterfaceName);
    EXPECT_EQ(totalsAfter[i].Bytes.Total, totals[i].Bytes.Total);
  }
  const auto yearsAfter = reader.DBGetInterfaceAnnuallyBandwidth("vfake0");
  ASSERT_EQ(yearsAfter.size(), years.size());
  for (size_t i = 0; i < years.size(); ++i)
    EXPECT_EQ(yearsAfter[i].Bytes.Total, years[i].Bytes.Total);

  // A second start finds the file current: no further copy.
  TVLMServiceDatabase again(vlm::test::fake(), nullptr);
  ASSERT_TRUE(again.Connected());
  EXPECT_EQ(again.UpgradeCopy(), "");
  EXPECT_FALSE(fs::exists(file + ".3.version1"));
}

TEST_F(TierStorage, ANewDatabaseNeedsNoUpgrade) {
  TVLMServiceDatabase service(vlm::test::fake(), nullptr);
  ASSERT_TRUE(service.Connected()) << service.ConnectError();
  EXPECT_EQ(service.UpgradeCopy(), "");
  EXPECT_TRUE(service.HasTiers());
  RawDb raw(file);
  EXPECT_EQ(raw.integer("PRAGMA user_version"), 2);
}

TEST_F(TierStorage, TierRowsByAdapterOrderThenStartWithinTheSpan) {
  Write(kSchema);
  {
    RawDb raw(file);
    // vfake0 is key 2, vfake1 key 3; rows of other tiers and out of the span around them.
    // Values beyond 32 and 53 bits come back exact.
    raw.exec(
        "INSERT INTO vlm_dtier VALUES"
        " (2, 2, 7200, 3600, 10, 20, 1, 2),"
        " (2, 2, 3600, 3600, 4294967296, 9007199254740993, 4294967297, 5),"
        " (2, 2, 10800, 3600, 99, 99, 99, 99),"  // at the end: outside [3600, 10800)
        " (2, 2, 0, 3600, 98, 98, 98, 98),"      // before the span
        " (2, 1, 3600, 3600, 97, 97, 97, 97),"   // another tier
        " (3, 2, 3600, -18000, 1, 2, 3, 4),"
        " (1, 2, 3600, 0, 5, 6, 7, 8)");
  }
  TVLMDatabaseSystem db(vlm::test::fake(), nullptr);
  ASSERT_TRUE(db.Connected()) << db.ConnectError();
  const auto rows = db.DBGetTierRows(TVLMTier::Hour, {"vfake1", "nope", "vfake0"}, 3600, 10800);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Adapter, "vfake1");
  EXPECT_EQ(rows[0].UtcOffset, -18000);
  EXPECT_EQ(rows[0].SentPeak, 4u);
  EXPECT_EQ(rows[1].Adapter, "vfake0");
  EXPECT_EQ(rows[1].StartUtc, 3600);
  EXPECT_EQ(rows[1].Received, 4294967296u);
  EXPECT_EQ(rows[1].Sent, 9007199254740993u);
  EXPECT_EQ(rows[1].ReceivedPeak, 4294967297u);
  EXPECT_EQ(rows[2].StartUtc, 7200);
  EXPECT_EQ(rows[2].Received, 10u);
  EXPECT_EQ(rows[2].Sent, 20u);
  EXPECT_EQ(rows[2].ReceivedPeak, 1u);
  EXPECT_EQ(rows[2].SentPeak, 2u);

  const auto all = db.DBGetTierRows(TVLMTier::Hour, {"{ ALL CONNECTIONS }"}, 0, 86400);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Received, 5u);
  EXPECT_EQ(db.DBGetTierRows(TVLMTier::FiveMinutes, {"vfake0"}, 0, 86400).size(), 1u);
  EXPECT_TRUE(db.DBGetTierRows(TVLMTier::Day, {"vfake0"}, 0, 86400).empty());
  EXPECT_TRUE(db.DBGetTierRows(TVLMTier::Hour, {}, 0, 86400).empty());
}

// A list longer than one statement takes, with a name given twice: each named adapter's rows
// come at every place it has in the list, and unknown names in between give none.
TEST_F(TierStorage, TierRowsOfALongListKeepEveryPlaceOfTheList) {
  Write(kSchema);
  {
    RawDb raw(file);
    raw.exec(
        "INSERT INTO vlm_dtier VALUES (2, 1, 600, 0, 1, 0, 0, 0), (2, 1, 300, 0, 2, 0, 0, 0),"
        " (3, 1, 300, 0, 3, 0, 0, 0)");
  }
  TVLMDatabaseSystem db(vlm::test::fake(), nullptr);
  ASSERT_TRUE(db.Connected()) << db.ConnectError();
  std::vector<std::string> names;
  for (int i = 0; i < 600; ++i) names.push_back("absent" + std::to_string(i));
  names[1] = "vfake0";
  names[260] = "vfake1";
  names[599] = "vfake0";
  std::vector<std::pair<std::string, uint64_t>> got;
  for (const TVLMTierRow& r : db.DBGetTierRows(TVLMTier::FiveMinutes, names, 0, 3600))
    got.emplace_back(r.Adapter, r.Received);
  const std::vector<std::pair<std::string, uint64_t>> expected = {
      {"vfake0", 2}, {"vfake0", 1}, {"vfake1", 3}, {"vfake0", 2}, {"vfake0", 1}};
  EXPECT_EQ(got, expected);
}

}  // namespace

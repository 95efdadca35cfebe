// Where the database lives, how it comes into being, and the provider library the settings
// come from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "database/VLMDatabaseSystem.h"
#include "database/VLMServiceDatabase.h"
#include "provider/VLMEmbedDBLibrary.h"
#include "tests/database/FakeMachineSupport.h"

namespace fs = std::filesystem;
using namespace vlm::testing;

namespace {

TEST(DatabaseObject, FirstStartCopiesTheCoreFileAndConnects) {
  TempDir common;
  PointFakeAt(common);
  TVLMServiceDatabase db(vlm::test::fake(), nullptr);

  EXPECT_TRUE(db.ProviderLoaded());
  EXPECT_EQ(db.DBName, "VelmoraMeter.sqlite");
  EXPECT_EQ(db.DatabaseConfig.StrProtocol, "sqlite-3");
  EXPECT_EQ(db.DatabaseConfig.StrDatabaseName, DatabaseFile(common));
  EXPECT_TRUE(db.DatabaseConfig.StrHostname.empty());
  ASSERT_TRUE(db.Connected()) << db.ConnectError();
  EXPECT_FALSE(db.DBConnector()->ReadOnly);

  // The copy is the generated core file: three empty tables with integer columns.
  RawDb raw(DatabaseFile(common));
  for (const char* table : {"vlm_dinterface", "vlm_dreport", "vlm_dprocesslist"})
    EXPECT_EQ(raw.integer(std::string("SELECT count(*) FROM ") + table), 0) << table;
  EXPECT_EQ(raw.integer("SELECT count(*) FROM pragma_table_info('vlm_dreport') "
                        "WHERE type <> 'INTEGER'"),
            0);
  // The recorder's lookups are served by indexes, not by scans.
  EXPECT_EQ(raw.text("EXPLAIN QUERY PLAN SELECT * FROM vlm_dreport WHERE id_dinterface=1 AND "
                     "report_year=2026 AND report_month=3")
                .find("SCAN"),
            std::string::npos);
  const std::string plan = [&] {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw.handle(),
                       "EXPLAIN QUERY PLAN SELECT * FROM vlm_dinterface WHERE interface_name='x'",
                       -1, &stmt, nullptr);
    std::string detail;
    while (sqlite3_step(stmt) == SQLITE_ROW)
      detail += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
    sqlite3_finalize(stmt);
    return detail;
  }();
  EXPECT_NE(plan.find("USING INDEX"), std::string::npos) << plan;
}

TEST(DatabaseObject, ExistingDatabaseIsKeptAndADeletedOneComesBack) {
  TempDir common;
  PointFakeAt(common);
  { TVLMServiceDatabase first(vlm::test::fake(), nullptr); }
  RawDb(DatabaseFile(common)).exec("INSERT INTO vlm_dinterface VALUES(1, 2, 'kept', 'Y', 'eth0')");

  {
    TVLMDatabaseSystem desktop(vlm::test::fake(),
                               nullptr);  // the desktop starts: nothing is copied over it
    ASSERT_TRUE(desktop.Connected());
    EXPECT_TRUE(desktop.DBConnector()->ReadOnly);
  }
  EXPECT_EQ(RawDb(DatabaseFile(common)).text("SELECT description FROM vlm_dinterface"), "kept");

  fs::remove(DatabaseFile(common));
  TVLMServiceDatabase again(vlm::test::fake(), nullptr);
  ASSERT_TRUE(again.Connected());
  EXPECT_EQ(RawDb(DatabaseFile(common)).integer("SELECT count(*) FROM vlm_dinterface"), 0);
  // No temporary copy is left beside it.
  for (const auto& e : fs::directory_iterator(fs::path(DatabaseFile(common)).parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".copy-"), std::string::npos) << e.path();
}

TEST(DatabaseObject, WithoutAProviderTheProgramRunsWithoutADatabase) {
  TempDir common, programs;
  fs::create_directories(programs.path() / "broken");
  // A file of the provider's name that is no library counts as no provider.
  std::ofstream(programs / "broken/libVLMEmbedDB.so") << "not a shared object";
  for (const std::string& dir : {programs.path().string(), programs / "broken"}) {
    PointFakeAt(common, dir);
    TVLMServiceDatabase db(vlm::test::fake(), nullptr);
    EXPECT_FALSE(db.ProviderLoaded()) << dir;
    EXPECT_FALSE(db.Connected()) << dir;
    EXPECT_TRUE(db.DBName.empty());
    EXPECT_NE(db.ConnectError().find("libVLMEmbedDB.so"), std::string::npos) << db.ConnectError();
    // Recording does nothing, quietly.
    db.BeginPass();
    db.UpdateNetInterface("eth0", 2, "NIC", true);
    db.UpdateNetTraffic("eth0", 1, 2);
    db.DBProcessFetchOSProcess();
    db.EndPass();
  }
  // The database folder was made; no database file came into being.
  const fs::path folder = fs::path(DatabaseFile(common)).parent_path();
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(DatabaseObject, MissingCoreFileLeavesTheDatabaseUnconnected) {
  // A provider beside the program but no core file one folder up: no empty database is
  // created in its place, so that a later start can still copy the core file.
  TempDir common, programs;
  fs::create_directories(programs.path() / "bin");
  fs::copy_file(std::string(VLM_BIN_DIR) + "/libVLMEmbedDB.so", programs / "bin/libVLMEmbedDB.so");
  PointFakeAt(common, programs / "bin");
  TVLMServiceDatabase db(vlm::test::fake(), nullptr);
  EXPECT_TRUE(db.ProviderLoaded());
  EXPECT_FALSE(db.Connected());
  EXPECT_FALSE(fs::exists(DatabaseFile(common)));
}

TEST(DatabaseObject, ProviderValuesAreCutToTheirCapacity) {
  // A provider built with a 100-character host name and a 60-character user name.
  TempDir common;
  PointFakeAt(common, VLM_LONG_PROVIDER_DIR);
  TVLMDatabaseSystem db(vlm::test::fake(), nullptr);
  ASSERT_TRUE(db.ProviderLoaded());
  EXPECT_EQ(db.DatabaseConfig.StrHostname.size(), 80u);
  EXPECT_EQ(db.DatabaseConfig.StrHostname, std::string(80, 'h'));
  EXPECT_EQ(db.DatabaseConfig.StrUsername, std::string(60, 'u'));  // exactly the capacity
  // 82 bytes whose 80th byte is inside a three-byte character: that character goes whole.
  EXPECT_EQ(db.DatabaseConfig.StrPassword.size(), 79u);
  EXPECT_EQ(db.DatabaseConfig.StrPassword.view().substr(77), "\xC3\xA9");
}

TEST(ShortString, CutsOnACharacterBoundary) {
  struct Case {
    std::string value;
    std::string stored;
  } cases[] = {
      {"abc", "abc"},
      {"abcde", "abcd"},
      {"ab\xC3\xA9", "ab\xC3\xA9"},  // "abé" is exactly 4 bytes
      {"abc\xC3\xA9", "abc"},        // the 2-byte é would not fit
      {"a\xE2\x82\xAC"
       "b",
       "a\xE2\x82\xAC"},  // "a€b" keeps the whole €
      {"", ""},
  };
  for (const auto& c : cases) {
    TVLMShortString<4> s(c.value);
    EXPECT_EQ(s.str(), c.stored) << c.value;
  }
}

TEST(Provider, ExportsItsSettingsByTheirFixedNames) {
  auto provider = vlm::provider::TVLMEmbedDBLibrary::Load(VLM_BIN_DIR);
  ASSERT_TRUE(provider);
  ASSERT_TRUE(provider->FuncGetDBConfigByID && provider->FuncGetDBConfigByUID &&
              provider->FuncGetDBProperties1 && provider->FuncGetDBProperties2);
  EXPECT_EQ(provider->GetDBConfigByUID("DB_SCHEMA_NAME"), "VelmoraMeter.sqlite");
  EXPECT_EQ(provider->GetDBConfigByUID("DB_PROTOCOL"), "sqlite-3");
  for (const char* key : {"DB_HOSTNAME", "DB_USERNAME", "DB_PASSWORD", "DB_PROPERTIES1",
                          "DB_PROPERTIES2", "NO_SUCH_KEY", "db_protocol"})
    EXPECT_EQ(provider->GetDBConfigByUID(key), "") << key;
  EXPECT_EQ(std::u16string_view(provider->FuncGetDBConfigByID(0)), u"VelmoraMeter.sqlite");
  EXPECT_EQ(std::u16string_view(provider->FuncGetDBConfigByID(999)), u"");
  EXPECT_EQ(std::u16string_view(provider->FuncGetDBProperties1()), u"");
  EXPECT_FALSE(vlm::provider::TVLMEmbedDBLibrary::Load("/nonexistent-folder"));
}

TEST(Provider, Utf16Conversions) {
  using vlm::provider::Utf16ToUtf8;
  using vlm::provider::Utf8ToUtf16;
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"DB_PROTOCOL", u"DB_PROTOCOL"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9D\x84\x9E", u"\U0001D11E"},  // outside the BMP: a surrogate pair
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
  }
  // Broken input becomes U+FFFD instead of being dropped or read past.
  EXPECT_EQ(Utf8ToUtf16("a\xC3"), u"a\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong '/'
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace

// The next-key rule and the uid test of the general-function collection, on real files.
#include <gtest/gtest.h>

#include "QvorShareLib/LibUtils/QvorDatabaseConnection.h"
#include "QvorShareLib/LibUtils/QvorLibObjectFunctions.h"
#include "tests/database/DatabaseTestSupport.h"

using vlm::testing::RawDb;
using vlm::testing::TempDir;

namespace {

class TableFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    RawDb raw(dir / "t.sqlite", true);
    raw.exec("CREATE TABLE k(id INTEGER, uid TEXT)");
    connection.Protocol = "sqlite-3";
    connection.Database = dir / "t.sqlite";
    connection.Connect();
  }
  RawDb raw() { return RawDb(dir / "t.sqlite"); }

  TempDir dir;
  TQVDBConnection connection;
  const TQVGeneralFunctions& f = QVGeneralFunctions();
};

TEST_F(TableFunctions, NextKeyIsHighestPlusOne) {
  EXPECT_EQ(f.QVGetLastIdKeyTable(&connection, "k", "id"), 1);  // empty table
  raw().exec("INSERT INTO k VALUES (1, 'a'), (41, 'b'), (7, 'c')");
  EXPECT_EQ(f.QVGetLastIdKeyTable(&connection, "k", "id"), 42);
  // Rows whose key is null: the maximum is null and counts as 0.
  raw().exec("DELETE FROM k; INSERT INTO k VALUES (NULL, 'x')");
  EXPECT_EQ(f.QVGetLastIdKeyTable(&connection, "k", "id"), 1);
}

TEST_F(TableFunctions, UidTestBindsTheValue) {
  raw().exec(R"(INSERT INTO k VALUES (1, 'it''s "quoted"'))");
  EXPECT_TRUE(f.QVCheckIsUIDExistOnTable(&connection, "k", R"(it's "quoted")"));
  EXPECT_FALSE(f.QVCheckIsUIDExistOnTable(&connection, "k", R"(" OR "1"="1)"));
  EXPECT_FALSE(f.QVCheckIsUIDExistOnTable(&connection, "  ", "x"));
}

TEST_F(TableFunctions, MissingConnectionAndBadNames) {
  EXPECT_EQ(f.QVGetLastIdKeyTable(nullptr, "k", "id"), -1);
  EXPECT_FALSE(f.QVCheckIsUIDExistOnTable(nullptr, "k", "x"));
  TQVDBConnection closed;
  EXPECT_EQ(f.QVGetLastIdKeyTable(&closed, "k", "id"), -1);

  // A name is spliced into the text, so only plain identifiers are taken.
  EXPECT_THROW(f.QVGetLastIdKeyTable(&connection, "k; DROP TABLE k", "id"), EQVDatabaseError);
  EXPECT_THROW(f.QVGetLastIdKeyTable(&connection, "k", "id) FROM k; --"), EQVDatabaseError);
  EXPECT_THROW(f.QVCheckIsUIDExistOnTable(&connection, "k WHERE 1", "x"), EQVDatabaseError);
  // A table that does not exist is the engine's error, passed on.
  EXPECT_THROW(f.QVGetLastIdKeyTable(&connection, "nope", "id"), EQVDatabaseError);
  EXPECT_EQ(raw().integer("SELECT count(*) FROM sqlite_schema WHERE name='k'"), 1);
}

}  // namespace

// The database-access layer on real SQLite files: opening, bound values, the read-only guards,
// transactions and the busy time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "QvorShareLib/LibUtils/QvorDatabaseConnection.h"
#include "QvorShareLib/LibUtils/QvorDatabaseSqliteLibrary.h"
#include "tests/database/DatabaseTestSupport.h"

using vlm::testing::RawDb;
using vlm::testing::TempDir;

namespace {

class DBConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir / "t.sqlite";
    RawDb raw(path, true);
    raw.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, n INTEGER)");
    raw.exec("INSERT INTO t VALUES(1, 'one', 10), (2, NULL, NULL)");
  }

  void Open(TQVDBConnection& c, bool readOnly = false) {
    c.Protocol = "sqlite-3";
    c.Database = path;
    c.ReadOnly = readOnly;
    c.Connect();
  }

  TempDir dir;
  std::string path;
};

TEST_F(DBConnection, RefusesWhatIsNotAnExistingDatabaseAndCreatesNothing) {
  std::filesystem::path missing = dir / "missing.sqlite";
  std::filesystem::path notDb = dir / "text.sqlite";
  RawDb(path).exec("SELECT 1");
  {
    std::FILE* f = std::fopen(notDb.c_str(), "w");
    std::fputs("this is not a database file, just some text long enough to have a header", f);
    std::fclose(f);
  }
  struct Case {
    const char* what;
    std::string protocol;
    std::string database;
  } cases[] = {
      {"missing file", "sqlite-3", missing.string()},
      {"not a database", "sqlite-3", notDb.string()},
      {"no protocol", "", path},
      {"other driver", "postgresql", path},
      {"no file name", "sqlite", ""},
  };
  for (const auto& c : cases) {
    TQVDBConnection connection;
    connection.Protocol = c.protocol;
    connection.Database = c.database;
    EXPECT_THROW(connection.Connect(), EQVDatabaseError) << c.what;
    EXPECT_FALSE(connection.Connected()) << c.what;
  }
  // An empty file in its place would keep the core file from ever being copied there.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(DBConnection, ValuesAreBoundNotSpliced) {
  TQVDBConnection c;
  Open(c);
  const std::string nasty = R"(it's a "quoted" name'); DROP TABLE t; --)";
  TQVDBQuery insert(c);
  insert.SetSQL("INSERT INTO t(id, name, n) VALUES(?,?,?)");
  insert.AddParam(int64_t{3});
  insert.AddParam(nasty);
  insert.AddParam(int64_t{-5});
  EXPECT_EQ(insert.ExecSQL(), 1);

  TQVDBReadOnlyQuery read(c);
  read.SetSQL("SELECT name AS Name, n FROM t WHERE name=?");
  read.AddParam(nasty);
  read.Open();
  ASSERT_FALSE(read.Eof());
  EXPECT_EQ(read.FieldByName("name").AsString(), nasty);  // names match in any case
  EXPECT_EQ(read.FieldByName("N").AsLargeInt(), -5);
  read.Next();
  EXPECT_TRUE(read.Eof());
  EXPECT_EQ(RawDb(path).integer("SELECT count(*) FROM t"), 3);
}

TEST_F(DBConnection, RowsNullsAndMisuse) {
  TQVDBConnection c;
  Open(c);
  TQVDBReadOnlyQuery q(c);
  q.AddSQL("SELECT id, name, n");
  q.AddSQL("FROM t ORDER BY id");
  q.Open();
  EXPECT_EQ(q.FieldByName("id").AsInteger(), 1);
  q.Next();
  EXPECT_TRUE(q.FieldByName("name").IsNull());
  EXPECT_EQ(q.FieldByName("name").AsString(), "");
  EXPECT_EQ(q.FieldByName("n").AsLargeInt(), 0);
  EXPECT_THROW(q.FieldByName("nope"), EQVDatabaseError);
  q.Next();
  EXPECT_TRUE(q.Eof());
  EXPECT_FALSE(q.IsEmpty());
  EXPECT_THROW(q.FieldByName("id"), EQVDatabaseError);

  TQVDBReadOnlyQuery none(c);
  none.SetSQL("SELECT * FROM t WHERE id=?");
  none.AddParam(int64_t{99});
  none.Open();
  EXPECT_TRUE(none.IsEmpty());

  TQVDBQuery bad(c);
  bad.SetSQL("SELECT * FROM t WHERE id=?");  // one placeholder, no value
  EXPECT_THROW(bad.Open(), EQVDatabaseError);
  bad.SetSQL("DELETE FROM t; DELETE FROM t");  // a second statement is refused
  EXPECT_THROW(bad.ExecSQL(), EQVDatabaseError);
  bad.SetSQL("SELECT * FROM no_such_table");
  EXPECT_THROW(bad.Open(), EQVDatabaseError);
  EXPECT_EQ(RawDb(path).integer("SELECT count(*) FROM t"), 2);
}

// A query opened again with the same text reuses its compiled statement: new values, rows from
// the start, also when the last run stopped midway; a new text or connection compiles anew.
TEST_F(DBConnection, ReopenedQueryRunsWithItsNewValues) {
  TQVDBConnection c;
  Open(c);
  TQVDBReadOnlyQuery q(c);
  q.SetSQL("SELECT id, name FROM t WHERE id >= ? ORDER BY id");
  const struct {
    int64_t from;
    std::vector<int> ids;
  } runs[] = {{1, {1, 2}}, {2, {2}}, {3, {}}, {1, {1, 2}}};
  for (const auto& run : runs) {
    q.ClearParams();
    q.AddParam(run.from);
    q.Open();
    std::vector<int> ids;
    for (; !q.Eof(); q.Next()) ids.push_back(q.FieldByName("id").AsInteger());
    EXPECT_EQ(ids, run.ids) << run.from;
  }
  q.ClearParams();
  q.AddParam(int64_t{1});
  q.Open();  // stopped on the first row ...
  q.ClearParams();
  q.AddParam(int64_t{2});
  q.Open();  // ... and run again from the start
  EXPECT_EQ(q.FieldByName("id").AsInteger(), 2);
  q.SetSQL("SELECT n FROM t WHERE id = ?");
  q.Open();
  EXPECT_EQ(q.FieldByName("n").AsInteger(), 0);
  // The statement of a closed connection is not reused on the new one.
  c.Disconnect();
  Open(c);
  q.Open();
  EXPECT_EQ(q.FieldByName("n").AsInteger(), 0);
  q.ClearParams();
  EXPECT_THROW(q.Open(), EQVDatabaseError);  // the count of values is checked every time
}

TEST_F(DBConnection, ReadOnlyGuards) {
  // A read-only query refuses a writing statement even on a read-write connection.
  TQVDBConnection rw;
  Open(rw);
  TQVDBReadOnlyQuery q(rw);
  q.SetSQL("DELETE FROM t");
  EXPECT_THROW(q.ExecSQL(), EQVDatabaseError);

  // A read-only connection refuses writes whatever the query.
  TQVDBConnection ro;
  Open(ro, true);
  TQVDBQuery w(ro);
  w.SetSQL("DELETE FROM t");
  EXPECT_THROW(w.ExecSQL(), EQVDatabaseError);
  EXPECT_EQ(RawDb(path).integer("SELECT count(*) FROM t"), 2);
}

TEST_F(DBConnection, TransactionCommitsOrRollsBack) {
  TQVDBConnection c;
  Open(c);
  for (bool commit : {false, true}) {
    c.StartTransaction();
    EXPECT_TRUE(c.InTransaction());
    TQVDBQuery q(c);
    q.SetSQL("INSERT INTO t(id) VALUES(?)");
    q.AddParam(int64_t{10});
    q.ExecSQL();
    commit ? c.Commit() : c.Rollback();
    EXPECT_FALSE(c.InTransaction());
    EXPECT_EQ(RawDb(path).integer("SELECT count(*) FROM t WHERE id=10"), commit ? 1 : 0);
  }
  c.Rollback();  // nothing open: no error
}

// Another connection holds the write lock for a moment; a writer with the busy time-out waits
// for it instead of failing.
TEST_F(DBConnection, BusyTimeOutWaitsForAnotherWriter) {
  TQVDBConnection c;
  c.BusyTimeoutMs = 5000;
  Open(c);

  std::promise<void> locked;
  std::atomic<bool> released{false};
  std::thread holder([&] {
    RawDb other(path);
    other.exec("BEGIN IMMEDIATE");
    other.exec("INSERT INTO t(id) VALUES(20)");
    locked.set_value();
    // The other program's write takes a little while.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    released = true;
    other.exec("COMMIT");
  });
  locked.get_future().wait();
  c.StartTransaction();  // blocks until the holder commits
  EXPECT_TRUE(released);
  TQVDBQuery q(c);
  q.SetSQL("INSERT INTO t(id) VALUES(21)");
  q.ExecSQL();
  c.Commit();
  holder.join();
  EXPECT_EQ(RawDb(path).integer("SELECT count(*) FROM t WHERE id IN (20, 21)"), 2);

  // Without a time-out the same situation fails at once with SQLITE_BUSY.
  TQVDBConnection impatient;
  impatient.BusyTimeoutMs = 0;
  Open(impatient);
  RawDb other(path);
  other.exec("BEGIN IMMEDIATE");
  try {
    impatient.StartTransaction();
    FAIL() << "expected SQLITE_BUSY";
  } catch (const EQVDatabaseError& e) {
    EXPECT_EQ(e.Code(), SQLITE_BUSY);
  }
  other.exec("ROLLBACK");
}

TEST(SqlIdentifier, OnlyPlainNamesPass) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"vlm_dreport", true},
      {"_x1", true},
      {"A", true},
      {"", false},
      {"1abc", false},
      {"t t", false},
      {"t;", false},
      {"t--", false},
      {"\"t\"", false},
      {"t.x", false},
      {"vlm_dreport WHERE 1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(QVIsSqlIdentifier(c.name), c.ok) << c.name;
}

TEST(SqliteLibrary, LoadsSqliteAndSaysWhyALibraryIsNotUsable) {
  struct Case {
    const char* file;
    const char* why;  // a part of the error; null when the file must load
  };
  const Case cases[] = {
      {TQVSqliteLibrary::FileName, nullptr},
      {"libvlm-absent.so.0",
       "the SQLite library libvlm-absent.so.0 is not installed or does not load "
       "(libvlm-absent.so.0: cannot open shared object file"},
      // A library that loads but is not SQLite.
      {"libm.so.6", "the SQLite library libm.so.6 lacks the function sqlite3_"},
  };
  for (const Case& c : cases) {
    std::string error = "not cleared";
    const std::unique_ptr<TQVSqliteLibrary> library = TQVSqliteLibrary::Load(c.file, error);
    if (!c.why) {
      ASSERT_TRUE(library) << c.file << ": " << error;
      EXPECT_TRUE(error.empty()) << error;
      EXPECT_NE(library->sqlite3_wal_checkpoint_v2, nullptr);
      continue;
    }
    EXPECT_FALSE(library) << c.file;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
  // The process's own copy, as the layer uses it.
  EXPECT_EQ(TQVSqliteLibrary::Unavailable(), "");
  EXPECT_NE(TQVSqliteLibrary::Get().sqlite3_open_v2, nullptr);
}

}  // namespace

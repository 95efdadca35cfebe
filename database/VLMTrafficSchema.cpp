#include "database/VLMTrafficSchema.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

#include "QvorShareLib/LibUtils/QvorDatabaseSqliteLibrary.h"

namespace vlm::db {

namespace {

// The same table as in schema.sql (a test compares the two).
constexpr const char* kCreateTierTable =
    "CREATE TABLE IF NOT EXISTS vlm_dtier (\n"
    "  id_dinterface    INTEGER NOT NULL,\n"
    "  tier             INTEGER NOT NULL,\n"
    "  start_utc        INTEGER NOT NULL,\n"
    "  utc_offset       INTEGER NOT NULL,\n"
    "  bytes_receive    INTEGER NOT NULL DEFAULT 0,\n"
    "  bytes_send       INTEGER NOT NULL DEFAULT 0,\n"
    "  rate_receive_max INTEGER NOT NULL DEFAULT 0,\n"
    "  rate_send_max    INTEGER NOT NULL DEFAULT 0,\n"
    "  PRIMARY KEY (id_dinterface, tier, start_utc)\n"
    ") WITHOUT ROWID";

class TStatement {
 public:
  TStatement(TQVDBConnection& Connection, const char* Sql) : FConnection(Connection) {
    sqlite3_stmt* raw = nullptr;
    const int rc = QVSqlite().sqlite3_prepare_v2(Connection.Handle(), Sql, -1, &raw, nullptr);
    FStatement.reset(raw);
    if (rc != SQLITE_OK) Connection.RaiseError(rc, Sql);
  }
  sqlite3_stmt* get() const { return FStatement.get(); }
  // Steps to the end; raises on an error.
  void Run(const char* Context) {
    int rc;
    while ((rc = QVSqlite().sqlite3_step(get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) FConnection.RaiseError(rc, Context);
  }

 private:
  TQVDBConnection& FConnection;
  TQVSqliteStatement FStatement;
};

// The first name beside `Path` that no file has: "<Path><Suffix>", then "<Path>.2<Suffix>", ...
std::string FreeNameBeside(const std::string& Path, const std::string& Suffix) {
  for (int number = 1;; ++number) {
    const std::string name =
        number == 1 ? Path + Suffix : Path + "." + std::to_string(number) + Suffix;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(name, ec))) return name;
  }
}

void KeepCopy(TQVDBConnection& Connection, const char* Schema, const std::string& Path,
              const std::string& Copy) {
  // VACUUM INTO reads the file through the connection, so the copy holds what the write-ahead
  // log has committed too (a plain file copy would miss it), and it refuses to write over a file
  // that has content. The schema is one of our own fixed names, never a value from outside.
  const std::string sql = std::string("VACUUM ") + Schema + " INTO ?";
  TStatement vacuum(Connection, sql.c_str());
  QVSqlite().sqlite3_bind_text(vacuum.get(), 1, Copy.c_str(), -1, SQLITE_TRANSIENT);
  vacuum.Run("keep a copy of the database before the upgrade");
  // The copy may hold what the file holds: no wider rights than the file's.
  std::error_code ec;
  const auto rights = std::filesystem::status(Path, ec).permissions();
  if (!ec) std::filesystem::permissions(Copy, rights, ec);
}

}  // namespace

std::string KeepUpgradeCopy(TQVDBConnection& Connection, const char* Schema,
                            const std::string& Path, int FromVersion) {
  const std::string copy = FreeNameBeside(Path, UpgradeCopySuffix(FromVersion));
  KeepCopy(Connection, Schema, Path, copy);
  return copy;
}

std::string UpgradeCopySuffix(int FromVersion) {
  return ".version" + std::to_string(FromVersion);
}

int TrafficSchemaVersion(TQVDBConnection& Connection) {
  TStatement version(Connection, "PRAGMA main.user_version");
  const int rc = QVSqlite().sqlite3_step(version.get());
  if (rc != SQLITE_ROW) Connection.RaiseError(rc, "database version");
  return QVSqlite().sqlite3_column_int(version.get(), 0);
}

bool HasTierTable(TQVDBConnection& Connection) {
  TStatement table(Connection,
                   "SELECT 1 FROM main.sqlite_master WHERE type='table' AND name='vlm_dtier'");
  const int rc = QVSqlite().sqlite3_step(table.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) Connection.RaiseError(rc, "database tables");
  return rc == SQLITE_ROW;
}

std::string UpgradeTrafficDatabase(TQVDBConnection& Connection, const std::string& Path) {
  const int version = TrafficSchemaVersion(Connection);
  if (version >= kTrafficSchemaVersion) return {};
  const std::string copy = KeepUpgradeCopy(Connection, "main", Path, version);
  // The version number is part of the transaction: a crash before COMMIT leaves version 1
  // without the table, and the next start does it again.
  try {
    Connection.ExecuteDirect(std::string("BEGIN IMMEDIATE;") + kCreateTierTable +
                             ";PRAGMA main.user_version=" + std::to_string(kTrafficSchemaVersion) +
                             ";COMMIT");
  } catch (const EQVDatabaseError&) {
    if (Connection.InTransaction()) {
      try {
        Connection.Rollback();
      } catch (const EQVDatabaseError&) {
        // the first error is the one to report
      }
    }
    throw;
  }
  return copy;
}

}  // namespace vlm::db

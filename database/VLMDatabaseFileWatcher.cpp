#include "database/VLMDatabaseFileWatcher.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include "QvorShareLib/LibUtils/QvorDatabaseConnection.h"

bool TVLMDatabaseFileWatcher::Watch(const std::string& Path) {
  FPath = Path;
  struct stat st {};
  FWatching = stat(Path.c_str(), &st) == 0;
  FDevice = st.st_dev;
  FInode = st.st_ino;
  return FWatching;
}

TVLMDatabaseFileState TVLMDatabaseFileWatcher::Check() const {
  if (!FWatching) return TVLMDatabaseFileState::Same;
  struct stat st {};
  if (stat(FPath.c_str(), &st) != 0) return TVLMDatabaseFileState::Missing;
  if (st.st_dev != FDevice || st.st_ino != FInode) return TVLMDatabaseFileState::Replaced;
  return TVLMDatabaseFileState::Same;
}

bool TVLMDatabaseFileWatcher::IsTrafficDatabase(const std::string& Path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(Path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  TQVSqliteHandle db(raw);
  if (rc != SQLITE_OK) return false;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.get(),
                         "SELECT count(*) FROM sqlite_schema WHERE type='table' AND name IN "
                         "('vlm_dinterface','vlm_dreport','vlm_dprocesslist')",
                         -1, &stmt, nullptr) != SQLITE_OK)
    return false;  // not a database at all
  TQVSqliteStatement statement(stmt);
  return sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int(stmt, 0) == 3;
}

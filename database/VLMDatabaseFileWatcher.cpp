#include "database/VLMDatabaseFileWatcher.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "QvorShareLib/LibUtils/QvorDatabaseConnection.h"

TVLMDatabaseFileWatcher::~TVLMDatabaseFileWatcher() {
  if (FFolder >= 0) close(FFolder);
}

bool TVLMDatabaseFileWatcher::Watch(const std::string& Path) {
  FPath = Path;
  if (FFolder >= 0) close(FFolder);
  const std::filesystem::path path(Path);
  FName = path.filename().string();
  const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
  FFolder = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  FWatching = FFolder >= 0 && fstatat(FFolder, FName.c_str(), &st, 0) == 0;
  FDevice = st.st_dev;
  FInode = st.st_ino;
  return FWatching;
}

TVLMDatabaseFileState TVLMDatabaseFileWatcher::Check() const {
  if (!FWatching) return TVLMDatabaseFileState::Same;
  struct stat st {};
  if (fstatat(FFolder, FName.c_str(), &st, 0) != 0) return TVLMDatabaseFileState::Missing;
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

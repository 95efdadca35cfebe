#include "database/VLMDatabaseFileWatcher.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "QvorShareLib/LibUtils/QvorDatabaseConnection.h"
#include "QvorShareLib/LibUtils/QvorDatabaseSqliteLibrary.h"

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
  if (FWatching) NoteLogs();
  return FWatching;
}

namespace {

constexpr const char* kLogSuffixes[2] = {"-wal", "-shm"};

}  // namespace

TVLMDatabaseFileState TVLMDatabaseFileWatcher::Check() {
  if (!FWatching) return TVLMDatabaseFileState::Same;
  struct stat st {};
  if (fstatat(FFolder, FName.c_str(), &st, 0) != 0) return TVLMDatabaseFileState::Missing;
  if (st.st_dev != FDevice || st.st_ino != FInode) return TVLMDatabaseFileState::Replaced;
  NoteLogs();
  return TVLMDatabaseFileState::Same;
}

void TVLMDatabaseFileWatcher::NoteLogs() {
  for (int i = 0; i < 2; ++i) {
    struct stat st {};
    const std::string name = FName + kLogSuffixes[i];
    if (fstatat(FFolder, name.c_str(), &st, 0) == 0)
      FLogs[i] = {st.st_dev, st.st_ino};
    else
      FLogs[i] = {};
  }
}

void TVLMDatabaseFileWatcher::RemoveOwnLogs() {
  if (FFolder < 0) return;
  for (int i = 0; i < 2; ++i) {
    if (FLogs[i].Inode == 0) continue;
    struct stat st {};
    const std::string name = FName + kLogSuffixes[i];
    // A log that came with the new file (moved in beside it) is that file's own: left alone.
    if (fstatat(FFolder, name.c_str(), &st, 0) == 0 && st.st_dev == FLogs[i].Device &&
        st.st_ino == FLogs[i].Inode)
      unlinkat(FFolder, name.c_str(), 0);
    FLogs[i] = {};
  }
}

bool TVLMDatabaseFileWatcher::IsTrafficDatabase(const std::string& Path) {
  sqlite3* raw = nullptr;
  const int rc = QVSqlite().sqlite3_open_v2(Path.c_str(), &raw,
                                            SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
  TQVSqliteHandle db(raw);
  if (rc != SQLITE_OK) return false;
  sqlite3_stmt* stmt = nullptr;
  if (QVSqlite().sqlite3_prepare_v2(
          db.get(),
          "SELECT count(*) FROM sqlite_schema WHERE type='table' AND name IN "
          "('vlm_dinterface','vlm_dreport','vlm_dprocesslist')",
          -1, &stmt, nullptr) != SQLITE_OK)
    return false;  // not a database at all
  TQVSqliteStatement statement(stmt);
  return QVSqlite().sqlite3_step(stmt) == SQLITE_ROW && QVSqlite().sqlite3_column_int(stmt, 0) == 3;
}

TVLMDatabaseIntegrity TVLMDatabaseFileWatcher::Integrity(const std::string& Path,
                                                         std::string& Problem, int BusyTimeoutMs) {
  Problem.clear();
  // A link under the database's name is never recorded into (it may point anywhere): it goes
  // aside like a damaged file, and a database of our own takes its place.
  struct stat named {};
  if (::lstat(Path.c_str(), &named) == 0 && S_ISLNK(named.st_mode)) {
    Problem = "it is a symbolic link, which is not followed";
    return TVLMDatabaseIntegrity::Damaged;
  }
  sqlite3* raw = nullptr;
  int rc = QVSqlite().sqlite3_open_v2(Path.c_str(), &raw,
                                      SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
  TQVSqliteHandle db(raw);
  if (rc != SQLITE_OK) return TVLMDatabaseIntegrity::Unknown;  // not there, or no rights
  QVSqlite().sqlite3_busy_timeout(db.get(), BusyTimeoutMs);
  // At most a few findings: the message is for a person, the file goes aside whatever they say.
  sqlite3_stmt* stmt = nullptr;
  rc = QVSqlite().sqlite3_prepare_v2(db.get(), "PRAGMA quick_check(3)", -1, &stmt, nullptr);
  TQVSqliteStatement statement(stmt);
  std::string findings;
  if (rc == SQLITE_OK) {
    while ((rc = QVSqlite().sqlite3_step(stmt)) == SQLITE_ROW) {
      const auto* text = QVSqlite().sqlite3_column_text(stmt, 0);
      std::string row = text ? reinterpret_cast<const char*>(text) : "";
      if (row == "ok") return TVLMDatabaseIntegrity::Sound;
      // One line per finding; the header line naming the schema says nothing here.
      size_t from = 0;
      for (size_t end; from <= row.size(); from = end + 1) {
        end = row.find('\n', from);
        if (end == std::string::npos) end = row.size();
        const std::string line = row.substr(from, end - from);
        if (line.empty() || line.rfind("***", 0) == 0) continue;
        findings += (findings.empty() ? "" : "; ") + line;
      }
    }
    if (rc == SQLITE_DONE) {
      Problem = findings.empty() ? "the integrity check gave no answer" : findings;
      return TVLMDatabaseIntegrity::Damaged;
    }
  }
  switch (rc & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      Problem = QVSqlite().sqlite3_errmsg(db.get());
      return TVLMDatabaseIntegrity::Damaged;
    default:
      return TVLMDatabaseIntegrity::Unknown;  // locked, out of memory, an I/O error: later
  }
}

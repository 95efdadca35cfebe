/*
 * Writes and reads the process snapshot file. Replace makes or finds the file and restricts it
 * before the engine opens it, creates the table when needed, and swaps all its rows for the given
 * list inside one immediate transaction, so a reader sees either the old list or the new one.
 * Lookup opens the same file read-only and returns the first name stored for a pid. The two sides
 * share only the table layout in kCreate. PathBeside places the file in the traffic database's
 * folder.
 */
#include "database/VLMProcessSnapshot.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>

#include "QvorShareLib/LibUtils/QvorDatabaseConnection.h"
#include "QvorShareLib/LibUtils/QvorDatabaseSqliteLibrary.h"
#include "database/VLMApplicationHistory.h"
#include "platform/files/SafeFiles.h"

namespace vlm::processes {

namespace {

// DELETE keeps a rollback journal that is removed after each transaction, instead of write-ahead
// files beside the snapshot. The index on pid serves Lookup's WHERE pid=?.
constexpr const char* kCreate =
    "PRAGMA journal_mode=DELETE;"
    "CREATE TABLE IF NOT EXISTS vlm_dprocesslist ("
    " id_dprocesslist INTEGER PRIMARY KEY NOT NULL,"
    " pid INTEGER NOT NULL,"
    " process_name TEXT NOT NULL DEFAULT '',"
    " username TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX IF NOT EXISTS vlm_dprocesslist_pid ON vlm_dprocesslist(pid);";

// Db is null only when the engine could not even allocate a handle, which sqlite3_open_v2 reports
// that way. Example: "the process snapshot /data/P.sqlite: cannot open: unable to open database
// file".
[[noreturn]] void Fail(sqlite3* Db, const std::string& Path, const char* What) {
  throw std::runtime_error("the process snapshot " + Path + ": " + What + ": " +
                           (Db ? QVSqlite().sqlite3_errmsg(Db) : "out of memory"));
}

}  // namespace

// "/var/lib/m/Traffic.sqlite" gives "/var/lib/m/VelmoraMeterProcesses.sqlite". A bare file name
// has an empty parent and gives just kFileName, relative to the working directory.
std::string PathBeside(const std::string& DatabasePath) {
  return (std::filesystem::path(DatabasePath).parent_path() / kFileName).string();
}

void Replace(const std::string& Path,
             const std::vector<std::pair<uint32_t, std::string>>& Processes) {
  {
    // Made (or found) and restricted before the engine opens it, which would make it with the
    // process's umask: readable by everybody for a moment.
    std::string error;
    // The descriptor only serves to make and restrict the file. It closes at the end of this
    // block, before the engine opens the file by path.
    vlm::platform::UniqueFd fd = vlm::platform::OpenSafeFile(
        Path, O_RDWR, vlm::platform::FileCreation::IfMissing, 0640, error);
    if (!fd.valid()) throw std::runtime_error(error);
    vlm::apps::RestrictToGroup(fd.get(), Path);
  }
  sqlite3* raw = nullptr;
  // There is no SQLITE_OPEN_CREATE, so the file must already exist from the block above. NOFOLLOW
  // refuses a path that is a symbolic link.
  const int rc = QVSqlite().sqlite3_open_v2(Path.c_str(), &raw,
                                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  // Wrapped before rc is checked, so a handle returned with a failed open is still closed when
  // Fail throws.
  TQVSqliteHandle db(raw);
  if (rc != SQLITE_OK) Fail(raw, Path, "cannot open");
  // Waits up to 2 s for a lock held by a reader before a step reports busy.
  QVSqlite().sqlite3_busy_timeout(db.get(), 2000);
  if (QVSqlite().sqlite3_exec(db.get(), kCreate, nullptr, nullptr, nullptr) != SQLITE_OK)
    Fail(db.get(), Path, "cannot make its table");
  // BEGIN IMMEDIATE takes the write lock before the delete, so the clearing and every insert below
  // commit together or not at all.
  if (QVSqlite().sqlite3_exec(db.get(), "BEGIN IMMEDIATE;DELETE FROM vlm_dprocesslist", nullptr,
                              nullptr, nullptr) != SQLITE_OK)
    Fail(db.get(), Path, "cannot clear it");
  sqlite3_stmt* stmt = nullptr;
  if (QVSqlite().sqlite3_prepare_v2(
          db.get(),
          "INSERT INTO vlm_dprocesslist(id_dprocesslist,pid,process_name,username) "
          "VALUES(?,?,?,'')",
          -1, &stmt, nullptr) != SQLITE_OK) {
    QVSqlite().sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    Fail(db.get(), Path, "cannot prepare");
  }
  TQVSqliteStatement insert(stmt);
  // Keys run 1..n in the input order. When a pid occurs twice, Lookup's ORDER BY id_dprocesslist
  // returns the first one listed.
  int64_t key = 0;
  for (const auto& [pid, name] : Processes) {
    // Reset before rebinding. Each row's three parameters overwrite the previous row's.
    QVSqlite().sqlite3_reset(stmt);
    QVSqlite().sqlite3_bind_int64(stmt, 1, ++key);
    QVSqlite().sqlite3_bind_int64(stmt, 2, pid);
    // SQLITE_TRANSIENT makes the engine copy the name, so `name` need not outlive the step.
    QVSqlite().sqlite3_bind_text(stmt, 3, name.data(), static_cast<int>(name.size()),
                                 SQLITE_TRANSIENT);
    if (QVSqlite().sqlite3_step(stmt) != SQLITE_DONE) {
      QVSqlite().sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      Fail(db.get(), Path, "cannot write");
    }
  }
  if (QVSqlite().sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    QVSqlite().sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    Fail(db.get(), Path, "cannot commit");
  }
}

std::optional<std::string> Lookup(const std::string& Path, uint32_t Pid) {
  sqlite3* raw = nullptr;
  // Read-only and without create, so a missing file fails here and gives none rather than an empty
  // snapshot.
  const int rc = QVSqlite().sqlite3_open_v2(Path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  TQVSqliteHandle db(raw);
  if (rc != SQLITE_OK) return std::nullopt;
  QVSqlite().sqlite3_busy_timeout(db.get(), 1000);
  sqlite3_stmt* stmt = nullptr;
  // Preparing fails when the file is not a database or has no such table.
  if (QVSqlite().sqlite3_prepare_v2(db.get(),
                                    "SELECT process_name FROM vlm_dprocesslist WHERE pid=? "
                                    "ORDER BY id_dprocesslist LIMIT 1",
                                    -1, &stmt, nullptr) != SQLITE_OK)
    return std::nullopt;  // unreadable, or not a snapshot
  TQVSqliteStatement query(stmt);
  QVSqlite().sqlite3_bind_int64(stmt, 1, Pid);
  // Any result other than a row gives the empty string, including a busy error after the 1 s wait.
  if (QVSqlite().sqlite3_step(stmt) != SQLITE_ROW) return std::string();
  const unsigned char* text = QVSqlite().sqlite3_column_text(stmt, 0);
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

}  // namespace vlm::processes

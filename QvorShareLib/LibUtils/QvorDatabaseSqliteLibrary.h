// The SQLite library, loaded when a database is first opened.
//
// The database layer calls SQLite through this table rather than through the library's linked
// symbols, so that a program whose own code makes no call to SQLite does not depend on it: the
// command line's quick questions (`velmora adapters`, `velmora live --once`) then start without
// mapping and relocating the library, which is a good part of such a short process's cost.
// Programs that open their database at start link the library anyway; the table then finds the
// copy already loaded. sqlite3.h is used for its types and constants only.
//
// The library stays loaded until the process ends: handles and statements may be released late,
// by objects whose destruction order is not ours to fix.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "platform/loader/SharedLibrary.h"

// Every SQLite function the database layer calls, one entry each. A call to anything not listed
// here does not compile: add it here.
#define QV_SQLITE_LIBRARY_FUNCTIONS(F) \
  F(sqlite3_bind_double)               \
  F(sqlite3_bind_int64)                \
  F(sqlite3_bind_null)                 \
  F(sqlite3_bind_parameter_count)      \
  F(sqlite3_bind_text)                 \
  F(sqlite3_busy_timeout)              \
  F(sqlite3_changes)                   \
  F(sqlite3_clear_bindings)            \
  F(sqlite3_close_v2)                  \
  F(sqlite3_column_bytes)              \
  F(sqlite3_column_count)              \
  F(sqlite3_column_double)             \
  F(sqlite3_column_int)                \
  F(sqlite3_column_int64)              \
  F(sqlite3_column_name)               \
  F(sqlite3_column_text)               \
  F(sqlite3_column_type)               \
  F(sqlite3_db_handle)                 \
  F(sqlite3_errmsg)                    \
  F(sqlite3_errstr)                    \
  F(sqlite3_exec)                      \
  F(sqlite3_file_control)              \
  F(sqlite3_finalize)                  \
  F(sqlite3_free)                      \
  F(sqlite3_get_autocommit)            \
  F(sqlite3_open_v2)                   \
  F(sqlite3_prepare_v2)                \
  F(sqlite3_prepare_v3)                \
  F(sqlite3_reset)                     \
  F(sqlite3_step)                      \
  F(sqlite3_stmt_readonly)             \
  F(sqlite3_wal_checkpoint_v2)

class TQVSqliteLibrary {
 public:
  // The library's file name; the dynamic loader looks for it in its usual places.
  static constexpr const char* FileName = "libsqlite3.so.0";

  // The process's SQLite, loaded on the first call. Raises EQVDatabaseError (code -1) with
  // Unavailable()'s text when it cannot be used; every later call raises the same.
  static const TQVSqliteLibrary& Get();
  // Why the process's SQLite cannot be used (loading it on the first call); empty when it can.
  static const std::string& Unavailable();

  // Loads `File` and resolves every function. Null when the file does not load or lacks one of
  // them; `Error` then says which and why.
  static std::unique_ptr<TQVSqliteLibrary> Load(const std::string& File, std::string& Error);

#define QV_SQLITE_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
  QV_SQLITE_LIBRARY_FUNCTIONS(QV_SQLITE_LIBRARY_MEMBER)
#undef QV_SQLITE_LIBRARY_MEMBER

 private:
  explicit TQVSqliteLibrary(std::unique_ptr<vlm::platform::SharedLibrary> Library);
  std::unique_ptr<vlm::platform::SharedLibrary> FLibrary;
};

// Shorthand for the calls: QVSqlite().sqlite3_step(statement).
inline const TQVSqliteLibrary& QVSqlite() {
  return TQVSqliteLibrary::Get();
}

/*
 * Loads the SQLite library at run time and fills the class's function-pointer table, one resolve
 * per listed function. Load builds a table from a given file, while Get and Unavailable both read
 * the process-wide result kept by ProcessLibrary; Get turns a failure into EQVDatabaseError.
 */
#include "QvorShareLib/LibUtils/QvorDatabaseSqliteLibrary.h"

#include "QvorShareLib/LibUtils/QvorDatabaseConnection.h"

TQVSqliteLibrary::TQVSqliteLibrary(std::unique_ptr<vlm::platform::SharedLibrary> Library)
    : FLibrary(std::move(Library)) {}

std::unique_ptr<TQVSqliteLibrary> TQVSqliteLibrary::Load(const std::string& File,
                                                         std::string& Error) {
  Error.clear();
  auto library = std::make_unique<vlm::platform::SharedLibrary>(File);
  if (!library->loaded()) {
    Error = "the SQLite library " + File + " is not installed or does not load (" +
            library->error() + "); the traffic database needs the package libsqlite3-0";
    return nullptr;
  }
  std::unique_ptr<TQVSqliteLibrary> sqlite(new TQVSqliteLibrary(std::move(library)));
// Expanded once per listed function: the first name that does not resolve ends the load with a
// null result, and the partly filled table is freed together with its library.
#define QV_SQLITE_LIBRARY_RESOLVE(name)                                  \
  if (!sqlite->FLibrary->resolve(sqlite->name, #name)) {                 \
    Error = "the SQLite library " + File + " lacks the function " #name; \
    return nullptr;                                                      \
  }
  QV_SQLITE_LIBRARY_FUNCTIONS(QV_SQLITE_LIBRARY_RESOLVE)
#undef QV_SQLITE_LIBRARY_RESOLVE
  return sqlite;
}

const TQVSqliteLibrary& TQVSqliteLibrary::Get() {
  using Process = vlm::platform::ProcessLibrary<TQVSqliteLibrary>;
  if (!Process::get()) throw EQVDatabaseError(-1, Process::error());
  return *Process::get();
}

const std::string& TQVSqliteLibrary::Unavailable() {
  return vlm::platform::ProcessLibrary<TQVSqliteLibrary>::error();
}

/*
 * Implements the SQLite connection and query layer, calling the engine only through the function
 * table that QVSqlite() returns. A connection opens the file, reads the schema, may switch to
 * write-ahead logging, and only then stores the handle, so any failure leaves it closed. A query
 * keeps its text and parameters, compiles and binds them in Prepare, and walks rows with Step,
 * which keeps FEof and FRowNo. A TQVDBField holds the query's raw statement pointer, so it is
 * valid only while that statement stays open and on its row.
 */
#include "QvorShareLib/LibUtils/QvorDatabaseConnection.h"

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "QvorShareLib/LibUtils/QvorDatabaseSqliteLibrary.h"

// The casts to unsigned char keep the ctype calls defined for bytes above 127. Examples: "_tmp1"
// passes, "1abc" fails on its first character, "a-b" fails on the '-'.
bool QVIsSqlIdentifier(std::string_view name) {
  if (name.empty()) return false;
  auto isStart = [](unsigned char c) { return std::isalpha(c) || c == '_'; };
  auto isPart = [](unsigned char c) { return std::isalnum(c) || c == '_'; };
  if (!isStart(static_cast<unsigned char>(name.front()))) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [&](char c) { return isPart(static_cast<unsigned char>(c)); });
}

void TQVSqliteCloser::operator()(sqlite3* db) const {
  QVSqlite().sqlite3_close_v2(db);
}
void TQVSqliteFinalizer::operator()(sqlite3_stmt* stmt) const {
  QVSqlite().sqlite3_finalize(stmt);
}

// --- connection ----------------------------------------------------------------------------

TQVDBConnection::~TQVDBConnection() {
  Disconnect();
}

void TQVDBConnection::Connect() {
  // A second Connect on an open connection does nothing, so changed settings take effect only
  // after Disconnect.
  if (Connected()) return;
  // The settings come from outside (the provider library); only the SQLite driver exists.
  std::string protocol = Protocol;
  // The lowercase copy lets "SQLite-3" match, and rfind at position 0 is a prefix test: "sqlite3"
  // passes, "mysql" fails.
  std::transform(protocol.begin(), protocol.end(), protocol.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (protocol.rfind("sqlite", 0) != 0)
    throw EQVDatabaseError(-1, "Connect: unsupported protocol \"" + Protocol + "\"");
  if (Database.empty()) throw EQVDatabaseError(-1, "Connect: no database file given");

  // A writer never follows a link under the database's name: in a folder someone else could
  // write, it would record into (and first rewrite the header of) any file it points to.
  const int flags =
      (ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW) |
      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  sqlite3* raw = nullptr;
  int rc = QVSqlite().sqlite3_open_v2(Database.c_str(), &raw, flags, nullptr);
  // The owner takes the handle before the result is checked, because sqlite3_open_v2 can hand back
  // a handle even on failure; the throw below then closes it.
  TQVSqliteHandle handle(raw);
  if (rc != SQLITE_OK) {
    std::string message = raw ? QVSqlite().sqlite3_errmsg(raw) : QVSqlite().sqlite3_errstr(rc);
    std::error_code ec;
    // Only a writer opens with SQLITE_OPEN_NOFOLLOW, so only a writer gets the link hint.
    if (!ReadOnly && std::filesystem::is_symlink(Database, ec))
      message += " (it is a symbolic link, which is not followed)";
    // Extended result codes keep the primary code in the low byte: 270 & 0xff gives 14.
    throw EQVDatabaseError(rc & 0xff, "Connect " + Database + ": " + message);
  }
  // The time-out is set before the schema read, so that probe already waits for a lock instead of
  // failing at once with SQLITE_BUSY.
  QVSqlite().sqlite3_busy_timeout(handle.get(), BusyTimeoutMs);
  // Opening is lazy in SQLite: a file that is not a database only shows on the first read.
  // Read the schema now, so that a bad file leaves the connection closed.
  rc = QVSqlite().sqlite3_exec(handle.get(), "SELECT count(*) FROM sqlite_schema", nullptr, nullptr,
                               nullptr);
  if (rc != SQLITE_OK) {
    std::string message = QVSqlite().sqlite3_errmsg(handle.get());
    throw EQVDatabaseError(rc & 0xff, "Connect " + Database + ": " + message);
  }
  if (!ReadOnly && WriteAheadLog) {
    int persist = 1;
    QVSqlite().sqlite3_file_control(handle.get(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    // A file system without shared memory keeps the old journal mode; that is still correct.
    rc = QVSqlite().sqlite3_exec(handle.get(),
                                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                                 "PRAGMA journal_size_limit=1048576",
                                 nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      std::string message = QVSqlite().sqlite3_errmsg(handle.get());
      throw EQVDatabaseError(rc & 0xff, "Connect " + Database + ": " + message);
    }
  }
  // The handle is moved in only after every step above has passed; any throw before this line
  // closes the local handle.
  FHandle = std::move(handle);
}

void TQVDBConnection::Disconnect() {
  if (!FHandle) return;
  // An open transaction is rolled back before the close; its result is ignored because the handle
  // goes either way.
  if (InTransaction())
    QVSqlite().sqlite3_exec(FHandle.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  FHandle.reset();
}

void TQVDBConnection::SetBusyTimeout(int Milliseconds) {
  BusyTimeoutMs = Milliseconds;
  // Without an open handle the value is only stored for the next Connect.
  if (FHandle) QVSqlite().sqlite3_busy_timeout(FHandle.get(), Milliseconds);
}

sqlite3* TQVDBConnection::Handle() const {
  if (!FHandle) throw EQVDatabaseError(-1, "Database not connected");
  return FHandle.get();
}

void TQVDBConnection::RaiseError(int rc, std::string_view context) const {
  std::string message(context);
  message += ": ";
  // With a handle the message comes from the connection's last error; without one it is the
  // generic text for the code.
  message += FHandle ? QVSqlite().sqlite3_errmsg(FHandle.get()) : QVSqlite().sqlite3_errstr(rc);
  throw EQVDatabaseError(rc & 0xff, message);
}

void TQVDBConnection::ExecuteDirect(const std::string& sql) {
  int rc = QVSqlite().sqlite3_exec(Handle(), sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) RaiseError(rc, "Execute");
}

void TQVDBConnection::StartTransaction() {
  // A read-only connection cannot take the write lock, so it starts a plain deferred transaction.
  ExecuteDirect(ReadOnly ? "BEGIN" : "BEGIN IMMEDIATE");
}

void TQVDBConnection::Commit() {
  ExecuteDirect("COMMIT");
}

void TQVDBConnection::Rollback() {
  // Some errors (a full disk, an I/O error) make the engine roll back by itself; a second
  // rollback would only fail with "no transaction is active".
  if (InTransaction()) ExecuteDirect("ROLLBACK");
}

bool TQVDBConnection::InTransaction() const {
  // Autocommit being off means a transaction is open; a closed connection is never in one.
  return FHandle && QVSqlite().sqlite3_get_autocommit(FHandle.get()) == 0;
}

// --- fields --------------------------------------------------------------------------------

bool TQVDBField::IsNull() const {
  return QVSqlite().sqlite3_column_type(FStmt, FColumn) == SQLITE_NULL;
}

std::string TQVDBField::AsString() const {
  const unsigned char* text = QVSqlite().sqlite3_column_text(FStmt, FColumn);
  // A NULL column gives "". The length is read after the text, so embedded zero bytes are kept.
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(QVSqlite().sqlite3_column_bytes(FStmt, FColumn)));
}

int32_t TQVDBField::AsInteger() const {
  return QVSqlite().sqlite3_column_int(FStmt, FColumn);
}
int64_t TQVDBField::AsLargeInt() const {
  return QVSqlite().sqlite3_column_int64(FStmt, FColumn);
}
double TQVDBField::AsFloat() const {
  return QVSqlite().sqlite3_column_double(FStmt, FColumn);
}

// --- queries -------------------------------------------------------------------------------

TQVDBQuery::TQVDBQuery(TQVDBConnection& connection) : FConnection(connection) {}

void TQVDBQuery::SetSQL(std::string text) {
  // Changing the text drops the compiled statement, so no result set outlives the text it came
  // from.
  Close();
  FSQL = std::move(text);
}

void TQVDBQuery::AddSQL(std::string_view line) {
  Close();
  if (!FSQL.empty()) FSQL += '\n';
  FSQL += line;
}

void TQVDBQuery::ClearSQL() {
  Close();
  FSQL.clear();
}

// Neither Close nor SetSQL clears the parameters; a new run needs ClearParams first, or Bind's
// count check fails.
void TQVDBQuery::AddParam(int64_t value) {
  FParams.emplace_back(value);
}
void TQVDBQuery::AddParam(std::string_view value) {
  FParams.emplace_back(std::string(value));
}
void TQVDBQuery::AddParam(double value) {
  FParams.emplace_back(value);
}
void TQVDBQuery::AddNullParam() {
  FParams.emplace_back(nullptr);
}

void TQVDBQuery::CheckStatement(sqlite3_stmt*) const {}

void TQVDBReadOnlyQuery::CheckStatement(sqlite3_stmt* stmt) const {
  // The check runs on the compiled statement, so it goes by what the engine will do, not by how
  // the text reads.
  if (!QVSqlite().sqlite3_stmt_readonly(stmt))
    throw EQVDatabaseError(-1, "A read-only query cannot run: " + SQL());
}

void TQVDBQuery::Bind(sqlite3_stmt* stmt) {
  int rc = SQLITE_OK;
  const int expected = QVSqlite().sqlite3_bind_parameter_count(stmt);
  // Too many and too few both raise before anything is bound: "a=? AND b=?" with one value gives
  // "takes 2 parameters, 1 given".
  if (expected != static_cast<int>(FParams.size()))
    throw EQVDatabaseError(-1, "Statement \"" + FSQL + "\" takes " + std::to_string(expected) +
                                   " parameters, " + std::to_string(FParams.size()) + " given");
  for (int i = 0; i < expected; ++i) {
    const TQVDBValue& v = FParams[static_cast<size_t>(i)];
    // Placeholders are numbered from 1. The nullptr alternative takes the final else branch.
    if (std::holds_alternative<int64_t>(v))
      rc = QVSqlite().sqlite3_bind_int64(stmt, i + 1, std::get<int64_t>(v));
    else if (std::holds_alternative<double>(v))
      rc = QVSqlite().sqlite3_bind_double(stmt, i + 1, std::get<double>(v));
    else if (std::holds_alternative<std::string>(v)) {
      const std::string& s = std::get<std::string>(v);
      // SQLITE_TRANSIENT makes the engine copy the text, so FParams may change after binding.
      rc = QVSqlite().sqlite3_bind_text(stmt, i + 1, s.data(), static_cast<int>(s.size()),
                                        SQLITE_TRANSIENT);
    } else
      rc = QVSqlite().sqlite3_bind_null(stmt, i + 1);
    if (rc != SQLITE_OK) FConnection.RaiseError(rc, "Bind");
  }
}

void TQVDBQuery::Prepare() {
  sqlite3* db = FConnection.Handle();
  // The same text run again (one statement per month of a report, say): the compiled statement
  // is reset and bound to the new values instead of being compiled anew.
  if (FStmt && FPreparedSQL == FSQL && QVSqlite().sqlite3_db_handle(FStmt.get()) == db) {
    QVSqlite().sqlite3_reset(FStmt.get());
    // Old values are cleared before Bind sets each placeholder again.
    QVSqlite().sqlite3_clear_bindings(FStmt.get());
    FRowNo = 0;
    FEof = false;
    Bind(FStmt.get());
    return;
  }
  Close();
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc =
      QVSqlite().sqlite3_prepare_v2(db, FSQL.c_str(), static_cast<int>(FSQL.size()), &raw, &tail);
  TQVSqliteStatement stmt(raw);
  // The owner already holds any statement that was compiled, so it is finalized when this raises.
  if (rc != SQLITE_OK) FConnection.RaiseError(rc, "Prepare \"" + FSQL + "\"");
  // Text of only whitespace or comments compiles to no statement and no error.
  if (!stmt) throw EQVDatabaseError(-1, "Empty statement");
  // One query runs one statement; a second one in the text would be silently ignored.
  for (; tail && *tail; ++tail)
    if (!std::isspace(static_cast<unsigned char>(*tail)) && *tail != ';')
      throw EQVDatabaseError(-1, "More than one statement in \"" + FSQL + "\"");
  // Refusal happens before binding and before FStmt is set, so a refused statement is finalized
  // with the local owner.
  CheckStatement(stmt.get());

  Bind(stmt.get());
  FStmt = std::move(stmt);
  FPreparedSQL = FSQL;
  FRowNo = 0;
  FEof = false;
}

void TQVDBQuery::Step() {
  int rc = QVSqlite().sqlite3_step(FStmt.get());
  if (rc == SQLITE_ROW) {
    ++FRowNo;
    FEof = false;
    return;
  }
  // Both SQLITE_DONE and an error end the rows.
  FEof = true;
  if (rc != SQLITE_DONE) {
    // Keep the message before the statement (and with it the error state) goes away.
    std::string context = "Run \"" + FSQL + "\"";
    // The engine's message is read before the statement is finalized; Active() is false
    // afterwards.
    try {
      FConnection.RaiseError(rc, context);
    } catch (...) {
      FStmt.reset();
      throw;
    }
  }
}

void TQVDBQuery::Open() {
  Prepare();
  // A statement without result columns (an INSERT, say) is refused before its first step, so Open
  // never runs it.
  if (QVSqlite().sqlite3_column_count(FStmt.get()) == 0) {
    FStmt.reset();
    throw EQVDatabaseError(-1, "Statement returns no rows: " + FSQL);
  }
  // The first step: Eof() true here means an empty result, and IsEmpty() sees FRowNo still 0.
  Step();
}

int TQVDBQuery::ExecSQL() {
  Prepare();
  // Any rows a statement returns are stepped over and discarded until it is done.
  do Step();
  while (!FEof);
  int changed = QVSqlite().sqlite3_changes(FConnection.Handle());
  // The statement is finalized after every run, so Prepare never reuses one for ExecSQL.
  FStmt.reset();
  return changed;
}

void TQVDBQuery::Close() {
  FStmt.reset();
  FEof = true;
  FRowNo = 0;
}

void TQVDBQuery::Next() {
  // At the end, or with no statement, Next does nothing.
  if (!FStmt || FEof) return;
  Step();
}

TQVDBField TQVDBQuery::FieldByName(std::string_view name) const {
  if (!FStmt || FEof) throw EQVDatabaseError(-1, "No current row for field " + std::string(name));
  return TQVDBField(FStmt.get(), FieldIndex(name));
}

int TQVDBQuery::FieldIndex(std::string_view name) const {
  if (!FStmt) throw EQVDatabaseError(-1, "No open statement for field " + std::string(name));
  const int count = QVSqlite().sqlite3_column_count(FStmt.get());
  for (int i = 0; i < count; ++i) {
    const char* column = QVSqlite().sqlite3_column_name(FStmt.get(), i);
    // The length test keeps a prefix from matching: "id" does not find "idx", while "Name" finds
    // "name".
    if (column && std::string_view(column).size() == name.size() &&
        strncasecmp(column, name.data(), name.size()) == 0)
      return i;
  }
  throw EQVDatabaseError(-1, "Field not found: " + std::string(name));
}

TQVDBField TQVDBQuery::Field(int index) const {
  if (!FStmt || FEof)
    throw EQVDatabaseError(-1, "No current row for field " + std::to_string(index));
  // Only positions from 0 to the column count minus one are fields.
  if (index < 0 || index >= QVSqlite().sqlite3_column_count(FStmt.get()))
    throw EQVDatabaseError(-1, "Field not found: " + std::to_string(index));
  return TQVDBField(FStmt.get(), index);
}

// The database-access layer: a connection and its query objects over the sqlite3 C API.
//
// `TQVDBConnection` holds the connection settings (protocol, host, database, user, password,
// read-only flag, busy time-out) and one open sqlite3 handle. Queries are bound to a connection
// and run one statement: `TQVDBReadOnlyQuery` for statements that return rows, `TQVDBQuery` for
// any statement. Values never go into the statement text: the text carries `?` placeholders and
// the values are bound with `AddParam`, so quotes in adapter or process names are just data.
//
// A connection is used by one thread at a time. Errors of the engine are raised as
// `EQVDatabaseError`.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// An error reported by the database engine (or a misuse of the layer, code -1).
class EQVDatabaseError : public std::runtime_error {
 public:
  EQVDatabaseError(int code, const std::string& message)
      : std::runtime_error(message), FCode(code) {}
  // The engine's primary result code (SQLITE_BUSY, SQLITE_ERROR, ...), -1 for a misuse.
  int Code() const { return FCode; }

 private:
  int FCode;
};

// True when `name` can stand as a table or column name in a statement text: a letter or '_'
// followed by letters, digits or '_'. Names cannot be bound as parameters, so whatever builds a
// name into a statement checks it with this first.
bool QVIsSqlIdentifier(std::string_view name);

// RAII owners of the two C resources.
struct TQVSqliteCloser {
  void operator()(sqlite3* db) const;
};
struct TQVSqliteFinalizer {
  void operator()(sqlite3_stmt* stmt) const;
};
using TQVSqliteHandle = std::unique_ptr<sqlite3, TQVSqliteCloser>;
using TQVSqliteStatement = std::unique_ptr<sqlite3_stmt, TQVSqliteFinalizer>;

class TQVDBConnection {
 public:
  // How long a statement waits for a lock that another connection holds before it fails with
  // SQLITE_BUSY. The service writes once a second and the desktop reads now and then; both
  // finish in milliseconds, so waiting is always better than failing.
  static constexpr int kDefaultBusyTimeoutMs = 5000;

  TQVDBConnection() = default;
  ~TQVDBConnection();
  TQVDBConnection(const TQVDBConnection&) = delete;
  TQVDBConnection& operator=(const TQVDBConnection&) = delete;

  // Settings; they take effect at the next Connect.
  std::string Protocol;  // must name SQLite ("sqlite", "sqlite-3", ...)
  std::string HostName;  // not used by a file database; kept for the settings' sake
  std::string Database;  // path of the database file
  std::string User;
  std::string Password;
  std::string LibraryLocation;  // SQLite is linked in; kept for the settings' sake
  bool ReadOnly = false;
  int BusyTimeoutMs = kDefaultBusyTimeoutMs;
  // A read-write connection switches the file to write-ahead logging: a commit then appends
  // to the log without waiting for the disk (synchronous=NORMAL), and readers neither block
  // the writer nor wait for it. The service commits once a second all day long; in the
  // rollback-journal mode every commit costs several fsyncs. A power cut may lose the last
  // passes, never the file. The log files are kept between runs (persistent WAL) so that a
  // read-only reader without write access to the folder can always open the file. Whenever the
  // log starts over it is cut back to 1 MiB at most, so it never keeps the size of its busiest
  // moment.
  bool WriteAheadLog = true;

  // Opens the database file. The file must exist: a missing file is an error rather than a new
  // empty database, because an empty file in its place would stop the shipped core file from
  // ever being copied there. Raises EQVDatabaseError on failure (the connection stays closed).
  void Connect();
  void Disconnect();
  bool Connected() const { return FHandle != nullptr; }
  // Changes the busy time-out, also of an open connection.
  void SetBusyTimeout(int Milliseconds);

  // One transaction. A read-write connection starts it IMMEDIATE, taking the write lock up
  // front: a deferred transaction that reads first and writes later can fail at the upgrade
  // without the busy time-out ever being applied.
  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const;

  // Runs statement text that takes no parameters and returns no rows (schema scripts).
  void ExecuteDirect(const std::string& sql);

  // The open handle; raises when not connected.
  sqlite3* Handle() const;

  // Raises EQVDatabaseError for `rc` with the engine's message for this connection.
  [[noreturn]] void RaiseError(int rc, std::string_view context) const;

 private:
  TQVSqliteHandle FHandle;
};

// One value of a bound parameter or of a field.
using TQVDBValue = std::variant<std::nullptr_t, int64_t, double, std::string>;

// A field of the current row, read through the typed accessors. Null reads as "" and 0.
class TQVDBField {
 public:
  TQVDBField(sqlite3_stmt* stmt, int column) : FStmt(stmt), FColumn(column) {}
  bool IsNull() const;
  std::string AsString() const;
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;

 private:
  sqlite3_stmt* FStmt;
  int FColumn;
};

// The read-write query: statement text, bound parameters, Open for rows, ExecSQL for none.
class TQVDBQuery {
 public:
  explicit TQVDBQuery(TQVDBConnection& connection);
  virtual ~TQVDBQuery() = default;
  TQVDBQuery(const TQVDBQuery&) = delete;
  TQVDBQuery& operator=(const TQVDBQuery&) = delete;

  // The statement text as lines; SQL() joins them with a line feed.
  void SetSQL(std::string text);
  void AddSQL(std::string_view line);
  void ClearSQL();
  const std::string& SQL() const { return FSQL; }

  // Parameters in the order of the text's `?` placeholders.
  void AddParam(int64_t value);
  void AddParam(std::string_view value);
  void AddParam(const char* value) { AddParam(std::string_view(value)); }
  void AddParam(double value);
  void AddNullParam();
  void ClearParams() { FParams.clear(); }

  // Runs a statement that returns rows and stands on the first row (or at the end). Opened
  // again without Close() and with the same text, the compiled statement is reused.
  void Open();
  // Runs a statement that returns no rows; returns the number of rows changed.
  int ExecSQL();
  // Finalizes the statement; the text and parameters stay for another run.
  void Close();

  bool Active() const { return FStmt != nullptr; }
  bool Eof() const { return FEof; }
  bool IsEmpty() const { return FEof && FRowNo == 0; }
  void Next();

  // A field of the current row by column name (case-insensitive); raises if there is no
  // current row or no such column.
  TQVDBField FieldByName(std::string_view name) const;
  // The position of the column `name` (case-insensitive) of the open statement, found once so
  // that a loop over many rows reads its fields with Field(); raises if the query is not open
  // or has no such column.
  int FieldIndex(std::string_view name) const;
  // A field of the current row by position; raises if there is no current row or no such
  // column.
  TQVDBField Field(int index) const;

 protected:
  // Whether this kind of query may run `sql`; the read-only query refuses writing statements.
  virtual void CheckStatement(sqlite3_stmt* stmt) const;

 private:
  void Prepare();
  void Bind(sqlite3_stmt* stmt);
  void Step();

  TQVDBConnection& FConnection;
  std::string FSQL;
  std::vector<TQVDBValue> FParams;
  TQVSqliteStatement FStmt;
  std::string FPreparedSQL;  // the text FStmt was compiled from
  bool FEof = true;
  int64_t FRowNo = 0;  // rows stepped over so far
};

// The read-only query: refuses any statement that would write.
class TQVDBReadOnlyQuery : public TQVDBQuery {
 public:
  using TQVDBQuery::TQVDBQuery;

 protected:
  void CheckStatement(sqlite3_stmt* stmt) const override;
};

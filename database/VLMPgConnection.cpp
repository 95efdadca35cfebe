/*
 * Implements the libpq wrappers; every libpq call goes through the lazily loaded function table
 * returned by Pq(). Connect builds null-terminated key and value arrays. Exec and ExecPrepared
 * pass values as text parameters, and each result goes through Check, which turns any status other
 * than command-ok or tuples-ok into EQVDatabaseError carrying the context and the SQLSTATE. The
 * readers of TVLMPgResult return empty or 0 for a missing result, a row past the end or a negative
 * column. VLMWithSchema places an already quoted schema into statement templates.
 */
#include "database/VLMPgConnection.h"

#include <cmath>
#include <cstdlib>

#include "database/VLMPgLibrary.h"

namespace {

// libpq's functions. Loaded by the first Connect; raises there when libpq is not installed.
// Every other caller holds a connection or a result, so the library is already loaded.
const TVLMPgLibrary& Pq() {
  // Get raises EQVDatabaseError when libpq cannot be loaded, and it raises the same on every later
  // call.
  return TVLMPgLibrary::Get();
}

}  // namespace

// unique_ptr calls its deleter only for a non-null pointer.
void TVLMPgResultClear::operator()(PGresult* result) const {
  Pq().PQclear(result);
}

void TVLMPgConnection::TFinish::operator()(PGconn* connection) const {
  Pq().PQfinish(connection);
}

int TVLMPgResult::Rows() const {
  // A default-constructed result holds no PGresult and reads as zero rows.
  return FResult ? Pq().PQntuples(FResult.get()) : 0;
}

bool TVLMPgResult::IsNull(int row, int column) const {
  return Pq().PQgetisnull(FResult.get(), row, column) != 0;
}

int TVLMPgResult::Column(const char* name) const {
  return Pq().PQfnumber(FResult.get(), name);
}

std::string TVLMPgResult::Text(int row, int column) const {
  // PQgetlength gives the string the value's exact byte length.
  if (!FResult || row >= Rows() || column < 0) return {};
  return std::string(Pq().PQgetvalue(FResult.get(), row, column),
                     static_cast<size_t>(Pq().PQgetlength(FResult.get(), row, column)));
}

int64_t TVLMPgResult::Int(int row, int column) const {
  // strtoll stops at the first non-digit, so "12.7" gives 12 and "-3.5" gives -3.
  if (!FResult || row >= Rows() || column < 0 || IsNull(row, column)) return 0;
  const char* text = Pq().PQgetvalue(FResult.get(), row, column);
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  return static_cast<int64_t>(value);
}

void TVLMPgConnection::Connect(const TVLMPgSettings& Settings) {
  // Any earlier connection is closed first, so a failed Connect leaves none open.
  Disconnect();
  const std::string timeout = std::to_string(Settings.ConnectTimeoutSeconds);
  std::vector<const char*> keys, values;
  // Empty settings are left out, so libpq uses its own defaults for them. The pointers borrow from
  // Settings, timeout and keepalives, which all outlive PQconnectdbParams.
  auto add = [&](const char* key, const std::string& value) {
    if (value.empty()) return;
    keys.push_back(key);
    values.push_back(value.c_str());
  };
  add("host", Settings.Host);
  add("port", Settings.Port);
  add("dbname", Settings.Database);
  add("user", Settings.User);
  add("password", Settings.Password);
  add("sslmode", Settings.SslMode);
  add("passfile", Settings.PassFile);
  add("application_name", Settings.ApplicationName);
  add("connect_timeout", timeout);
  // A server that vanishes without closing the connection (a cable, a crashed host) is noticed
  // by TCP keep-alives within half a minute instead of the system's two hours.
  const std::string keepalives[][2] = {{"keepalives", "1"},
                                       {"keepalives_idle", "10"},
                                       {"keepalives_interval", "5"},
                                       {"keepalives_count", "3"}};
  // 10 seconds idle plus 3 probes at 5 seconds each makes 25 seconds.
  for (const auto& [key, value] : keepalives) add(key.c_str(), value);
  // libpq reads both arrays up to the first null key.
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // expand_dbname 0 takes Database as a plain name; it is not parsed as a connection string.
  FConn.reset(Pq().PQconnectdbParams(keys.data(), values.data(), 0));
  if (!FConn) throw EQVDatabaseError(-1, "PostgreSQL: out of memory");
  if (Pq().PQstatus(FConn.get()) != CONNECTION_OK) {
    std::string message = Pq().PQerrorMessage(FConn.get());
    while (!message.empty() && message.back() == '\n') message.pop_back();
    // The failed PGconn is freed before the throw, so Connected reports false.
    FConn.reset();
    throw EQVDatabaseError(-1, "PostgreSQL: " + message);
  }
  // Text values are UTF-8 on both sides, whatever the server's locale.
  Pq().PQsetClientEncoding(FConn.get(), "UTF8");
}

void TVLMPgConnection::Disconnect() {
  FConn.reset();
}

bool TVLMPgConnection::Connected() const {
  return FConn && Pq().PQstatus(FConn.get()) == CONNECTION_OK;
}

PGconn* TVLMPgConnection::Handle() const {
  if (!FConn) throw EQVDatabaseError(-1, "PostgreSQL: not connected");
  return FConn.get();
}

TVLMPgResult TVLMPgConnection::Check(PGresult* Result, std::string_view Context) {
  TVLMPgResult result(Result);
  // The result is wrapped first, so it is cleared when Check throws. A null result counts as
  // fatal, and its message comes from the connection instead.
  const ExecStatusType status = Result ? Pq().PQresultStatus(Result) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
  std::string message =
      Result ? Pq().PQresultErrorMessage(Result) : Pq().PQerrorMessage(FConn.get());
  while (!message.empty() && message.back() == '\n') message.pop_back();
  // The SQLSTATE is available only from a result.
  const char* state = Result ? Pq().PQresultErrorField(Result, PG_DIAG_SQLSTATE) : nullptr;
  throw EQVDatabaseError(-1, "PostgreSQL (" + std::string(Context) +
                                 (state ? ", " + std::string(state) : std::string()) +
                                 "): " + message);
}

TVLMPgResult TVLMPgConnection::Exec(const std::string& Sql) {
  // The statement text itself serves as the error context.
  return Check(Pq().PQexec(Handle(), Sql.c_str()), Sql);
}

namespace {

struct TParams {
  std::vector<const char*> Values;
  explicit TParams(const std::vector<std::optional<std::string>>& Params) {
    Values.reserve(Params.size());
    // nullopt becomes a null pointer, which libpq sends as SQL NULL. The pointers borrow from
    // Params for the duration of the call.
    for (const auto& p : Params) Values.push_back(p ? p->c_str() : nullptr);
  }
  int Count() const { return static_cast<int>(Values.size()); }
};

}  // namespace

TVLMPgResult TVLMPgConnection::Exec(const std::string& Sql,
                                    const std::vector<std::optional<std::string>>& Params) {
  TParams p(Params);
  // Null types let the server infer each parameter's type, null lengths and formats mean text
  // parameters, and the final 0 asks for text results.
  return Check(Pq().PQexecParams(Handle(), Sql.c_str(), p.Count(), nullptr, p.Values.data(),
                                 nullptr, nullptr, 0),
               Sql);
}

void TVLMPgConnection::Prepare(const std::string& Name, const std::string& Sql) {
  // A prepared statement belongs to this server session and is gone after a reconnect.
  Check(Pq().PQprepare(Handle(), Name.c_str(), Sql.c_str(), 0, nullptr), Name);
}

TVLMPgResult TVLMPgConnection::ExecPrepared(const std::string& Name,
                                            const std::vector<std::optional<std::string>>& Params) {
  TParams p(Params);
  return Check(
      Pq().PQexecPrepared(Handle(), Name.c_str(), p.Count(), p.Values.data(), nullptr, nullptr, 0),
      Name);
}

std::string TVLMPgConnection::EscapeIdentifier(std::string_view Name) const {
  // The quoted name is allocated by libpq, so it is copied and then released with PQfreemem.
  char* quoted = Pq().PQescapeIdentifier(Handle(), Name.data(), Name.size());
  if (!quoted)
    throw EQVDatabaseError(-1, "PostgreSQL: " + std::string(Pq().PQerrorMessage(Handle())));
  std::string result(quoted);
  Pq().PQfreemem(quoted);
  return result;
}

bool TVLMPgConnection::InTransaction() const {
  if (!FConn) return false;
  const PGTransactionStatusType status = Pq().PQtransactionStatus(FConn.get());
  // PQTRANS_ACTIVE, a command still running, counts as open as well.
  return status == PQTRANS_INTRANS || status == PQTRANS_INERROR || status == PQTRANS_ACTIVE;
}

void TVLMPgConnection::RollbackQuietly() {
  if (!Connected() || !InTransaction()) return;
  // The result is kept only so it is cleared; its status is ignored.
  TVLMPgResult ignored(Pq().PQexec(FConn.get(), "ROLLBACK"));
}

std::string VLMWithSchema(std::string_view Text, const std::string& QuotedSchema) {
  std::string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    // Only "%s" is replaced, and any other '%' is copied as it is; "SELECT * FROM %s.t" with
    // "\"host_a\"" becomes SELECT * FROM "host_a".t.
    if (Text[i] == '%' && i + 1 < Text.size() && Text[i + 1] == 's') {
      out += QuotedSchema;
      ++i;
    } else {
      out += Text[i];
    }
  }
  return out;
}

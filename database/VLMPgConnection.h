// A connection to a PostgreSQL server over libpq, and its results.
//
// `TVLMPgConnection` owns one PGconn and `TVLMPgResult` one PGresult (one RAII wrapper each).
// Values always travel as bound parameters in text form, never inside the statement text;
// names that must go into the text (a machine's schema) go through PQescapeIdentifier.
//
// Errors are raised as EQVDatabaseError with code -1: against a server every failure (a
// connection lost, a transaction aborted by the server) makes the whole pass wait. The message
// carries the server's SQLSTATE.
//
// One thread at a time per connection.
//
// libpq is not linked but loaded with the first connection (database/VLMPgLibrary.h); Connect
// raises when it cannot be loaded, and nothing else calls into it before a connection exists.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QvorShareLib/LibUtils/QvorDatabaseConnection.h"

// `Text` with every "%s" replaced by `QuotedSchema` (a name from EscapeIdentifier).
std::string VLMWithSchema(std::string_view Text, const std::string& QuotedSchema);

struct TVLMPgSettings {
  std::string Host, Port, Database, User, Password, SslMode, PassFile;
  std::string ApplicationName = "velmora-meter";
  int ConnectTimeoutSeconds = 5;
};

struct TVLMPgResultClear {
  void operator()(PGresult* result) const;
};

class TVLMPgResult {
 public:
  TVLMPgResult() = default;
  explicit TVLMPgResult(PGresult* result) : FResult(result) {}

  int Rows() const;
  bool IsNull(int row, int column) const;
  std::string Text(int row, int column) const;
  // Null reads as 0; a fraction (an average) is cut towards zero.
  int64_t Int(int row, int column) const;
  // The column of a name, or -1.
  int Column(const char* name) const;

 private:
  std::unique_ptr<PGresult, TVLMPgResultClear> FResult;
};

class TVLMPgConnection {
 public:
  TVLMPgConnection() = default;
  TVLMPgConnection(const TVLMPgConnection&) = delete;
  TVLMPgConnection& operator=(const TVLMPgConnection&) = delete;

  // Connects (blocking up to the settings' time-out); raises on failure and stays closed.
  void Connect(const TVLMPgSettings& Settings);
  void Disconnect();
  // Open and not broken: a connection the server dropped reads as closed.
  bool Connected() const;

  // Runs statement text without parameters (BEGIN, schema scripts).
  TVLMPgResult Exec(const std::string& Sql);
  // Runs statement text with `$n` parameters (null for an absent value).
  TVLMPgResult Exec(const std::string& Sql, const std::vector<std::optional<std::string>>& Params);
  // Prepares `Sql` under `Name` on this connection, and runs a prepared statement.
  void Prepare(const std::string& Name, const std::string& Sql);
  TVLMPgResult ExecPrepared(const std::string& Name,
                            const std::vector<std::optional<std::string>>& Params);

  // The name quoted for a statement text.
  std::string EscapeIdentifier(std::string_view Name) const;
  // Whether a transaction is open (or failed and not yet rolled back).
  bool InTransaction() const;
  void RollbackQuietly();

 private:
  struct TFinish {
    void operator()(PGconn* connection) const;
  };
  TVLMPgResult Check(PGresult* Result, std::string_view Context);
  PGconn* Handle() const;

  std::unique_ptr<PGconn, TFinish> FConn;
};

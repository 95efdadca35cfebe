/*
 * Keeps a per-transaction token in a one-row table of both the traffic file ("main") and the
 * history schema, and reads the tokens back once a transaction has ended. Until Committed reports
 * that a transaction which made the tables has committed, Set re-runs the create script and
 * re-prepares the two persistent insert statements; after that it only binds and steps them. Held
 * reads each file with a fresh statement and compares its value with the token. The constructor
 * seeds the counter randomly, and NewToken hands out consecutive values from there.
 */
#include "database/VLMPassMarks.h"

#include <sqlite3.h>

#include <random>

#include "QvorShareLib/LibUtils/QvorDatabaseSqliteLibrary.h"
#include "database/VLMApplicationHistory.h"

namespace {

// The CHECK on id_dpassmark = 1 holds each table to a single row. IF NOT EXISTS lets every
// transaction run the script again until the tables are known to be committed.
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS main.vlm_dpassmark ("
    " id_dpassmark INTEGER PRIMARY KEY NOT NULL CHECK (id_dpassmark = 1),"
    " pass_token   INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS apps.vlm_dpassmark ("
    " id_dpassmark INTEGER PRIMARY KEY NOT NULL CHECK (id_dpassmark = 1),"
    " pass_token   INTEGER NOT NULL);";
// INSERT OR REPLACE on the fixed key 1 overwrites the previous token instead of adding a row.
constexpr const char* kSetTraffic =
    "INSERT OR REPLACE INTO main.vlm_dpassmark(id_dpassmark,pass_token) VALUES(1,?)";
constexpr const char* kSetHistory =
    "INSERT OR REPLACE INTO apps.vlm_dpassmark(id_dpassmark,pass_token) VALUES(1,?)";

// The slot takes the statement before the error check, so a handle left by a failed prepare is
// still released by its owner.
void Prepare(TQVDBConnection& Connection, TQVSqliteStatement& Slot, const char* Sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = QVSqlite().sqlite3_prepare_v3(Connection.Handle(), Sql, -1,
                                               SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  Slot.reset(raw);
  if (rc != SQLITE_OK) Connection.RaiseError(rc, Sql);
}

void Run(TQVDBConnection& Connection, sqlite3_stmt* Statement, int64_t Token) {
  QVSqlite().sqlite3_bind_int64(Statement, 1, Token);
  const int rc = QVSqlite().sqlite3_step(Statement);
  // Resetting before looking at rc leaves the statement ready for the next Set even after a failed
  // step.
  QVSqlite().sqlite3_reset(Statement);
  if (rc != SQLITE_DONE) Connection.RaiseError(rc, "record the pass's mark");
}

// The token in the table of `Schema`; 0 when there is none (no table, or no row yet).
int64_t Read(TQVDBConnection& Connection, const char* Schema) {
  // Schema goes straight into the text, so only fixed schema names may be passed ("main" and
  // vlm::apps::kSchema here).
  const std::string sql =
      std::string("SELECT pass_token FROM ") + Schema + ".vlm_dpassmark WHERE id_dpassmark=1";
  sqlite3_stmt* raw = nullptr;
  const int prepared =
      QVSqlite().sqlite3_prepare_v2(Connection.Handle(), sql.c_str(), -1, &raw, nullptr);
  // Wrapped at once, so the statement is finalized on every return and raise below.
  TQVSqliteStatement statement(raw);
  if (prepared != SQLITE_OK) {
    // A table that is not there (yet) holds no token; anything else is an error of the file.
    const std::string message = QVSqlite().sqlite3_errmsg(Connection.Handle());
    // Only a prepare error whose message says "no such table" reads as "no token".
    if (prepared == SQLITE_ERROR && message.find("no such table") != std::string::npos) return 0;
    Connection.RaiseError(prepared, "read the pass's mark");
  }
  const int rc = QVSqlite().sqlite3_step(raw);
  // A row gives the stored token; SQLITE_DONE (an empty table) falls through to 0.
  if (rc == SQLITE_ROW) return QVSqlite().sqlite3_column_int64(raw, 0);
  if (rc != SQLITE_DONE) Connection.RaiseError(rc, "read the pass's mark");
  return 0;
}

}  // namespace

TVLMPassMarks::TVLMPassMarks(TQVDBConnection& Connection) : FConnection(Connection) {
  // Random 62 bits to start from, then one up per transaction: never 0 (no mark) and never a
  // token an earlier connection left in the files.
  std::random_device random;
  // Two 32-bit draws make 64 bits, and the mask keeps 62 of them, so the start plus any realistic
  // count of increments stays a positive int64. OR 1 makes the start odd and therefore non-zero;
  // draws of 0 and 0 give 1.
  FNext = ((uint64_t(random()) << 32 | random()) & 0x3FFFFFFFFFFFFFFFull) | 1;
}

int64_t TVLMPassMarks::NewToken() {
  return static_cast<int64_t>(FNext++);
}

void TVLMPassMarks::Set(int64_t Token) {
  if (!FTablesCommitted) {
    FSetTraffic.reset();
    FSetHistory.reset();
    FConnection.ExecuteDirect(kCreate);
    Prepare(FConnection, FSetTraffic, kSetTraffic);
    Prepare(FConnection, FSetHistory, kSetHistory);
  }
  // Traffic first, then history, both inside the caller's open transaction.
  Run(FConnection, FSetTraffic.get(), Token);
  Run(FConnection, FSetHistory.get(), Token);
}

TVLMPassMarks::THeld TVLMPassMarks::Held(int64_t Token) {
  // A missing table reads as 0, which never equals a token from NewToken, because every token is
  // non-zero.
  return {Read(FConnection, "main") == Token, Read(FConnection, vlm::apps::kSchema) == Token};
}

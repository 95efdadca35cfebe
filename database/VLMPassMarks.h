// The last write transaction each file of the service's connection holds, so that a commit that
// reached the traffic database but not the per-application history is never written twice.
//
// Why: the traffic database runs with a write-ahead log and the history beside it
// (database/VLMApplicationHistory.h) with a rollback journal. SQLite makes a transaction over
// several attached files atomic only through a super-journal, which it cannot use when the main
// file is in WAL mode: each file then commits on its own, the traffic database first. When the
// history's commit fails after that (a full disk cannot take its journal, a reader of the history
// holds its lock past the time-out), the adapters' rows of the pass are in and its applications'
// are not; the writer keeps the pass and tries it again, and the adapters' bytes would be counted
// twice.
//
// So every transaction that writes into the history records a token of its own in a one-row table
// of each file (vlm_dpassmark, made on first use), in the same transaction. After a failed commit
// the tokens say what went in: in both files, the pass is written; in the traffic database alone,
// only the history's part is still to write (the writer drops the rest of the pass); in neither,
// the whole pass waits. A token is new for every attempt, so an old mark never matches.
//
// The object belongs to one connection with the history attached and is destroyed before it.
#pragma once

#include <cstdint>

#include "QvorShareLib/LibUtils/QvorDatabaseConnection.h"

class TVLMPassMarks {
 public:
  explicit TVLMPassMarks(TQVDBConnection& Connection);
  TVLMPassMarks(const TVLMPassMarks&) = delete;
  TVLMPassMarks& operator=(const TVLMPassMarks&) = delete;

  // A token no earlier transaction of any connection has used.
  int64_t NewToken();
  // Inside the open write transaction: records `Token` in both files. Raises on failure.
  void Set(int64_t Token);
  // The transaction has ended (committed or rolled back): a committed one is in every file.
  void Committed() { FTablesCommitted = true; }

  // Once the transaction has ended: which files hold `Token`. Raises when they cannot be read.
  struct THeld {
    bool Traffic = false;
    bool History = false;
  };
  THeld Held(int64_t Token);

 private:
  TQVDBConnection& FConnection;
  // The tables exist for good once a transaction that made them has committed; until then each
  // transaction makes them (a rollback takes them away again) and prepares its statements anew.
  bool FTablesCommitted = false;
  TQVSqliteStatement FSetTraffic, FSetHistory;
  uint64_t FNext;
};

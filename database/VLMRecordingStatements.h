// The service's recording statements, prepared once and kept for the life of the connection: a
// pass of eleven adapters runs eleven updates every second, all day, and
// preparing (parsing and planning) each statement again was most of what a pass cost.
//
// Statements are bound, stepped and reset in place; values only ever go in as bound parameters.
// The object belongs to one connection and must be destroyed before that connection closes.
// Errors are raised as EQVDatabaseError with the engine's result code.
#pragma once

#include <cstdint>
#include <string_view>

#include "QvorShareLib/LibUtils/QvorDatabaseConnection.h"
#include "database/VLMRecorder.h"

class TVLMRecordingStatements final : public TVLMRecorder {
 public:
  explicit TVLMRecordingStatements(TQVDBConnection& Connection);
  TVLMRecordingStatements(const TVLMRecordingStatements&) = delete;
  TVLMRecordingStatements& operator=(const TVLMRecordingStatements&) = delete;

  // One write transaction: BEGIN IMMEDIATE (the write lock up front) and COMMIT, prepared once
  // like the rest. Raise on failure; a failed Commit leaves the transaction open.
  void Begin() override;
  void Commit() override;

  // The id_dinterface of the adapter row named `Name`, or -1 when there is none.
  int32_t FindInterface(std::string_view Name) override;
  // Registers an adapter by name: an existing row keeps its key and description and gets the
  // index and presence; a new row is "Y". Returns the row's key.
  int32_t RegisterInterface(std::string_view Name, int32_t AdapterIndex,
                            std::string_view Description, bool Mounted) override;
  // Presence and index of a known row.
  void SetInterfaceStatus(int32_t InterfaceId, int32_t AdapterIndex, bool Mounted) override;
  // The interface of row `InterfaceId` now has the name `NewName`. When no other row carries
  // that name the row is renamed, so it keeps its months; otherwise the row of that name is
  // where the adapter goes on. Returns the key to record into from now on.
  int32_t RenameInterface(int32_t InterfaceId, std::string_view NewName,
                          int32_t AdapterIndex) override;

  // Adds one sample to the month row (creating it), maxima included.
  void AddSample(const TVLMMonthKey& Row, int64_t Out, int64_t In) override;
  // Adds `Count` samples whose per-sample values are no longer known: totals, counts and
  // averages move, the maxima are left as they are (a new row starts them at 0).
  void AddFold(const TVLMMonthKey& Row, int64_t Out, int64_t In, int64_t Count) override;
  void AddTier(const TVLMTierDelta& Delta) override;
  void ThinTier(int32_t Tier, int64_t BeforeUtc) override;

 private:
  struct TRow {
    bool Found = false;
    int64_t SendMax = 0, ReceiveMax = 0, SendCount = 0, ReceiveCount = 0, Sent = 0, Received = 0;
  };
  TRow ReadMonth(const TVLMMonthKey& Row);
  void WriteMonth(const TVLMMonthKey& Row, const TRow& Values, bool Insert);
  int32_t NextKey(sqlite3_stmt* MaxStatement);

  sqlite3_stmt* Prepare(TQVSqliteStatement& Slot, const char* Sql);
  // Steps a statement that returns no rows, then resets it.
  void Run(sqlite3_stmt* Statement, const char* Context);

  TQVDBConnection& FConnection;
  TQVSqliteStatement FBegin, FCommit;
  TQVSqliteStatement FSelectInterface, FInsertInterface, FUpdateInterface, FStatusById, FRenameById,
      FMaxInterfaceKey, FSelectReport, FInsertReport, FUpdateReport, FMaxReportKey, FAddSample,
      FAddTier, FThinTier;
};

// Recording into PostgreSQL: one schema per machine, "host_<machine>", holding the same
// tables as the SQLite file, made on first use.
//
// One writer per machine: the schema holds a one-row table, vlm_writer, naming the session that
// records (its backend's pid, role and start time). A recorder claims it under a table lock that
// only the machine's own role (the schema's owner) can take, and is refused while the session named
// there is still alive. A session advisory lock would not do: any role that may connect can take
// any advisory key, so one machine could lock another out. The claim needs no open transaction
// and no second connection; it ends with the session, however the holder ends.
//
// A pass is one transaction. The month rows of the pass are gathered (per row: sums, maxima and
// sample counts) and go to the server at Commit as one statement that adds them to the stored
// rows or makes new ones. A statement on its own is its own transaction, so a pass of only
// samples (nearly every pass) costs that one round trip: BEGIN is sent only when the pass
// writes an adapter row (a new, renamed or vanished adapter), before that write, and then the
// pass ends with COMMIT. Reads (FindInterface) need no transaction: this session is the
// machine's only writer, and it sees its own uncommitted rows.
//
// Statements are prepared once per connection; the schema name enters their text only through
// PQescapeIdentifier, every value as a bound parameter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "database/VLMPgConnection.h"
#include "database/VLMRecorder.h"

class TVLMPgRecorder final : public TVLMRecorder {
 public:
  // The schema of a machine's rows.
  static std::string SchemaName(std::string_view Machine) { return "host_" + std::string(Machine); }
  // Takes nothing yet: call LockMachine, then Open.
  TVLMPgRecorder(TVLMPgConnection& Connection, std::string Machine);

  // Claims the machine's writer row, making the schema and that table when missing; false when
  // another live session holds it (after a second of waiting for one that is just ending).
  // Raises on a server error.
  bool LockMachine();
  // Makes the schema and its tables when missing and prepares the statements. Raises.
  void Open();

  // Replaces the machine's process snapshot (keys from 1), in one transaction.
  void ReplaceProcesses(const std::vector<std::pair<uint32_t, std::string>>& Processes);

  // Begin sends nothing (see above). A failed Commit rolls the pass back and leaves no pass
  // open: a transaction the server has aborted can never commit.
  void Begin() override;
  void Commit() override;
  // Drops the open pass and what it has written.
  void Rollback();
  // Between Begin and Commit (or Rollback).
  bool InPass() const { return FInPass; }
  int32_t FindInterface(std::string_view Name) override;
  int32_t RegisterInterface(std::string_view Name, int32_t AdapterIndex,
                            std::string_view Description, bool Mounted) override;
  void SetInterfaceStatus(int32_t InterfaceId, int32_t AdapterIndex, bool Mounted) override;
  int32_t RenameInterface(int32_t InterfaceId, std::string_view NewName,
                          int32_t AdapterIndex) override;
  void AddSample(const TVLMMonthKey& Row, int64_t Out, int64_t In) override;
  void AddFold(const TVLMMonthKey& Row, int64_t Out, int64_t In, int64_t Count) override;
  void AddTier(const TVLMTierDelta& Delta) override;
  void ThinTier(int32_t Tier, int64_t BeforeUtc) override;

 private:
  struct TSums {
    int64_t Sent = 0, Received = 0, SendMax = 0, ReceiveMax = 0, Count = 0;
  };
  using TRowKey = std::tuple<int32_t, int64_t, int64_t>;
  // The pass's sums of a month row; rows in the order of their first sample.
  TSums& Pending(const TVLMMonthKey& Row);

  void EnsureSchema();
  // One attempt at the claim, in a transaction of its own; false when a live session holds it.
  bool ClaimWriter();
  void PrepareStatements();
  void FlushMonths();
  void FlushTiers();
  // Sends BEGIN before the first write of a pass.
  void BeginOnServer();

  TVLMPgConnection& FConnection;
  std::string FMachine;
  std::string FSchema;  // quoted
  // A pass touches a dozen rows: a list beats a map, and keeps the order new rows get keys in.
  std::vector<std::pair<TRowKey, TSums>> FPending;
  std::vector<TVLMTierDelta> FPendingTiers;
  bool FInPass = false;
  bool FBegunOnServer = false;
};

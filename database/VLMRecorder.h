// What the service's writer needs of a store, whichever engine keeps it: one write transaction
// per pass, the adapters' rows by name, and the month rows the samples go into. SQLite
// (TVLMRecordingStatements) and PostgreSQL (TVLMPgRecorder) implement it.
//
// Errors are raised as EQVDatabaseError. Code -1 (and the SQLite codes of the file or the moment)
// mean that the whole pass must wait; other codes are about one sample.
#pragma once

#include <cstdint>
#include <string_view>

// One adapter's month row, as far as recording needs it.
struct TVLMMonthKey {
  int32_t InterfaceId = 0;
  int64_t Year = 0;
  int64_t Month = 0;
};

// What one write adds to one row of the finer history (vlm_dtier): bytes are added, peaks
// raise the row's peaks. `UtcOffset` is kept from the row's first write.
struct TVLMTierDelta {
  int32_t InterfaceId = 0;
  int32_t Tier = 0;  // TVLMTier
  int64_t StartUtc = 0;
  int32_t UtcOffset = 0;
  uint64_t Received = 0, Sent = 0;
  uint64_t ReceivedPeak = 0, SentPeak = 0;
};

class TVLMRecorder {
 public:
  virtual ~TVLMRecorder() = default;

  // One write transaction. Raise on failure; a failed Commit leaves the transaction open.
  virtual void Begin() = 0;
  virtual void Commit() = 0;

  // The id_dinterface of the adapter row named `Name`, or -1 when there is none.
  virtual int32_t FindInterface(std::string_view Name) = 0;
  // Registers an adapter by name: an existing row keeps its key and description and gets the
  // index and presence; a new row is "Y". Returns the row's key.
  virtual int32_t RegisterInterface(std::string_view Name, int32_t AdapterIndex,
                                    std::string_view Description, bool Mounted) = 0;
  // Presence and index of a known row.
  virtual void SetInterfaceStatus(int32_t InterfaceId, int32_t AdapterIndex, bool Mounted) = 0;
  // The interface of row `InterfaceId` now has the name `NewName`. When no other row carries
  // that name the row is renamed, so it keeps its months; otherwise the row of that name is
  // where the adapter goes on. Returns the key to record into from now on.
  virtual int32_t RenameInterface(int32_t InterfaceId, std::string_view NewName,
                                  int32_t AdapterIndex) = 0;

  // Adds one sample to the month row (creating it), maxima included.
  virtual void AddSample(const TVLMMonthKey& Row, int64_t Out, int64_t In) = 0;
  // Adds `Count` samples whose per-sample values are no longer known: totals, counts and
  // averages move, the maxima are left as they are (a new row starts them at 0).
  virtual void AddFold(const TVLMMonthKey& Row, int64_t Out, int64_t In, int64_t Count) = 0;

  // Adds to a row of the finer history (creating it).
  virtual void AddTier(const TVLMTierDelta& Delta) = 0;
  // Removes the rows of `Tier` that start before `BeforeUtc`.
  virtual void ThinTier(int32_t Tier, int64_t BeforeUtc) = 0;
};

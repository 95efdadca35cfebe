// What the service's worker hands to its writer: one entry per sampling pass, in the order the
// passes were taken, waiting in memory until the database takes them.
//
// Sampling and writing are decoupled so that a database that cannot be written for a while (a
// reader holding a lock, a full disk, a file being rebuilt) never moves a sample out of its
// second: each pass keeps its own samples and is written as its own second later, and no
// per-second maximum is ever raised by a wait.
//
// The queue is bounded. Beyond the bound (an hour of passes by default) the oldest passes are
// folded, per adapter and month, into running sums of bytes and sample counts: the totals and
// averages stay exact, but the seconds are no longer told apart, so folded samples never touch a
// maximum. Interface changes carried by a folded pass are kept, in order, ahead of the sums.
//
// Threads: the worker pushes, the writer takes and puts back; every call locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "database/VLMTierPeriods.h"

// An adapter appears, changes its name, or comes and goes. `Key` is the service's own number for
// the adapter object, stable for the run whatever the interface is called.
struct TVLMInterfaceChange {
  enum TKind { Register, Rename, Status };
  TKind Kind = Register;
  uint32_t Key = 0;
  std::string Name;  // Register, Rename: the adapter's name now
  std::string Description;
  int32_t AdapterIndex = 0;
  bool Mounted = true;
  bool operator==(const TVLMInterfaceChange&) const = default;
};

// One adapter's bytes in one pass: 64 bits, since a pass may carry more than 4 GiB (a 40 or
// 100 GbE link, or a pass that follows a pause of the process).
struct TVLMPassSample {
  uint32_t Key = 0;
  uint64_t DataOut = 0;
  uint64_t DataIn = 0;
  bool operator==(const TVLMPassSample&) const = default;
};

// One application's (or bucket's) bytes on one adapter in one pass, or with `Local` its bytes
// with other local programs, which crossed no adapter (`Key` then means nothing).
struct TVLMApplicationSample {
  uint32_t Key = 0;  // the adapter's key
  std::string Path;  // executable path or bucket name
  std::string Name;  // base name for display
  uint64_t In = 0;
  uint64_t Out = 0;
  std::string Group;  // the owner's unit or container, where known
  bool Local = false;
  bool operator==(const TVLMApplicationSample&) const = default;
};

// One pass: the local month and day it was taken in, interface changes first, then its
// samples and its applications' bytes.
struct TVLMRecordedPass {
  bool Sampled = false;  // a sampling pass (not interface changes queued on their own)
  int64_t Year = 0;
  int64_t Month = 0;
  int64_t Day = 0;
  // When it was taken, for the finer history; unknown (Utc 0) in passes spilled by an earlier
  // release, which then go into the monthly rows only.
  TVLMTierMoment Moment;
  int64_t RollUpBefore = 0;  // application days before this one (yyyymmdd) roll up
  std::vector<TVLMInterfaceChange> Changes;
  std::vector<TVLMPassSample> Samples;
  std::vector<TVLMApplicationSample> Applications;
  bool operator==(const TVLMRecordedPass&) const = default;
};

// Folded samples of one adapter in one month.
struct TVLMFoldedSums {
  uint64_t Out = 0;
  uint64_t In = 0;
  uint64_t Count = 0;
  bool operator==(const TVLMFoldedSums&) const = default;
};
using TVLMFoldKey = std::tuple<uint32_t, int64_t, int64_t>;  // adapter key, year, month

// Folded bytes of one application on one adapter and day: the per-second peak is no longer
// known, so folded bytes never touch it.
struct TVLMApplicationFold {
  std::string Name;
  uint64_t In = 0;
  uint64_t Out = 0;
  bool operator==(const TVLMApplicationFold&) const = default;
};
// adapter key, year, month, day, path, group, local
using TVLMApplicationFoldKey =
    std::tuple<uint32_t, int64_t, int64_t, int64_t, std::string, std::string, bool>;

// Everything waiting, oldest first: changes of folded passes, folded sums, then whole passes.
struct TVLMBacklog {
  std::vector<TVLMInterfaceChange> FoldedChanges;
  std::map<TVLMFoldKey, TVLMFoldedSums> Folds;
  std::map<TVLMApplicationFoldKey, TVLMApplicationFold> ApplicationFolds;
  std::deque<TVLMRecordedPass> Passes;
  uint64_t FoldedPasses = 0;  // how many passes the folds hold
  bool operator==(const TVLMBacklog&) const = default;

  bool Empty() const {
    return FoldedChanges.empty() && Folds.empty() && ApplicationFolds.empty() && Passes.empty();
  }
};

class TVLMRecordQueue {
 public:
  static constexpr size_t kDefaultBound = 3600;  // an hour of passes

  explicit TVLMRecordQueue(size_t Bound = kDefaultBound) : FBound(Bound ? Bound : 1) {}

  // Appends a pass, folding the oldest when the bound is passed. True when this push began
  // folding (the first fold since the queue last ran empty): the moment to tell the user.
  bool Push(TVLMRecordedPass&& Pass);
  // Moves everything waiting into `Out` (which must be empty).
  void TakeAll(TVLMBacklog& Out);
  // Returns what the writer could not write; it goes before anything pushed since.
  bool PutBack(TVLMBacklog&& Unwritten);
  // Moves into `Out` (which must be empty) everything older than the newest `Keep` passes: the
  // folds, then the oldest passes. Nothing when no more than `Keep` passes wait.
  void TakeOldest(size_t Keep, TVLMBacklog& Out);

  size_t PendingPasses() const;
  uint64_t FoldedPasses() const;
  size_t Bound() const { return FBound; }

 private:
  // Folds the oldest passes until at most FBound remain; true when folding began just now.
  bool FoldOverflow();
  void FoldFront();

  const size_t FBound;
  mutable std::mutex FLock;
  TVLMBacklog FWaiting;        // guarded by FLock
  bool FFolding = false;       // folding since the queue last ran empty
  uint64_t FFoldedPasses = 0;  // over the whole run
};

// The service's writer: takes the passes the worker has sampled and writes them into the
// database, in order, each pass as its own second (its own samples, its own per-second maxima).
//
// The worker never waits for the database. It builds each pass here (BeginPass, AddChange,
// AddSample, EndPass) and goes back to its clock. The queued passes are written at most every
// kWriteInterval, all in one transaction (a commit costs more than the passes in it; a backlog
// goes in pieces of a few dozen passes): at the end of the first pass after
// that time, the worker writes them itself when the database takes them at once (no lock to
// wait for); else they wait in the record queue and the writer's own thread writes them.
// Writing every few seconds instead of every second costs a fifth less CPU: a write that
// follows the last one by a second finds little of it left in the processor's caches. Stop
// writes what is queued. When the database cannot
// take the passes (another program holds a lock, the disk is full, the file is being rebuilt)
// nothing of that transaction stays: they are queued again and tried a moment later, each still
// as its own second. Passes in memory are lost by a kill -9 whatever their transactions (at most
// a write interval); what outlasts that is the spill file, whose entries are each written in a
// transaction of their own and marked written right after it. After every drain the
// write-ahead log is checkpointed, so it stays small.
//
// Before each drain the database file is checked: a file deleted under the service is made
// again from the core file; a file replaced by another traffic database is taken up; a foreign
// file in its place is moved aside (never written into or over) and a new database is made.
// The old connection is closed and the old file's logs removed before the new file is even
// looked at (database/VLMDatabaseFileWatcher.h says why). Each such event is
// reported once.
//
// A database that cannot be opened (another program holds it from before the start) is
// waited for like a locked one: the passes, registrations and the process snapshot included,
// wait and go in once it opens. The engine's integrity check runs over the database at the
// start and at the first pass of every day; a damaged file is kept aside and a new one made.
// A damaged per-application history is moved aside and started afresh the same way, and the
// adapters' passes go on.
//
// Beyond the memory bound (SpillAfter passes) the oldest queued passes go to a spill file beside
// the database (service/VLMSpillFile.h) and are read back, before the passes in memory, once the
// database takes writes again; each is still written as its own second. A stop that finds the
// database still refusing after its patience keeps what is queued there too, and the next start
// writes it first. When the file cannot take more (its limit, a full disk) the passes wait in
// memory and fold at the queue's bound, and the user is told once.
//
// The finer history (five minutes, hours, days; database/VLMTierPeriods.h) is summed in memory,
// never written per second: each pass's bytes go to the periods of the moment it was taken, and
// the sums of a write interval go into the database with the monthly rows of its passes, in
// their transaction (passes refused are summed again when they are written). Rows older than
// each tier's retention are removed once a day by the writer's thread. Folded passes have lost
// their seconds and go into the monthly rows only.
//
// Adapter identity: the worker numbers its adapters (keys); the writer keeps, per key, the
// adapter's current name and its row in vlm_dinterface, so a renamed interface goes on in its
// row and a rebuilt database gets its rows back by name.
//
// Threads: the worker side (BeginPass ... EndPass, AddChange) is one thread at a time; the
// writing side is the writer thread, or, while none runs (start-up, tests), WriteBacklog on the
// caller's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "database/VLMApplicationHistory.h"
#include "database/VLMDatabaseFileWatcher.h"
#include "database/VLMTierPeriods.h"
#include "service/VLMRecordQueue.h"
#include "service/VLMServiceSettings.h"

class TVLMServiceDatabase;
class TVLMSpillFile;
class TVLMRecorder;
class TVLMReportOnce;
class TVLMWorkerThread;

// Where and when queued passes go to disk. An empty path keeps them in memory only.
struct TVLMSpillOptions {
  static constexpr size_t kDefaultAfter = 300;            // five minutes of passes in memory
  static constexpr uint64_t kDefaultLimit = 64ull << 20;  // a day of passes of a busy machine
  std::string Path;
  size_t After = kDefaultAfter;
  uint64_t Limit = kDefaultLimit;
};

class TVLMTrafficWriter {
 public:
  static constexpr std::chrono::milliseconds kRetryDelay{1000};
  static constexpr std::chrono::seconds kWriteInterval{5};
  static constexpr std::chrono::milliseconds kDefaultStopPatience{30000};

  // `Bound`: how many passes may wait in memory before the oldest fold. `Spill`: the file the
  // passes beyond `Spill.After` go to; a file left there by an earlier run is taken up now and
  // written first.
  TVLMTrafficWriter(TVLMServiceDatabase& Database, TVLMReportOnce& ErrorLog,
                    size_t Bound = TVLMRecordQueue::kDefaultBound, TVLMSpillOptions Spill = {});
  // Stops the thread (see Stop).
  ~TVLMTrafficWriter();
  TVLMTrafficWriter(const TVLMTrafficWriter&) = delete;
  TVLMTrafficWriter& operator=(const TVLMTrafficWriter&) = delete;

  // --- the worker's side ----------------------------------------------------------------------
  // Opens the pass taken at `Taken` (its local month is where its samples go).
  void BeginPass(std::chrono::system_clock::time_point Taken);
  // An adapter appeared, was renamed or came or went: part of the open pass, or queued on its
  // own when no pass is open.
  void AddChange(TVLMInterfaceChange Change);
  void AddSample(uint32_t Key, uint64_t DataOut, uint64_t DataIn);
  // An application's (or bucket's) bytes on adapter `Key` in the open pass.
  void AddApplication(uint32_t Key, std::string Path, std::string Name, uint64_t In, uint64_t Out,
                      std::string Group = {});
  // An application's bytes with other local programs in this pass: on no adapter.
  void AddLocalApplication(std::string Path, std::string Name, std::string Group, uint64_t In,
                           uint64_t Out);
  // The process snapshot (vlm_dprocesslist) goes in with the first write the database takes.
  void ReplaceProcessSnapshot() { FProcessesDue = true; }
  // Application days older than this many days (counted from each pass's own day) are rolled
  // up into their month's rows; the writer does it once a day, at the first pass of the day.
  void SetApplicationKeepDays(int Days) { FKeepDays = Days; }
  // How the application bytes are counted ("kernel", "capture"), noted per day with them. Set
  // before Start.
  void SetApplicationMethod(std::string Method) { FApplicationMethod = std::move(Method); }
  // How long each tier of the finer history is kept (set before the first pass).
  void SetTierRetention(const TVLMTierRetention& Retention) { FRetention = Retention; }
  // Queues the open pass, and writes the queue when the last write is kWriteInterval ago (while
  // the writer runs; see Start). Never waits for the database.
  void EndPass();

  // --- the writing side -----------------------------------------------------------------------
  // Makes the writer's thread (on the worker base; it runs from the first hand-over).
  void Start();
  bool Running() const { return FThread != nullptr; }
  // Ends the thread, then writes everything still queued on the calling thread. While the
  // database refuses, it keeps trying for `Patience`; what is unwritten then goes to the spill
  // file (reported lost only when there is none or it cannot take it). Without a thread it
  // tries nothing more: what is queued goes to the spill file.
  void Stop(std::chrono::milliseconds Patience = kDefaultStopPatience);
  // One attempt to write everything queued, on the calling thread. True when nothing is left.
  bool WriteBacklog();

  // When the per-application history file is damaged: moves it aside, starts a new one (when
  // the connection is open) and tells the user once. True when it did (writing side).
  bool SetAsideDamagedHistory();

  // Sampling passes written so far (folded ones included), and a wait for a number.
  uint64_t PassesWritten() const;
  bool WaitForPassesWritten(uint64_t Count, std::chrono::milliseconds Timeout) const;
  const TVLMRecordQueue& Queue() const { return FQueue; }
  // Sampling passes waiting in the spill file (writing side, or while nothing writes).
  uint64_t SpilledPasses() const;

 private:
  struct TInterface {
    std::string Name;
    std::string Description;
    int32_t AdapterIndex = 0;
    bool Mounted = true;
    int32_t Id = -1;  // its row in vlm_dinterface; -1 until looked up in this connection
  };

  class TWriterThread;

  // The worker's attempt after its pass: gives up at once instead of waiting for the write
  // lock or the database, and reports nothing. True when nothing is left.
  bool WriteInline();
  // The writer thread's attempt; suspends `Thread` (the writer thread itself: FThread may be
  // on its way out) when nothing is left.
  bool WriteFromThread(TVLMWorkerThread& Thread);
  // Wakes the writer thread for what the worker could not write.
  void HandOver();
  // WriteBacklog with FWriteLock held.
  bool WriteLocked(bool Inline);
  // Opens a store that is not open; on failure the reason is reported (once) and the passes
  // wait. A file that does not open because it is damaged is set aside and a new one made.
  bool OpenDatabase();
  // The engine's integrity check over the database (and the history, when it is kept); what is
  // damaged is set aside. Stays due while the file cannot be checked (locked).
  void CheckIntegrity();
  // Keeps the damaged database aside and starts a new one; `Problem` goes into the message.
  void SetAsideDamaged(const std::string& Problem);
  // Tells the user, once, that passes are being folded.
  void TellFolding();
  // Writes `Backlog` in order (its folds, then its passes), taking out what went in; raises
  // when the database refuses, leaving in it what was not written. Returns how much was written
  // (for the checkpoint).
  uint64_t WriteInOrder(TVLMBacklog& Backlog);
  // The passes beyond the memory bound go to the spill file (writing side).
  void SpillOverflow();
  // At the stop: what is still queued goes to the spill file, or is reported lost.
  void KeepTheRest();
  // The adapters as the writing side knows them, as registrations: a new segment's roster.
  std::vector<TVLMInterfaceChange> Roster() const;
  // False when the file at the path must not be opened (a foreign file that could not be moved
  // aside): the passes wait.
  bool CheckDatabaseFile();
  void WatchFile();
  void ForgetRowIds();
  // The adapter's row, registered by its current name when not known yet; -1 for a key that
  // was never registered.
  int32_t RowOf(TVLMRecorder& Statements, uint32_t Key);
  void Apply(TVLMRecorder& Statements, const TVLMInterfaceChange& Change);
  // Raise when the database refuses; a pass (or folds) that went into the traffic database but
  // not into the history is left holding only the history's part.
  // Writes the first `Count` of `Passes` in one transaction, each still as its own second.
  // `FlushTiers`: the finer history's sums so far go into that transaction.
  void WritePasses(std::deque<TVLMRecordedPass>& Passes, size_t Count, bool FlushTiers);
  // Writes the finer history's sums that no pass has taken yet, in a transaction of their own.
  void WriteTierSums();
  // Adds `Sums` to the rows of the finer history (inside a write transaction).
  void WriteTiers(TVLMRecorder& Statements, const TVLMTierSums& Sums);
  // Removes the rows older than each tier's retention (writing side).
  void ThinTiers();
  void WriteFolds(TVLMBacklog& Backlog);
  void WriteApplications(TVLMRecorder& Statements, const TVLMRecordedPass& Pass);
  void CountWritten(uint64_t Passes);

  TVLMServiceDatabase& FDatabase;
  TVLMReportOnce& FErrorLog;
  TVLMRecordQueue FQueue;

  // Worker side.
  TVLMRecordedPass FBuilding;
  bool FPassOpen = false;
  int FKeepDays = 400;
  std::string FApplicationMethod;
  std::chrono::steady_clock::time_point FLastWrite{};  // the worker's last write (or hand-over)
  vlm::apps::TVLMDay FDay;                             // the local day of the last pass
  int64_t FRollUpBefore = 0;                           // and its roll-up day
  std::time_t FDayFrom = 0, FDayUntil = 0;             // the local day's span
  TVLMTierMoment FMoment;                              // the last pass's moment
  std::time_t FHourUntil = 0;                          // its local hour's end

  // Writing side.
  std::mutex FWriteLock;  // one writer at a time
  std::map<uint32_t, TInterface> FInterfaces;
  std::set<uint32_t> FFailingSamples;  // keys whose last sample the database refused
  TVLMDatabaseFileWatcher FWatcher;
  std::unique_ptr<TVLMSpillFile> FSpill;  // null without a spill path
  const size_t FSpillAfter;
  unsigned FFailures = 0;       // drains failed in a row
  int64_t FRolledUpBefore = 0;  // the last roll-up's day (yyyymmdd) in this connection
  bool FProcessesDue = false;   // the process snapshot waits for the database
  // Set at the start and by the worker at the first pass of a day (read by the writing side).
  std::atomic<bool> FIntegrityDue{true};
  std::atomic<bool> FThinDue{true};
  std::atomic<int64_t> FThinAt{0};  // the moment (UTC) retention counts back from
  TVLMTierRetention FRetention;
  // The finer history's sums of passes written but not yet in the database (writing side).
  TVLMTierSums FTierSums;

  // Progress, and the thread.
  mutable std::mutex FStateLock;
  mutable std::condition_variable FStateChanged;
  uint64_t FWritten = 0;  // guarded by FStateLock
  std::unique_ptr<TWriterThread> FThread;
  // Set by Stop: when reading the spill file back gives way (steady clock ticks).
  std::atomic<std::chrono::steady_clock::rep> FGiveUpAt{
      std::numeric_limits<std::chrono::steady_clock::rep>::max()};
};

#include "service/VLMTrafficWriter.h"

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <optional>
#include <thread>
#include <utility>

#include "QvorShareLib/LibUtils/QvorDatabaseConnection.h"
#include "QvorShareLib/LibUtils/QvorLibFileAside.h"
#include "core/VLMReportOnce.h"
#include "core/VLMWorkerThread.h"
#include "database/VLMApplicationHistory.h"
#include "database/VLMServiceDatabase.h"
#include "service/VLMSpillFile.h"

namespace {

constexpr const char* kDatabaseSource = "database";
constexpr const char* kFileSource = "database file";
constexpr const char* kBacklogSource = "recording backlog";
constexpr const char* kApplicationsSource = "per-application history";
constexpr const char* kSpillSource = "spill file";
constexpr const char* kEarlierRunSource = "earlier run";
// Its own key: a backlog reported earlier (folding) must not keep the stop's word quiet.
constexpr const char* kStopSource = "stopping";
// Entries read back from the spill file at a time.
constexpr size_t kSpillChunk = 256;
// After this many failed drains in a row the connection is opened afresh: an engine error that
// outlasts its cause (an I/O error during a full disk) must not stop the recording for good.
constexpr unsigned kReopenAfterFailures = 3;
// What one regular write takes at most: the passes of a write interval, with a little room for
// a late one. More is a backlog.
constexpr uint64_t kRegularPasses = TVLMTrafficWriter::kWriteInterval.count() + 2;
// Passes written in one transaction: a regular write's all together (each commit costs more
// than the passes in it), a backlog's in pieces of this size, so that one that fails half-way
// does not take everything written before it back with it.
constexpr size_t kPassesPerTransaction = 64;

// Errors of the file or of the moment: the whole pass waits and is tried again. Anything else
// is about one sample (a constraint, a trigger) and is reported for that adapter alone.
bool AboutTheDatabase(int Code) {
  switch (Code) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_NOMEM:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_PROTOCOL:
    case -1:
      return true;
    default:
      return false;
  }
}

}  // namespace

TVLMTrafficWriter::TVLMTrafficWriter(TVLMServiceDatabase& Database, TVLMReportOnce& ErrorLog,
                                     size_t Bound, TVLMSpillOptions Spill)
    : FDatabase(Database), FErrorLog(ErrorLog), FQueue(Bound), FSpillAfter(Spill.After) {
  WatchFile();
  if (Spill.Path.empty()) return;
  FSpill = std::make_unique<TVLMSpillFile>(Spill.Path, FDatabase.StoreIdentity(), Spill.Limit);
  const std::string found = FSpill->Open();
  if (!found.empty()) FErrorLog.Failed(kEarlierRunSource, found);
}

TVLMTrafficWriter::~TVLMTrafficWriter() {
  Stop();
}

uint64_t TVLMTrafficWriter::SpilledPasses() const {
  return FSpill ? FSpill->UnreadPasses() : 0;
}

// --- the worker's side ---------------------------------------------------------------------------

void TVLMTrafficWriter::BeginPass(std::chrono::system_clock::time_point Taken) {
  FBuilding.Samples.clear();
  FBuilding.Changes.clear();
  FBuilding.Applications.clear();
  // The local day is worked out again only when a pass falls outside the last one found
  // (converting a time to local time each second was a twentieth of a pass).
  const std::time_t taken = std::chrono::system_clock::to_time_t(Taken);
  if (taken < FDayFrom || taken >= FDayUntil) {
    // Another day than the last pass's (not the first pass: the start has its own check).
    if (FDayUntil != 0) {
      FIntegrityDue = true;
      FThinDue = true;
    }
    // Retention counts back from the first pass of each day.
    FThinAt = static_cast<int64_t>(taken);
    FDay = vlm::apps::LocalDay(Taken);
    FRollUpBefore = vlm::apps::LocalDay(Taken - std::chrono::hours(24) * FKeepDays).Number();
    std::tm first{};
    first.tm_year = static_cast<int>(FDay.Year - 1900);
    first.tm_mon = static_cast<int>(FDay.Month - 1);
    first.tm_mday = static_cast<int>(FDay.Day);
    first.tm_isdst = -1;
    std::tm next = first;
    ++next.tm_mday;  // mktime carries it into the next month or year
    FDayFrom = std::mktime(&first);
    FDayUntil = std::mktime(&next);
    // A time the calendar cannot place keeps nothing: the next pass works it out again.
    if (FDayFrom == -1 || FDayUntil == -1 || taken < FDayFrom || taken >= FDayUntil)
      FDayFrom = FDayUntil = 0;
  }
  // The finer history's periods: the local offset is looked up again only when the local hour
  // (or day) changes; within the hour the pass's moment moves with the clock.
  if (taken < FDayFrom || taken >= FDayUntil || taken < FMoment.Utc || taken >= FHourUntil) {
    FMoment = VLMLocalTierMoment(taken);
    const TVLMTierPeriod hour = VLMTierPeriodOf(TVLMTier::Hour, FMoment);
    FHourUntil = FMoment.Known() ? std::min<std::time_t>(hour.StartUtc + 3600, FDayUntil) : 0;
    if (!FMoment.Known()) FMoment = {};
  } else {
    FMoment.Utc = taken;
  }
  FBuilding.Moment = FMoment;
  FBuilding.Year = FDay.Year;
  FBuilding.Month = FDay.Month;
  FBuilding.Day = FDay.Day;
  FBuilding.RollUpBefore = FRollUpBefore;
  FPassOpen = true;
}

void TVLMTrafficWriter::AddChange(TVLMInterfaceChange Change) {
  if (FPassOpen) {
    FBuilding.Changes.push_back(std::move(Change));
    return;
  }
  TVLMRecordedPass alone;
  alone.Changes.push_back(std::move(Change));
  FQueue.Push(std::move(alone));
}

void TVLMTrafficWriter::AddSample(uint32_t Key, uint64_t DataOut, uint64_t DataIn) {
  if (FPassOpen) FBuilding.Samples.push_back({Key, DataOut, DataIn});
}

void TVLMTrafficWriter::AddApplication(uint32_t Key, std::string Path, std::string Name,
                                       uint64_t In, uint64_t Out, std::string Group) {
  if (FPassOpen)
    FBuilding.Applications.push_back(
        {Key, std::move(Path), std::move(Name), In, Out, std::move(Group), false});
}

void TVLMTrafficWriter::AddLocalApplication(std::string Path, std::string Name, std::string Group,
                                            uint64_t In, uint64_t Out) {
  if (FPassOpen)
    FBuilding.Applications.push_back(
        {0, std::move(Path), std::move(Name), In, Out, std::move(Group), true});
}

void TVLMTrafficWriter::EndPass() {
  if (!FPassOpen) return;
  FPassOpen = false;
  TVLMRecordedPass pass;
  pass.Sampled = true;
  pass.Year = FBuilding.Year;
  pass.Month = FBuilding.Month;
  pass.Day = FBuilding.Day;
  pass.RollUpBefore = FBuilding.RollUpBefore;
  pass.Moment = FBuilding.Moment;
  pass.Applications = std::move(FBuilding.Applications);
  pass.Changes = std::move(FBuilding.Changes);
  pass.Samples.reserve(FBuilding.Samples.size());
  pass.Samples = FBuilding.Samples;  // FBuilding keeps its capacity for the next pass
  if (FQueue.Push(std::move(pass))) TellFolding();
  if (!Running()) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - FLastWrite < kWriteInterval) return;
  FLastWrite = now;
  // While the database takes the passes at once, the worker writes them itself: handing them
  // to the writer thread would cost a thread switch each time. The writer thread steps in when
  // the database makes a write wait (or is busy with a backlog already).
  if (!WriteInline()) HandOver();
}

void TVLMTrafficWriter::TellFolding() {
  FErrorLog.Failed(kBacklogSource,
                   "the database has not taken a pass for " + std::to_string(FQueue.Bound()) +
                       " seconds; older seconds are now kept as monthly sums per adapter "
                       "(their bytes are recorded, their per-second maxima are not)");
}

// --- the writing side ----------------------------------------------------------------------------

// The writer's own thread: writes what the worker hands over and retries, once a period, while
// the database refuses. With the queue empty it holds (suspended) until the next hand-over.
class TVLMTrafficWriter::TWriterThread final : public TVLMWorkerThread {
 public:
  explicit TWriterThread(TVLMTrafficWriter& Writer) : TVLMWorkerThread(&Writer), FWriter(Writer) {}
  ~TWriterThread() override { Stop(); }

 protected:
  void Execute() override {
    while (BeginPass()) {
      if (FWriter.WriteFromThread(*this)) continue;  // written: held until the next hand-over
      if (!Pause(kRetryDelay)) return;
    }
  }

 private:
  TVLMTrafficWriter& FWriter;
};

void TVLMTrafficWriter::Start() {
  FGiveUpAt = std::numeric_limits<std::chrono::steady_clock::rep>::max();
  if (!FThread) FThread = std::make_unique<TWriterThread>(*this);  // held until a hand-over
}

void TVLMTrafficWriter::HandOver() {
  if (FThread) FThread->Resume();
}

bool TVLMTrafficWriter::WriteFromThread(TVLMWorkerThread& Thread) {
  bool done = false;
  {
    std::lock_guard writing(FWriteLock);
    done = WriteLocked(/*Inline=*/false);
    // Held under the write lock: a worker that could not take the lock meanwhile has resumed
    // the thread before this, and the look below catches it.
    if (done) Thread.Suspend();
  }
  if (done && FQueue.PendingPasses() > 0) Thread.Resume();
  return done;
}

void TVLMTrafficWriter::Stop(std::chrono::milliseconds Patience) {
  // What is still queued is written, as long as the database lets it within `Patience`; a long
  // read-back of the spill file ends then too (the rest stays in the file).
  const auto giveUpAt = std::chrono::steady_clock::now() + Patience;
  FGiveUpAt = giveUpAt.time_since_epoch().count();
  if (FThread) {
    FThread.reset();  // ends after the attempt in progress
    while (!WriteBacklog()) {
      if (std::chrono::steady_clock::now() >= giveUpAt) break;
      std::this_thread::sleep_for(kRetryDelay / 5);
    }
  }
  std::lock_guard writing(FWriteLock);
  KeepTheRest();
}

void TVLMTrafficWriter::KeepTheRest() {
  TVLMBacklog rest;
  FQueue.TakeAll(rest);
  std::string error;
  if (FSpill && !rest.Empty()) FSpill->Append(rest, Roster(), error);
  if (FSpill) FSpill->Sync();
  if (FSpill && FSpill->Unread())
    FErrorLog.Failed(kStopSource, std::to_string(FSpill->UnreadPasses()) +
                                      " passes the database did not take are kept in " +
                                      FSpill->Path() + " and written at the next start");
  if (rest.Empty()) return;
  uint64_t lost = rest.FoldedPasses;
  for (const auto& pass : rest.Passes) lost += pass.Sampled ? 1 : 0;
  FErrorLog.Failed(kStopSource + std::string(" (lost)"),
                   std::to_string(lost) + " passes the database did not take are lost" +
                       (error.empty() ? std::string() : " (" + error + ")"));
}

std::vector<TVLMInterfaceChange> TVLMTrafficWriter::Roster() const {
  std::vector<TVLMInterfaceChange> roster;
  roster.reserve(FInterfaces.size());
  for (const auto& [key, i] : FInterfaces)
    roster.push_back(
        {TVLMInterfaceChange::Register, key, i.Name, i.Description, i.AdapterIndex, i.Mounted});
  return roster;
}

void TVLMTrafficWriter::SpillOverflow() {
  if (!FSpill) return;
  TVLMBacklog oldest;
  FQueue.TakeOldest(FSpillAfter, oldest);
  if (oldest.Empty()) return;
  std::string error;
  const bool kept = FSpill->Append(oldest, Roster(), error);
  // What the file did not take is still the oldest: it goes back ahead of the rest.
  if (!oldest.Empty() && FQueue.PutBack(std::move(oldest))) TellFolding();
  if (kept) {
    FErrorLog.Succeeded(kSpillSource);
    return;
  }
  FErrorLog.Failed(kSpillSource, error + "; the passes wait in memory (up to " +
                                     std::to_string(FQueue.Bound()) + " of them, then folded)");
}

bool TVLMTrafficWriter::WriteBacklog() {
  std::lock_guard writing(FWriteLock);
  return WriteLocked(/*Inline=*/false);
}

bool TVLMTrafficWriter::WriteInline() {
  // A server may keep a statement waiting for as long as the network lets it: in a fleet the
  // writer's thread writes every pass, and the worker never waits for the network.
  if (FDatabase.Fleet()) return false;
  std::unique_lock writing(FWriteLock, std::try_to_lock);
  if (!writing) return false;  // the writer thread is at it
  return WriteLocked(/*Inline=*/true);
}

bool TVLMTrafficWriter::WriteLocked(bool Inline) {
  // Reading a spill file back can take a while: the writer thread does it, never the worker.
  if (Inline && FSpill && FSpill->Unread()) return false;
  // The worker must never wait for the database: its attempt fails at once on a lock.
  struct TBusyTimeout {
    TVLMServiceDatabase& Database;
    bool Changed;
    ~TBusyTimeout() {
      if (Changed) Database.DBConnector()->SetBusyTimeout(TQVDBConnection::kDefaultBusyTimeoutMs);
    }
  } busy{FDatabase, Inline && FDatabase.Connected()};
  if (busy.Changed) FDatabase.DBConnector()->SetBusyTimeout(0);

  if (FDatabase.Fleet() && !FDatabase.Connected()) {
    // The server is away (stopped, restarting, out of reach): the passes wait, each as its own
    // second, until a new session gets in. The first failure closes the session; this reopens.
    FDatabase.Reopen(false);
    if (!FDatabase.Connected()) {
      FErrorLog.Failed(kDatabaseSource,
                       (FDatabase.MachineTaken()
                            ? "another service is recording as machine " + FDatabase.Machine()
                            : FDatabase.ConnectError()) +
                           " (the passes wait and are written when it works again)");
      SpillOverflow();
      return false;
    }
    ForgetRowIds();
  }
  if (!FDatabase.Fleet()) {
    if (!CheckDatabaseFile()) {
      SpillOverflow();
      return false;
    }
    if (!FDatabase.Connected()) {
      // No provider: nothing is ever recorded, so nothing is kept either.
      if (!FDatabase.ProviderLoaded() || FDatabase.DBName.empty()) {
        TVLMBacklog dropped;
        FQueue.TakeAll(dropped);
        return true;
      }
      // Opening waits for another program's lock: never on the worker.
      if (Inline) return false;
      if (!OpenDatabase()) {
        SpillOverflow();
        return false;
      }
    }
    if (FIntegrityDue) {
      if (Inline) return false;  // reads the whole file: the writer thread does it
      CheckIntegrity();
    }
  }
  if (FThinDue && FDatabase.Connected() && FDatabase.HasTiers()) {
    if (Inline) return false;  // may delete many rows: the writer thread does it
    ThinTiers();
  }

  // Passes keep arriving while a write waits for the database: go on until none is left. The
  // spill file's passes are older than those in memory: they go first.
  uint64_t written = 0;
  std::vector<TVLMSpillEntry> spilled;
  for (;;) {
    TVLMBacklog backlog;
    spilled.clear();
    if (FSpill && FSpill->Unread()) {
      if (std::chrono::steady_clock::now().time_since_epoch().count() >= FGiveUpAt) return false;
      std::string error;
      if (!FSpill->Read(kSpillChunk, spilled, error)) {
        const std::string aside = FSpill->MoveAside();
        FErrorLog.Failed(kSpillSource, error + (aside.empty() ? "; it is left as it is"
                                                              : "; it was moved to " + aside +
                                                                    " and its passes are not "
                                                                    "recorded"));
        continue;
      }
    } else {
      FQueue.TakeAll(backlog);
      if (backlog.Empty()) break;
    }
    try {
      if (FProcessesDue) {
        FDatabase.DBProcessFetchOSProcess();
        FProcessesDue = false;
        if (!FDatabase.ProcessSnapshotError().empty())
          FErrorLog.Failed("process snapshot", FDatabase.ProcessSnapshotError());
      }
      for (auto& entry : spilled) {
        try {
          written += WriteInOrder(entry.Backlog);
        } catch (const EVLMHistoryBehind&) {
          // The file would give the whole entry back: it is marked written, and what is left
          // of it (the history's part) waits in memory ahead of the passes there.
          std::string error;
          if (!FSpill->Consume(entry, error)) FErrorLog.Failed(kSpillSource, error);
          FQueue.PutBack(std::move(entry.Backlog));
          throw;
        }
        std::string error;
        if (!FSpill->Consume(entry, error)) FErrorLog.Failed(kSpillSource, error);
      }
      written += WriteInOrder(backlog);
    } catch (const std::exception& e) {
      ForgetRowIds();
      if (Inline) {
        // Not a failure yet: the writer thread tries again, waiting as long as it may.
        FQueue.PutBack(std::move(backlog));
        return false;
      }
      // Garbage where a page should be: the history's (it is set aside at once and the pass
      // goes again) or the database's (its check runs before the next attempt).
      const auto* error = dynamic_cast<const EQVDatabaseError*>(&e);
      const int code = error ? error->Code() : 0;
      if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT || code == SQLITE_CANTOPEN) {
        if (FDatabase.ApplicationsWanted() && SetAsideDamagedHistory()) {
          FQueue.PutBack(std::move(backlog));
          continue;
        }
        if (code != SQLITE_CANTOPEN && !FDatabase.Fleet()) FIntegrityDue = true;
      }
      FErrorLog.Failed(kDatabaseSource, std::string(e.what()) +
                                            " (the passes wait and are written when it works "
                                            "again)");
      if (++FFailures % kReopenAfterFailures == 0) {
        FDatabase.Reopen(false);
        WatchFile();
      }
      if (FQueue.PutBack(std::move(backlog))) TellFolding();
      SpillOverflow();
      return false;
    }
  }
  // Sums of passes whose write was not the last of its backlog (a spilled entry, a drain that
  // failed half-way) go in now.
  if (!FTierSums.Empty()) {
    try {
      WriteTierSums();
    } catch (const std::exception& e) {
      FErrorLog.Failed(kDatabaseSource, std::string(e.what()) +
                                            " (the finer history's sums wait and are written "
                                            "with the next pass)");
      return false;
    }
  }
  FFailures = 0;
  FErrorLog.Succeeded(kDatabaseSource);
  FErrorLog.Succeeded(kFileSource);
  FErrorLog.Succeeded(kBacklogSource);
  FQueue.PutBack({});  // ran empty: a later backlog is told about afresh
  // A backlog has just gone into the log in one go: copy it into the file now, so the log
  // starts over small. The passes of a regular write leave it to the automatic checkpoint
  // (every 64 pages, see TVLMServiceDatabase), which spares a flush to the disk every write.
  if (written <= kRegularPasses) return true;
  try {
    FDatabase.Checkpoint();
  } catch (const std::exception& e) {
    FErrorLog.Failed("checkpoint", e.what());
    return true;
  }
  FErrorLog.Succeeded("checkpoint");
  return true;
}

uint64_t TVLMTrafficWriter::WriteInOrder(TVLMBacklog& Backlog) {
  uint64_t written = 0;
  if (!Backlog.Folds.empty() || !Backlog.ApplicationFolds.empty())
    written += kRegularPasses + 1;  // a backlog, whatever comes
  WriteFolds(Backlog);
  while (!Backlog.Passes.empty()) {
    const size_t count = std::min(Backlog.Passes.size(), kPassesPerTransaction);
    WritePasses(Backlog.Passes, count, count == Backlog.Passes.size());
    uint64_t sampled = 0;
    for (size_t i = 0; i < count; ++i) {
      sampled += Backlog.Passes.front().Sampled ? 1 : 0;
      Backlog.Passes.pop_front();
    }
    written += count;
    CountWritten(sampled);
  }
  return written;
}

void TVLMTrafficWriter::WriteFolds(TVLMBacklog& Backlog) {
  if (Backlog.FoldedChanges.empty() && Backlog.Folds.empty() && Backlog.ApplicationFolds.empty())
    return;
  const auto before = FInterfaces;
  try {
    FDatabase.WriteTransaction(!Backlog.ApplicationFolds.empty(), [&](TVLMRecorder& statements) {
      for (const auto& change : Backlog.FoldedChanges) Apply(statements, change);
      for (const auto& [key, sums] : Backlog.Folds) {
        TVLMMonthKey row{RowOf(statements, std::get<0>(key)), std::get<1>(key), std::get<2>(key)};
        if (row.InterfaceId < 0) continue;
        statements.AddFold(row, static_cast<int64_t>(sums.Out), static_cast<int64_t>(sums.In),
                           static_cast<int64_t>(sums.Count));
      }
      if (auto* apps = FDatabase.Applications()) {
        for (const auto& [key, fold] : Backlog.ApplicationFolds) {
          const vlm::apps::TVLMDay day{std::get<1>(key), std::get<2>(key), std::get<3>(key)};
          if (std::get<6>(key)) {
            apps->AddLocal(day, std::get<4>(key), fold.Name, std::get<5>(key),
                           static_cast<int64_t>(fold.In), static_cast<int64_t>(fold.Out), 0);
            continue;
          }
          const int32_t id = RowOf(statements, std::get<0>(key));
          if (id < 0) continue;
          apps->AddDay(id, day, std::get<4>(key), fold.Name, static_cast<int64_t>(fold.In),
                       static_cast<int64_t>(fold.Out), 0, std::get<5>(key));
        }
      }
    });
  } catch (const EVLMHistoryBehind&) {
    // As in WritePasses: the adapters' sums are in; the applications' folds are still to write.
    Backlog.FoldedChanges.clear();
    Backlog.Folds.clear();
    throw;
  } catch (...) {
    FInterfaces = before;
    throw;
  }
  Backlog.FoldedChanges.clear();
  Backlog.Folds.clear();
  Backlog.ApplicationFolds.clear();
  CountWritten(std::exchange(Backlog.FoldedPasses, 0));
}

void TVLMTrafficWriter::WritePasses(std::deque<TVLMRecordedPass>& Passes, size_t Count,
                                    bool FlushTiers) {
  const auto first = Passes.begin(), last = Passes.begin() + static_cast<ptrdiff_t>(Count);
  bool changes = false, history = false;
  for (auto pass = first; pass != last; ++pass) {
    changes = changes || !pass->Changes.empty();
    history = history || !pass->Applications.empty() ||
              (pass->Sampled && pass->RollUpBefore > FRolledUpBefore);
  }
  // Interface changes are rare; keep what they touch, to undo it if the passes are refused.
  std::map<uint32_t, TInterface> before;
  if (changes) before = FInterfaces;
  std::set<uint32_t> refused;         // keys refused in any of the passes
  std::vector<uint32_t> passRefused;  // in the pass being written
  // These passes' share of the finer history; it joins the sums in memory once the traffic
  // database has taken them, never before (refused passes come back and are summed then).
  TVLMTierSums mine;
  const bool tiers[3] = {FRetention.FiveMinuteDays != 0, FRetention.HourDays != 0,
                         FRetention.DayDays != 0};
  const bool tiered = FDatabase.HasTiers();
  bool flushed = false;
  const auto taken = [&] {
    if (flushed) {
      FTierSums.Clear();
    } else {
      FTierSums.Merge(mine);
    }
  };
  try {
    FDatabase.WriteTransaction(history, [&](TVLMRecorder& statements) {
      refused.clear();
      mine.Clear();
      for (auto pass = first; pass != last; ++pass) {
        passRefused.clear();
        for (const auto& change : pass->Changes) Apply(statements, change);
        const TVLMMonthKey month{0, pass->Year, pass->Month};
        for (const auto& sample : pass->Samples) {
          TVLMMonthKey row = month;
          row.InterfaceId = RowOf(statements, sample.Key);
          if (row.InterfaceId < 0) continue;
          try {
            statements.AddSample(row, static_cast<int64_t>(sample.DataOut),
                                 static_cast<int64_t>(sample.DataIn));
          } catch (const EQVDatabaseError& e) {
            if (AboutTheDatabase(e.Code())) throw;
            // This sample alone: reported once for its adapter; the pass goes on.
            passRefused.push_back(sample.Key);
            refused.insert(sample.Key);
            if (FFailingSamples.insert(sample.Key).second)
              FErrorLog.Failed("recording " + FInterfaces[sample.Key].Name, e.what());
          }
        }
        WriteApplications(statements, *pass);
        // The samples the month rows took (not one refused alone) go to the finer history.
        if (tiered && pass->Sampled && pass->Moment.Known())
          for (const auto& sample : pass->Samples)
            if (std::find(passRefused.begin(), passRefused.end(), sample.Key) == passRefused.end())
              mine.Add(sample.Key, pass->Moment, sample.DataIn, sample.DataOut, tiers);
      }
      flushed = false;
      if (FlushTiers && (!FTierSums.Empty() || !mine.Empty())) {
        TVLMTierSums all = FTierSums;
        all.Merge(mine);
        WriteTiers(statements, all);
        flushed = true;
      }
    });
  } catch (const EVLMHistoryBehind&) {
    // The adapters' part is in the traffic database (its interface changes included, so the
    // names stay as they now are there); only the applications' part is still to write.
    taken();
    for (auto pass = first; pass != last; ++pass) {
      pass->Changes.clear();
      pass->Samples.clear();
    }
    throw;
  } catch (...) {
    if (changes) FInterfaces = before;
    throw;
  }
  taken();
  // Adapters whose samples went in again after a refusal.
  for (auto it = FFailingSamples.begin(); it != FFailingSamples.end();) {
    if (refused.count(*it)) {
      ++it;
      continue;
    }
    FErrorLog.Succeeded("recording " + FInterfaces[*it].Name);
    it = FFailingSamples.erase(it);
  }
}

void TVLMTrafficWriter::WriteTiers(TVLMRecorder& Statements, const TVLMTierSums& Sums) {
  for (const auto& [key, sums] : Sums.Rows()) {
    const int32_t id = RowOf(Statements, std::get<0>(key));
    if (id < 0) continue;
    TVLMTierDelta delta;
    delta.InterfaceId = id;
    delta.Tier = std::get<1>(key);
    delta.StartUtc = std::get<2>(key);
    delta.UtcOffset = sums.UtcOffset;
    delta.Received = sums.Received;
    delta.Sent = sums.Sent;
    delta.ReceivedPeak = sums.ReceivedPeak;
    delta.SentPeak = sums.SentPeak;
    Statements.AddTier(delta);
  }
}

void TVLMTrafficWriter::WriteTierSums() {
  if (FTierSums.Empty() || !FDatabase.HasTiers()) {
    FTierSums.Clear();
    return;
  }
  FDatabase.WriteTransaction([&](TVLMRecorder& statements) { WriteTiers(statements, FTierSums); });
  FTierSums.Clear();
}

void TVLMTrafficWriter::ThinTiers() {
  const int64_t now = FThinAt.load();
  if (now == 0) return;
  try {
    FDatabase.WriteTransaction([&](TVLMRecorder& statements) {
      for (int tier = 1; tier <= 3; ++tier) {
        const int days = FRetention.Days(tier);
        if (days < 0) continue;  // kept for ever
        statements.ThinTier(
            tier, days == 0 ? std::numeric_limits<int64_t>::max() : now - int64_t{days} * 86400);
      }
    });
    FThinDue = false;
    FErrorLog.Succeeded("finer history");
  } catch (const std::exception& e) {
    // Tried again with the next write: old rows waiting a little longer cost nothing.
    FErrorLog.Failed("finer history",
                     std::string("removing rows past their retention: ") + e.what());
  }
}

void TVLMTrafficWriter::WriteApplications(TVLMRecorder& Statements, const TVLMRecordedPass& Pass) {
  auto* apps = FDatabase.Applications();
  if (!apps) return;
  try {
    if (!Pass.Applications.empty() && !FApplicationMethod.empty())
      apps->MarkMethod({Pass.Year, Pass.Month, Pass.Day}, FApplicationMethod);
    for (const auto& app : Pass.Applications) {
      // A pass is one second: its bytes are that second's rate, the candidate for the peak.
      if (app.Local) {
        apps->AddLocal({Pass.Year, Pass.Month, Pass.Day}, app.Path, app.Name, app.Group,
                       static_cast<int64_t>(app.In), static_cast<int64_t>(app.Out),
                       static_cast<int64_t>(app.In + app.Out));
        continue;
      }
      const int32_t id = RowOf(Statements, app.Key);
      if (id < 0) continue;
      apps->AddDay(id, {Pass.Year, Pass.Month, Pass.Day}, app.Path, app.Name,
                   static_cast<int64_t>(app.In), static_cast<int64_t>(app.Out),
                   static_cast<int64_t>(app.In + app.Out), app.Group);
    }
    if (Pass.Sampled && Pass.RollUpBefore > FRolledUpBefore) {
      const int64_t n = Pass.RollUpBefore;
      apps->RollUpBefore({n / 10000, n / 100 % 100, n % 100});
      FRolledUpBefore = n;
    }
    FErrorLog.Succeeded(kApplicationsSource);
  } catch (const EQVDatabaseError& e) {
    if (AboutTheDatabase(e.Code())) throw;
    FErrorLog.Failed(kApplicationsSource, e.what());
  }
}

void TVLMTrafficWriter::Apply(TVLMRecorder& Statements, const TVLMInterfaceChange& Change) {
  switch (Change.Kind) {
    case TVLMInterfaceChange::Register: {
      TInterface& i = FInterfaces[Change.Key];
      i.Name = Change.Name;
      i.Description = Change.Description;
      i.AdapterIndex = Change.AdapterIndex;
      i.Mounted = Change.Mounted;
      i.Id = Statements.RegisterInterface(i.Name, i.AdapterIndex, i.Description, i.Mounted);
      break;
    }
    case TVLMInterfaceChange::Rename: {
      const int32_t id = RowOf(Statements, Change.Key);
      if (id < 0) break;
      TInterface& i = FInterfaces[Change.Key];
      const std::string left = i.Name;
      i.Id = Statements.RenameInterface(id, Change.Name, Change.AdapterIndex);
      i.Name = Change.Name;
      i.AdapterIndex = Change.AdapterIndex;
      i.Mounted = true;
      if (i.Id == id) break;
      // The adapter went on in the row of its new name, and the row it left was marked absent.
      // When two interfaces swap names, another present adapter has just moved into that row
      // (its rename came first): the row is that one's, present, with its index.
      for (const auto& [key, other] : FInterfaces)
        if (key != Change.Key && other.Mounted && other.Name == left)
          Statements.SetInterfaceStatus(id, other.AdapterIndex, true);
      break;
    }
    case TVLMInterfaceChange::Status: {
      const int32_t id = RowOf(Statements, Change.Key);
      if (id < 0) break;
      TInterface& i = FInterfaces[Change.Key];
      i.AdapterIndex = Change.AdapterIndex;
      i.Mounted = Change.Mounted;
      Statements.SetInterfaceStatus(id, i.AdapterIndex, i.Mounted);
      break;
    }
  }
}

int32_t TVLMTrafficWriter::RowOf(TVLMRecorder& Statements, uint32_t Key) {
  auto it = FInterfaces.find(Key);
  if (it == FInterfaces.end()) return -1;
  TInterface& i = it->second;
  if (i.Id < 0)
    i.Id = Statements.RegisterInterface(i.Name, i.AdapterIndex, i.Description, i.Mounted);
  return i.Id;
}

void TVLMTrafficWriter::ForgetRowIds() {
  FRolledUpBefore = 0;  // the roll-up may have gone back with the transaction
  for (auto& [key, i] : FInterfaces) i.Id = -1;
}

void TVLMTrafficWriter::WatchFile() {
  // A fleet's store is a server, not a file of this machine.
  if (FDatabase.Connected() && !FDatabase.Fleet()) FWatcher.Watch(FDatabase.DatabasePath());
}

bool TVLMTrafficWriter::CheckDatabaseFile() {
  const TVLMDatabaseFileState state = FWatcher.Check();
  if (state == TVLMDatabaseFileState::Same) return true;
  const std::string path = FWatcher.Path();
  // The old file's connection goes first, and with it everything it has open; only then are
  // the old file's logs removed from the path, and only then is the new file looked at. In the
  // other order, any connection to the new file (the look included) would take up the old
  // file's log as its own.
  FDatabase.Close();
  FWatcher.RemoveOwnLogs();
  ForgetRowIds();
  std::string message;
  if (state == TVLMDatabaseFileState::Missing) {
    message = "the database file " + path +
              " was deleted while the service was running; a new one is made from the core file";
  } else if (TVLMDatabaseFileWatcher::IsTrafficDatabase(path)) {
    message = "the database file " + path +
              " was replaced by another traffic database; recording goes on in it";
  } else {
    const std::string aside = QVMoveAside(path, ".foreign");
    if (aside.empty()) {
      // Neither written into nor over: the passes wait until the file is dealt with.
      FErrorLog.Failed(kFileSource, "the database file " + path +
                                        " was replaced by a file that is not a traffic database "
                                        "and cannot be moved aside; nothing is written into it");
      return false;
    }
    message = "the database file " + path +
              " was replaced by a file that is not a traffic database; it was moved to " + aside +
              " and a new database is made from the core file";
  }
  FErrorLog.Failed(kFileSource, message);
  FDatabase.Reopen(false);
  WatchFile();
  // Another file: checked before it is written into.
  FIntegrityDue = true;
  return true;
}

bool TVLMTrafficWriter::OpenDatabase() {
  FDatabase.Reopen(false);
  if (!FDatabase.Connected()) {
    // A file that does not open because it is garbage is not waited for.
    std::string problem;
    if (TVLMDatabaseFileWatcher::Integrity(FDatabase.DatabasePath(), problem, 0) ==
        TVLMDatabaseIntegrity::Damaged) {
      SetAsideDamaged(problem);
      return FDatabase.Connected();
    }
    FErrorLog.Failed(kDatabaseSource,
                     FDatabase.ConnectError() +
                         " (the passes wait and are written when the database can be opened)");
    return false;
  }
  ForgetRowIds();
  WatchFile();
  return true;
}

void TVLMTrafficWriter::CheckIntegrity() {
  std::string problem;
  const auto integrity = TVLMDatabaseFileWatcher::Integrity(FDatabase.DatabasePath(), problem,
                                                            FDatabase.DBConnector()->BusyTimeoutMs);
  if (integrity == TVLMDatabaseIntegrity::Unknown) return;  // due still: the next drain
  FIntegrityDue = false;
  if (integrity == TVLMDatabaseIntegrity::Damaged) SetAsideDamaged(problem);
  if (FDatabase.ApplicationsWanted()) SetAsideDamagedHistory();
}

void TVLMTrafficWriter::SetAsideDamaged(const std::string& Problem) {
  const std::string path = FDatabase.DatabasePath();
  ForgetRowIds();
  const std::string aside = FDatabase.SetAsideDamaged();
  if (aside.empty()) {
    FErrorLog.Failed(kFileSource, "the database file " + path + " is damaged (" + Problem +
                                      ") and cannot be moved aside; recording goes on in it");
  } else {
    FErrorLog.Told(kFileSource, "the database file " + path + " is damaged (" + Problem +
                                    "); it is kept as " + aside +
                                    " and a new database is made from the core file");
  }
  FDatabase.Reopen(false);
  WatchFile();
}

bool TVLMTrafficWriter::SetAsideDamagedHistory() {
  const std::string path = FDatabase.ApplicationsPath();
  std::string problem;
  if (TVLMDatabaseFileWatcher::Integrity(path, problem, FDatabase.DBConnector()->BusyTimeoutMs) !=
      TVLMDatabaseIntegrity::Damaged)
    return false;
  ForgetRowIds();
  const std::string aside = FDatabase.SetAsideApplications();
  if (aside.empty()) {
    FErrorLog.Failed(kApplicationsSource, path + " is damaged (" + problem +
                                              ") and cannot be moved aside; the passes wait");
    return false;
  }
  WatchFile();
  FErrorLog.Told(kApplicationsSource, path + " is damaged (" + problem + "); it is kept as " +
                                          aside +
                                          " and a new history is started; the adapters are "
                                          "recorded as before");
  return true;
}

void TVLMTrafficWriter::CountWritten(uint64_t Passes) {
  if (Passes == 0) return;
  {
    std::lock_guard lock(FStateLock);
    FWritten += Passes;
  }
  FStateChanged.notify_all();
}

uint64_t TVLMTrafficWriter::PassesWritten() const {
  std::lock_guard lock(FStateLock);
  return FWritten;
}

bool TVLMTrafficWriter::WaitForPassesWritten(uint64_t Count,
                                             std::chrono::milliseconds Timeout) const {
  std::unique_lock lock(FStateLock);
  return FStateChanged.wait_for(lock, Timeout, [&] { return FWritten >= Count; });
}

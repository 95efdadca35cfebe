#include "database/VLMServiceDatabase.h"

#include <sqlite3.h>

#include <ctime>
#include <filesystem>
#include <utility>
#include <vector>

#include "QvorShareLib/LibUtils/QvorDatabaseSqliteLibrary.h"
#include "QvorShareLib/LibUtils/QvorLibFileAside.h"
#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "QvorShareLib/LibUtils/QvorLibObjectFunctions.h"
#include "core/VLMSystemNetBaseAdapter.h"
#include "core/VLMSystemNetBaseTraffic.h"
#include "database/VLMProcessSnapshot.h"
#include "database/VLMTrafficSchema.h"
#include "platform/Platform.h"

namespace {

// The statements of the recorder. Values are bound at the `?` placeholders, in order.
constexpr const char* kDeleteProcesses = "DELETE FROM vlm_dprocesslist";

// Undoes the open transaction on the way out of an error; the first error is the one to
// report, so a failing rollback stays silent.
void RollbackQuietly(TQVDBConnection& connection) {
  try {
    connection.Rollback();
  } catch (const EQVDatabaseError&) {
  }
}

// The processes running now and their names, in list order; empty when they cannot be listed.
std::vector<std::pair<uint32_t, std::string>> ProcessSnapshot(vlm::platform::Platform& Os) {
  std::vector<std::pair<uint32_t, std::string>> processes;
  TPIDList pids;
  bool listed = true;
  try {
    listed = ReadProcessIdList(Os, pids) == 0;
  } catch (const std::exception&) {
    listed = false;
  }
  if (!listed) return processes;
  for (uint32_t pid : pids) {
    std::string name;
    bool named = false;
    try {
      named = ReadProcessBaseName(Os, pid, name) == 0;
    } catch (const std::exception&) {
      named = false;
    }
    if (!named) name = std::filesystem::path(GetProcessImageName(Os, pid)).filename().string();
    processes.emplace_back(pid, std::move(name));
  }
  return processes;
}

}  // namespace

void TVLMServiceDatabase::DBProcessFetchOSProcess() {
  if (!Connected()) return;
  const std::vector<std::pair<uint32_t, std::string>> processes = ProcessSnapshot(FOs);
  if (Fleet()) {
    FFleetRecorder->ReplaceProcesses(processes);
    return;
  }
  // The list goes to a file of its own that only root and the group may read; a failure there
  // is told (ProcessSnapshotError) and never holds the traffic back. The table of the traffic
  // database, which every user may read, keeps no rows (rows of an earlier version go).
  FProcessSnapshotError.clear();
  try {
    vlm::processes::Replace(ProcessSnapshotPath(), processes);
  } catch (const std::exception& e) {
    FProcessSnapshotError = e.what();
  }
  TQVDBConnection* connection = DBConnector();
  const bool ownTransaction = !connection->InTransaction();
  if (ownTransaction) connection->StartTransaction();
  try {
    TQVDBQuery clear(*connection);
    clear.SetSQL(kDeleteProcesses);
    clear.ExecSQL();
    if (ownTransaction) connection->Commit();
  } catch (...) {
    if (ownTransaction) RollbackQuietly(*connection);
    throw;
  }
}

void TVLMServiceDatabase::DBProcessUpdateNetInterface(const TVLMSystemNetBaseAdapter& ObjAdapter) {
  UpdateNetInterface(ObjAdapter.Name(), ObjAdapter.AdapterIndex(), ObjAdapter.Description(),
                     ObjAdapter.Mounted());
}

void TVLMServiceDatabase::UpdateNetInterface(std::string_view Name, int32_t AdapterIndex,
                                             std::string_view Description, bool Mounted) {
  if (!Connected()) return;
  Statements().RegisterInterface(Name, AdapterIndex, Description, Mounted);
}

void TVLMServiceDatabase::DBProcessUpdateNetTraffic(const TVLMSystemNetBaseTraffic& ObjTraffic) {
  UpdateNetTraffic(ObjTraffic.AdapterName(), ObjTraffic.DataOutPerSec(), ObjTraffic.DataInPerSec());
}

void TVLMServiceDatabase::UpdateNetTraffic(std::string_view AdapterName, uint64_t DataOutPerSec,
                                           uint64_t DataInPerSec) {
  if (!Connected()) return;
  TVLMRecorder& statements = Statements();
  TVLMMonthKey row;
  row.InterfaceId = statements.FindInterface(AdapterName);
  if (row.InterfaceId < 0) return;  // an adapter that was never registered is not recorded
  LocalMonth(FOs.now(), row.Year, row.Month);
  statements.AddSample(row, static_cast<int64_t>(DataOutPerSec),
                       static_cast<int64_t>(DataInPerSec));
}

void TVLMServiceDatabase::BeginPass() {
  if (!Connected()) return;
  if (Fleet()) {
    if (!FFleetRecorder->InPass()) FFleetRecorder->Begin();
    return;
  }
  // A pass whose commit found the file busy is still open: this pass joins it.
  if (DBConnector()->InTransaction()) return;
  DBConnector()->StartTransaction();
}

void TVLMServiceDatabase::EndPass() {
  if (!Connected()) return;
  if (Fleet()) {
    // A failed commit has rolled the pass back.
    if (FFleetRecorder->InPass()) FFleetRecorder->Commit();
    return;
  }
  TQVDBConnection* connection = DBConnector();
  // The engine may have rolled the pass back by itself after an I/O error or a full disk.
  if (!connection->InTransaction()) return;
  try {
    connection->Commit();
  } catch (const EQVDatabaseError& e) {
    // SQLITE_BUSY: a reader held its lock beyond the time-out. The transaction is still
    // open and intact; the next pass commits it.
    if (e.Code() != SQLITE_BUSY) RollbackQuietly(*connection);
    throw;
  }
}

bool TVLMServiceDatabase::InPass() const {
  if (Fleet()) return Connected() && FFleetRecorder && FFleetRecorder->InPass();
  return Connected() && DBConnector()->InTransaction();
}

TVLMServiceDatabase::TVLMServiceDatabase(vlm::platform::Platform& Os, void* ObjParent, TOpen When)
    : TVLMDatabaseObject(Os, ObjParent, false, When == TOpen::Now) {
  if (When == TOpen::Later) return;
  if (Fleet()) {
    OpenFleetSchema();
  } else {
    Tune();
    Upgrade();
  }
}

void TVLMServiceDatabase::Open() {
  InitCoreFileDatabase();
  ConnectDatabase();
  if (Fleet()) {
    OpenFleetSchema();
  } else {
    Tune();
    Upgrade();
  }
}

void TVLMServiceDatabase::Upgrade() {
  FUpgradeCopy.clear();
  FUpgradeError.clear();
  FHasTiers = false;
  if (!Connected() || Fleet()) return;
  try {
    FUpgradeCopy = vlm::db::UpgradeTrafficDatabase(*DBConnector(), DatabasePath());
    FHasTiers = vlm::db::HasTierTable(*DBConnector());
  } catch (const EQVDatabaseError& e) {
    FUpgradeError = e.what();
  }
}

TVLMServiceDatabase::~TVLMServiceDatabase() {
  FMarks.reset();
  FApplications.reset();
  FStatements.reset();
  FFleetRecorder.reset();
}

void TVLMServiceDatabase::OpenFleetSchema() {
  FFleetRecorder.reset();
  FMachineTaken = false;
  if (!Connected()) return;
  auto recorder = std::make_unique<TVLMPgRecorder>(*FleetConnector(), Machine());
  // The lock first: only the machine's one writer may make its schema.
  if (!recorder->LockMachine()) {
    FMachineTaken = true;
    FleetConnector()->Disconnect();
    return;
  }
  recorder->Open();
  FFleetRecorder = std::move(recorder);
  FHasTiers = true;  // Open made what the schema lacked
}

bool TVLMServiceDatabase::AttachApplications(std::string& Error) {
  if (FApplicationsAttached) return true;
  if (Fleet()) {
    // The history is a local file beside a local database; a fleet server has no place for it.
    Error = "the per-application history is kept only beside a local SQLite database";
    return false;
  }
  if (!Connected()) {
    if (!ProviderLoaded() || DBName.empty()) {
      Error = "the database is not connected";
      return false;
    }
    // The database cannot be opened yet (another program holds it): the history is attached
    // with the first write it takes, and the passes wait for both.
    FApplicationsWanted = true;
    return true;
  }
  try {
    vlm::apps::AttachForWriting(*DBConnector(), ApplicationsPath());
    FApplicationsAttached = true;
    // From now on the history is part of every write: one that cannot be attached again
    // (after a reopen, or while another program holds a lock) makes the pass wait.
    FApplicationsWanted = true;
    return true;
  } catch (const std::exception& e) {
    Error = e.what();
    return false;
  }
}

vlm::apps::TVLMApplicationStatements* TVLMServiceDatabase::Applications() {
  if (!FApplicationsAttached) return nullptr;
  if (!FApplications)
    FApplications = std::make_unique<vlm::apps::TVLMApplicationStatements>(*DBConnector());
  return FApplications.get();
}

void TVLMServiceDatabase::Tune() {
  if (!Connected() || Fleet()) return;
  // 256 KiB of page cache instead of the default 2 MiB: the rows of one month of every adapter
  // are a handful of pages. The write-ahead log is copied into the file every 64 pages (a pass
  // writes one or two), so it stays below 256 KiB in the steady state; the writer checkpoints
  // on its own after writing a backlog.
  DBConnector()->ExecuteDirect("PRAGMA cache_size=-256; PRAGMA wal_autocheckpoint=64");
}

TVLMRecorder& TVLMServiceDatabase::Statements() {
  if (Fleet()) {
    if (!FFleetRecorder) throw EQVDatabaseError(-1, "PostgreSQL: not connected");
    return *FFleetRecorder;
  }
  if (!FStatements) FStatements = std::make_unique<TVLMRecordingStatements>(*DBConnector());
  return *FStatements;
}

void TVLMServiceDatabase::WriteTransaction(bool History,
                                           const std::function<void(TVLMRecorder&)>& Body) {
  if (Fleet()) {
    auto& recorder = static_cast<TVLMPgRecorder&>(Statements());  // in a fleet, FFleetRecorder
    if (!FleetConnector()->Connected()) throw EQVDatabaseError(-1, "PostgreSQL: connection lost");
    recorder.Rollback();  // a pass left open by BeginPass ... EndPass
    recorder.Begin();
    try {
      Body(recorder);
      recorder.Commit();
    } catch (...) {
      recorder.Rollback();
      throw;
    }
    return;
  }
  TQVDBConnection* connection = DBConnector();
  // A transaction left open by the pass-at-a-time interface is finished first.
  if (connection->InTransaction()) RollbackQuietly(*connection);
  if (FApplicationsWanted && !FApplicationsAttached) {
    // Attaching cannot happen inside a transaction: now, or the pass waits.
    std::string error;
    if (!AttachApplications(error))
      throw EQVDatabaseError(SQLITE_CANTOPEN, "the per-application history: " + error);
  }
  TVLMRecorder& statements = Statements();
  TVLMPassMarks* marks = nullptr;
  if (History && FApplicationsAttached) {
    if (!FMarks) FMarks = std::make_unique<TVLMPassMarks>(*connection);
    marks = FMarks.get();
  }
  const int64_t token = marks ? marks->NewToken() : 0;
  statements.Begin();
  bool committing = false;
  try {
    Body(statements);
    if (marks) marks->Set(token);
    committing = true;
    statements.Commit();
  } catch (const EQVDatabaseError& e) {
    if (connection->InTransaction()) RollbackQuietly(*connection);
    // Only a failed commit can have reached one file and not the other; the marks tell, once
    // the transaction is over (inside it they would show its own writes).
    if (!marks || !committing || connection->InTransaction()) throw;
    TVLMPassMarks::THeld held;
    try {
      held = marks->Held(token);
    } catch (const EQVDatabaseError&) {
      throw e;  // cannot tell: the first error is the one to report
    }
    if (held.Traffic && held.History) {
      marks->Committed();
      return;
    }
    if (held.Traffic)
      throw EVLMHistoryBehind(e.Code(), std::string(e.what()) +
                                            " (the traffic database took the pass, the "
                                            "per-application history did not)");
    throw;
  } catch (...) {
    if (connection->InTransaction()) RollbackQuietly(*connection);
    throw;
  }
  if (marks) marks->Committed();
}

void TVLMServiceDatabase::Checkpoint() {
  if (!Connected() || Fleet()) return;
  int logFrames = 0, copied = 0;
  // PASSIVE: never waits for a reader. When it has copied everything, the next write starts
  // the log over from its beginning (and the size limit cuts the file back).
  const int rc = QVSqlite().sqlite3_wal_checkpoint_v2(
      DBConnector()->Handle(), "main", SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied);
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) DBConnector()->RaiseError(rc, "checkpoint");
}

void TVLMServiceDatabase::Close() {
  FMarks.reset();
  FApplications.reset();
  FApplicationsAttached = false;
  FStatements.reset();
  if (!Fleet() && FDBConnector) FDBConnector->Disconnect();
}

namespace {

// Renames `From` to `To` when there is a `From`; a log that cannot follow its file is removed,
// so that it can never be played into another one.
void Follow(const std::string& From, const std::string& To) {
  std::error_code ec;
  if (!std::filesystem::exists(From, ec)) return;
  std::filesystem::rename(From, To, ec);
  if (ec) std::filesystem::remove(From, ec);
}

}  // namespace

std::string TVLMServiceDatabase::SetAsideDamaged() {
  if (Fleet()) return {};
  Close();
  const std::string path = DatabasePath();
  const std::string aside = QVMoveAside(path, ".damaged");
  if (aside.empty()) return {};
  Follow(path + "-wal", aside + "-wal");
  // The index of the log is rebuilt from the log by whoever opens the file next.
  std::error_code ec;
  std::filesystem::remove(path + "-shm", ec);
  return aside;
}

std::string TVLMServiceDatabase::SetAsideApplications() {
  const bool reopen = Connected();
  // Closed, not only detached: a connection that keeps the damaged file open would keep its
  // pages in the cache.
  if (FApplicationsAttached) Close();
  const std::string path = ApplicationsPath();
  const std::string aside = QVMoveAside(path, ".damaged");
  if (!aside.empty()) Follow(path + "-journal", aside + "-journal");
  if (reopen) Reopen(false);
  return aside;
}

void TVLMServiceDatabase::Reopen(bool ForgetLogs) {
  Close();
  if (Fleet()) {
    // The server went away or came back: a new session, which must take the machine's lock
    // again (the old session's lock went with it).
    FFleetRecorder.reset();
    ConnectDatabase();
    try {
      OpenFleetSchema();
    } catch (const EQVDatabaseError&) {
      FFleetRecorder.reset();
      if (FleetConnector()) FleetConnector()->Disconnect();
    }
    return;
  }
  if (ForgetLogs) {
    std::error_code ec;
    std::filesystem::remove(DatabasePath() + "-wal", ec);
    std::filesystem::remove(DatabasePath() + "-shm", ec);
  }
  InitCoreFileDatabase();
  ConnectDatabase();
  Tune();
  Upgrade();
  if (FApplicationsWanted) {
    std::string error;
    AttachApplications(error);  // failing, the next write tries again
  }
}

void TVLMServiceDatabase::LocalMonth(std::chrono::system_clock::time_point When, int64_t& Year,
                                     int64_t& Month) {
  const std::time_t t = std::chrono::system_clock::to_time_t(When);
  std::tm local{};
  localtime_r(&t, &local);
  Year = local.tm_year + 1900;
  Month = local.tm_mon + 1;
}

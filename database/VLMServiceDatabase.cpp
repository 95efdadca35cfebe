#include "database/VLMServiceDatabase.h"

#include <sqlite3.h>

#include <ctime>
#include <filesystem>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "QvorShareLib/LibUtils/QvorLibObjectFunctions.h"
#include "core/VLMSystemNetBaseAdapter.h"
#include "core/VLMSystemNetBaseTraffic.h"
#include "platform/Platform.h"

namespace {

// The statements of the recorder. Values are bound at the `?` placeholders, in order.
constexpr const char* kDeleteProcesses = "DELETE FROM vlm_dprocesslist";
constexpr const char* kInsertProcess =
    "INSERT INTO vlm_dprocesslist(id_dprocesslist,pid,process_name,username) VALUES(?,?,?,?);";

// Undoes the open transaction on the way out of an error; the first error is the one to
// report, so a failing rollback stays silent.
void RollbackQuietly(TQVDBConnection& connection) {
  try {
    connection.Rollback();
  } catch (const EQVDatabaseError&) {
  }
}

int32_t NextKey(TQVDBConnection* connection, const char* table, const char* key) {
  return QVGeneralFunctions().QVGetLastIdKeyTable(connection, table, key);
}

}  // namespace

void TVLMServiceDatabase::DBProcessFetchOSProcess() {
  if (!Connected()) return;
  TQVDBConnection* connection = DBConnector();
  // Hundreds of inserts: one transaction, not one commit each.
  const bool ownTransaction = !connection->InTransaction();
  if (ownTransaction) connection->StartTransaction();
  try {
    TQVDBQuery clear(*connection);
    clear.SetSQL(kDeleteProcesses);
    clear.ExecSQL();

    TPIDList pids;
    bool listed = true;
    try {
      listed = ReadProcessIdList(FOs, pids) == 0;
    } catch (const std::exception&) {
      listed = false;
    }
    if (listed) {
      for (uint32_t pid : pids) {
        std::string name;
        bool named = false;
        try {
          named = ReadProcessBaseName(FOs, pid, name) == 0;
        } catch (const std::exception&) {
          named = false;
        }
        if (!named) name = std::filesystem::path(GetProcessImageName(FOs, pid)).filename().string();

        TQVDBQuery insert(*connection);
        insert.SetSQL(kInsertProcess);
        insert.AddParam(int64_t{NextKey(connection, "vlm_dprocesslist", "id_dprocesslist")});
        insert.AddParam(int64_t{pid});
        insert.AddParam(name);
        insert.AddParam("");
        insert.ExecSQL();
      }
    }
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

void TVLMServiceDatabase::UpdateNetTraffic(std::string_view AdapterName, uint32_t DataOutPerSec,
                                           uint32_t DataInPerSec) {
  if (!Connected()) return;
  TVLMRecordingStatements& statements = Statements();
  TVLMMonthKey row;
  row.InterfaceId = statements.FindInterface(AdapterName);
  if (row.InterfaceId < 0) return;  // an adapter that was never registered is not recorded
  LocalMonth(FOs.now(), row.Year, row.Month);
  statements.AddSample(row, DataOutPerSec, DataInPerSec);
}

void TVLMServiceDatabase::BeginPass() {
  if (!Connected()) return;
  // A pass whose commit found the file busy is still open: this pass joins it.
  if (DBConnector()->InTransaction()) return;
  DBConnector()->StartTransaction();
}

void TVLMServiceDatabase::EndPass() {
  if (!Connected()) return;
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
  return Connected() && DBConnector()->InTransaction();
}

TVLMServiceDatabase::TVLMServiceDatabase(vlm::platform::Platform& Os, void* ObjParent)
    : TVLMDatabaseObject(Os, ObjParent, false) {
  Tune();
}

TVLMServiceDatabase::~TVLMServiceDatabase() {
  FStatements.reset();
}

void TVLMServiceDatabase::Tune() {
  if (!Connected()) return;
  // 256 KiB of page cache instead of the default 2 MiB: the rows of one month of every adapter
  // are a handful of pages. The write-ahead log is copied into the file every 64 pages (a pass
  // writes one or two), so it stays below 256 KiB in the steady state; the writer checkpoints
  // on its own after writing a backlog.
  DBConnector()->ExecuteDirect("PRAGMA cache_size=-256; PRAGMA wal_autocheckpoint=64");
}

TVLMRecordingStatements& TVLMServiceDatabase::Statements() {
  if (!FStatements) FStatements = std::make_unique<TVLMRecordingStatements>(*DBConnector());
  return *FStatements;
}

void TVLMServiceDatabase::WriteTransaction(
    const std::function<void(TVLMRecordingStatements&)>& Body) {
  TQVDBConnection* connection = DBConnector();
  // A transaction left open by the pass-at-a-time interface is finished first.
  if (connection->InTransaction()) RollbackQuietly(*connection);
  TVLMRecordingStatements& statements = Statements();
  statements.Begin();
  try {
    Body(statements);
    statements.Commit();
  } catch (...) {
    if (connection->InTransaction()) RollbackQuietly(*connection);
    throw;
  }
}

void TVLMServiceDatabase::Checkpoint() {
  if (!Connected()) return;
  int logFrames = 0, copied = 0;
  // PASSIVE: never waits for a reader. When it has copied everything, the next write starts
  // the log over from its beginning (and the size limit cuts the file back).
  const int rc = sqlite3_wal_checkpoint_v2(DBConnector()->Handle(), "main",
                                           SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied);
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) DBConnector()->RaiseError(rc, "checkpoint");
}

void TVLMServiceDatabase::Reopen(bool ForgetLogs) {
  FStatements.reset();
  if (FDBConnector) FDBConnector->Disconnect();
  if (ForgetLogs) {
    std::error_code ec;
    std::filesystem::remove(DatabasePath() + "-wal", ec);
    std::filesystem::remove(DatabasePath() + "-shm", ec);
  }
  InitCoreFileDatabase();
  ConnectDatabase();
  Tune();
}

void TVLMServiceDatabase::LocalMonth(std::chrono::system_clock::time_point When, int64_t& Year,
                                     int64_t& Month) {
  const std::time_t t = std::chrono::system_clock::to_time_t(When);
  std::tm local{};
  localtime_r(&t, &local);
  Year = local.tm_year + 1900;
  Month = local.tm_mon + 1;
}

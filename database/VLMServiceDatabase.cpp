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
constexpr const char* kSelectInterface = "SELECT * FROM vlm_dinterface WHERE interface_name=?";
constexpr const char* kInsertInterface =
    "INSERT INTO vlm_dinterface(id_dinterface,interface_index,description,status_install,"
    "interface_name) VALUES(?,?,?,?,?)";
constexpr const char* kUpdateInterface =
    "UPDATE vlm_dinterface SET status_install=?, interface_index=? WHERE interface_name=?";
constexpr const char* kSelectReport =
    "SELECT * FROM vlm_dreport WHERE id_dinterface=? AND report_year=? AND report_month=?";
constexpr const char* kInsertReport =
    "INSERT INTO vlm_dreport(id_dreport,id_dinterface,report_year,report_month,rate_send_max,"
    "rate_receive_max,rate_send_avg,rate_receive_avg,bandwidth_send,bandwidth_receive,"
    "bandwidth_total,count_send_avg,count_receive_avg) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)";
constexpr const char* kUpdateReport =
    "UPDATE vlm_dreport SET rate_send_max=?, rate_receive_max=?, rate_send_avg=?, "
    "rate_receive_avg=?, count_send_avg=?, count_receive_avg=?, bandwidth_send=?, "
    "bandwidth_receive=?, bandwidth_total=? WHERE id_dinterface=? AND report_year=? AND "
    "report_month=?";

struct TLocalMonth {
  int64_t Year;
  int64_t Month;
};

// The calendar month of the platform's clock, in local time.
TLocalMonth LocalMonthNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(vlm::platform::os().now());
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1};
}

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
      listed = ReadProcessIdList(pids) == 0;
    } catch (const std::exception&) {
      listed = false;
    }
    if (listed) {
      for (uint32_t pid : pids) {
        std::string name;
        bool named = false;
        try {
          named = ReadProcessBaseName(pid, name) == 0;
        } catch (const std::exception&) {
          named = false;
        }
        if (!named) name = std::filesystem::path(GetProcessImageName(pid)).filename().string();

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
  TQVDBConnection* connection = DBConnector();
  bool exists = false;
  {
    TQVDBReadOnlyQuery find(*connection);
    find.SetSQL(kSelectInterface);
    find.AddParam(Name);
    find.Open();
    exists = !find.IsEmpty();
  }
  TQVDBQuery write(*connection);
  if (exists) {
    // A known adapter keeps its key and description; only where it is now is rewritten.
    write.SetSQL(kUpdateInterface);
    write.AddParam(Mounted ? "Y" : "N");
    write.AddParam(int64_t{AdapterIndex});
    write.AddParam(Name);
  } else {
    write.SetSQL(kInsertInterface);
    write.AddParam(int64_t{NextKey(connection, "vlm_dinterface", "id_dinterface")});
    write.AddParam(int64_t{AdapterIndex});
    write.AddParam(Description);
    write.AddParam("Y");
    write.AddParam(Name);
  }
  write.ExecSQL();
}

void TVLMServiceDatabase::DBProcessUpdateNetTraffic(const TVLMSystemNetBaseTraffic& ObjTraffic) {
  UpdateNetTraffic(ObjTraffic.AdapterName(), ObjTraffic.DataOutPerSec(), ObjTraffic.DataInPerSec());
}

void TVLMServiceDatabase::UpdateNetTraffic(std::string_view AdapterName, uint32_t DataOutPerSec,
                                           uint32_t DataInPerSec) {
  if (!Connected()) return;
  TQVDBConnection* connection = DBConnector();
  const int64_t out = DataOutPerSec;
  const int64_t in = DataInPerSec;
  const TLocalMonth month = LocalMonthNow();

  int32_t interfaceId = 0;
  {
    TQVDBReadOnlyQuery find(*connection);
    find.SetSQL(kSelectInterface);
    find.AddParam(AdapterName);
    find.Open();
    if (find.Eof()) return;  // an adapter that was never registered is not recorded
    interfaceId = find.FieldByName("id_dinterface").AsInteger();
  }

  bool haveRow = false;
  int64_t sendMax = 0, receiveMax = 0, sendCount = 0, receiveCount = 0, sent = 0, received = 0;
  {
    TQVDBReadOnlyQuery report(*connection);
    report.SetSQL(kSelectReport);
    report.AddParam(int64_t{interfaceId});
    report.AddParam(month.Year);
    report.AddParam(month.Month);
    report.Open();
    if (!report.Eof()) {
      haveRow = true;
      sendMax = report.FieldByName("rate_send_max").AsLargeInt();
      receiveMax = report.FieldByName("rate_receive_max").AsLargeInt();
      sendCount = report.FieldByName("count_send_avg").AsLargeInt();
      receiveCount = report.FieldByName("count_receive_avg").AsLargeInt();
      sent = report.FieldByName("bandwidth_send").AsLargeInt();
      received = report.FieldByName("bandwidth_receive").AsLargeInt();
    }
  }

  TQVDBQuery write(*connection);
  if (!haveRow) {
    // The first sample of this adapter in this month.
    write.SetSQL(kInsertReport);
    write.AddParam(int64_t{NextKey(connection, "vlm_dreport", "id_dreport")});
    write.AddParam(int64_t{interfaceId});
    write.AddParam(month.Year);
    write.AddParam(month.Month);
    write.AddParam(out);       // rate_send_max
    write.AddParam(in);        // rate_receive_max
    write.AddParam(out);       // rate_send_avg
    write.AddParam(in);        // rate_receive_avg
    write.AddParam(out);       // bandwidth_send
    write.AddParam(in);        // bandwidth_receive
    write.AddParam(in + out);  // bandwidth_total
    write.AddParam(int64_t{1});
    write.AddParam(int64_t{1});
  } else {
    if (out > sendMax) sendMax = out;
    if (in > receiveMax) receiveMax = in;
    sendCount += 1;
    receiveCount += 1;
    sent += out;
    received += in;
    // The averages and the total are recomputed from the sums every time, never read back.
    const int64_t sendAvg = sendCount > 0 ? sent / sendCount : 0;
    const int64_t receiveAvg = receiveCount > 0 ? received / receiveCount : 0;
    write.SetSQL(kUpdateReport);
    write.AddParam(sendMax);
    write.AddParam(receiveMax);
    write.AddParam(sendAvg);
    write.AddParam(receiveAvg);
    write.AddParam(sendCount);
    write.AddParam(receiveCount);
    write.AddParam(sent);
    write.AddParam(received);
    write.AddParam(sent + received);
    write.AddParam(int64_t{interfaceId});
    write.AddParam(month.Year);
    write.AddParam(month.Month);
  }
  write.ExecSQL();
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

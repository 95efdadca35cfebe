/*
 * Implements TVLMRecorder on SQLite. Every statement except the two finer-history ones is prepared
 * once in the constructor and then bound, stepped and reset in place for each call. Keys of new
 * adapter and month rows are MAX+1 of the table. Inside a Begin/Commit pair, the write lock from
 * BEGIN IMMEDIATE keeps those keys from colliding with another writer. Month rows change in two
 * ways: AddSample uses one UPDATE, and inserts a row only when no row matched. AddFold reads the
 * row with ReadMonth and writes it back with WriteMonth, which recomputes averages and the total.
 */
#include "database/VLMRecordingStatements.h"

#include <sqlite3.h>

#include "QvorShareLib/LibUtils/QvorDatabaseSqliteLibrary.h"

namespace {

constexpr const char* kSelectInterface =
    "SELECT id_dinterface FROM vlm_dinterface WHERE interface_name=?";
constexpr const char* kInsertInterface =
    "INSERT INTO vlm_dinterface(id_dinterface,interface_index,description,status_install,"
    "interface_name) VALUES(?,?,?,?,?)";
// Matches by name, not key, so the row keeps its key and description.
constexpr const char* kUpdateInterface =
    "UPDATE vlm_dinterface SET status_install=?, interface_index=? WHERE interface_name=?";
constexpr const char* kStatusById =
    "UPDATE vlm_dinterface SET status_install=?, interface_index=? WHERE id_dinterface=?";
// A renamed row is marked present ('Y') in the same statement.
constexpr const char* kRenameById =
    "UPDATE vlm_dinterface SET interface_name=?, interface_index=?, status_install='Y' "
    "WHERE id_dinterface=?";
constexpr const char* kMaxInterfaceKey = "SELECT MAX(id_dinterface) FROM vlm_dinterface";
// Reads only the maxima, counts and sums. WriteMonth derives the averages and the total again from
// these.
constexpr const char* kSelectReport =
    "SELECT rate_send_max, rate_receive_max, count_send_avg, count_receive_avg, bandwidth_send, "
    "bandwidth_receive FROM vlm_dreport WHERE id_dinterface=? AND report_year=? AND "
    "report_month=?";
constexpr const char* kInsertReport =
    "INSERT INTO vlm_dreport(id_dreport,id_dinterface,report_year,report_month,rate_send_max,"
    "rate_receive_max,rate_send_avg,rate_receive_avg,bandwidth_send,bandwidth_receive,"
    "bandwidth_total,count_send_avg,count_receive_avg) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)";
constexpr const char* kUpdateReport =
    "UPDATE vlm_dreport SET rate_send_max=?, rate_receive_max=?, rate_send_avg=?, "
    "rate_receive_avg=?, count_send_avg=?, count_receive_avg=?, bandwidth_send=?, "
    "bandwidth_receive=?, bandwidth_total=? WHERE id_dinterface=? AND report_year=? AND "
    "report_month=?";
constexpr const char* kMaxReportKey = "SELECT MAX(id_dreport) FROM vlm_dreport";
// One sample into an existing month row, in one statement: the sums and counts move, the maxima
// rise, the averages follow from the new sums. Every column is read as an integer, the way the
// lookup of a whole row reads it.
constexpr const char* kAddSample =
    "UPDATE vlm_dreport SET "
    "rate_send_max=max(CAST(rate_send_max AS INTEGER),?1), "
    "rate_receive_max=max(CAST(rate_receive_max AS INTEGER),?2), "
    "count_send_avg=CAST(count_send_avg AS INTEGER)+1, "
    "count_receive_avg=CAST(count_receive_avg AS INTEGER)+1, "
    "bandwidth_send=CAST(bandwidth_send AS INTEGER)+?1, "
    "bandwidth_receive=CAST(bandwidth_receive AS INTEGER)+?2, "
    "bandwidth_total=CAST(bandwidth_send AS INTEGER)+?1+CAST(bandwidth_receive AS INTEGER)+?2, "
    "rate_send_avg=CASE WHEN CAST(count_send_avg AS INTEGER)>=0 "
    "THEN (CAST(bandwidth_send AS INTEGER)+?1)/(CAST(count_send_avg AS INTEGER)+1) ELSE 0 END, "
    "rate_receive_avg=CASE WHEN CAST(count_receive_avg AS INTEGER)>=0 "
    "THEN (CAST(bandwidth_receive AS INTEGER)+?2)/(CAST(count_receive_avg AS INTEGER)+1) ELSE 0 "
    "END "
    "WHERE id_dinterface=?3 AND report_year=?4 AND report_month=?5";

// One write into a row of the finer history: bytes add up, peaks rise; the offset stays the one
// the row was made with.
constexpr const char* kAddTier =
    "INSERT INTO vlm_dtier(id_dinterface,tier,start_utc,utc_offset,bytes_receive,bytes_send,"
    "rate_receive_max,rate_send_max) VALUES(?1,?2,?3,?4,?5,?6,?7,?8) "
    "ON CONFLICT(id_dinterface,tier,start_utc) DO UPDATE SET "
    "bytes_receive=bytes_receive+excluded.bytes_receive, "
    "bytes_send=bytes_send+excluded.bytes_send, "
    "rate_receive_max=max(rate_receive_max,excluded.rate_receive_max), "
    "rate_send_max=max(rate_send_max,excluded.rate_send_max)";
// Strict less-than: a row starting exactly at the cutoff stays.
constexpr const char* kThinTier = "DELETE FROM vlm_dtier WHERE tier=? AND start_utc<?";

void Bind(sqlite3_stmt* s, int i, int64_t v) {
  QVSqlite().sqlite3_bind_int64(s, i, v);
}
// SQLITE_TRANSIENT copies the text, so temporaries such as the "Y" literals may end before the
// step.
void Bind(sqlite3_stmt* s, int i, std::string_view v) {
  QVSqlite().sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// Resets a statement on every way out, so that no read lock outlives its use.
struct TResetGuard {
  // Also clears the bindings, so a later call never steps with a value left from an earlier one.
  sqlite3_stmt* Statement;
  ~TResetGuard() {
    QVSqlite().sqlite3_reset(Statement);
    QVSqlite().sqlite3_clear_bindings(Statement);
  }
};

}  // namespace

// Any failed preparation raises from the constructor. The tier statements are left for AddTier and
// ThinTier to prepare.
TVLMRecordingStatements::TVLMRecordingStatements(TQVDBConnection& Connection)
    : FConnection(Connection) {
  Prepare(FBegin, "BEGIN IMMEDIATE");
  Prepare(FCommit, "COMMIT");
  Prepare(FSelectInterface, kSelectInterface);
  Prepare(FInsertInterface, kInsertInterface);
  Prepare(FUpdateInterface, kUpdateInterface);
  Prepare(FStatusById, kStatusById);
  Prepare(FRenameById, kRenameById);
  Prepare(FMaxInterfaceKey, kMaxInterfaceKey);
  Prepare(FSelectReport, kSelectReport);
  Prepare(FInsertReport, kInsertReport);
  Prepare(FUpdateReport, kUpdateReport);
  Prepare(FMaxReportKey, kMaxReportKey);
  Prepare(FAddSample, kAddSample);
}

// The slot takes `raw` before the check, so a failure leaves it null. A lazy caller then retries
// on its next call. Returning `raw` lets that caller prepare and use the statement in one
// expression.
sqlite3_stmt* TVLMRecordingStatements::Prepare(TQVSqliteStatement& Slot, const char* Sql) {
  sqlite3_stmt* raw = nullptr;
  // Kept for the connection's life: tell the engine so it plans for reuse.
  const int rc = QVSqlite().sqlite3_prepare_v3(FConnection.Handle(), Sql, -1,
                                               SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  Slot.reset(raw);
  if (rc != SQLITE_OK) FConnection.RaiseError(rc, Sql);
  return raw;
}

// Anything but SQLITE_DONE raises, a returned row included. The guard still resets the statement
// as the exception unwinds.
void TVLMRecordingStatements::Run(sqlite3_stmt* Statement, const char* Context) {
  TResetGuard reset{Statement};
  const int rc = QVSqlite().sqlite3_step(Statement);
  if (rc != SQLITE_DONE) FConnection.RaiseError(rc, Context);
}

// MAX over an empty table is NULL, which sqlite3_column_int reads as 0. A table whose largest key
// is 7 gives 8.
int32_t TVLMRecordingStatements::NextKey(sqlite3_stmt* MaxStatement) {
  TResetGuard reset{MaxStatement};
  const int rc = QVSqlite().sqlite3_step(MaxStatement);
  if (rc != SQLITE_ROW) FConnection.RaiseError(rc, "next key");
  // An empty table (a null maximum) gives the first key, 1.
  return QVSqlite().sqlite3_column_int(MaxStatement, 0) + 1;
}

void TVLMRecordingStatements::Begin() {
  Run(FBegin.get(), "BEGIN IMMEDIATE");
}

void TVLMRecordingStatements::Commit() {
  Run(FCommit.get(), "COMMIT");
}

int32_t TVLMRecordingStatements::FindInterface(std::string_view Name) {
  sqlite3_stmt* s = FSelectInterface.get();
  TResetGuard reset{s};
  Bind(s, 1, Name);
  const int rc = QVSqlite().sqlite3_step(s);
  // The column is read while the return value is built, before the guard's destructor resets the
  // statement.
  if (rc == SQLITE_ROW) return QVSqlite().sqlite3_column_int(s, 0);
  if (rc != SQLITE_DONE) FConnection.RaiseError(rc, "find adapter");
  return -1;
}

// `Mounted` only reaches existing rows. A new row is always inserted as present.
int32_t TVLMRecordingStatements::RegisterInterface(std::string_view Name, int32_t AdapterIndex,
                                                   std::string_view Description, bool Mounted) {
  if (const int32_t id = FindInterface(Name); id >= 0) {
    sqlite3_stmt* s = FUpdateInterface.get();
    Bind(s, 1, Mounted ? "Y" : "N");
    Bind(s, 2, int64_t{AdapterIndex});
    Bind(s, 3, Name);
    Run(s, "update adapter");
    return id;
  }
  const int32_t id = NextKey(FMaxInterfaceKey.get());
  sqlite3_stmt* s = FInsertInterface.get();
  Bind(s, 1, int64_t{id});
  Bind(s, 2, int64_t{AdapterIndex});
  Bind(s, 3, Description);
  Bind(s, 4, "Y");
  Bind(s, 5, Name);
  Run(s, "insert adapter");
  return id;
}

void TVLMRecordingStatements::SetInterfaceStatus(int32_t InterfaceId, int32_t AdapterIndex,
                                                 bool Mounted) {
  sqlite3_stmt* s = FStatusById.get();
  Bind(s, 1, Mounted ? "Y" : "N");
  Bind(s, 2, int64_t{AdapterIndex});
  Bind(s, 3, int64_t{InterfaceId});
  Run(s, "adapter status");
}

// Example: row 3 "eth0" now appears as "enp1s0", which row 5 already carries. Row 3 is marked
// absent, row 5 is marked present with the new index, and 5 is returned. When the name is already
// row 3's own, only the presence is set.
int32_t TVLMRecordingStatements::RenameInterface(int32_t InterfaceId, std::string_view NewName,
                                                 int32_t AdapterIndex) {
  if (const int32_t existing = FindInterface(NewName); existing >= 0) {
    if (existing != InterfaceId) SetInterfaceStatus(InterfaceId, AdapterIndex, false);
    SetInterfaceStatus(existing, AdapterIndex, true);
    return existing;
  }
  sqlite3_stmt* s = FRenameById.get();
  Bind(s, 1, NewName);
  Bind(s, 2, int64_t{AdapterIndex});
  Bind(s, 3, int64_t{InterfaceId});
  Run(s, "rename adapter");
  return InterfaceId;
}

// With no row, Found stays false and every value stays 0, which AddFold then adds to. column_int64
// converts text stored in these columns to integers.
TVLMRecordingStatements::TRow TVLMRecordingStatements::ReadMonth(const TVLMMonthKey& Row) {
  sqlite3_stmt* s = FSelectReport.get();
  TResetGuard reset{s};
  Bind(s, 1, int64_t{Row.InterfaceId});
  Bind(s, 2, Row.Year);
  Bind(s, 3, Row.Month);
  const int rc = QVSqlite().sqlite3_step(s);
  TRow values;
  if (rc == SQLITE_ROW) {
    values.Found = true;
    values.SendMax = QVSqlite().sqlite3_column_int64(s, 0);
    values.ReceiveMax = QVSqlite().sqlite3_column_int64(s, 1);
    values.SendCount = QVSqlite().sqlite3_column_int64(s, 2);
    values.ReceiveCount = QVSqlite().sqlite3_column_int64(s, 3);
    values.Sent = QVSqlite().sqlite3_column_int64(s, 4);
    values.Received = QVSqlite().sqlite3_column_int64(s, 5);
  } else if (rc != SQLITE_DONE) {
    FConnection.RaiseError(rc, "read month row");
  }
  return values;
}

// Integer division: 1000 bytes sent over 3 samples averages 333. A zero count gives 0 instead of
// dividing.
void TVLMRecordingStatements::WriteMonth(const TVLMMonthKey& Row, const TRow& V, bool Insert) {
  // The averages and the total are recomputed from the sums every time, never read back.
  const int64_t sendAvg = V.SendCount > 0 ? V.Sent / V.SendCount : 0;
  const int64_t receiveAvg = V.ReceiveCount > 0 ? V.Received / V.ReceiveCount : 0;
  if (Insert) {
    sqlite3_stmt* s = FInsertReport.get();
    // NextKey steps and resets its own statement. This doesn't disturb the insert's parameters
    // already bound.
    Bind(s, 1, int64_t{NextKey(FMaxReportKey.get())});
    Bind(s, 2, int64_t{Row.InterfaceId});
    Bind(s, 3, Row.Year);
    Bind(s, 4, Row.Month);
    Bind(s, 5, V.SendMax);
    Bind(s, 6, V.ReceiveMax);
    Bind(s, 7, sendAvg);
    Bind(s, 8, receiveAvg);
    Bind(s, 9, V.Sent);
    Bind(s, 10, V.Received);
    Bind(s, 11, V.Sent + V.Received);
    Bind(s, 12, V.SendCount);
    Bind(s, 13, V.ReceiveCount);
    Run(s, "insert month row");
    return;
  }
  sqlite3_stmt* s = FUpdateReport.get();
  Bind(s, 1, V.SendMax);
  Bind(s, 2, V.ReceiveMax);
  Bind(s, 3, sendAvg);
  Bind(s, 4, receiveAvg);
  Bind(s, 5, V.SendCount);
  Bind(s, 6, V.ReceiveCount);
  Bind(s, 7, V.Sent);
  Bind(s, 8, V.Received);
  Bind(s, 9, V.Sent + V.Received);
  Bind(s, 10, int64_t{Row.InterfaceId});
  Bind(s, 11, Row.Year);
  Bind(s, 12, Row.Month);
  Run(s, "update month row");
}

// Example: a row with bandwidth_send 300 and count_send_avg 2 takes Out 60. It becomes count 3,
// sum 360 and average 360/3 = 120, and its maximum becomes max(old, 60). Every SET expression
// reads the row's old values, which is why each average divides by the old count plus one.
void TVLMRecordingStatements::AddSample(const TVLMMonthKey& Row, int64_t Out, int64_t In) {
  // The month's row exists but for the first sample of a month: one statement the rest of it.
  sqlite3_stmt* s = FAddSample.get();
  Bind(s, 1, Out);
  Bind(s, 2, In);
  Bind(s, 3, int64_t{Row.InterfaceId});
  Bind(s, 4, Row.Year);
  Bind(s, 5, Row.Month);
  Run(s, "add sample");
  // sqlite3_changes reports the rows the UPDATE just changed, still valid after Run's reset. Zero
  // means the month has no row yet.
  if (QVSqlite().sqlite3_changes(FConnection.Handle()) > 0) return;
  // The first sample of a month is its own maximum and sum, with counts of 1.
  TRow v;
  v.SendMax = Out;
  v.ReceiveMax = In;
  v.SendCount = v.ReceiveCount = 1;
  v.Sent = Out;
  v.Received = In;
  WriteMonth(Row, v, /*Insert=*/true);
}

void TVLMRecordingStatements::AddTier(const TVLMTierDelta& Delta) {
  // Prepared on first use: a file whose upgrade failed has no such table, and its monthly rows
  // must still be recorded.
  sqlite3_stmt* s = FAddTier ? FAddTier.get() : Prepare(FAddTier, kAddTier);
  Bind(s, 1, int64_t{Delta.InterfaceId});
  Bind(s, 2, int64_t{Delta.Tier});
  Bind(s, 3, Delta.StartUtc);
  Bind(s, 4, int64_t{Delta.UtcOffset});
  Bind(s, 5, static_cast<int64_t>(Delta.Received));
  Bind(s, 6, static_cast<int64_t>(Delta.Sent));
  Bind(s, 7, static_cast<int64_t>(Delta.ReceivedPeak));
  Bind(s, 8, static_cast<int64_t>(Delta.SentPeak));
  Run(s, "add to the finer history");
}

void TVLMRecordingStatements::ThinTier(int32_t Tier, int64_t BeforeUtc) {
  sqlite3_stmt* s = FThinTier ? FThinTier.get() : Prepare(FThinTier, kThinTier);
  Bind(s, 1, int64_t{Tier});
  Bind(s, 2, BeforeUtc);
  Run(s, "thin the finer history");
}

void TVLMRecordingStatements::AddFold(const TVLMMonthKey& Row, int64_t Out, int64_t In,
                                      int64_t Count) {
  // The maxima pass through unchanged. Example: count 10 and 5000 bytes sent, folded with Out 2000
  // and Count 5, become count 15, 7000 bytes and average 466.
  TRow v = ReadMonth(Row);
  v.SendCount += Count;
  v.ReceiveCount += Count;
  v.Sent += Out;
  v.Received += In;
  WriteMonth(Row, v, !v.Found);
}

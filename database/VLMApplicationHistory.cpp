/*
 * Keeps the per-application traffic history in a separate SQLite file, attached to the main
 * connection under the schema name apps. A writer calls AttachForWriting, which creates, restricts
 * and upgrades the file, then feeds day rows through TVLMApplicationStatements. Its prepared
 * upserts add bytes to any row already stored and keep the larger peak. RollUpBefore later folds
 * older day rows into month rows with report_day 0. Readers attach with AttachForReading and query
 * a year, month or day, optionally for one adapter whose name comes from the main database's
 * vlm_dinterface. Group rows repeat a share of an application's bytes, so ReadGroupedTotals
 * subtracts them back out before GroupRows merges rows by group name or path.
 */
#include "database/VLMApplicationHistory.h"

#include <fcntl.h>
#include <grp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "QvorShareLib/LibUtils/QvorDatabaseSqliteLibrary.h"
#include "database/VLMTrafficSchema.h"
#include "platform/files/SafeFiles.h"

namespace vlm::apps {

namespace {

// Version 1: the day rows and the month rows they roll up into.
constexpr const char* kCreateVersion1 =
    "CREATE TABLE IF NOT EXISTS apps.vlm_dapplication ("
    " id_dapplication   INTEGER PRIMARY KEY NOT NULL,"
    " id_dinterface     INTEGER NOT NULL,"
    " report_year       INTEGER NOT NULL,"
    " report_month      INTEGER NOT NULL,"
    " report_day        INTEGER NOT NULL,"  // 0: the month's rolled-up row
    " application_path  TEXT    NOT NULL,"
    " application_name  TEXT    NOT NULL DEFAULT '',"
    " bandwidth_receive INTEGER NOT NULL DEFAULT 0,"
    " bandwidth_send    INTEGER NOT NULL DEFAULT 0,"
    " rate_peak         INTEGER NOT NULL DEFAULT 0);"
    "CREATE UNIQUE INDEX IF NOT EXISTS apps.vlm_dapplication_day ON vlm_dapplication("
    " id_dinterface, report_year, report_month, report_day, application_path);"
    "CREATE INDEX IF NOT EXISTS apps.vlm_dapplication_date ON vlm_dapplication("
    " report_year, report_month, report_day);";

// Version 2: which method counted each day ("kernel" or "capture"); a day the service
// switched on has both.
constexpr const char* kCreateVersion2 =
    "CREATE TABLE IF NOT EXISTS apps.vlm_dmethod ("
    " report_year  INTEGER NOT NULL,"
    " report_month INTEGER NOT NULL,"
    " report_day   INTEGER NOT NULL,"
    " method       TEXT    NOT NULL,"
    " PRIMARY KEY(report_year, report_month, report_day, method));";
// Version 3: the application rows split by the unit or container their owner ran in, and the
// applications' bytes with other local programs, which belong to no adapter. Month rows
// (report_day 0) as in version 1.
constexpr const char* kCreateVersion3 =
    "CREATE TABLE IF NOT EXISTS apps.vlm_dapplication_group ("
    " id_dinterface     INTEGER NOT NULL,"
    " report_year       INTEGER NOT NULL,"
    " report_month      INTEGER NOT NULL,"
    " report_day        INTEGER NOT NULL,"
    " application_path  TEXT    NOT NULL,"
    " group_name        TEXT    NOT NULL,"
    " bandwidth_receive INTEGER NOT NULL DEFAULT 0,"
    " bandwidth_send    INTEGER NOT NULL DEFAULT 0,"
    " rate_peak         INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY(id_dinterface, report_year, report_month, report_day, application_path,"
    " group_name)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS apps.vlm_dapplication_group_date ON vlm_dapplication_group("
    " report_year, report_month, report_day);"
    "CREATE TABLE IF NOT EXISTS apps.vlm_dlocal ("
    " report_year       INTEGER NOT NULL,"
    " report_month      INTEGER NOT NULL,"
    " report_day        INTEGER NOT NULL,"
    " application_path  TEXT    NOT NULL,"
    " application_name  TEXT    NOT NULL DEFAULT '',"
    " group_name        TEXT    NOT NULL DEFAULT '',"
    " bandwidth_receive INTEGER NOT NULL DEFAULT 0,"
    " bandwidth_send    INTEGER NOT NULL DEFAULT 0,"
    " rate_peak         INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY(report_year, report_month, report_day, application_path, group_name))"
    " WITHOUT ROWID;";
// Upserts one application's share for a group on one day. A second write for the same adapter,
// day, path and group adds its bytes to the stored ones and keeps the larger peak, e.g. 10 then 5
// received gives 15.
constexpr const char* kAddGroup =
    "INSERT INTO apps.vlm_dapplication_group(id_dinterface,report_year,report_month,report_day,"
    "application_path,group_name,bandwidth_receive,bandwidth_send,rate_peak) "
    "VALUES(?,?,?,?,?,?,?,?,?) "
    "ON CONFLICT DO UPDATE SET "
    "bandwidth_receive=bandwidth_receive+excluded.bandwidth_receive,"
    "bandwidth_send=bandwidth_send+excluded.bandwidth_send,"
    "rate_peak=MAX(rate_peak,excluded.rate_peak)";
// Same accumulation for traffic with other local programs, keyed without an adapter. On conflict
// the newest name replaces the stored one while the bytes add up.
constexpr const char* kAddLocal =
    "INSERT INTO apps.vlm_dlocal(report_year,report_month,report_day,application_path,"
    "application_name,group_name,bandwidth_receive,bandwidth_send,rate_peak) "
    "VALUES(?,?,?,?,?,?,?,?,?) "
    "ON CONFLICT DO UPDATE SET "
    "application_name=excluded.application_name,"
    "bandwidth_receive=bandwidth_receive+excluded.bandwidth_receive,"
    "bandwidth_send=bandwidth_send+excluded.bandwidth_send,"
    "rate_peak=MAX(rate_peak,excluded.rate_peak)";
// Folds the group day rows dated before the bound cutoff into their month row (report_day 0),
// adding to any month row an earlier roll-up left. It must be followed by kDropRolledGroups, or
// the next pass would sum the same days again.
constexpr const char* kRollUpGroups =
    "INSERT INTO apps.vlm_dapplication_group(id_dinterface,report_year,report_month,report_day,"
    "application_path,group_name,bandwidth_receive,bandwidth_send,rate_peak) "
    "SELECT id_dinterface,report_year,report_month,0,application_path,group_name,"
    "SUM(bandwidth_receive),SUM(bandwidth_send),MAX(rate_peak) FROM apps.vlm_dapplication_group "
    "WHERE report_day>0 AND report_year*10000+report_month*100+report_day<? "
    "GROUP BY id_dinterface,report_year,report_month,application_path,group_name "
    "ON CONFLICT DO UPDATE SET "
    "bandwidth_receive=bandwidth_receive+excluded.bandwidth_receive,"
    "bandwidth_send=bandwidth_send+excluded.bandwidth_send,"
    "rate_peak=MAX(rate_peak,excluded.rate_peak)";
// Removes exactly the day rows kRollUpGroups just summed: both use the same cutoff test, and
// report_day>0 keeps month rows out.
constexpr const char* kDropRolledGroups =
    "DELETE FROM apps.vlm_dapplication_group "
    "WHERE report_day>0 AND report_year*10000+report_month*100+report_day<?";
// Local counterpart of kRollUpGroups; a new month row takes the largest name among the folded
// days.
constexpr const char* kRollUpLocal =
    "INSERT INTO apps.vlm_dlocal(report_year,report_month,report_day,application_path,"
    "application_name,group_name,bandwidth_receive,bandwidth_send,rate_peak) "
    "SELECT report_year,report_month,0,application_path,MAX(application_name),group_name,"
    "SUM(bandwidth_receive),SUM(bandwidth_send),MAX(rate_peak) FROM apps.vlm_dlocal "
    "WHERE report_day>0 AND report_year*10000+report_month*100+report_day<? "
    "GROUP BY report_year,report_month,application_path,group_name "
    "ON CONFLICT DO UPDATE SET "
    "bandwidth_receive=bandwidth_receive+excluded.bandwidth_receive,"
    "bandwidth_send=bandwidth_send+excluded.bandwidth_send,"
    "rate_peak=MAX(rate_peak,excluded.rate_peak)";
// Pairs with kRollUpLocal as kDropRolledGroups pairs with kRollUpGroups.
constexpr const char* kDropRolledLocal =
    "DELETE FROM apps.vlm_dlocal "
    "WHERE report_day>0 AND report_year*10000+report_month*100+report_day<?";
// The primary key covers every column, so marking a day and method that are already stored changes
// nothing.
constexpr const char* kMarkMethod =
    "INSERT OR IGNORE INTO apps.vlm_dmethod(report_year,report_month,report_day,method) "
    "VALUES(?,?,?,?)";
// The conflict target names the unique day index because the table's own key, id_dapplication, is
// left to the engine. On conflict the stored name follows the latest write.
constexpr const char* kAddDay =
    "INSERT INTO apps.vlm_dapplication(id_dinterface,report_year,report_month,report_day,"
    "application_path,application_name,bandwidth_receive,bandwidth_send,rate_peak) "
    "VALUES(?,?,?,?,?,?,?,?,?) "
    "ON CONFLICT(id_dinterface,report_year,report_month,report_day,application_path) DO UPDATE SET "
    "application_name=excluded.application_name,"
    "bandwidth_receive=bandwidth_receive+excluded.bandwidth_receive,"
    "bandwidth_send=bandwidth_send+excluded.bandwidth_send,"
    "rate_peak=MAX(rate_peak,excluded.rate_peak)";

// "WHERE true" lets the engine tell the upsert's ON from a join's.
constexpr const char* kRollUp =
    "INSERT INTO apps.vlm_dapplication(id_dinterface,report_year,report_month,report_day,"
    "application_path,application_name,bandwidth_receive,bandwidth_send,rate_peak) "
    "SELECT id_dinterface,report_year,report_month,0,application_path,MAX(application_name),"
    "SUM(bandwidth_receive),SUM(bandwidth_send),MAX(rate_peak) FROM apps.vlm_dapplication "
    "WHERE report_day>0 AND report_year*10000+report_month*100+report_day<? "
    "GROUP BY id_dinterface,report_year,report_month,application_path "
    "ON CONFLICT(id_dinterface,report_year,report_month,report_day,application_path) DO UPDATE SET "
    "bandwidth_receive=bandwidth_receive+excluded.bandwidth_receive,"
    "bandwidth_send=bandwidth_send+excluded.bandwidth_send,"
    "rate_peak=MAX(rate_peak,excluded.rate_peak)";
// Run after kRollUp with the same cutoff; sqlite3_changes after it counts the application day rows
// it removed.
constexpr const char* kDropRolledDays =
    "DELETE FROM apps.vlm_dapplication "
    "WHERE report_day>0 AND report_year*10000+report_month*100+report_day<?";

// Owns one statement prepared from Sql. Any handle that prepare returns is handed to S before rc
// is checked, so S owns it whatever RaiseError does.
struct TStatement {
  TQVSqliteStatement S;
  TStatement(TQVDBConnection& C, const char* Sql) {
    sqlite3_stmt* raw = nullptr;
    const int rc = QVSqlite().sqlite3_prepare_v2(C.Handle(), Sql, -1, &raw, nullptr);
    S.reset(raw);
    if (rc != SQLITE_OK) C.RaiseError(rc, Sql);
  }
  sqlite3_stmt* get() const { return S.get(); }
};

// Every integer column here is bound as 64 bits.
void Bind(sqlite3_stmt* s, int i, int64_t v) {
  QVSqlite().sqlite3_bind_int64(s, i, v);
}
// SQLITE_TRANSIENT makes the engine copy the text, so the view may end right after binding. The
// size is passed explicitly, so the view need not be NUL-terminated.
void Bind(sqlite3_stmt* s, int i, std::string_view v) {
  QVSqlite().sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// The path is bound as a parameter, so it needs no quoting. Every statement in this file names its
// tables through the resulting schema apps.
void Attach(TQVDBConnection& Connection, const std::string& Uri) {
  TStatement attach(Connection, "ATTACH DATABASE ? AS apps");
  Bind(attach.get(), 1, Uri);
  const int rc = QVSqlite().sqlite3_step(attach.get());
  if (rc != SQLITE_DONE) Connection.RaiseError(rc, "attach the per-application history");
}

// Reads the attached file's user_version, which each upgrade step sets in its own transaction; a
// freshly created file reads 0.
int SchemaVersion(TQVDBConnection& Connection) {
  TStatement version(Connection, "PRAGMA apps.user_version");
  const int rc = QVSqlite().sqlite3_step(version.get());
  if (rc != SQLITE_ROW) Connection.RaiseError(rc, "per-application history version");
  return QVSqlite().sqlite3_column_int(version.get(), 0);
}

}  // namespace

// Gives the file its rights: 0640, and the group "velmora" when it exists and we may.
void RestrictToGroup(int Fd, const std::string& Path) {
  // A creation mode does not touch a file that already exists, so the mode is set on every call.
  if (::fchmod(Fd, 0640) != 0)
    throw std::runtime_error("cannot restrict " + Path + ": " + std::strerror(errno));
  // Under its unit the service runs with the group, so the file has it from the start and no
  // owner change is needed (nor allowed there).
  struct stat st {};
  // The owner becomes root with group kGroup only when that group exists, the process runs as
  // root, and the file is not already root's with that group. A failed fstat counts as not yet
  // owned, so fchown is tried.
  if (const group* g = ::getgrnam(kGroup);
      g && ::geteuid() == 0 &&
      !(::fstat(Fd, &st) == 0 && st.st_uid == 0 && st.st_gid == g->gr_gid)) {
    if (::fchown(Fd, 0, g->gr_gid) != 0)
      throw std::runtime_error("cannot give " + Path + " to the group " + kGroup + ": " +
                               std::strerror(errno));
  }
}

// The history file lies in the directory of the main database: a database at d/main.db gives d/
// followed by kFileName.
std::string PathBeside(const std::string& DatabasePath) {
  return (std::filesystem::path(DatabasePath).parent_path() / kFileName).string();
}

// Converts to the calendar day in the local time zone; tm_year counts from 1900 and tm_mon from 0,
// hence the offsets.
TVLMDay LocalDay(std::chrono::system_clock::time_point When) {
  const std::time_t t = std::chrono::system_clock::to_time_t(When);
  std::tm local{};
  localtime_r(&t, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void AttachForWriting(TQVDBConnection& Connection, const std::string& Path) {
  {
    // Made (or found) and restricted before the engine opens it: the engine would create it
    // with the process's umask, readable by everybody for a moment.
    std::string error;
    // IfMissing creates the file with 0640 only when it is absent. The descriptor is released from
    // its owner, so it is closed by hand on both paths below.
    const int fd = vlm::platform::OpenSafeFile(Path, O_RDWR, vlm::platform::FileCreation::IfMissing,
                                               0640, error)
                       .release();
    if (fd < 0) throw std::runtime_error(error);
    try {
      RestrictToGroup(fd, Path);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
  }
  Attach(Connection, Path);
  try {
    // A file newer than kSchemaVersion is refused rather than written with statements that may not
    // match its tables.
    const int version = SchemaVersion(Connection);
    if (version > kSchemaVersion)
      throw EQVDatabaseError(-1, Path + " has version " + std::to_string(version) +
                                     " of the per-application history; this program knows " +
                                     std::to_string(kSchemaVersion));
    // The rollback journal, not the write-ahead log: a reader of the group may only read, and
    // a write-ahead log needs its reader to write the shared-memory file.
    Connection.ExecuteDirect("PRAGMA apps.journal_mode=DELETE");
    // Each step takes the file one version up, in one transaction with the version number.
    if (version < 1)
      Connection.ExecuteDirect(std::string("BEGIN IMMEDIATE;") + kCreateVersion1 +
                               "PRAGMA apps.user_version=1;COMMIT;");
    // A file with rows in it is copied first (outside any transaction: VACUUM INTO needs
    // none open), so an upgrade that goes wrong, or a later regret, loses nothing.
    if (version >= 1 && version < kSchemaVersion)
      vlm::db::KeepUpgradeCopy(Connection, kSchema, Path, version);
    // The steps are cumulative. A new file (version 0) runs steps 1, 2 and 3 with no copy; a
    // version-1 file is copied, then runs steps 2 and 3.
    if (version < 2)
      Connection.ExecuteDirect(std::string("BEGIN IMMEDIATE;") + kCreateVersion2 +
                               "PRAGMA apps.user_version=2;COMMIT;");
    if (version < 3)
      Connection.ExecuteDirect(std::string("BEGIN IMMEDIATE;") + kCreateVersion3 +
                               "PRAGMA apps.user_version=3;COMMIT;");
  } catch (...) {
    // On any failure an open transaction is rolled back and apps is detached, so the connection is
    // left without the schema and a later call can attach it again.
    if (Connection.InTransaction()) Connection.ExecuteDirect("ROLLBACK");
    Connection.ExecuteDirect("DETACH DATABASE apps");
    throw;
  }
}

bool IsAttached(TQVDBConnection& Connection) {
  TStatement list(Connection, "PRAGMA database_list");
  while (QVSqlite().sqlite3_step(list.get()) == SQLITE_ROW) {
    const auto* name = QVSqlite().sqlite3_column_text(list.get(), 1);
    if (name && std::string_view(reinterpret_cast<const char*>(name)) == kSchema) return true;
  }
  return false;
}

void AttachForReading(TQVDBConnection& Connection, const std::string& Path, bool& Unreadable) {
  // Cleared first, so it is true only when the file exists but this process may not read it.
  Unreadable = false;
  if (IsAttached(Connection)) return;
  // access checks with the real user and group IDs. Testing F_OK first separates a missing file
  // from one whose rights deny reading.
  if (::access(Path.c_str(), F_OK) != 0)
    throw std::runtime_error("there is no per-application history yet (" + Path + ")");
  if (::access(Path.c_str(), R_OK) != 0) {
    Unreadable = true;
    throw std::runtime_error(Path + " is readable only by root and the members of the group " +
                             std::string(kGroup) + " (" + std::strerror(errno) + ")");
  }
  // The reader's connection is read-only, and so is what it attaches.
  Attach(Connection, Path);
  // A version-0 file has no tables yet. It is detached again before the throw, so the connection
  // is left as it was.
  if (SchemaVersion(Connection) < 1) {
    Connection.ExecuteDirect("DETACH DATABASE apps");
    throw std::runtime_error("the per-application history " + Path + " has no table yet");
  }
}

// Prepares the four writing statements once, marked persistent because they are reused for every
// row; a failed prepare stops construction.
TVLMApplicationStatements::TVLMApplicationStatements(TQVDBConnection& Connection)
    : FConnection(Connection) {
  for (auto [sql, into] :
       {std::pair{kAddDay, &FAddDay}, std::pair{kAddGroup, &FAddGroup},
        std::pair{kAddLocal, &FAddLocal}, std::pair{kMarkMethod, &FMarkMethod}}) {
    sqlite3_stmt* raw = nullptr;
    const int rc = QVSqlite().sqlite3_prepare_v3(Connection.Handle(), sql, -1,
                                                 SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    into->reset(raw);
    if (rc != SQLITE_OK) Connection.RaiseError(rc, sql);
  }
}

namespace {

// Binds the values in order, runs the statement once and makes it ready for the next row.
template <typename... Values>
void RunOnce(TQVDBConnection& Connection, sqlite3_stmt* s, const char* What, const Values&... Row) {
  // The fold increments i before each bind, so the first value goes to parameter 1 and the values
  // fill the parameters in the order given.
  int i = 0;
  (Bind(s, ++i, Row), ...);
  const int rc = QVSqlite().sqlite3_step(s);
  // The statement is reset and cleared before rc is checked, so it is ready for the next row even
  // when this step failed.
  QVSqlite().sqlite3_reset(s);
  QVSqlite().sqlite3_clear_bindings(s);
  if (rc != SQLITE_DONE) Connection.RaiseError(rc, What);
}

}  // namespace

void TVLMApplicationStatements::MarkMethod(const TVLMDay& Day, std::string_view Method) {
  // Only the last day and method are remembered. Repeated marks for the same pair skip the
  // database; a different pair runs the insert, which ignores duplicates anyway.
  if (Day.Number() == FMarkedDay && Method == FMarkedMethod) return;
  RunOnce(FConnection, FMarkMethod.get(), "mark the day's counting method", Day.Year, Day.Month,
          Day.Day, Method);
  FMarkedDay = Day.Number();
  FMarkedMethod = std::string(Method);
}

void TVLMApplicationStatements::AddDay(int32_t InterfaceId, const TVLMDay& Day,
                                       std::string_view Path, std::string_view Name,
                                       int64_t Received, int64_t Sent, int64_t Peak,
                                       std::string_view Group) {
  // Passed as int64_t so it binds through the integer overload.
  const int64_t id = InterfaceId;
  RunOnce(FConnection, FAddDay.get(), "add an application's day", id, Day.Year, Day.Month, Day.Day,
          Path, Name, Received, Sent, Peak);
  // The application row always gets the bytes. A group row repeats them under the group name, and
  // ReadGroupedTotals subtracts group rows from the application row when reading.
  if (Group.empty()) return;
  RunOnce(FConnection, FAddGroup.get(), "add an application's group day", id, Day.Year, Day.Month,
          Day.Day, Path, Group, Received, Sent, Peak);
}

void TVLMApplicationStatements::AddLocal(const TVLMDay& Day, std::string_view Path,
                                         std::string_view Name, std::string_view Group,
                                         int64_t Received, int64_t Sent, int64_t Peak) {
  RunOnce(FConnection, FAddLocal.get(), "add an application's local day", Day.Year, Day.Month,
          Day.Day, Path, Name, Group, Received, Sent, Peak);
}

// Folds every day before Before into month rows, first in the group and local tables, then in the
// application table. Each statement is prepared per call. The result is sqlite3_changes after the
// last delete, so it counts only removed application day rows.
int TVLMApplicationStatements::RollUpBefore(const TVLMDay& Before) {
  for (const char* sql : {kRollUpGroups, kDropRolledGroups, kRollUpLocal, kDropRolledLocal}) {
    TStatement step(FConnection, sql);
    // The single parameter is the cutoff, compared with
    // report_year*10000+report_month*100+report_day; day 5 of month 3 of year 7 gives 70305.
    Bind(step.get(), 1, Before.Number());
    const int rc = QVSqlite().sqlite3_step(step.get());
    if (rc != SQLITE_DONE) FConnection.RaiseError(rc, "roll up application days");
  }
  TStatement rollUp(FConnection, kRollUp);
  Bind(rollUp.get(), 1, Before.Number());
  int rc = QVSqlite().sqlite3_step(rollUp.get());
  if (rc != SQLITE_DONE) FConnection.RaiseError(rc, "roll up application days");
  TStatement drop(FConnection, kDropRolledDays);
  Bind(drop.get(), 1, Before.Number());
  rc = QVSqlite().sqlite3_step(drop.get());
  if (rc != SQLITE_DONE) FConnection.RaiseError(rc, "remove rolled-up application days");
  return QVSqlite().sqlite3_changes(FConnection.Handle());
}

namespace {

// Runs `Sql`, whose parameters are the period's (year, month twice, day twice) and then the
// adapter's name twice, and whose columns are path, name, group, received, sent and peak.
std::vector<TVLMApplicationTotal> ReadRows(TQVDBConnection& Connection, const char* Sql,
                                           const TVLMApplicationPeriod& Period,
                                           const std::string& Adapter, const char* Context) {
  TStatement q(Connection, Sql);
  Bind(q.get(), 1, Period.Year);
  Bind(q.get(), 2, Period.Month);
  Bind(q.get(), 3, Period.Month);
  Bind(q.get(), 4, Period.Day);
  Bind(q.get(), 5, Period.Day);
  // Only the adapter-filtered queries have parameters 6 and 7. The local queries stop at 5, so
  // their empty Adapter is never bound.
  if (QVSqlite().sqlite3_bind_parameter_count(q.get()) >= 7) {
    Bind(q.get(), 6, std::string_view(Adapter));
    Bind(q.get(), 7, std::string_view(Adapter));
  }
  std::vector<TVLMApplicationTotal> rows;
  int rc;
  while ((rc = QVSqlite().sqlite3_step(q.get())) == SQLITE_ROW) {
    TVLMApplicationTotal row;
    // A NULL column reads as an empty string.
    const auto text = [&](int column) {
      const auto* p = QVSqlite().sqlite3_column_text(q.get(), column);
      return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
    };
    row.Path = text(0);
    row.Name = text(1);
    row.Group = text(2);
    // Sums come back as signed 64-bit values and are cast to unsigned.
    row.Received = static_cast<uint64_t>(QVSqlite().sqlite3_column_int64(q.get(), 3));
    row.Sent = static_cast<uint64_t>(QVSqlite().sqlite3_column_int64(q.get(), 4));
    row.Peak = static_cast<uint64_t>(QVSqlite().sqlite3_column_int64(q.get(), 5));
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) Connection.RaiseError(rc, Context);
  return rows;
}

// Orders by received plus sent, largest first. Equal totals fall back to path order, so every read
// of the same rows gives the same order.
void SortByTotal(std::vector<TVLMApplicationTotal>& Rows) {
  std::stable_sort(Rows.begin(), Rows.end(),
                   [](const TVLMApplicationTotal& a, const TVLMApplicationTotal& b) {
                     return a.Total() != b.Total() ? a.Total() > b.Total() : a.Path < b.Path;
                   });
}

}  // namespace

std::vector<TVLMApplicationTotal> ReadTotals(TQVDBConnection& Connection,
                                             const TVLMApplicationPeriod& Period,
                                             const std::string& Adapter) {
  // Month 0 matches every month. Day 0 matches every row, month rows (report_day 0) included,
  // while a nonzero day excludes them. An empty Adapter matches every interface. The group column
  // is an empty literal, so each row keeps its own path.
  return ReadRows(
      Connection,
      "SELECT a.application_path, MAX(a.application_name), '', SUM(a.bandwidth_receive), "
      "SUM(a.bandwidth_send), MAX(a.rate_peak) FROM apps.vlm_dapplication a "
      "JOIN vlm_dinterface i ON i.id_dinterface=a.id_dinterface "
      "WHERE a.report_year=? AND (?=0 OR a.report_month=?) AND (?=0 OR a.report_day=?) "
      "AND (?='' OR i.interface_name=?) "
      "GROUP BY a.application_path "
      "ORDER BY SUM(a.bandwidth_receive)+SUM(a.bandwidth_send) DESC, a.application_path",
      Period, Adapter, "read the applications");
}

// A non-empty group becomes both key and name, so all programs of one group merge into one row;
// otherwise the path is the key.
TVLMGroupedName GroupedName(std::string_view Path, std::string_view Name, std::string_view Group) {
  if (!Group.empty()) return {std::string(Group), std::string(Group), true};
  return {std::string(Path), std::string(Name), false};
}

// Merges rows that share a key: bytes add, the peak is the largest, and a group row lists each
// distinct member name once. Members are visited largest first, so for members totalling 50 and
// 80, Programs lists the 80 first.
std::vector<TVLMApplicationTotal> GroupRows(const std::vector<TVLMApplicationTotal>& Rows) {
  std::map<std::string, TVLMApplicationTotal> byKey;
  // Members in the order of their own totals, so a group lists its largest program first.
  std::vector<const TVLMApplicationTotal*> members;
  for (const auto& row : Rows) members.push_back(&row);
  std::stable_sort(members.begin(), members.end(),
                   [](const auto* a, const auto* b) { return a->Total() > b->Total(); });
  for (const auto* row : members) {
    const TVLMGroupedName name = GroupedName(row->Path, row->Name, row->Group);
    auto [it, added] = byKey.try_emplace(name.Key);
    TVLMApplicationTotal& into = it->second;
    if (added) {
      into.Path = name.Key;
      into.Name = name.Name;
      if (name.IsGroup) into.Group = name.Name;
    }
    into.Received += row->Received;
    into.Sent += row->Sent;
    into.Peak = std::max(into.Peak, row->Peak);
    if (name.IsGroup &&
        std::find(into.Programs.begin(), into.Programs.end(), row->Name) == into.Programs.end())
      into.Programs.push_back(row->Name);
  }
  std::vector<TVLMApplicationTotal> grouped;
  grouped.reserve(byKey.size());
  // The map iterates in key order, so the rows are re-sorted by total before returning.
  for (auto& [key, row] : byKey) grouped.push_back(std::move(row));
  SortByTotal(grouped);
  return grouped;
}

std::vector<TVLMApplicationTotal> ReadGroupedTotals(TQVDBConnection& Connection,
                                                    const TVLMApplicationPeriod& Period,
                                                    const std::string& Adapter) {
  std::vector<TVLMApplicationTotal> totals = ReadTotals(Connection, Period, Adapter);
  // Before version 3 there are no group rows, so the totals are only regrouped.
  if (SchemaVersion(Connection) < 3) return GroupRows(totals);
  // The group rows split an application's row; what they leave is the application's own.
  std::vector<TVLMApplicationTotal> parts =
      ReadRows(Connection,
               "SELECT g.application_path, '', g.group_name, SUM(g.bandwidth_receive), "
               "SUM(g.bandwidth_send), MAX(g.rate_peak) FROM apps.vlm_dapplication_group g "
               "JOIN vlm_dinterface i ON i.id_dinterface=g.id_dinterface "
               "WHERE g.report_year=? AND (?=0 OR g.report_month=?) AND (?=0 OR g.report_day=?) "
               "AND (?='' OR i.interface_name=?) "
               "GROUP BY g.application_path, g.group_name",
               Period, Adapter, "read the applications' groups");
  // The pointers into totals stay valid because totals is not resized while they are in use.
  std::map<std::string, TVLMApplicationTotal*> byPath;
  for (auto& total : totals) byPath[total.Path] = &total;
  std::vector<TVLMApplicationTotal> rows;
  rows.reserve(parts.size() + totals.size());
  for (auto& part : parts) {
    auto it = byPath.find(part.Path);
    if (it == byPath.end()) continue;  // cannot be: a group row is written with its application's
    TVLMApplicationTotal& whole = *it->second;
    part.Name = whole.Name;
    // Never more than the application's row (a file an older release wrote on meanwhile has
    // application bytes without group rows, never the reverse).
    part.Received = std::min(part.Received, whole.Received);
    part.Sent = std::min(part.Sent, whole.Sent);
    whole.Received -= part.Received;
    whole.Sent -= part.Sent;
    rows.push_back(std::move(part));
  }
  // An application wholly in groups leaves no row of its own.
  for (auto& total : totals)
    if (total.Total() > 0 ||
        std::none_of(rows.begin(), rows.end(), [&](const auto& r) { return r.Path == total.Path; }))
      rows.push_back(std::move(total));
  return GroupRows(rows);
}

std::vector<TVLMApplicationTotal> ReadLocal(TQVDBConnection& Connection,
                                            const TVLMApplicationPeriod& Period, bool Grouped) {
  // Files before version 3 have no vlm_dlocal table, so there is nothing to read.
  if (SchemaVersion(Connection) < 3) return {};
  constexpr const char* kWhere =
      " FROM apps.vlm_dlocal WHERE report_year=? AND (?=0 OR report_month=?) AND "
      "(?=0 OR report_day=?) ";
  // Grouped reads keep path and group apart and let GroupRows merge by group. Ungrouped reads sum
  // each path over all groups and show the largest group name.
  if (Grouped)
    return GroupRows(ReadRows(Connection,
                              (std::string("SELECT application_path, MAX(application_name), "
                                           "group_name, SUM(bandwidth_receive), "
                                           "SUM(bandwidth_send), MAX(rate_peak)") +
                               kWhere + "GROUP BY application_path, group_name")
                                  .c_str(),
                              Period, {}, "read the local traffic"));
  std::vector<TVLMApplicationTotal> rows =
      ReadRows(Connection,
               (std::string("SELECT application_path, MAX(application_name), MAX(group_name), "
                            "SUM(bandwidth_receive), SUM(bandwidth_send), MAX(rate_peak)") +
                kWhere + "GROUP BY application_path")
                   .c_str(),
               Period, {}, "read the local traffic");
  SortByTotal(rows);
  return rows;
}

std::vector<TVLMDayMethod> ReadMethods(TQVDBConnection& Connection,
                                       const TVLMApplicationPeriod& Period) {
  // A file of version 1 knows no methods: its days were all counted by capture.
  if (SchemaVersion(Connection) < 2) return {};
  // Joins each day's methods with commas into one string and returns the days in ascending order.
  TStatement q(Connection,
               "SELECT report_year*10000+report_month*100+report_day, group_concat(method, ',') "
               "FROM (SELECT * FROM apps.vlm_dmethod WHERE report_year=? AND (?=0 OR "
               "report_month=?) AND (?=0 OR report_day=?) ORDER BY method) "
               "GROUP BY report_year, report_month, report_day ORDER BY 1");
  Bind(q.get(), 1, Period.Year);
  Bind(q.get(), 2, Period.Month);
  Bind(q.get(), 3, Period.Month);
  Bind(q.get(), 4, Period.Day);
  Bind(q.get(), 5, Period.Day);
  std::vector<TVLMDayMethod> days;
  int rc;
  while ((rc = QVSqlite().sqlite3_step(q.get())) == SQLITE_ROW) {
    // The first column packs the day as year*10000+month*100+day, so 70305 splits back into year
    // 7, month 3, day 5. A NULL list becomes an empty string.
    const int64_t n = QVSqlite().sqlite3_column_int64(q.get(), 0);
    const auto* text = QVSqlite().sqlite3_column_text(q.get(), 1);
    days.push_back(
        {{n / 10000, n / 100 % 100, n % 100}, text ? reinterpret_cast<const char*>(text) : ""});
  }
  if (rc != SQLITE_DONE) Connection.RaiseError(rc, "read the counting methods");
  return days;
}

std::vector<int> ReadYears(TQVDBConnection& Connection) {
  // Both attach functions leave only files of version 1 or more attached, so the table exists.
  // Years with only month rows are listed too, newest first.
  TStatement q(Connection,
               "SELECT DISTINCT report_year FROM apps.vlm_dapplication ORDER BY report_year DESC");
  std::vector<int> years;
  int rc;
  while ((rc = QVSqlite().sqlite3_step(q.get())) == SQLITE_ROW)
    years.push_back(QVSqlite().sqlite3_column_int(q.get(), 0));
  if (rc != SQLITE_DONE) Connection.RaiseError(rc, "read the application years");
  return years;
}

}  // namespace vlm::apps

#include "database/VLMPgRecorder.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

namespace {

using TParams = std::vector<std::optional<std::string>>;

std::string Num(int64_t value) {
  return std::to_string(value);
}

// The tables of a machine's schema: those of the SQLite core file, with PostgreSQL's types.
// Keys are given by the writer (highest key + 1), as in the file.
struct TTable {
  const char* Name;
  const char* Create;
};

constexpr TTable kCreateTables[] = {
    {"vlm_dinterface",
     "CREATE TABLE IF NOT EXISTS %s.vlm_dinterface ("
     " id_dinterface integer PRIMARY KEY,"
     " interface_index integer NOT NULL DEFAULT 0,"
     " description text NOT NULL DEFAULT '',"
     " status_install text NOT NULL DEFAULT 'N',"
     " interface_name text NOT NULL UNIQUE)"},
    {"vlm_dreport",
     "CREATE TABLE IF NOT EXISTS %s.vlm_dreport ("
     " id_dreport integer PRIMARY KEY,"
     " id_dinterface integer NOT NULL,"
     " report_year integer NOT NULL,"
     " report_month integer NOT NULL,"
     " rate_send_max bigint NOT NULL DEFAULT 0,"
     " rate_receive_max bigint NOT NULL DEFAULT 0,"
     " rate_send_avg bigint NOT NULL DEFAULT 0,"
     " rate_receive_avg bigint NOT NULL DEFAULT 0,"
     " bandwidth_send bigint NOT NULL DEFAULT 0,"
     " bandwidth_receive bigint NOT NULL DEFAULT 0,"
     " bandwidth_total bigint NOT NULL DEFAULT 0,"
     " count_send_avg bigint NOT NULL DEFAULT 0,"
     " count_receive_avg bigint NOT NULL DEFAULT 0,"
     " UNIQUE (id_dinterface, report_year, report_month))"},
    {"vlm_dprocesslist",
     "CREATE TABLE IF NOT EXISTS %s.vlm_dprocesslist ("
     " id_dprocesslist integer PRIMARY KEY,"
     " pid bigint NOT NULL,"
     " process_name text NOT NULL DEFAULT '',"
     " username text NOT NULL DEFAULT '')"},
    // The finer history (as in the file; schema.sql says what the columns hold). A schema made
    // before it existed gets it when its writer next opens it.
    {"vlm_dtier",
     "CREATE TABLE IF NOT EXISTS %s.vlm_dtier ("
     " id_dinterface integer NOT NULL,"
     " tier integer NOT NULL,"
     " start_utc bigint NOT NULL,"
     " utc_offset integer NOT NULL,"
     " bytes_receive bigint NOT NULL DEFAULT 0,"
     " bytes_send bigint NOT NULL DEFAULT 0,"
     " rate_receive_max bigint NOT NULL DEFAULT 0,"
     " rate_send_max bigint NOT NULL DEFAULT 0,"
     " PRIMARY KEY (id_dinterface, tier, start_utc))"},
};

// The machine's writer: one row naming the session that records. Made by the machine's role in
// its own schema, so other machines' roles cannot even see it; the report role may read it.
constexpr const char* kCreateWriter =
    "CREATE TABLE %s.vlm_writer ("
    " id integer PRIMARY KEY CHECK (id = 1),"
    " backend_pid integer NOT NULL,"
    " backend_role oid,"
    " backend_start timestamptz)";

// A session that has just closed its connection may still be listed for a moment while its
// backend exits; a claim refused that way is tried again for about a second.
constexpr int kClaimAttempts = 5;
constexpr auto kClaimPause = std::chrono::milliseconds(250);

struct TStatement {
  const char* Name;
  const char* Sql;
};

constexpr TStatement kStatements[] = {
    {"vlm_find_interface", "SELECT id_dinterface FROM %s.vlm_dinterface WHERE interface_name=$1"},
    {"vlm_insert_interface",
     "INSERT INTO %s.vlm_dinterface(id_dinterface,interface_index,description,status_install,"
     "interface_name) SELECT COALESCE(MAX(id_dinterface),0)+1,$1,$2,'Y',$3 FROM "
     "%s.vlm_dinterface RETURNING id_dinterface"},
    {"vlm_update_interface",
     "UPDATE %s.vlm_dinterface SET status_install=$1, interface_index=$2 WHERE interface_name=$3"},
    {"vlm_status_by_id",
     "UPDATE %s.vlm_dinterface SET status_install=$1, interface_index=$2 WHERE id_dinterface=$3"},
    {"vlm_rename_by_id",
     "UPDATE %s.vlm_dinterface SET interface_name=$1, interface_index=$2, status_install='Y' "
     "WHERE id_dinterface=$3"},
    // The month rows of a pass in one go: new rows take the next keys in the order given (as
    // the file's writer numbers them, without gaps); an existing one adds the sums and counts,
    // keeps the larger maxima and recomputes averages and total.
    {"vlm_add_months",
     "INSERT INTO %s.vlm_dreport AS d(id_dreport,id_dinterface,report_year,report_month,"
     "rate_send_max,rate_receive_max,rate_send_avg,rate_receive_avg,bandwidth_send,"
     "bandwidth_receive,bandwidth_total,count_send_avg,count_receive_avg) "
     "SELECT COALESCE(e.id_dreport, (SELECT COALESCE(MAX(id_dreport),0) FROM %s.vlm_dreport) + "
     "ROW_NUMBER() OVER (PARTITION BY e.id_dreport IS NULL ORDER BY t.o)), "
     "t.i, t.y, t.m, t.smax, t.rmax, CASE WHEN t.c > 0 THEN t.s / t.c ELSE 0 END, "
     "CASE WHEN t.c > 0 THEN t.r / t.c ELSE 0 END, t.s, t.r, t.s + t.r, t.c, t.c "
     "FROM unnest($1::integer[], $2::integer[], $3::integer[], $4::bigint[], $5::bigint[], "
     "$6::bigint[], $7::bigint[], $8::bigint[]) WITH ORDINALITY AS t(i, y, m, s, r, smax, rmax, "
     "c, o) LEFT JOIN %s.vlm_dreport e ON e.id_dinterface = t.i AND e.report_year = t.y AND "
     "e.report_month = t.m "
     "ON CONFLICT (id_dinterface, report_year, report_month) DO UPDATE SET "
     "rate_send_max = GREATEST(d.rate_send_max, EXCLUDED.rate_send_max), "
     "rate_receive_max = GREATEST(d.rate_receive_max, EXCLUDED.rate_receive_max), "
     "count_send_avg = d.count_send_avg + EXCLUDED.count_send_avg, "
     "count_receive_avg = d.count_receive_avg + EXCLUDED.count_receive_avg, "
     "bandwidth_send = d.bandwidth_send + EXCLUDED.bandwidth_send, "
     "bandwidth_receive = d.bandwidth_receive + EXCLUDED.bandwidth_receive, "
     "bandwidth_total = d.bandwidth_send + EXCLUDED.bandwidth_send + d.bandwidth_receive + "
     "EXCLUDED.bandwidth_receive, "
     "rate_send_avg = CASE WHEN d.count_send_avg + EXCLUDED.count_send_avg > 0 THEN "
     "(d.bandwidth_send + EXCLUDED.bandwidth_send) / (d.count_send_avg + EXCLUDED.count_send_avg) "
     "ELSE 0 END, "
     "rate_receive_avg = CASE WHEN d.count_receive_avg + EXCLUDED.count_receive_avg > 0 THEN "
     "(d.bandwidth_receive + EXCLUDED.bandwidth_receive) / (d.count_receive_avg + "
     "EXCLUDED.count_receive_avg) ELSE 0 END"},
    // The finer history's rows of a write in one go, as in the file: bytes add up, peaks rise.
    {"vlm_add_tiers",
     "INSERT INTO %s.vlm_dtier AS d(id_dinterface,tier,start_utc,utc_offset,bytes_receive,"
     "bytes_send,rate_receive_max,rate_send_max) "
     "SELECT * FROM unnest($1::integer[], $2::integer[], $3::bigint[], $4::integer[], "
     "$5::bigint[], $6::bigint[], $7::bigint[], $8::bigint[]) "
     "ON CONFLICT (id_dinterface, tier, start_utc) DO UPDATE SET "
     "bytes_receive = d.bytes_receive + EXCLUDED.bytes_receive, "
     "bytes_send = d.bytes_send + EXCLUDED.bytes_send, "
     "rate_receive_max = GREATEST(d.rate_receive_max, EXCLUDED.rate_receive_max), "
     "rate_send_max = GREATEST(d.rate_send_max, EXCLUDED.rate_send_max)"},
    {"vlm_thin_tier", "DELETE FROM %s.vlm_dtier WHERE tier=$1 AND start_utc<$2"},
    {"vlm_delete_processes", "DELETE FROM %s.vlm_dprocesslist"},
    {"vlm_insert_processes",
     "INSERT INTO %s.vlm_dprocesslist(id_dprocesslist,pid,process_name,username) "
     "SELECT ROW_NUMBER() OVER (), p, n, '' FROM unnest($1::bigint[], $2::text[]) "
     "WITH ORDINALITY AS t(p, n, o) ORDER BY o"},
};

// An array literal of numbers, "{1,2,3}".
std::string IntArray(const std::vector<int64_t>& Values) {
  std::string out = "{";
  for (size_t i = 0; i < Values.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(Values[i]);
  }
  return out + "}";
}

// An array literal of texts: each element double-quoted, with '"' and '\' escaped.
std::string TextArray(const std::vector<std::string>& Values) {
  std::string out = "{";
  for (size_t i = 0; i < Values.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char c : Values[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

}  // namespace

TVLMPgRecorder::TVLMPgRecorder(TVLMPgConnection& Connection, std::string Machine)
    : FConnection(Connection), FMachine(std::move(Machine)) {}

bool TVLMPgRecorder::LockMachine() {
  FSchema = FConnection.EscapeIdentifier(SchemaName(FMachine));
  // Looked up first: a machine role that owns its schema (made by the fleet set-up) has no
  // right to create schemas, and CREATE ... IF NOT EXISTS checks that right before it looks.
  if (FConnection
          .Exec("SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname=$1", {SchemaName(FMachine)})
          .Rows() == 0)
    FConnection.Exec("CREATE SCHEMA " + FSchema);
  if (FConnection
          .Exec("SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname=$1 AND tablename='vlm_writer'",
                {SchemaName(FMachine)})
          .Rows() == 0)
    FConnection.Exec(VLMWithSchema(kCreateWriter, FSchema));
  for (int attempt = 1;; ++attempt) {
    if (ClaimWriter()) return true;
    if (attempt == kClaimAttempts) return false;
    std::this_thread::sleep_for(kClaimPause);
  }
}

bool TVLMPgRecorder::ClaimWriter() {
  FConnection.Exec("BEGIN");
  try {
    // SHARE ROW EXCLUSIVE conflicts with itself, so two claims never interleave; it needs more
    // than SELECT on the table, which is all the report role has (its reads take ACCESS SHARE,
    // which does not conflict).
    FConnection.Exec("SET LOCAL lock_timeout = '10s'");
    FConnection.Exec(
        VLMWithSchema("LOCK TABLE %s.vlm_writer IN SHARE ROW EXCLUSIVE MODE", FSchema));
    // The holder is alive while a session with its pid, role and start time exists. The role
    // and start time tell apart a new session that got a dead holder's pid: pids are reused,
    // and another machine's session must never stand in for this one's writer. Only the start
    // time of another role's sessions is hidden (a holder written by a superuser, say): such a
    // session of the holder's role with its pid counts as the holder, to be safe.
    const TVLMPgResult holder = FConnection.Exec(VLMWithSchema(
        "SELECT w.backend_pid FROM %s.vlm_writer w JOIN pg_catalog.pg_stat_activity a ON "
        "a.pid = w.backend_pid AND a.usesysid = w.backend_role AND (a.backend_start IS NULL OR "
        "a.backend_start = w.backend_start) WHERE w.backend_pid <> pg_catalog.pg_backend_pid()",
        FSchema));
    if (holder.Rows() > 0) {
      FConnection.RollbackQuietly();
      return false;
    }
    FConnection.Exec(
        VLMWithSchema("INSERT INTO %s.vlm_writer(id, backend_pid, backend_role, backend_start) "
                      "SELECT 1, a.pid, a.usesysid, a.backend_start FROM "
                      "pg_catalog.pg_stat_activity a WHERE a.pid = pg_catalog.pg_backend_pid() "
                      "ON CONFLICT (id) DO UPDATE SET backend_pid = EXCLUDED.backend_pid, "
                      "backend_role = EXCLUDED.backend_role, backend_start = "
                      "EXCLUDED.backend_start",
                      FSchema));
    FConnection.Exec("COMMIT");
    return true;
  } catch (...) {
    FConnection.RollbackQuietly();
    throw;
  }
}

void TVLMPgRecorder::Open() {
  if (FSchema.empty()) FSchema = FConnection.EscapeIdentifier(SchemaName(FMachine));
  EnsureSchema();
  PrepareStatements();
}

void TVLMPgRecorder::EnsureSchema() {
  // Looked up first: a machine role that owns its schema (made by the fleet set-up) has no
  // right to create schemas, and CREATE SCHEMA IF NOT EXISTS checks that right before it looks.
  const TVLMPgResult found =
      FConnection.Exec("SELECT 1 FROM pg_namespace WHERE nspname=$1", {SchemaName(FMachine)});
  if (found.Rows() == 0) FConnection.Exec("CREATE SCHEMA " + FSchema);
  // Only what is missing is made (the server would say so about each table that exists).
  for (const TTable& table : kCreateTables) {
    const TVLMPgResult found =
        FConnection.Exec("SELECT 1 FROM pg_tables WHERE schemaname=$1 AND tablename=$2",
                         {SchemaName(FMachine), table.Name});
    if (found.Rows() == 0) FConnection.Exec(VLMWithSchema(table.Create, FSchema));
  }
}

void TVLMPgRecorder::PrepareStatements() {
  for (const TStatement& s : kStatements)
    FConnection.Prepare(s.Name, VLMWithSchema(s.Sql, FSchema));
}

void TVLMPgRecorder::ReplaceProcesses(
    const std::vector<std::pair<uint32_t, std::string>>& Processes) {
  std::vector<int64_t> pids;
  std::vector<std::string> names;
  for (const auto& [pid, name] : Processes) {
    pids.push_back(pid);
    names.push_back(name);
  }
  FConnection.Exec("BEGIN");
  try {
    FConnection.ExecPrepared("vlm_delete_processes", {});
    FConnection.ExecPrepared("vlm_insert_processes", {IntArray(pids), TextArray(names)});
    FConnection.Exec("COMMIT");
  } catch (...) {
    FConnection.RollbackQuietly();
    throw;
  }
}

void TVLMPgRecorder::Begin() {
  FPending.clear();
  FPendingTiers.clear();
  FInPass = true;
  // A transaction still open on the session (nothing of ours leaves one) is joined, not nested.
  FBegunOnServer = FConnection.InTransaction();
}

void TVLMPgRecorder::BeginOnServer() {
  if (!FInPass || FBegunOnServer) return;
  FConnection.Exec("BEGIN");
  FBegunOnServer = true;
}

void TVLMPgRecorder::Commit() {
  try {
    // Without BEGIN the month statement is the pass's whole transaction; the finer history's
    // rows, when the pass has any, make two statements, so they need BEGIN.
    if (!FPendingTiers.empty() && !FPending.empty()) BeginOnServer();
    FlushMonths();
    FlushTiers();
    if (FBegunOnServer) FConnection.Exec("COMMIT");
  } catch (...) {
    Rollback();
    throw;
  }
  FInPass = false;
  FBegunOnServer = false;
}

void TVLMPgRecorder::Rollback() {
  FPending.clear();
  FPendingTiers.clear();
  FInPass = false;
  FBegunOnServer = false;
  FConnection.RollbackQuietly();
}

void TVLMPgRecorder::FlushMonths() {
  if (FPending.empty()) return;
  std::vector<int64_t> ids, years, months, sent, received, sendMax, receiveMax, counts;
  for (const auto& [key, sums] : FPending) {
    ids.push_back(std::get<0>(key));
    years.push_back(std::get<1>(key));
    months.push_back(std::get<2>(key));
    sent.push_back(sums.Sent);
    received.push_back(sums.Received);
    sendMax.push_back(sums.SendMax);
    receiveMax.push_back(sums.ReceiveMax);
    counts.push_back(sums.Count);
  }
  FConnection.ExecPrepared("vlm_add_months", {IntArray(ids), IntArray(years), IntArray(months),
                                              IntArray(sent), IntArray(received), IntArray(sendMax),
                                              IntArray(receiveMax), IntArray(counts)});
  FPending.clear();
}

void TVLMPgRecorder::FlushTiers() {
  if (FPendingTiers.empty()) return;
  std::vector<int64_t> ids, tiers, starts, offsets, received, sent, receivedPeak, sentPeak;
  for (const TVLMTierDelta& d : FPendingTiers) {
    ids.push_back(d.InterfaceId);
    tiers.push_back(d.Tier);
    starts.push_back(d.StartUtc);
    offsets.push_back(d.UtcOffset);
    received.push_back(static_cast<int64_t>(d.Received));
    sent.push_back(static_cast<int64_t>(d.Sent));
    receivedPeak.push_back(static_cast<int64_t>(d.ReceivedPeak));
    sentPeak.push_back(static_cast<int64_t>(d.SentPeak));
  }
  FConnection.ExecPrepared("vlm_add_tiers", {IntArray(ids), IntArray(tiers), IntArray(starts),
                                             IntArray(offsets), IntArray(received), IntArray(sent),
                                             IntArray(receivedPeak), IntArray(sentPeak)});
  FPendingTiers.clear();
}

void TVLMPgRecorder::AddTier(const TVLMTierDelta& Delta) {
  // One row may not appear twice in one INSERT ... ON CONFLICT: a second write to it in the same
  // pass is added here.
  for (TVLMTierDelta& d : FPendingTiers) {
    if (d.InterfaceId == Delta.InterfaceId && d.Tier == Delta.Tier &&
        d.StartUtc == Delta.StartUtc) {
      d.Received += Delta.Received;
      d.Sent += Delta.Sent;
      d.ReceivedPeak = std::max(d.ReceivedPeak, Delta.ReceivedPeak);
      d.SentPeak = std::max(d.SentPeak, Delta.SentPeak);
      return;
    }
  }
  FPendingTiers.push_back(Delta);
  if (!FInPass) FlushTiers();
}

void TVLMPgRecorder::ThinTier(int32_t Tier, int64_t BeforeUtc) {
  BeginOnServer();
  FConnection.ExecPrepared("vlm_thin_tier", {Num(Tier), Num(BeforeUtc)});
}

int32_t TVLMPgRecorder::FindInterface(std::string_view Name) {
  const TVLMPgResult r = FConnection.ExecPrepared("vlm_find_interface", {std::string(Name)});
  return r.Rows() ? static_cast<int32_t>(r.Int(0, 0)) : -1;
}

int32_t TVLMPgRecorder::RegisterInterface(std::string_view Name, int32_t AdapterIndex,
                                          std::string_view Description, bool Mounted) {
  const int32_t id = FindInterface(Name);
  BeginOnServer();
  if (id >= 0) {
    FConnection.ExecPrepared("vlm_update_interface",
                             {Mounted ? "Y" : "N", Num(AdapterIndex), std::string(Name)});
    return id;
  }
  const TVLMPgResult r = FConnection.ExecPrepared(
      "vlm_insert_interface", {Num(AdapterIndex), std::string(Description), std::string(Name)});
  return static_cast<int32_t>(r.Int(0, 0));
}

void TVLMPgRecorder::SetInterfaceStatus(int32_t InterfaceId, int32_t AdapterIndex, bool Mounted) {
  BeginOnServer();
  FConnection.ExecPrepared("vlm_status_by_id",
                           {Mounted ? "Y" : "N", Num(AdapterIndex), Num(InterfaceId)});
}

int32_t TVLMPgRecorder::RenameInterface(int32_t InterfaceId, std::string_view NewName,
                                        int32_t AdapterIndex) {
  if (const int32_t existing = FindInterface(NewName); existing >= 0) {
    if (existing != InterfaceId) SetInterfaceStatus(InterfaceId, AdapterIndex, false);
    SetInterfaceStatus(existing, AdapterIndex, true);
    return existing;
  }
  BeginOnServer();
  FConnection.ExecPrepared("vlm_rename_by_id",
                           {std::string(NewName), Num(AdapterIndex), Num(InterfaceId)});
  return InterfaceId;
}

TVLMPgRecorder::TSums& TVLMPgRecorder::Pending(const TVLMMonthKey& Row) {
  const TRowKey key{Row.InterfaceId, Row.Year, Row.Month};
  for (auto& [k, sums] : FPending)
    if (k == key) return sums;
  return FPending.emplace_back(key, TSums{}).second;
}

void TVLMPgRecorder::AddSample(const TVLMMonthKey& Row, int64_t Out, int64_t In) {
  TSums& sums = Pending(Row);
  sums.SendMax = sums.Count ? std::max(sums.SendMax, Out) : Out;
  sums.ReceiveMax = sums.Count ? std::max(sums.ReceiveMax, In) : In;
  sums.Sent += Out;
  sums.Received += In;
  sums.Count += 1;
  // Outside a pass a sample goes in at once, as it would in the file.
  if (!FInPass) FlushMonths();
}

void TVLMPgRecorder::AddFold(const TVLMMonthKey& Row, int64_t Out, int64_t In, int64_t Count) {
  TSums& sums = Pending(Row);
  sums.Sent += Out;
  sums.Received += In;
  sums.Count += Count;
  if (!FInPass) FlushMonths();
}

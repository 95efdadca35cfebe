/*
 * Runs the report queries against a PostgreSQL fleet server, where each machine's rows live in a
 * schema of their own named by TVLMPgRecorder::SchemaName. The constructor escapes that schema
 * name once, and each query splices it into the %s places through VLMWithSchema; values such as
 * years and names go in as $n parameters. Each method runs one statement, or two for TierRows and
 * Summary, and copies the result rows into the plain report types. Machines is static, so the
 * machines can be listed before any object for one machine exists.
 */
#include "database/VLMFleetReports.h"

#include "database/VLMPgRecorder.h"

namespace {

// COALESCE makes a group whose column is NULL on every row read as 0 rather than NULL.
constexpr const char* kSums =
    "COALESCE(SUM(DRP.bandwidth_send),0) AS bandwidth_send,"
    "COALESCE(SUM(DRP.bandwidth_receive),0) AS bandwidth_receive,"
    "COALESCE(SUM(DRP.bandwidth_total),0) AS bandwidth_total ";

// Finds the three sums by column name, so it reads any statement that includes kSums, whatever
// columns come first.
TVLMBandwidth ReadBandwidth(const TVLMPgResult& r, int row) {
  TVLMBandwidth b;
  b.Receive = r.Int(row, r.Column("bandwidth_receive"));
  b.Send = r.Int(row, r.Column("bandwidth_send"));
  b.Total = r.Int(row, r.Column("bandwidth_total"));
  return b;
}

}  // namespace

// FSchema is the escaped identifier spliced into statement text; FMachine stays unescaped for the
// catalog lookup in TierRows.
TVLMFleetReports::TVLMFleetReports(TVLMPgConnection& Connection, const std::string& Machine)
    : FConnection(Connection),
      FMachine(Machine),
      FSchema(Connection.EscapeIdentifier(TVLMPgRecorder::SchemaName(Machine))) {}

// substr(..., 6) drops the five-character prefix "host_", so a schema host_alpha lists as "alpha".
// The doubled backslash reaches LIKE as \_, which matches a literal underscore rather than any
// character.
std::vector<std::string> TVLMFleetReports::Machines(TVLMPgConnection& Connection) {
  // Machines whose rows this role may read: a schema with the report table.
  const TVLMPgResult r = Connection.Exec(
      "SELECT substr(n.nspname, 6) FROM pg_namespace n JOIN pg_class c ON c.relnamespace = n.oid "
      "WHERE n.nspname LIKE 'host\\_%' AND c.relname = 'vlm_dreport' AND "
      "has_table_privilege(c.oid, 'SELECT') ORDER BY 1");
  std::vector<std::string> names;
  for (int i = 0; i < r.Rows(); ++i) names.push_back(r.Text(i, 0));
  return names;
}

// Newest first, in the same order as the local query.
std::vector<int> TVLMFleetReports::Years() const {
  const TVLMPgResult r = FConnection.Exec(VLMWithSchema(
      "SELECT DISTINCT report_year FROM %s.vlm_dreport ORDER BY report_year DESC", FSchema));
  std::vector<int> years;
  for (int i = 0; i < r.Rows(); ++i) years.push_back(static_cast<int>(r.Int(i, 0)));
  return years;
}

// The adapter columns are wrapped in MAX because they are neither grouped nor aggregated. The LEFT
// JOIN keeps report rows whose adapter has no vlm_dinterface row, and interface_index then reads
// as 0. The explicit ORDER BY gives the key order.
std::vector<TVLMInterfaceTotal> TVLMFleetReports::YearTotals(int Year) const {
  const TVLMPgResult r = FConnection.Exec(
      VLMWithSchema(std::string("SELECT DRP.id_dinterface, MAX(DIN.description) AS description, "
                                "COALESCE(MAX(DIN.interface_index),0) AS interface_index, "
                                "MAX(DIN.interface_name) AS interface_name, ") +
                        kSums +
                        "FROM %s.vlm_dreport DRP LEFT OUTER JOIN %s.vlm_dinterface DIN ON "
                        "DIN.id_dinterface = DRP.id_dinterface WHERE DRP.report_year = $1 "
                        "GROUP BY DRP.id_dinterface ORDER BY DRP.id_dinterface",
                    FSchema),
      {std::to_string(Year)});
  std::vector<TVLMInterfaceTotal> rows;
  for (int i = 0; i < r.Rows(); ++i) {
    TVLMInterfaceTotal& row = rows.emplace_back();
    row.IdInterface = static_cast<int32_t>(r.Int(i, r.Column("id_dinterface")));
    row.InterfaceIndex = static_cast<int32_t>(r.Int(i, r.Column("interface_index")));
    row.InterfaceName = r.Text(i, r.Column("interface_name"));
    row.Description = r.Text(i, r.Column("description"));
    row.Bytes = ReadBandwidth(r, i);
  }
  return rows;
}

// With GROUP BY, no matching rows yield no result row rather than one row of sums, and that empty
// result is what returns nullopt.
std::optional<TVLMBandwidth> TVLMFleetReports::AdapterYear(int Year, int32_t IdInterface) const {
  const TVLMPgResult r =
      FConnection.Exec(VLMWithSchema(std::string("SELECT ") + kSums +
                                         "FROM %s.vlm_dreport DRP WHERE DRP.report_year = $1 AND "
                                         "DRP.id_dinterface = $2 GROUP BY DRP.report_year",
                                     FSchema),
                       {std::to_string(Year), std::to_string(IdInterface)});
  if (r.Rows() == 0) return std::nullopt;
  return ReadBandwidth(r, 0);
}

// One statement for all twelve months. Rows with a month outside 1..12 are skipped, and months
// without rows keep the zeros of the value-initialised array.
TVLMMonthlyBandwidth TVLMFleetReports::AdapterMonths(int Year,
                                                     const std::string& InterfaceName) const {
  const TVLMPgResult r = FConnection.Exec(
      VLMWithSchema(std::string("SELECT DRP.report_month, ") + kSums +
                        "FROM %s.vlm_dreport DRP JOIN %s.vlm_dinterface DIN ON "
                        "DIN.id_dinterface = DRP.id_dinterface WHERE DRP.report_year = $1 AND "
                        "DIN.interface_name = $2 GROUP BY DRP.report_month",
                    FSchema),
      {std::to_string(Year), InterfaceName});
  TVLMMonthlyBandwidth months{};
  for (int i = 0; i < r.Rows(); ++i) {
    const int64_t m = r.Int(i, 0);
    if (m >= 1 && m <= 12) months[static_cast<size_t>(m - 1)] = ReadBandwidth(r, i);
  }
  return months;
}

// Years ascending, by the explicit ORDER BY.
std::vector<TVLMYearBandwidth> TVLMFleetReports::AdapterYears(
    const std::string& InterfaceName) const {
  const TVLMPgResult r = FConnection.Exec(
      VLMWithSchema(std::string("SELECT DRP.report_year, ") + kSums +
                        "FROM %s.vlm_dreport DRP JOIN %s.vlm_dinterface DIN ON "
                        "DIN.id_dinterface = DRP.id_dinterface WHERE DIN.interface_name = $1 "
                        "GROUP BY DRP.report_year ORDER BY DRP.report_year",
                    FSchema),
      {InterfaceName});
  std::vector<TVLMYearBandwidth> years;
  for (int i = 0; i < r.Rows(); ++i)
    years.push_back({static_cast<int>(r.Int(i, 0)), ReadBandwidth(r, i)});
  return years;
}

std::vector<TVLMKnownInterface> TVLMFleetReports::Interfaces() const {
  const TVLMPgResult r = FConnection.Exec(VLMWithSchema(
      "SELECT id_dinterface, interface_index, interface_name, description FROM %s.vlm_dinterface "
      "ORDER BY id_dinterface",
      FSchema));
  std::vector<TVLMKnownInterface> list;
  for (int i = 0; i < r.Rows(); ++i)
    list.push_back({static_cast<int32_t>(r.Int(i, 0)), static_cast<int32_t>(r.Int(i, 1)),
                    r.Text(i, 2), r.Text(i, 3)});
  return list;
}

// When a pid appears more than once, the row with the lowest id_dprocesslist wins; no row gives
// "".
std::string TVLMFleetReports::ProcessName(uint32_t PID) const {
  const TVLMPgResult r =
      FConnection.Exec(VLMWithSchema("SELECT process_name FROM %s.vlm_dprocesslist WHERE pid = $1 "
                                     "ORDER BY id_dprocesslist LIMIT 1",
                                     FSchema),
                       {std::to_string(PID)});
  return r.Rows() ? r.Text(0, 0) : std::string();
}

std::vector<TVLMTierRow> TVLMFleetReports::TierRows(TVLMTier Tier,
                                                    const std::vector<std::string>& Adapters,
                                                    int64_t BeginUtc, int64_t EndUtc) const {
  std::vector<TVLMTierRow> rows;
  // An empty list or span returns nothing before any statement runs.
  if (Adapters.empty() || BeginUtc >= EndUtc) return rows;
  // pg_tables holds the schema's plain name, so this compares the unescaped SchemaName and not
  // FSchema. A machine without vlm_dtier gives an empty result.
  const TVLMPgResult table = FConnection.Exec(
      "SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname=$1 AND tablename='vlm_dtier'",
      {TVLMPgRecorder::SchemaName(FMachine)});
  if (table.Rows() == 0) return rows;
  // One statement for all adapters: their order is their place in the array.
  std::string names = "{";
  for (size_t i = 0; i < Adapters.size(); ++i) {
    if (i) names += ',';
    names += '"';
    for (char c : Adapters[i]) {
      if (c == '"' || c == '\\') names += '\\';
      names += c;
    }
    names += '"';
  }
  names += '}';
  // WITH ORDINALITY numbers the array elements from 1, so ordering by a.o and then start_utc keeps
  // the caller's order of adapters. A name given twice yields its rows twice.
  const TVLMPgResult r = FConnection.Exec(
      VLMWithSchema("SELECT a.name, t.start_utc, t.utc_offset, t.bytes_receive, t.bytes_send, "
                    "t.rate_receive_max, t.rate_send_max FROM unnest($1::text[]) WITH ORDINALITY "
                    "AS a(name, o) JOIN %s.vlm_dinterface i ON i.interface_name = a.name "
                    "JOIN %s.vlm_dtier t ON t.id_dinterface = i.id_dinterface "
                    "WHERE t.tier = $2 AND t.start_utc >= $3 AND t.start_utc < $4 "
                    "ORDER BY a.o, t.start_utc",
                    FSchema),
      {names, std::to_string(static_cast<int>(Tier)), std::to_string(BeginUtc),
       std::to_string(EndUtc)});
  // The whole result is already in memory, so the exact row count is reserved.
  rows.reserve(static_cast<size_t>(r.Rows()));
  for (int i = 0; i < r.Rows(); ++i) {
    TVLMTierRow& row = rows.emplace_back();
    row.Adapter = r.Text(i, 0);
    row.StartUtc = r.Int(i, 1);
    row.UtcOffset = static_cast<int32_t>(r.Int(i, 2));
    row.Received = static_cast<uint64_t>(r.Int(i, 3));
    row.Sent = static_cast<uint64_t>(r.Int(i, 4));
    row.ReceivedPeak = static_cast<uint64_t>(r.Int(i, 5));
    row.SentPeak = static_cast<uint64_t>(r.Int(i, 6));
  }
  return rows;
}

// The adapter list leaves out the pseudo-adapter named kVLMAllConnectionsName. NewestYear and
// NewestMonth are set only when the machine has at least one report row.
TVLMFleetMachine TVLMFleetReports::Summary() const {
  TVLMFleetMachine machine;
  machine.Name = FMachine;
  for (const TVLMKnownInterface& i : Interfaces())
    if (i.InterfaceName != kVLMAllConnectionsName) machine.Adapters.push_back(i.InterfaceName);
  const TVLMPgResult r =
      FConnection.Exec(VLMWithSchema("SELECT report_year, report_month FROM %s.vlm_dreport "
                                     "ORDER BY report_year DESC, report_month DESC LIMIT 1",
                                     FSchema));
  if (r.Rows()) {
    machine.NewestYear = static_cast<int>(r.Int(0, 0));
    machine.NewestMonth = static_cast<int>(r.Int(0, 1));
  }
  return machine;
}

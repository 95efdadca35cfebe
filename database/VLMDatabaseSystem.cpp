#include "database/VLMDatabaseSystem.h"

#include <algorithm>
#include <cstdint>

#include "database/VLMProcessSnapshot.h"
#include "database/VLMTrafficSchema.h"

namespace {

// The grouped statements select columns that are neither grouped nor aggregated; the engine
// takes them from one row of each group. Only the adapter's columns and the year are read from
// them, and those are the same on every row of a group.
#define VLM_BANDWIDTH_COLUMNS                                                                  \
  "MAX(DRP.rate_send_max) AS rate_send_max,MAX(DRP.rate_receive_max) AS rate_receive_max,"     \
  "AVG(DRP.rate_send_avg) AS rate_send_avg,AVG(DRP.rate_receive_avg) AS rate_receive_avg,"     \
  "SUM(DRP.bandwidth_send) AS bandwidth_send,SUM(DRP.bandwidth_receive) AS bandwidth_receive," \
  "SUM(DRP.bandwidth_total) AS bandwidth_total "

constexpr const char* kSelectYears =
    "SELECT DISTINCT report_year FROM vlm_dreport ORDER BY report_year DESC";

// Every adapter's totals of one year.
constexpr const char* kSelectYearTotals =
    "SELECT DIN.description,DIN.interface_index,DIN.interface_name,DRP.id_dreport,"
    "DRP.report_year,DRP.report_month,DRP.id_dinterface," VLM_BANDWIDTH_COLUMNS
    "FROM vlm_dreport DRP LEFT OUTER JOIN vlm_dinterface DIN ON DIN.id_dinterface = "
    "DRP.id_dinterface WHERE DRP.report_year = ? GROUP BY DRP.id_dinterface, DRP.report_year ";

// Every year of one adapter.
constexpr const char* kSelectAdapterYears =
    "SELECT DIN.description,DIN.interface_index,DRP.id_dreport,DRP.report_year,"
    "DRP.report_month,DRP.id_dinterface," VLM_BANDWIDTH_COLUMNS
    "FROM vlm_dreport DRP LEFT OUTER JOIN vlm_dinterface DIN ON DIN.id_dinterface = "
    "DRP.id_dinterface WHERE DIN.interface_name = ? GROUP BY DRP.report_year ";

#undef VLM_BANDWIDTH_COLUMNS

// One adapter's totals of one year, by key.
constexpr const char* kSelectAdapterYear =
    "SELECT drp.id_dreport,drp.report_year,drp.id_dinterface,din.interface_index,"
    "din.interface_name,din.description,din.status_install,MAX(drp.rate_send_max) AS "
    "rate_send_max,MAX(drp.rate_receive_max) AS rate_receive_max,AVG(drp.rate_send_avg) AS "
    "rate_send_avg,AVG(drp.rate_receive_avg) AS rate_receive_avg,SUM(drp.bandwidth_send) AS "
    "bandwidth_send,SUM(drp.bandwidth_receive) AS bandwidth_receive,SUM(drp.bandwidth_total) AS "
    "bandwidth_total FROM vlm_dreport drp LEFT OUTER JOIN vlm_dinterface din ON "
    "din.id_dinterface = drp.id_dinterface WHERE drp.report_year = ? AND drp.id_dinterface = ? "
    "GROUP BY drp.report_year";

// One adapter's row of one month.
constexpr const char* kSelectAdapterMonth =
    "SELECT drp.*,din.interface_index,din.interface_name,din.description,din.status_install "
    "FROM vlm_dreport drp LEFT OUTER JOIN vlm_dinterface din ON din.id_dinterface = "
    "drp.id_dinterface WHERE drp.report_year = ? AND drp.report_month = ? AND "
    "din.interface_name = ?";

constexpr const char* kSelectInterfaces =
    "SELECT id_dinterface,interface_index,interface_name,description FROM vlm_dinterface "
    "ORDER BY id_dinterface";

// The rows of one tier in a span for a list of adapters, in one statement: the adapters come in
// as a table of (place, name) so that the rows keep the order of the list, and each adapter's
// rows follow the table's key (adapter, tier, start). One statement rather than one per adapter
// saves a bind, a reset and a walk down the name index per adapter; the placeholders of the
// names depend on how many there are, so the text is made per count.
//
// `Ordered` adds the ORDER BY. Without it the engine's loops (the list, then the key of
// vlm_dtier) give the rows in that order already, while with it the engine sorts every row
// again in a temporary tree, which costs about as much as the reading itself. The reader checks
// the order and falls back on the ORDER BY should a plan ever walk the tables otherwise.
std::string SelectTierRowsText(size_t Adapters, bool Ordered) {
  std::string text = "WITH wanted(place,name) AS (VALUES ";
  for (size_t i = 0; i < Adapters; ++i) {
    if (i) text += ',';
    text += '(' + std::to_string(i) + ",?)";
  }
  text +=
      ") SELECT w.place,t.start_utc,t.utc_offset,t.bytes_receive,t.bytes_send,"
      "t.rate_receive_max,t.rate_send_max FROM wanted w JOIN vlm_dinterface i ON "
      "i.interface_name = w.name JOIN vlm_dtier t ON t.id_dinterface = i.id_dinterface "
      "WHERE t.tier = ? AND t.start_utc >= ? AND t.start_utc < ?";
  if (Ordered) text += " ORDER BY w.place,t.start_utc";
  return text;
}

// How many rows of `Tier` an adapter has at most in [BeginUtc, EndUtc), as a capacity to
// reserve, held to a few hundred kB per adapter for open-ended spans. Growing the vector row by
// row instead moves every row at each doubling and touches twice the memory: with tens of
// thousands of rows, the page faults cost more than the reading.
size_t TierRowsAtMost(TVLMTier Tier, int64_t BeginUtc, int64_t EndUtc) {
  // A local day may be 23 hours long.
  const int64_t step = Tier == TVLMTier::FiveMinutes ? 300 : Tier == TVLMTier::Hour ? 3600 : 82800;
  constexpr int64_t kMost = 10000;
  // BeginUtc < EndUtc here, but an open-ended span runs from INT64_MIN to INT64_MAX: the
  // difference is taken unsigned, where it always fits.
  const uint64_t spanSteps =
      (static_cast<uint64_t>(EndUtc) - static_cast<uint64_t>(BeginUtc)) / step;
  return static_cast<size_t>(spanSteps >= kMost ? kMost : spanSteps + 1);
}

// Adapters per statement: far below the engine's limit of bound values, and more than any
// machine has.
constexpr size_t kTierAdaptersPerStatement = 250;

constexpr const char* kSelectProcess = "SELECT * FROM vlm_dprocesslist WHERE pid=?";

TVLMBandwidth ReadBandwidth(const TQVDBQuery& Query) {
  TVLMBandwidth bytes;
  bytes.Receive = Query.FieldByName("bandwidth_receive").AsLargeInt();
  bytes.Send = Query.FieldByName("bandwidth_send").AsLargeInt();
  bytes.Total = Query.FieldByName("bandwidth_total").AsLargeInt();
  return bytes;
}

// The connection, or the layer's error when there is none (the queries do not test it).
TQVDBConnection& Connection(const TQVDatabaseSystem& Database) {
  TQVDBConnection* connection = Database.DBConnector();
  if (!connection) throw EQVDatabaseError(-1, "No database connection");
  return *connection;
}

// Twelve months of one adapter.
TVLMMonthlyBandwidth ReadMonths(TQVDBConnection& Connection, int Year,
                                const std::string& InterfaceName) {
  TVLMMonthlyBandwidth months{};
  TQVDBReadOnlyQuery query(Connection);
  query.SetSQL(kSelectAdapterMonth);
  for (int m = 1; m <= 12; ++m) {
    query.ClearParams();
    query.AddParam(int64_t{Year});
    query.AddParam(int64_t{m});
    query.AddParam(InterfaceName);
    query.Open();  // the same text each month: compiled once
    if (!query.Eof()) months[static_cast<size_t>(m - 1)] = ReadBandwidth(query);
  }
  return months;
}

}  // namespace

const TVLMFleetReports& TVLMDatabaseSystem::Reports() const {
  if (!FleetConnector() || !FleetConnector()->Connected())
    throw EQVDatabaseError(-1, "No database connection");
  if (!FReports) FReports = std::make_unique<TVLMFleetReports>(*FleetConnector(), FReportMachine);
  return *FReports;
}

std::vector<std::string> TVLMDatabaseSystem::DBGetListMachines() const {
  if (!Fleet() || !Connected()) return {};
  return TVLMFleetReports::Machines(*FleetConnector());
}

void TVLMDatabaseSystem::SetReportMachine(const std::string& Name) {
  if (!Fleet() || Name == FReportMachine) return;
  const std::vector<std::string> machines = DBGetListMachines();
  if (std::find(machines.begin(), machines.end(), Name) == machines.end())
    throw EQVDatabaseError(-1, "no machine \"" + Name + "\" has recorded into the " + StoreName());
  FReportMachine = Name;
  FReports.reset();
}

TVLMFleetMachine TVLMDatabaseSystem::DBGetMachineSummary() const {
  return Reports().Summary();
}

std::vector<int> TVLMDatabaseSystem::DBGetListYearData() const {
  std::vector<int> years;
  if (!Connected()) return years;
  if (Fleet()) return Reports().Years();
  TQVDBReadOnlyQuery query(*FDBConnector);
  query.SetSQL(kSelectYears);
  for (query.Open(); !query.Eof(); query.Next())
    years.push_back(query.FieldByName("report_year").AsInteger());
  return years;
}

std::vector<TVLMInterfaceTotal> TVLMDatabaseSystem::DBGetInterfaceTotalBandwidth(int Year) const {
  if (Fleet()) return Reports().YearTotals(Year);
  std::vector<TVLMInterfaceTotal> rows;
  TQVDBReadOnlyQuery query(Connection(*this));
  query.SetSQL(kSelectYearTotals);
  query.AddParam(int64_t{Year});
  for (query.Open(); !query.Eof(); query.Next()) {
    TVLMInterfaceTotal& row = rows.emplace_back();
    row.IdInterface = query.FieldByName("id_dinterface").AsInteger();
    row.InterfaceIndex = query.FieldByName("interface_index").AsInteger();
    row.InterfaceName = query.FieldByName("interface_name").AsString();
    row.Description = query.FieldByName("description").AsString();
    row.Bytes = ReadBandwidth(query);
  }
  return rows;
}

std::optional<TVLMBandwidth> TVLMDatabaseSystem::DBGetInterfaceDetailBandwidth(
    int Year, int32_t IdInterface) const {
  if (Fleet()) return Reports().AdapterYear(Year, IdInterface);
  TQVDBReadOnlyQuery query(Connection(*this));
  query.SetSQL(kSelectAdapterYear);
  query.AddParam(int64_t{Year});
  query.AddParam(int64_t{IdInterface});
  query.Open();
  if (query.Eof()) return std::nullopt;
  return ReadBandwidth(query);
}

TVLMMonthlyBandwidth TVLMDatabaseSystem::DBGetInterfaceMonthlyBandwidth(
    int Year, const std::string& InterfaceName) const {
  if (Fleet()) return Reports().AdapterMonths(Year, InterfaceName);
  return ReadMonths(Connection(*this), Year, InterfaceName);
}

std::vector<TVLMAdapterMonths> TVLMDatabaseSystem::DBGetAllInterfaceMonthlyBandwidth(
    int Year, const std::vector<TVLMReportAdapter>& Adapters) const {
  std::vector<TVLMAdapterMonths> table;
  table.reserve(Adapters.size());
  for (const TVLMReportAdapter& adapter : Adapters)
    table.push_back(
        {adapter.Description, DBGetInterfaceMonthlyBandwidth(Year, adapter.InterfaceName)});
  return table;
}

std::vector<TVLMYearBandwidth> TVLMDatabaseSystem::DBGetInterfaceAnnuallyBandwidth(
    const std::string& InterfaceName) const {
  if (Fleet()) return Reports().AdapterYears(InterfaceName);
  std::vector<TVLMYearBandwidth> years;
  TQVDBReadOnlyQuery query(Connection(*this));
  query.SetSQL(kSelectAdapterYears);
  query.AddParam(InterfaceName);
  for (query.Open(); !query.Eof(); query.Next())
    years.push_back({query.FieldByName("report_year").AsInteger(), ReadBandwidth(query)});
  return years;
}

std::vector<TVLMTierRow> TVLMDatabaseSystem::DBGetTierRows(TVLMTier Tier,
                                                           const std::vector<std::string>& Adapters,
                                                           int64_t BeginUtc, int64_t EndUtc) const {
  if (Fleet()) return Reports().TierRows(Tier, Adapters, BeginUtc, EndUtc);
  std::vector<TVLMTierRow> rows;
  TQVDBConnection& connection = Connection(*this);
  if (Adapters.empty() || BeginUtc >= EndUtc || !vlm::db::HasTierTable(connection)) return rows;
  rows.reserve(Adapters.size() * TierRowsAtMost(Tier, BeginUtc, EndUtc));
  TQVDBReadOnlyQuery query(connection);
  // Appends the rows of Adapters[First, First + Count) in the engine's order; false (and
  // nothing appended) when that order is not the list's, then the key's.
  auto read = [&](size_t First, size_t Count, bool Ordered) {
    std::string text = SelectTierRowsText(Count, Ordered);
    if (query.SQL() != text) query.SetSQL(std::move(text));
    query.ClearParams();
    for (size_t i = 0; i < Count; ++i) query.AddParam(Adapters[First + i]);
    query.AddParam(int64_t{static_cast<int>(Tier)});
    query.AddParam(BeginUtc);
    query.AddParam(EndUtc);
    query.Open();
    // The columns by position from here on: resolving names on each of many rows costs more
    // than reading them.
    const int place = query.FieldIndex("place"), start = query.FieldIndex("start_utc"),
              offset = query.FieldIndex("utc_offset"), received = query.FieldIndex("bytes_receive"),
              sent = query.FieldIndex("bytes_send"),
              receivedPeak = query.FieldIndex("rate_receive_max"),
              sentPeak = query.FieldIndex("rate_send_max");
    const size_t before = rows.size();
    int64_t lastPlace = -1, lastStart = INT64_MIN;
    for (; !query.Eof(); query.Next()) {
      const int64_t at = query.Field(place).AsLargeInt();
      const int64_t startUtc = query.Field(start).AsLargeInt();
      if (at < lastPlace || (at == lastPlace && startUtc < lastStart) ||
          at >= static_cast<int64_t>(Count)) {
        query.Close();
        rows.resize(before);
        return false;
      }
      lastPlace = at;
      lastStart = startUtc;
      TVLMTierRow& row = rows.emplace_back();
      row.Adapter = Adapters[First + static_cast<size_t>(at)];
      row.StartUtc = startUtc;
      row.UtcOffset = static_cast<int32_t>(query.Field(offset).AsLargeInt());
      row.Received = static_cast<uint64_t>(query.Field(received).AsLargeInt());
      row.Sent = static_cast<uint64_t>(query.Field(sent).AsLargeInt());
      row.ReceivedPeak = static_cast<uint64_t>(query.Field(receivedPeak).AsLargeInt());
      row.SentPeak = static_cast<uint64_t>(query.Field(sentPeak).AsLargeInt());
    }
    return true;
  };
  for (size_t first = 0; first < Adapters.size(); first += kTierAdaptersPerStatement) {
    const size_t count = std::min(kTierAdaptersPerStatement, Adapters.size() - first);
    if (!read(first, count, false)) read(first, count, true);
  }
  return rows;
}

std::vector<TVLMKnownInterface> TVLMDatabaseSystem::DBGetListInterface() const {
  std::vector<TVLMKnownInterface> list;
  if (!Connected()) return list;
  if (Fleet()) return Reports().Interfaces();
  TQVDBReadOnlyQuery query(*FDBConnector);
  query.SetSQL(kSelectInterfaces);
  for (query.Open(); !query.Eof(); query.Next())
    list.push_back({query.FieldByName("id_dinterface").AsInteger(),
                    query.FieldByName("interface_index").AsInteger(),
                    query.FieldByName("interface_name").AsString(),
                    query.FieldByName("description").AsString()});
  return list;
}

std::string TVLMDatabaseSystem::DBProcessGetProcessNameOnDB(uint32_t PID) const {
  if (!Connected()) return {};
  if (Fleet()) return Reports().ProcessName(PID);
  // The snapshot's own file for those who may read it (root and the group "velmora"); for
  // others the traffic database's table, which the service keeps empty.
  if (auto name = vlm::processes::Lookup(vlm::processes::PathBeside(DatabasePath()), PID))
    return *name;
  TQVDBReadOnlyQuery query(*FDBConnector);
  query.SetSQL(kSelectProcess);
  query.AddParam(int64_t{PID});
  query.Open();
  return query.Eof() ? std::string() : query.FieldByName("process_name").AsString();
}

// The reader of the finer rows (vlm_dtier) on this machine's SQLite file, until the recording
// side brings the reader of both stores. A store without the table has no rows: a file of
// version 1, and the fleet's schema of this build.
#include "database/VLMDatabaseSystem.h"

namespace {

constexpr const char* kHasTierTable =
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'vlm_dtier'";

constexpr const char* kSelectTierRows =
    "SELECT t.start_utc,t.utc_offset,t.bytes_receive,t.bytes_send,t.rate_receive_max,"
    "t.rate_send_max FROM vlm_dtier t JOIN vlm_dinterface i ON i.id_dinterface = "
    "t.id_dinterface WHERE i.interface_name = ? AND t.tier = ? AND t.start_utc >= ? AND "
    "t.start_utc < ? ORDER BY t.start_utc";

}  // namespace

std::vector<TVLMTierRow> TVLMDatabaseSystem::DBGetTierRows(TVLMTier Tier,
                                                           const std::vector<std::string>& Adapters,
                                                           int64_t BeginUtc, int64_t EndUtc) const {
  std::vector<TVLMTierRow> rows;
  if (Fleet()) return rows;
  TQVDBConnection* connection = DBConnector();
  if (!connection) throw EQVDatabaseError(-1, "No database connection");
  {
    TQVDBReadOnlyQuery has(*connection);
    has.SetSQL(kHasTierTable);
    has.Open();
    if (has.Eof()) return rows;
  }
  TQVDBReadOnlyQuery query(*connection);
  query.SetSQL(kSelectTierRows);
  for (const std::string& adapter : Adapters) {
    query.ClearParams();
    query.AddParam(adapter);
    query.AddParam(int64_t{static_cast<int>(Tier)});
    query.AddParam(BeginUtc);
    query.AddParam(EndUtc);
    for (query.Open(); !query.Eof(); query.Next()) {
      TVLMTierRow& row = rows.emplace_back();
      row.Adapter = adapter;
      row.StartUtc = query.FieldByName("start_utc").AsLargeInt();
      row.UtcOffset = query.FieldByName("utc_offset").AsInteger();
      // Stored as SQLite's signed 64-bit integers; the counts are never negative.
      row.Received = static_cast<uint64_t>(query.FieldByName("bytes_receive").AsLargeInt());
      row.Sent = static_cast<uint64_t>(query.FieldByName("bytes_send").AsLargeInt());
      row.ReceivedPeak = static_cast<uint64_t>(query.FieldByName("rate_receive_max").AsLargeInt());
      row.SentPeak = static_cast<uint64_t>(query.FieldByName("rate_send_max").AsLargeInt());
    }
  }
  return rows;
}

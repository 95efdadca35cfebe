// The report queries of a fleet: the same results as TVLMDatabaseSystem's queries on the SQLite
// file, read from one machine's schema ("host_<machine>") on the fleet's PostgreSQL server, and
// the list of machines that have a schema there.
//
// PostgreSQL does not hand out columns that are neither grouped nor aggregated, so the adapter's
// columns are taken with MAX() over the group (they are the same on every row of a group); sums
// are exact 64-bit numbers. The schema's name enters the statement texts only through
// PQescapeIdentifier; every value is a bound parameter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/VLMPgConnection.h"
#include "database/VLMReportData.h"

// One machine of the fleet as `velmora hosts` lists it.
struct TVLMFleetMachine {
  std::string Name;
  std::vector<std::string> Adapters;    // interface names, "All Connections" left out
  int NewestYear = 0, NewestMonth = 0;  // 0 when nothing is recorded
};

class TVLMFleetReports {
 public:
  TVLMFleetReports(TVLMPgConnection& Connection, const std::string& Machine);

  // The machines with a schema on the server, by name.
  static std::vector<std::string> Machines(TVLMPgConnection& Connection);

  std::vector<int> Years() const;
  std::vector<TVLMInterfaceTotal> YearTotals(int Year) const;
  std::optional<TVLMBandwidth> AdapterYear(int Year, int32_t IdInterface) const;
  TVLMMonthlyBandwidth AdapterMonths(int Year, const std::string& InterfaceName) const;
  std::vector<TVLMYearBandwidth> AdapterYears(const std::string& InterfaceName) const;
  std::vector<TVLMKnownInterface> Interfaces() const;
  std::string ProcessName(uint32_t PID) const;
  // As TVLMDatabaseSystem::DBGetTierRows; none while the schema has no vlm_dtier (its writer
  // adds it when it next starts).
  std::vector<TVLMTierRow> TierRows(TVLMTier Tier, const std::vector<std::string>& Adapters,
                                    int64_t BeginUtc, int64_t EndUtc) const;
  TVLMFleetMachine Summary() const;

 private:
  TVLMPgConnection& FConnection;
  std::string FMachine;
  std::string FSchema;  // quoted
};

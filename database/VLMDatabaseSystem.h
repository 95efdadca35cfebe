// The desktop program's database object: a read-only connection to the traffic database and the
// report queries on it.
//
// Every query is one bound statement (values go in as parameters, never into the text) and
// returns plain data (VLMReportData.h). The monthly, yearly and export queries find an adapter's
// rows by its interface name: the index the desktop sees now need not be the one the service
// stored (a re-plugged USB adapter, a veth that a container re-created).
//
// Only DBGetListYearData, DBGetListInterface and DBProcessGetProcessNameOnDB test the
// connection; the others raise EQVDatabaseError when it is closed, as they do for any error of
// the engine. Run on the thread that owns the object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/VLMDatabaseObject.h"
#include "database/VLMFleetReports.h"
#include "database/VLMReportData.h"

class TVLMDatabaseSystem : public TVLMDatabaseObject {
 public:
  TVLMDatabaseSystem(vlm::platform::Platform& Os, void* ObjParent)
      : TVLMDatabaseObject(Os, ObjParent, true), FReportMachine(Machine()) {}

  // In a fleet every query reads one machine's rows: this machine's (the configured machine
  // name) until another is chosen. Outside a fleet there is one machine and these do nothing.
  // SetReportMachine raises EQVDatabaseError for a name that has no rows on the server.
  std::vector<std::string> DBGetListMachines() const;
  void SetReportMachine(const std::string& Name);
  const std::string& ReportMachine() const { return FReportMachine; }
  // The chosen machine's adapters and newest month (fleet only).
  TVLMFleetMachine DBGetMachineSummary() const;

  // The years with data, newest first; empty when the connection is closed.
  std::vector<int> DBGetListYearData() const;
  // Every adapter with data in `Year` and its bytes, "All Connections" included, in the
  // engine's group order (by key).
  std::vector<TVLMInterfaceTotal> DBGetInterfaceTotalBandwidth(int Year) const;
  // The bytes of the adapter with key `IdInterface` in `Year`; nothing when it has no data.
  std::optional<TVLMBandwidth> DBGetInterfaceDetailBandwidth(int Year, int32_t IdInterface) const;
  // The twelve months of `Year` of the adapter named `InterfaceName` (zeros where it has none).
  TVLMMonthlyBandwidth DBGetInterfaceMonthlyBandwidth(int Year,
                                                      const std::string& InterfaceName) const;
  // The month-by-month table of `Year` for each of `Adapters`, in their order.
  std::vector<TVLMAdapterMonths> DBGetAllInterfaceMonthlyBandwidth(
      int Year, const std::vector<TVLMReportAdapter>& Adapters) const;
  // Every year of the adapter named `InterfaceName`, in the engine's group order (by year).
  std::vector<TVLMYearBandwidth> DBGetInterfaceAnnuallyBandwidth(
      const std::string& InterfaceName) const;
  // The rows of `Tier` of each adapter named in `Adapters` with StartUtc in [BeginUtc, EndUtc),
  // ordered by the adapters' order, then by start. A file of version 1 has none (empty result).
  std::vector<TVLMTierRow> DBGetTierRows(TVLMTier Tier, const std::vector<std::string>& Adapters,
                                         int64_t BeginUtc, int64_t EndUtc) const;
  // The adapters the service has registered, by key; empty when the connection is closed.
  std::vector<TVLMKnownInterface> DBGetListInterface() const;
  // The name of process `PID` in the service's process snapshot; "" when unknown or closed.
  std::string DBProcessGetProcessNameOnDB(uint32_t PID) const;

 private:
  // The chosen machine's queries; raises when the fleet connection is closed.
  const TVLMFleetReports& Reports() const;

  std::string FReportMachine;
  mutable std::unique_ptr<TVLMFleetReports> FReports;
};

// velmora export FILE [--year YEAR]: the bandwidth report's workbook, as the meter's "Export
// Excel" writes it: a "General" sheet with every adapter's total of YEAR (default: the newest
// year with data), then one sheet per year, newest first, with the twelve months of each adapter
// present on this machine and of each gone adapter with rows in that year. FILE ending in ".xlsx"
// gives Office Open XML, anything else BIFF8
// (.xls). The file is not opened afterwards.
//
// velmora export FILE --all-hosts [--year YEAR]: in a fleet, one workbook per machine, named
// FILE with "-<machine>" before its extension, each with the adapters that machine recorded.
#include <iostream>

#include "cli/Command.h"
#include "cli/MeterMonitor.h"
#include "cli/ReportDatabase.h"
#include "database/VLMReportExport.h"

namespace vlm::cli {
namespace {

constexpr const char* kUsage = "export FILE [--year YEAR] [--all-hosts]";

// FILE with "-<machine>" before its extension: "report.xls" -> "report-m1.xls".
std::string MachineFile(const std::string& file, const std::string& machine) {
  const size_t slash = file.rfind('/');
  const size_t dot = file.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
      dot == slash + 1)
    return file + "-" + machine;
  return file.substr(0, dot) + "-" + machine + file.substr(dot);
}

int RunAllHosts(TVLMDatabaseSystem& db, const std::string& file, const Args& args) {
  RequireFleet(db, "--all-hosts");
  for (const std::string& machine : db.DBGetListMachines()) {
    db.SetReportMachine(machine);
    const std::vector<int> years = db.DBGetListYearData();
    std::optional<int> year;
    if (hasFlag(args, "--year")) {
      // A year this machine has no rows in leaves its "General" sheet out.
      const std::string text = optionValue(args, "--year");
      if (text.size() != 4 || text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError("bad year \"" + text + "\": give four digits, e.g. --year 2026");
      year = std::stoi(text);
    } else if (!years.empty()) {
      year = years.front();
    }
    std::vector<TVLMReportAdapter> adapters;
    for (const TVLMKnownInterface& i : db.DBGetListInterface())
      if (i.InterfaceIndex > 0) adapters.push_back({i.Description, i.InterfaceName});
    const std::string path = MachineFile(file, machine);
    VLMExportReport(db, path, year, years, adapters);
    std::cout << path << "\n";
  }
  return 0;
}

int Run(vlm::platform::Platform& Os, const Args& args) {
  const std::string file = firstOperand(args, {"--year"});
  if (file.empty()) throw UsageError(std::string("no file given; usage: velmora ") + kUsage);
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--year")
      ++i;
    else if (args[i] != file && args[i] != "--all-hosts")
      throw UsageError("unknown argument \"" + args[i] + "\"; usage: velmora " + kUsage);
  }
  const auto db = OpenReportDatabase(Os);
  if (hasFlag(args, "--all-hosts")) return RunAllHosts(*db, file, args);
  const std::vector<int> years = db->DBGetListYearData();
  std::optional<int> year = ReportYear(optionValue(args, "--year"), hasFlag(args, "--year"), years);
  if (!year && !years.empty()) year = years.front();

  // The adapters of the year sheets are the machine's, as in the meter's adapter choosers.
  std::vector<TVLMReportAdapter> adapters;
  if (auto monitor = OpenMeterMonitor(Os, "export")) {
    for (TVLMSystemNetBaseAdapter* adapter : monitor->ListAdapter())
      if (adapter->AdapterIndex() > 0)
        adapters.push_back({adapter->Description(), adapter->Name()});
  }
  VLMExportReport(*db, file, year, years, adapters);
  std::cout << file << "\n";
  return 0;
}

const Registration registration{{"export", kUsage, Run}};

}  // namespace
}  // namespace vlm::cli

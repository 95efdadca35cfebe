// velmora export FILE [--year YEAR]: the bandwidth report's workbook, as the meter's "Export
// Excel" writes it: a "General" sheet with every adapter's total of YEAR (default: the newest
// year with data), then one sheet per year, newest first, with the twelve months of each adapter
// present on this machine and of each gone adapter with rows in that year. FILE ending in ".xlsx"
// gives Office Open XML, ".xls" or no extension BIFF8; any other extension is refused. The file
// is not opened afterwards.
//
// velmora export FILE --all-hosts [--year YEAR]: in a fleet, one workbook per machine, named
// FILE with "-<machine>" before its extension, each with the adapters that machine recorded.
#include <cctype>
#include <filesystem>
#include <iostream>

#include "cli/Command.h"
#include "cli/MeterMonitor.h"
#include "cli/ReportDatabase.h"
#include "database/VLMReportExport.h"

namespace vlm::cli {
namespace {

// The writer picks the format by FILE's extension: ".xlsx" (any case) is Office Open XML, the
// rest BIFF8. A workbook under another extension ("x.csv") would be opened by the wrong program
// or misread, so only .xls, .xlsx and a name without an extension are taken.
void CheckWorkbookName(const std::string& file) {
  const std::string name = std::filesystem::path(file).filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return;
  std::string extension = name.substr(dot);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension != ".xls" && extension != ".xlsx")
    throw ArgumentError("cannot write a \"" + name.substr(dot) +
                        "\" file: name FILE with .xls (Excel 97-2003) or .xlsx (Office Open XML)");
}

// FILE with "-<machine>" before its extension: "report.xls" -> "report-m1.xls".
std::string MachineFile(const std::string& file, const std::string& machine) {
  const size_t slash = file.rfind('/');
  const size_t dot = file.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
      dot == slash + 1)
    return file + "-" + machine;
  return file.substr(0, dot) + "-" + machine + file.substr(dot);
}

int RunAllHosts(TVLMDatabaseSystem& db, const std::string& file, const ParsedArguments& args) {
  RequireFleet(db, "--all-hosts");
  for (const std::string& machine : db.DBGetListMachines()) {
    db.SetReportMachine(machine);
    const std::vector<int> years = db.DBGetListYearData();
    std::optional<int> year;
    if (args.Has("--year")) {
      // A year this machine has no rows in leaves its "General" sheet out.
      year = std::stoi(args.Value("--year"));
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

int Run(vlm::platform::Platform& Os, const ParsedArguments& args) {
  const std::string file = args.Operand(0);
  CheckWorkbookName(file);
  const auto db = OpenReportDatabase(Os);
  if (args.Has("--all-hosts")) return RunAllHosts(*db, file, args);
  const std::vector<int> years = db->DBGetListYearData();
  std::optional<int> year = ReportYear(args.Value("--year"), args.Has("--year"), years);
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

const Registration registration{
    {"export",
     "write the bandwidth report's workbook, as the meter's Export Excel does",
     {.Options = {{"--year", ValueKind::Year, "YEAR",
                   "the year of the General sheet (default: the newest with data)"},
                  {"--all-hosts", ValueKind::Flag, "",
                   "in a fleet: one workbook per machine, FILE-<machine>.xls"}},
      .Operands = {{"FILE", true, "the workbook: .xls (Excel 97-2003) or .xlsx (Office Open XML)"}},
      .Notes =
          "A \"General\" sheet with every adapter's total of the year, then one sheet per year,\n"
          "newest first. A name without an extension gets Excel 97-2003; other extensions\n"
          "(.csv) are refused. The file is not opened afterwards."},
     Run}};

}  // namespace
}  // namespace vlm::cli

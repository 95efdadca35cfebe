// velmora export FILE [--year YEAR]: the bandwidth report's workbook, as the meter's "Export
// Excel" writes it: a "General" sheet with every adapter's total of YEAR (default: the newest
// year with data), then one sheet per year, newest first, with the twelve months of each adapter
// present on this machine. FILE ending in ".xlsx" gives Office Open XML, anything else BIFF8
// (.xls). The file is not opened afterwards.
#include <iostream>

#include "cli/Command.h"
#include "cli/MeterMonitor.h"
#include "cli/ReportDatabase.h"
#include "database/VLMReportExport.h"

namespace vlm::cli {
namespace {

constexpr const char* kUsage = "export FILE [--year YEAR]";

int Run(vlm::platform::Platform& Os, const Args& args) {
  const std::string file = firstOperand(args, {"--year"});
  if (file.empty()) throw UsageError(std::string("no file given; usage: velmora ") + kUsage);
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--year")
      ++i;
    else if (args[i] != file)
      throw UsageError("unknown argument \"" + args[i] + "\"; usage: velmora " + kUsage);
  }
  const auto db = OpenReportDatabase(Os);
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

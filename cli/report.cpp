// velmora report [--year YEAR] [--adapter NAME] [--all] [--json]: what the service has recorded.
//   (no option)        the years, then each adapter's bytes in the newest year and the
//                      "All Connections" summary (--year: that year; --all: every year)
//   --adapter NAME     that adapter's twelve months of the newest year (--year: that year)
//   --adapter NAME --all   every year of that adapter
// Adapters are named by interface name ("eth0"). "Rx" is received and "Tx" sent. Text shows
// sizes with units; --json gives exact byte counts.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "cli/Command.h"
#include "cli/JsonText.h"
#include "cli/ReportDatabase.h"

namespace vlm::cli {
namespace {

constexpr const char* kUsage = "report [--year YEAR] [--adapter NAME] [--all] [--json]";

// --- text ------------------------------------------------------------------------------------

std::string Padded(const std::string& text, size_t width, bool right) {
  // Width in characters, so that descriptions with accents still line up.
  size_t chars = 0;
  for (char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  const std::string pad(width > chars ? width - chars : 0, ' ');
  return right ? pad + text : text + pad;
}

void TextHeader(std::ostream& out, const std::string& first, size_t width) {
  out << Padded(first, width, false) << Padded("Rx", 14, true) << Padded("Tx", 14, true)
      << Padded("Total", 14, true) << "\n";
}

void TextBytes(std::ostream& out, const std::string& first, size_t width, const TVLMBandwidth& b) {
  out << Padded(first, width, false) << Padded(FormatByteCount(b.Receive), 14, true)
      << Padded(FormatByteCount(b.Send), 14, true) << Padded(FormatByteCount(b.Total), 14, true)
      << "\n";
}

// --- JSON ------------------------------------------------------------------------------------

std::string JsonBytes(const TVLMBandwidth& b) {
  return "\"received\": " + std::to_string(b.Receive) + ", \"sent\": " + std::to_string(b.Send) +
         ", \"total\": " + std::to_string(b.Total);
}

std::string JsonYears(const std::vector<int>& years) {
  std::string text = "[";
  for (size_t i = 0; i < years.size(); ++i) text += (i ? ", " : "") + std::to_string(years[i]);
  return text + "]";
}

// --- the reports -----------------------------------------------------------------------------

// One year of every adapter.
void YearTotals(std::ostream& out, const TVLMDatabaseSystem& db, int year, bool json) {
  const std::vector<TVLMInterfaceTotal> rows = db.DBGetInterfaceTotalBandwidth(year);
  const TVLMInterfaceTotal* all = VLMAllConnectionsTotal(rows);
  if (json) {
    out << "{\"year\": " << year << ", \"adapters\": [";
    bool first = true;
    for (const TVLMInterfaceTotal& row : rows) {
      if (&row == all) continue;
      out << (first ? "\n    " : ",\n    ") << "{\"id\": " << row.IdInterface
          << ", \"name\": " << JsonString(row.InterfaceName)
          << ", \"description\": " << JsonString(row.Description)
          << ", \"index\": " << row.InterfaceIndex << ", " << JsonBytes(row.Bytes) << "}";
      first = false;
    }
    out << (first ? "]" : "\n  ]") << ", \"all_connections\": ";
    if (all)
      out << "{" << JsonBytes(all->Bytes) << "}";
    else
      out << "null";
    out << "}";
    return;
  }
  size_t width = 16;
  for (const TVLMInterfaceTotal& row : rows)
    width = std::max(width, row.InterfaceName.size() + row.Description.size() + 5);
  out << "Bandwidth in " << year << "\n";
  TextHeader(out, "Adapter", width);
  for (const TVLMInterfaceTotal& row : rows)
    if (&row != all)
      TextBytes(out, row.InterfaceName + "  (" + row.Description + ")", width, row.Bytes);
  if (all) TextBytes(out, "All Connections", width, all->Bytes);
  if (rows.empty()) out << "(no adapter has data)\n";
}

int Run(vlm::platform::Platform& Os, const Args& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--year" || a == "--adapter")
      ++i;
    else if (a != "--all" && a != "--json")
      throw UsageError("unknown argument \"" + a + "\"; usage: velmora " + kUsage);
  }
  const bool json = hasFlag(args, "--json");
  const bool all = hasFlag(args, "--all");
  const bool byAdapter = hasFlag(args, "--adapter");
  const auto db = OpenReportDatabase(Os);
  const std::vector<int> years = db->DBGetListYearData();
  const std::optional<int> chosen =
      ReportYear(optionValue(args, "--year"), hasFlag(args, "--year"), years);
  std::optional<int> year = chosen;
  if (!year && !years.empty()) year = years.front();

  std::ostringstream out;
  if (byAdapter) {
    const std::string name = optionValue(args, "--adapter");
    const std::vector<TVLMKnownInterface> known = db->DBGetListInterface();
    const auto found = std::find_if(known.begin(), known.end(), [&](const TVLMKnownInterface& k) {
      return k.InterfaceName == name;
    });
    if (found == known.end()) {
      std::string names;
      for (const TVLMKnownInterface& k : known)
        if (k.InterfaceIndex != 0) names += (names.empty() ? "" : ", ") + k.InterfaceName;
      throw UsageError("unknown adapter \"" + name +
                       "\" (recorded adapters: " + (names.empty() ? "none" : names) + ")");
    }
    const std::string adapterJson = "{\"name\": " + JsonString(found->InterfaceName) +
                                    ", \"description\": " + JsonString(found->Description) + "}";
    if (all) {
      std::vector<TVLMYearBandwidth> annual = db->DBGetInterfaceAnnuallyBandwidth(name);
      std::sort(annual.begin(), annual.end(),
                [](const auto& a, const auto& b) { return a.Year > b.Year; });
      if (json) {
        out << "{\"years\": " << JsonYears(years) << ", \"adapter\": " << adapterJson
            << ", \"annual\": [";
        for (size_t i = 0; i < annual.size(); ++i)
          out << (i ? ",\n    " : "\n    ") << "{\"year\": " << annual[i].Year << ", "
              << JsonBytes(annual[i].Bytes) << "}";
        out << (annual.empty() ? "]}\n" : "\n  ]}\n");
      } else {
        out << found->InterfaceName << "  (" << found->Description << "), every year\n";
        TextHeader(out, "Year", 10);
        for (const TVLMYearBandwidth& y : annual)
          TextBytes(out, std::to_string(y.Year), 10, y.Bytes);
        if (annual.empty()) out << "(no data)\n";
      }
    } else {
      if (!year) throw UsageError("no traffic recorded yet");
      const TVLMMonthlyBandwidth months = db->DBGetInterfaceMonthlyBandwidth(*year, name);
      if (json) {
        out << "{\"years\": " << JsonYears(years) << ", \"year\": " << *year
            << ", \"adapter\": " << adapterJson << ", \"months\": [";
        for (size_t m = 0; m < 12; ++m)
          out << (m ? ",\n    " : "\n    ") << "{\"month\": " << m + 1
              << ", \"name\": " << JsonString(kVLMMonthNames[m]) << ", " << JsonBytes(months[m])
              << "}";
        out << "\n  ]}\n";
      } else {
        out << found->InterfaceName << "  (" << found->Description << "), " << *year << "\n";
        TextHeader(out, "Month", 10);
        for (size_t m = 0; m < 12; ++m)
          TextBytes(out, std::string(kVLMMonthNames[m]), 10, months[m]);
      }
    }
  } else {
    // The years of the table: the one chosen, the newest, or with --all every one.
    std::vector<int> shown;
    if (all && !chosen)
      shown = years;
    else if (year)
      shown = {*year};
    if (json) {
      out << "{\"years\": " << JsonYears(years);
      if (all && !chosen) {
        out << ", \"totals\": [";
        for (size_t i = 0; i < shown.size(); ++i) {
          out << (i ? ",\n  " : "\n  ");
          YearTotals(out, *db, shown[i], true);
        }
        out << (shown.empty() ? "]}\n" : "\n]}\n");
      } else if (shown.empty()) {
        out << ", \"year\": null, \"adapters\": [], \"all_connections\": null}\n";
      } else {
        // The year's object, merged into the top level.
        std::ostringstream one;
        YearTotals(one, *db, shown.front(), true);
        out << ", " << one.str().substr(1) << "\n";
      }
    } else {
      out << "Years: " << YearList(years) << "\n";
      if (years.empty()) out << "No traffic has been recorded yet.\n";
      for (int y : shown) {
        out << "\n";
        YearTotals(out, *db, y, false);
      }
    }
  }
  std::cout << out.str();
  return 0;
}

const Registration registration{{"report", kUsage, Run}};

}  // namespace
}  // namespace vlm::cli

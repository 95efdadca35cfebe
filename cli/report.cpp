// velmora report [--host NAME | --all-hosts] [--year YEAR] [--adapter NAME] [--all] [--json]:
// what the service has recorded.
//   (no option)        the years, then each adapter's bytes in the newest year and the
//                      "All Connections" summary (--year: that year; --all: every year)
//   --adapter NAME     that adapter's twelve months of the newest year (--year: that year)
//   --adapter NAME --all   every year of that adapter
//   --host NAME        in a fleet: the same reports of machine NAME (default: this machine)
//   --all-hosts        in a fleet: every machine's adapters in the year (--year, else the newest
//                      year of any machine), each machine's "All Connections", and the fleet's
//                      total (the sum of the machines' "All Connections")
//   --five | --hours | --days | --weeks | --months | --years | --top N
//                      by period (ReportPeriods.h): "All Connections", or --adapter NAME or
//                      NAME+NAME summed; over --begin DATE --end DATE, --year, --all, or else
//                      the latest periods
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
#include "cli/ReportPeriods.h"

namespace vlm::cli {
namespace {

// --- text ------------------------------------------------------------------------------------

std::string Padded(const std::string& text, size_t width, bool right) {
  // Width in characters, so that descriptions with accents still line up.
  size_t chars = 0;
  // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "Wi-Fi Ä" is 8 bytes but 7
  // characters, so a width of 16 pads it with 9 spaces.
  for (char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  // Text longer than the width is never cut, only left unpadded, so an over-long cell pushes the
  // columns after it to the right.
  const std::string pad(width > chars ? width - chars : 0, ' ');
  return right ? pad + text : text + pad;
}

// Three right-aligned columns of 14 after a first column of the given width; TextBytes uses the
// same widths, so its rows line up under this header.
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
  // Returns the three byte fields without braces, so callers can embed them in objects of their
  // own.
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
  // The rows include the "All Connections" summary when it exists; VLMAllConnectionsTotal returns
  // a pointer into this vector, or null, so the vector must outlive that pointer.
  const std::vector<TVLMInterfaceTotal> rows = db.DBGetInterfaceTotalBandwidth(year);
  const TVLMInterfaceTotal* all = VLMAllConnectionsTotal(rows);
  if (json) {
    out << "{\"year\": " << year << ", \"adapters\": [";
    bool first = true;
    for (const TVLMInterfaceTotal& row : rows) {
      // The summary is skipped by address, not by name, so it appears once, separately, under
      // "all_connections".
      if (&row == all) continue;
      out << (first ? "\n    " : ",\n    ") << "{\"id\": " << row.IdInterface
          << ", \"name\": " << JsonString(row.InterfaceName)
          << ", \"description\": " << JsonString(row.Description)
          << ", \"index\": " << row.InterfaceIndex << ", " << JsonBytes(row.Bytes) << "}";
      first = false;
    }
    // first still true means no adapter was written, so the array closes as [] with no line break.
    out << (first ? "]" : "\n  ]") << ", \"all_connections\": ";
    if (all)
      out << "{" << JsonBytes(all->Bytes) << "}";
    else
      out << "null";
    out << "}";
    return;
  }
  // The first column fits the longest "name  (description)": name plus description plus 4 for the
  // spaces and brackets, plus 1 for a gap, and never narrower than 16. These are byte sizes, so
  // accented names get a column slightly wider than Padded needs.
  size_t width = 16;
  for (const TVLMInterfaceTotal& row : rows)
    width = std::max(width, row.InterfaceName.size() + row.Description.size() + 5);
  out << "Bandwidth in " << year << "\n";
  TextHeader(out, "Adapter", width);
  for (const TVLMInterfaceTotal& row : rows)
    if (&row != all)
      TextBytes(out, row.InterfaceName + "  (" + row.Description + ")", width, row.Bytes);
  // The summary row comes last, after every adapter.
  if (all) TextBytes(out, "All Connections", width, all->Bytes);
  if (rows.empty()) out << "(no adapter has data)\n";
}

// Every machine of a fleet in one year, and the fleet's total.
void AllHosts(std::ostream& out, TVLMDatabaseSystem& db, const ParsedArguments& args, bool json) {
  const std::vector<std::string> machines = db.DBGetListMachines();
  std::vector<int> years;
  // SetReportMachine switches the machine that the next queries read, so each machine's years are
  // gathered in turn and merged without duplicates.
  for (const std::string& m : machines) {
    db.SetReportMachine(m);
    for (int y : db.DBGetListYearData())
      if (std::find(years.begin(), years.end(), y) == years.end()) years.push_back(y);
  }
  // Reverse iterators sort newest first, so front() is the newest year of any machine.
  std::sort(years.rbegin(), years.rend());
  // An explicit --year goes through ReportYear with the merged list; when that yields none, the
  // newest year of any machine is used, and with no years at all year stays empty.
  std::optional<int> year = ReportYear(args.Value("--year"), args.Has("--year"), years);
  if (!year && !years.empty()) year = years.front();
  // Sum of the machines' "All Connections" rows in the chosen year; stays zero when there is no
  // year.
  TVLMBandwidth fleet;
  if (json)
    out << "{\"years\": " << JsonYears(years)
        << ", \"year\": " << (year ? std::to_string(*year) : "null") << ", \"machines\": [";
  else
    out << "Machines: " << machines.size() << "\n";
  bool first = true;
  for (const std::string& m : machines) {
    // The machine is selected again here because the year loop above left the last machine
    // selected.
    db.SetReportMachine(m);
    if (json) {
      out << (first ? "\n  " : ",\n  ") << "{\"machine\": " << JsonString(m) << ", \"totals\": ";
      if (year)
        YearTotals(out, db, *year, true);
      else
        out << "null";
      out << "}";
    } else {
      out << "\nMachine " << m << "\n";
      if (year) YearTotals(out, db, *year, false);
    }
    first = false;
    // Without a year there is nothing to add to the fleet total, so the machine shows only its
    // name.
    if (!year) continue;
    // The rows stay alive while `all` points into them.
    const std::vector<TVLMInterfaceTotal> rows = db.DBGetInterfaceTotalBandwidth(*year);
    // Machines without a summary row add nothing to the fleet total.
    if (const TVLMInterfaceTotal* all = VLMAllConnectionsTotal(rows)) {
      fleet.Receive += all->Bytes.Receive;
      fleet.Send += all->Bytes.Send;
      fleet.Total += all->Bytes.Total;
    }
  }
  if (json) {
    out << (first ? "]" : "\n]") << ", \"fleet_total\": {" << JsonBytes(fleet) << "}}\n";
    return;
  }
  out << "\n";
  TextHeader(out, "Fleet", 16);
  // Without a year the fleet row prints zeros under the label "(no data)".
  TextBytes(out, year ? "All machines" : "(no data)", 16, fleet);
}

// Picks one report: --all-hosts, a period report, one adapter's months or years, or the year
// table. Each writes into a buffer that goes to Out in one piece; it returns 0 except through the
// period report, which returns its own status, and failures leave as exceptions.
int Run(vlm::platform::Platform& Os, const ParsedArguments& args, std::ostream& Out,
        std::ostream&) {
  const bool json = args.Has("--json");
  const bool all = args.Has("--all");
  const bool byAdapter = args.Has("--adapter");
  const auto db = OpenReportDatabase(Os);
  if (args.Has("--all-hosts")) {
    // RequireFleet runs before any output, so outside a fleet --all-hosts fails with nothing
    // printed.
    RequireFleet(*db, "--all-hosts");
    std::ostringstream out;
    AllHosts(out, *db, args, json);
    Out << out.str();
    return 0;
  }
  // The machine is chosen before the period report and the year list, so both read that machine.
  if (args.Has("--host")) ChooseMachine(*db, args.Value("--host"));
  if (WantsPeriodReport(args)) return RunPeriodReport(Os, *db, args, Out);
  const std::vector<int> years = db->DBGetListYearData();
  // chosen records whether --year gave a year; year falls back to the first listed year, and the
  // --all branches below depend on the difference.
  const std::optional<int> chosen = ReportYear(args.Value("--year"), args.Has("--year"), years);
  std::optional<int> year = chosen;
  if (!year && !years.empty()) year = years.front();

  std::ostringstream out;
  if (byAdapter) {
    const std::string name = args.Value("--adapter");
    const std::vector<TVLMKnownInterface> known = db->DBGetListInterface();
    // Exact match on the interface name; the first match wins.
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
      // Newest year first, matching the year list.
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
      // The months need a year; with none recorded this ends as NothingToReport, which the web API
      // answers with 404.
      if (!year) throw NothingToReport("no traffic recorded yet");
      const TVLMMonthlyBandwidth months = db->DBGetInterfaceMonthlyBandwidth(*year, name);
      if (json) {
        out << "{\"years\": " << JsonYears(years) << ", \"year\": " << *year
            << ", \"adapter\": " << adapterJson << ", \"months\": [";
        // Always twelve entries, month numbers 1 to 12 with their names, months without traffic
        // included.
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
    // --all alone shows every year; --all with --year only that year; without --all the chosen or
    // first year; with no years at all, nothing.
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
        // No years: the same keys as a one-year answer, left empty or null, so readers always see
        // one shape.
        out << ", \"year\": null, \"adapters\": [], \"all_connections\": null}\n";
      } else {
        // The year's object, merged into the top level.
        std::ostringstream one;
        // YearTotals writes {"year": ..., "adapters": ..., ...}; dropping its opening brace merges
        // those fields into the object already opened with "years", and its own closing brace then
        // closes that object.
        YearTotals(one, *db, shown.front(), true);
        out << ", " << one.str().substr(1) << "\n";
      }
    } else {
      // The year list is always printed, even when it is empty.
      out << "Years: " << YearList(years) << "\n";
      if (years.empty()) out << "No traffic has been recorded yet.\n";
      for (int y : shown) {
        out << "\n";
        YearTotals(out, *db, y, false);
      }
    }
  }
  Out << out.str();
  return 0;
}

// --all-hosts excludes every per-machine and per-period option, each pair listed on its own, while
// the period kinds exclude one another as one group.
const Registration registration{
    {"report",
     "the traffic the service recorded, per year, adapter and month",
     {.Options = {{"--year", ValueKind::Year, "YEAR", "that year (default: the newest with data)"},
                  {"--adapter", ValueKind::Text, "NAME",
                   "that adapter (eth0); by period, NAME+NAME adds adapters up"},
                  {"--all", ValueKind::Flag, "", "every year (by period: every period)"},
                  {"--five", ValueKind::Flag, "", "by five minutes (default: the last 2 hours)"},
                  {"--hours", ValueKind::Flag, "", "by hour (default: the last 24 hours)"},
                  {"--days", ValueKind::Flag, "", "by day (default: the last 30 days)"},
                  {"--weeks", ValueKind::Flag, "",
                   "by ISO week, Monday first, from the day rows (default: the last 12)"},
                  {"--months", ValueKind::Flag, "", "by month (default: the last 12 months)"},
                  {"--years", ValueKind::Flag, "", "by year, from the monthly rows"},
                  {"--top", ValueKind::Count, "N", "the N days with the most traffic"},
                  {"--begin", ValueKind::Day, "DATE", "by period: from DATE (YYYY-MM-DD) on"},
                  {"--end", ValueKind::Day, "DATE", "by period: up to DATE, that day included"},
                  {"--host", ValueKind::Text, "NAME", "in a fleet: machine NAME's reports"},
                  {"--all-hosts", ValueKind::Flag, "",
                   "in a fleet: every machine's adapters in the year, and the fleet's total"},
                  JsonOption()},
      .Exclusive = {{"--five", "--hours", "--days", "--weeks", "--months", "--years", "--top"},
                    {"--all-hosts", "--five"},
                    {"--all-hosts", "--hours"},
                    {"--all-hosts", "--days"},
                    {"--all-hosts", "--weeks"},
                    {"--all-hosts", "--months"},
                    {"--all-hosts", "--years"},
                    {"--all-hosts", "--top"},
                    {"--all-hosts", "--begin"},
                    {"--all-hosts", "--end"},
                    {"--all-hosts", "--host"},
                    {"--all-hosts", "--adapter"},
                    {"--all-hosts", "--all"}},
      .Notes =
          "Without --adapter: the years with data, then each adapter's bytes in the year and\n"
          "the \"All Connections\" summary. \"Rx\" is received and \"Tx\" sent. Text shows sizes\n"
          "with units; --json gives exact byte counts.\n"
          "\n"
          "By period (--five ... --years, --top N; --begin/--end alone mean --days): the\n"
          "periods of \"All Connections\", or of --adapter NAME, or of NAME+NAME added up, that\n"
          "have traffic, oldest first (--top: most first), and their sum. Each starts in the\n"
          "zone it was recorded in; --json writes one object per period with \"adapter\",\n"
          "\"start\" (ISO 8601 with the offset), \"received\", \"sent\" and \"total\" in bytes."},
     nullptr,
     Run}};

}  // namespace
}  // namespace vlm::cli

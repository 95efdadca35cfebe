// velmora apps [--day YYYY-MM-DD | --month YYYY-MM | --year YYYY] [--adapter NAME] [--top N]
//              [--group] [--json]: which programs used the network, from the service's
// per-application history: received, sent, total and the highest second, largest total first.
// Without a period it is today. Programs are named by their executable; traffic without one is
// in the buckets "Unknown Process", "Forwarded", "Kernel" and "Not captured". --group puts the
// programs of a systemd unit or container in one row (as `velmora top --group` does); bytes
// between local programs, which crossed no adapter, are listed apart, never in an adapter's
// rows. Text shows sizes with units; --json gives exact byte counts.
//
// The history is readable only by root and the members of the group "velmora"; anybody else is
// told so, plainly.
#include <charconv>
#include <chrono>
#include <iostream>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "cli/Command.h"
#include "cli/JsonText.h"
#include "cli/ReportDatabase.h"
#include "database/VLMApplicationHistory.h"
#include "platform/Platform.h"

namespace vlm::cli {
namespace {

// The number at `from` of a value the parser checked ("2026-02-14").
int64_t Field(const std::string& text, size_t from, size_t width) {
  int64_t value = 0;
  std::from_chars(text.data() + from, text.data() + from + width, value);
  return value;
}

// The period of the options (checked by the parser), today without one.
vlm::apps::TVLMApplicationPeriod Period(vlm::platform::Platform& Os, const ParsedArguments& args,
                                        std::string& label) {
  vlm::apps::TVLMApplicationPeriod period;
  if (args.Has("--day")) {
    label = args.Value("--day");
    period = {Field(label, 0, 4), Field(label, 5, 2), Field(label, 8, 2)};
  } else if (args.Has("--month")) {
    label = args.Value("--month");
    period.Year = Field(label, 0, 4);
    period.Month = Field(label, 5, 2);
  } else if (args.Has("--year")) {
    label = args.Value("--year");
    period.Year = Field(label, 0, 4);
  } else {
    const auto today = vlm::apps::LocalDay(Os.now());
    period = {today.Year, today.Month, today.Day};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(today.Year),
                  static_cast<int>(today.Month), static_cast<int>(today.Day));
    label = text;
  }
  return period;
}

std::string Padded(const std::string& text, size_t width, bool right) {
  size_t chars = 0;
  for (char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  const std::string pad(width > chars ? width - chars : 0, ' ');
  return right ? pad + text : text + pad;
}

// The rows as JSON objects, after the list's opening bracket; closes it. A row of a group
// names its group and programs; with `WithGroup`, every row says its group (null for none).
void WriteJsonRows(std::ostream& Out, const std::vector<vlm::apps::TVLMApplicationTotal>& Rows,
                   bool WithGroup) {
  for (size_t i = 0; i < Rows.size(); ++i) {
    const auto& r = Rows[i];
    Out << (i ? ",\n    " : "\n    ") << "{\"name\": " << JsonString(r.Name)
        << ", \"path\": " << JsonString(r.Path);
    if (WithGroup) Out << ", \"group\": " << (r.Group.empty() ? "null" : JsonString(r.Group));
    if (!r.Programs.empty()) {
      Out << ", \"programs\": [";
      for (size_t p = 0; p < r.Programs.size(); ++p)
        Out << (p ? ", " : "") << JsonString(r.Programs[p]);
      Out << "]";
    }
    Out << ", \"received\": " << r.Received << ", \"sent\": " << r.Sent
        << ", \"total\": " << r.Total() << ", \"peak\": " << r.Peak << "}";
  }
  Out << (Rows.empty() ? "]" : "\n  ]");
}

// The rows as a table; the last column is the executable's path, or a group's programs.
void WriteTextRows(std::ostream& Out, const std::vector<vlm::apps::TVLMApplicationTotal>& Rows,
                   const std::string& First) {
  size_t width = First.size() + 2;
  for (const auto& r : Rows) width = std::max(width, r.Name.size() + 2);
  Out << Padded(First, width, false) << Padded("Rx", 12, true) << Padded("Tx", 12, true)
      << Padded("Total", 12, true) << Padded("Peak", 14, true) << "  Path\n";
  for (const auto& r : Rows) {
    std::string where = r.Path == r.Name ? "-" : r.Path;
    if (!r.Programs.empty()) {
      where.clear();
      for (const auto& program : r.Programs) where += (where.empty() ? "" : ", ") + program;
    }
    Out << Padded(r.Name, width, false)
        << Padded(FormatByteCount(static_cast<int64_t>(r.Received)), 12, true)
        << Padded(FormatByteCount(static_cast<int64_t>(r.Sent)), 12, true)
        << Padded(FormatByteCount(static_cast<int64_t>(r.Total())), 12, true)
        << Padded(FormatByteCount(static_cast<int64_t>(r.Peak)) + "/s", 14, true) << "  " << where
        << "\n";
  }
}

int Run(vlm::platform::Platform& Os, const ParsedArguments& args, std::ostream& Out,
        std::ostream& Err) {
  const bool json = args.Has("--json");
  const bool grouped = args.Has("--group");
  std::string label;
  const vlm::apps::TVLMApplicationPeriod period = Period(Os, args, label);
  const size_t top = static_cast<size_t>(args.Count("--top", 0));  // 0: all
  const std::string adapter = args.Value("--adapter");

  auto database = OpenReportDatabase(Os);
  if (!adapter.empty()) {
    bool known = false;
    std::string names;
    for (const auto& i : database->DBGetListInterface()) {
      if (i.InterfaceIndex == 0) continue;  // "All Connections" is no adapter of its own here
      known = known || i.InterfaceName == adapter;
      names += (names.empty() ? "" : ", ") + i.InterfaceName;
    }
    if (!known)
      throw UsageError("unknown adapter \"" + adapter +
                       "\" (recorded adapters: " + (names.empty() ? "none" : names) + ")");
  }
  const std::string path = vlm::apps::PathBeside(database->DatabasePath());
  bool unreadable = false;
  try {
    vlm::apps::AttachForReading(*database->DBConnector(), path, unreadable);
  } catch (const std::exception& e) {
    if (unreadable) {
      Err << "velmora apps: the per-application history (" << path
          << ") is readable only by root and the members of the group " << vlm::apps::kGroup
          << ", because program names tell what a user does. Ask an administrator to "
             "add you to it (adduser YOUR-NAME "
          << vlm::apps::kGroup << "), then log in again.\n";
      return 1;
    }
    throw;
  }
  auto& connection = *database->DBConnector();
  auto rows = grouped ? vlm::apps::ReadGroupedTotals(connection, period, adapter)
                      : vlm::apps::ReadTotals(connection, period, adapter);
  if (top && rows.size() > top) rows.resize(top);
  // Local traffic is on no adapter: an adapter's view has none.
  auto local =
      adapter.empty() ? vlm::apps::ReadLocal(connection, period, grouped) : decltype(rows){};
  if (top && local.size() > top) local.resize(top);
  const auto methods = vlm::apps::ReadMethods(connection, period);

  if (json) {
    Out << "{\"period\": " << JsonString(label)
        << ", \"adapter\": " << (adapter.empty() ? "null" : JsonString(adapter))
        << ", \"grouped\": " << (grouped ? "true" : "false") << ", \"applications\": [";
    WriteJsonRows(Out, rows, grouped);
    Out << ", \"local\": [";
    WriteJsonRows(Out, local, true);
    // Which way each day was counted: "kernel" (per socket) or "capture".
    Out << ", \"methods\": [";
    for (size_t i = 0; i < methods.size(); ++i) {
      char day[16];
      std::snprintf(day, sizeof day, "%04d-%02d-%02d", static_cast<int>(methods[i].Day.Year),
                    static_cast<int>(methods[i].Day.Month), static_cast<int>(methods[i].Day.Day));
      Out << (i ? ", " : "") << "{\"day\": " << JsonString(day)
          << ", \"method\": " << JsonString(methods[i].Method) << "}";
    }
    Out << "]}\n";
    return 0;
  }
  Out << (grouped ? "Applications by unit or container, " : "Applications, ") << label
      << (adapter.empty() ? "" : ", adapter " + adapter) << "\n";
  if (rows.empty()) {
    Out << "  nothing recorded\n";
  } else {
    WriteTextRows(Out, rows, grouped ? "Group" : "Application");
  }
  if (!local.empty()) {
    Out << "\nBetween local programs (on no adapter)\n";
    WriteTextRows(Out, local, grouped ? "Group" : "Application");
  }
  return 0;
}

const Registration registration{
    {"apps",
     "which programs used the network, from the per-application history",
     {.Options = {{"--day", ValueKind::Day, "YYYY-MM-DD", "that day (default: today)"},
                  {"--month", ValueKind::Month, "YYYY-MM", "that month"},
                  {"--year", ValueKind::Year, "YYYY", "that year"},
                  {"--adapter", ValueKind::Text, "NAME", "only that adapter, by interface name"},
                  {"--top", ValueKind::Count, "N", "only the N largest"},
                  {"--group", ValueKind::Flag, "", "one row per systemd unit or container"},
                  JsonOption()},
      .Exclusive = {{"--day", "--month", "--year"}},
      .Notes =
          "Received, sent, total and the highest second, largest total first. Traffic without\n"
          "a program is in \"Unknown Process\", \"Forwarded\", \"Kernel\" and \"Not captured\".\n"
          "A program that exited before its executable was read shows its process name in\n"
          "brackets. --group puts the programs of a unit, container, Flatpak app or Snap in\n"
          "one row (programs outside any stay rows of their own). Bytes between local\n"
          "programs (loopback, container bridges) are listed apart, on no adapter.\n"
          "--json also gives the method that counted each day (kernel or capture).\n"
          "The history is readable only by root and the members of the group velmora."},
     nullptr,
     Run}};

}  // namespace
}  // namespace vlm::cli

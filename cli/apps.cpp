// velmora apps [--day YYYY-MM-DD | --month YYYY-MM | --year YYYY] [--adapter NAME] [--top N]
//              [--json]: which programs used the network, from the service's per-application
// history: received, sent, total and the highest second, largest total first. Without a period
// it is today. Programs are named by their executable; traffic without one is in the buckets
// "Unknown Process", "Forwarded", "Kernel" and "Not captured". Text shows sizes with units;
// --json gives exact byte counts.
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

constexpr const char* kUsage =
    "apps [--day YYYY-MM-DD | --month YYYY-MM | --year YYYY] [--adapter NAME] [--top N] [--json]";

// Digits only, exactly `width` of them.
bool Digits(std::string_view text, size_t width, int64_t& value) {
  if (text.size() != width) return false;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && p == text.data() + text.size();
}

// The period of the options, today without one. Raises UsageError for a bad value.
vlm::apps::TVLMApplicationPeriod Period(vlm::platform::Platform& Os, const Args& args,
                                        std::string& label) {
  const bool day = hasFlag(args, "--day"), month = hasFlag(args, "--month"),
             year = hasFlag(args, "--year");
  if (day + month + year > 1) throw UsageError("give one of --day, --month and --year");
  vlm::apps::TVLMApplicationPeriod period;
  if (day) {
    label = optionValue(args, "--day");
    if (!(label.size() == 10 && label[4] == '-' && label[7] == '-' &&
          Digits(std::string_view(label).substr(0, 4), 4, period.Year) &&
          Digits(std::string_view(label).substr(5, 2), 2, period.Month) &&
          Digits(std::string_view(label).substr(8, 2), 2, period.Day) && period.Month >= 1 &&
          period.Month <= 12 && period.Day >= 1 && period.Day <= 31))
      throw UsageError("bad day \"" + label + "\": give YYYY-MM-DD, e.g. --day 2026-12-01");
  } else if (month) {
    label = optionValue(args, "--month");
    if (!(label.size() == 7 && label[4] == '-' &&
          Digits(std::string_view(label).substr(0, 4), 4, period.Year) &&
          Digits(std::string_view(label).substr(5, 2), 2, period.Month) && period.Month >= 1 &&
          period.Month <= 12))
      throw UsageError("bad month \"" + label + "\": give YYYY-MM, e.g. --month 2026-12");
  } else if (year) {
    label = optionValue(args, "--year");
    if (!Digits(label, 4, period.Year))
      throw UsageError("bad year \"" + label + "\": give four digits, e.g. --year 2026");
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

int Run(vlm::platform::Platform& Os, const Args& args) {
  const bool json = hasFlag(args, "--json");
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--day" || a == "--month" || a == "--year" || a == "--adapter" || a == "--top") {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value; usage: velmora " + kUsage);
      ++i;
    } else if (a != "--json") {
      throw UsageError("unknown argument \"" + a + "\"; usage: velmora " + kUsage);
    }
  }
  std::string label;
  const vlm::apps::TVLMApplicationPeriod period = Period(Os, args, label);
  size_t top = 0;  // all
  if (hasFlag(args, "--top")) {
    const std::string text = optionValue(args, "--top");
    int64_t n = 0;
    if (!Digits(text, text.size(), n) || text.empty() || n < 1)
      throw UsageError("bad --top \"" + text + "\": give a whole number, 1 or more");
    top = static_cast<size_t>(n);
  }
  const std::string adapter = optionValue(args, "--adapter");

  auto database = OpenReportDatabase(Os);
  if (!adapter.empty()) {
    bool known = false;
    std::string names;
    for (const auto& i : database->DBGetListInterface()) {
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
      std::cerr << "velmora apps: the per-application history (" << path
                << ") is readable only by root and the members of the group " << vlm::apps::kGroup
                << ", because program names tell what a user does. Ask an administrator to "
                   "add you to it (adduser YOUR-NAME "
                << vlm::apps::kGroup << "), then log in again.\n";
      return 1;
    }
    throw;
  }
  auto rows = vlm::apps::ReadTotals(*database->DBConnector(), period, adapter);
  if (top && rows.size() > top) rows.resize(top);

  if (json) {
    std::cout << "{\"period\": " << JsonString(label)
              << ", \"adapter\": " << (adapter.empty() ? "null" : JsonString(adapter))
              << ", \"applications\": [";
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto& r = rows[i];
      std::cout << (i ? ",\n    " : "\n    ") << "{\"name\": " << JsonString(r.Name)
                << ", \"path\": " << JsonString(r.Path) << ", \"received\": " << r.Received
                << ", \"sent\": " << r.Sent << ", \"total\": " << r.Total()
                << ", \"peak\": " << r.Peak << "}";
    }
    std::cout << (rows.empty() ? "]}\n" : "\n  ]}\n");
    return 0;
  }
  std::cout << "Applications, " << label << (adapter.empty() ? "" : ", adapter " + adapter) << "\n";
  if (rows.empty()) {
    std::cout << "  nothing recorded\n";
    return 0;
  }
  size_t width = 11;
  for (const auto& r : rows) width = std::max(width, r.Name.size() + 2);
  std::cout << Padded("Application", width, false) << Padded("Rx", 12, true)
            << Padded("Tx", 12, true) << Padded("Total", 12, true) << Padded("Peak", 14, true)
            << "  Path\n";
  for (const auto& r : rows)
    std::cout << Padded(r.Name, width, false)
              << Padded(FormatByteCount(static_cast<int64_t>(r.Received)), 12, true)
              << Padded(FormatByteCount(static_cast<int64_t>(r.Sent)), 12, true)
              << Padded(FormatByteCount(static_cast<int64_t>(r.Total())), 12, true)
              << Padded(FormatByteCount(static_cast<int64_t>(r.Peak)) + "/s", 14, true) << "  "
              << (r.Path == r.Name ? "-" : r.Path) << "\n";
  return 0;
}

const Registration registration{{"apps", kUsage, Run}};

}  // namespace
}  // namespace vlm::cli

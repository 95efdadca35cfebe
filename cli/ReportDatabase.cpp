/*
 * Opens the report database and checks report options against what it holds. Every failure is
 * raised as UsageError, or as NothingToReport when the store is no fleet, with a message that
 * names the valid choices, so the caller only has to show it.
 */
#include "cli/ReportDatabase.h"

#include <algorithm>

namespace vlm::cli {

// A failed connection does not throw from the constructor; it shows in Connected(), and
// ConnectError() supplies the reason put into the UsageError.
std::unique_ptr<TVLMDatabaseSystem> OpenReportDatabase(vlm::platform::Platform& Os) {
  auto database = std::make_unique<TVLMDatabaseSystem>(Os, nullptr);
  if (!database->Connected())
    throw UsageError("cannot open the traffic database " + database->StoreName() + ": " +
                     database->ConnectError());
  return database;
}

void RequireFleet(const TVLMDatabaseSystem& Database, const std::string& Option) {
  if (!Database.Fleet())
    throw NothingToReport(Option + " needs a fleet store: " + Database.StoreName() +
                          " is this machine's own file (database.conf names no PostgreSQL server)");
}

// The fleet check comes first, so a local store raises NothingToReport before any machine list is
// asked for; the name must match a listed machine exactly.
void ChooseMachine(TVLMDatabaseSystem& Database, const std::string& Name) {
  RequireFleet(Database, "--host");
  const std::vector<std::string> machines = Database.DBGetListMachines();
  if (std::find(machines.begin(), machines.end(), Name) == machines.end()) {
    std::string names;
    for (const std::string& m : machines) names += (names.empty() ? "" : ", ") + m;
    throw UsageError("unknown machine \"" + Name +
                     "\" (machines: " + (names.empty() ? "none" : names) + ")");
  }
  Database.SetReportMachine(Name);
}

std::string YearList(const std::vector<int>& Years) {
  if (Years.empty()) return "none";
  std::string text;
  for (int year : Years) text += (text.empty() ? "" : ", ") + std::to_string(year);
  return text;
}

// The digits are checked before std::stoi, so stoi only ever sees four digits: "0999" passes the
// form and becomes 999, which must then be among Years.
std::optional<int> ReportYear(const std::string& Text, bool Given, const std::vector<int>& Years) {
  if (!Given) return std::nullopt;
  const bool digits = Text.size() == 4 && std::all_of(Text.begin(), Text.end(),
                                                      [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) throw UsageError("bad year \"" + Text + "\": give four digits, e.g. --year 2026");
  const int year = std::stoi(Text);
  if (std::find(Years.begin(), Years.end(), year) == Years.end())
    throw UsageError("no traffic recorded in " + Text + " (years with data: " + YearList(Years) +
                     ")");
  return year;
}

}  // namespace vlm::cli

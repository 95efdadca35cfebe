#include "cli/ReportDatabase.h"

#include <algorithm>

namespace vlm::cli {

std::unique_ptr<TVLMDatabaseSystem> OpenReportDatabase(vlm::platform::Platform& Os) {
  auto database = std::make_unique<TVLMDatabaseSystem>(Os, nullptr);
  if (!database->Connected())
    throw UsageError("cannot open the traffic database " + database->DatabasePath() + ": " +
                     database->ConnectError());
  return database;
}

std::string YearList(const std::vector<int>& Years) {
  if (Years.empty()) return "none";
  std::string text;
  for (int year : Years) text += (text.empty() ? "" : ", ") + std::to_string(year);
  return text;
}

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

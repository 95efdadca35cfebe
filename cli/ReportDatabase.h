// What `velmora report` and `velmora export` share: the traffic database opened read-only the
// way the meter opens it, and the checks of their --year and --adapter values.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/VLMDatabaseSystem.h"

namespace vlm::cli {

// Raised for a bad option value; main() shows it as "velmora <command>: <message>", exit 1.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The database of `Os`, connected; raises UsageError saying why when it cannot be opened.
std::unique_ptr<TVLMDatabaseSystem> OpenReportDatabase(vlm::platform::Platform& Os);

// The year given with --year: four digits among `Years`, or nothing when the option is absent.
// Raises UsageError for anything else (naming the years that have data).
std::optional<int> ReportYear(const std::string& Text, bool Given, const std::vector<int>& Years);

// The years as "2026, 2025" (or "none").
std::string YearList(const std::vector<int>& Years);

}  // namespace vlm::cli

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

// Raised when there is nothing to report on: no traffic recorded yet, or a fleet's report asked
// of a store that is no fleet. Exit status 1 like UsageError; `velmora serve` answers it 404.
class NothingToReport : public UsageError {
 public:
  using UsageError::UsageError;
};

// The database of `Os`, connected; raises UsageError saying why when it cannot be opened.
std::unique_ptr<TVLMDatabaseSystem> OpenReportDatabase(vlm::platform::Platform& Os);

// The year given with --year: four digits among `Years`, or nothing when the option is absent.
// Raises UsageError for anything else (naming the years that have data).
std::optional<int> ReportYear(const std::string& Text, bool Given, const std::vector<int>& Years);

// In a fleet: chooses the machine whose rows the reports read (--host NAME); raises UsageError
// naming the machines when there is no such machine, or when the store is not a fleet.
void ChooseMachine(TVLMDatabaseSystem& Database, const std::string& Name);
// Raises NothingToReport unless the store is a fleet (for --all-hosts and `velmora hosts`).
void RequireFleet(const TVLMDatabaseSystem& Database, const std::string& Option);

// The years as "2026, 2025" (or "none").
std::string YearList(const std::vector<int>& Years);

}  // namespace vlm::cli

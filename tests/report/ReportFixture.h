// The report tests' database: database/schema.sql and tests/fixtures/report/report.sql loaded
// by the sqlite3 command line (not by our own layer), into the place where the meter looks for
// its database under a per-machine folder.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/Command.h"

namespace vlm::test {

// The database file under the per-machine folder `common`.
inline std::string ReportDatabasePath(const std::filesystem::path& common) {
  return (common / "QuorvelDigital/VelmoraMeter/database/VelmoraMeter.sqlite").string();
}

inline bool HaveSqliteCli() {
  return Quiet("command -v sqlite3") == 0;
}

// Writes the fixture (`withData` false: the tables only) and returns the sqlite3 exit code.
inline int WriteReportFixture(const std::filesystem::path& common, bool withData = true) {
  const std::string file = ReportDatabasePath(common);
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  std::filesystem::remove(file);
  std::string command = "sqlite3 -bail '" + file + "' < '" VLM_SOURCE_DIR "/database/schema.sql'";
  if (withData)
    command += " && sqlite3 -bail '" + file + "' < '" VLM_FIXTURES_DIR "/report/report.sql'";
  return ExitCode(command);
}

// Adds the finer rows of tests/fixtures/report/tiers.sql (recorded in Europe/Berlin) to the
// fixture written by WriteReportFixture; returns the sqlite3 exit code.
inline int WriteTierFixture(const std::filesystem::path& common) {
  return ExitCode("sqlite3 -bail '" + ReportDatabasePath(common) +
                  "' < '" VLM_FIXTURES_DIR "/report/tiers.sql'");
}

// Reads a workbook back with the independent readers (xlrd for .xls, openpyxl or the plain
// XML for .xlsx) and returns their JSON dump (see read_workbook.py); `status` gets the exit code.
inline std::string ReadWorkbook(const std::string& file, int* status) {
  return Capture(
      "/usr/bin/python3 '" VLM_SOURCE_DIR "/tests/report/read_workbook.py' '" + file + "'", status);
}

}  // namespace vlm::test

// The fake machine as the database and service tests set it up: a per-machine folder of the
// test's own, the build's provider and core file, and a clock.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

#include "platform/fake/FakePlatform.h"
#include "tests/database/DatabaseTestSupport.h"
#include "tests/support/FakeMachine.h"

namespace vlm::testing {

// A local date and time as the platform clock's time point.
inline std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour = 12,
                                                       int minute = 0, int second = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Points the fake machine at a per-machine folder of its own and at a program folder: by
// default the build's bin/, beside which the real provider library lives and one folder above
// which the generated core file lies.
inline void PointFakeAt(const TempDir& common, const std::string& programDir = VLM_BIN_DIR) {
  auto& fake = vlm::test::fake();
  fake.reset();
  fake.commonFolder = common.path().string();
  fake.module = programDir + "/VelmoraMeterSvc";
  fake.clock = LocalTime(2026, 3, 15);
}

// Where the database objects put the database under `common`.
inline std::string DatabaseFile(const TempDir& common) {
  return (common.path() / "QuorvelDigital" / "VelmoraMeter" / "database" / "VelmoraMeter.sqlite")
      .string();
}

}  // namespace vlm::testing

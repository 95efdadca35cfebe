// The zone reader against hand-checked instants and against glibc's own reading of the same
// files (localtime_r's tm_gmtoff), which is an independent implementation of TZif.
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/TimeZone.h"
#include "tests/support/TempDir.h"

using vlm::platform::LocalDateTime;
using vlm::platform::SecondsFromCivil;
using vlm::platform::TimeZone;
using vlm::platform::TimeZoneError;

namespace {

int64_t Utc(int y, int mo, int d, int h, int mi) {
  return SecondsFromCivil({y, mo, d, h, mi, 0});
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// glibc's offset for `zone` at `t`.
long GlibcOffset(const std::string& zone, int64_t t) {
  setenv("TZ", zone.c_str(), 1);
  tzset();
  const time_t tt = static_cast<time_t>(t);
  tm parts{};
  localtime_r(&tt, &parts);
  return parts.tm_gmtoff;
}

}  // namespace

TEST(TimeZone, CivilArithmeticRoundTrips) {
  for (int64_t t : {int64_t{-86400 * 365 * 3 - 1}, int64_t{0}, int64_t{951782400} /*2000-02-29*/,
                    int64_t{4107542399} /*2100-02-28 23:59:59*/}) {
    EXPECT_EQ(SecondsFromCivil(vlm::platform::CivilFromSeconds(t)), t);
  }
  EXPECT_EQ(vlm::platform::CivilFromSeconds(951782400), (LocalDateTime{2000, 2, 29, 0, 0, 0}));
  EXPECT_EQ(vlm::platform::DaysInMonth(2024, 2), 29);
  EXPECT_EQ(vlm::platform::DaysInMonth(2100, 2), 28);
  EXPECT_EQ(vlm::platform::DaysInMonth(2000, 2), 29);
}

TEST(TimeZone, OffsetsMatchGlibcAcrossYearsAndHemispheres) {
  // Every 7 h 13 min from 1975 to 2060: past the last listed transition (2037) the files'
  // footer rule decides, and the walk crosses every DST change at a different time of day.
  for (const char* name : {"Europe/Berlin", "America/New_York", "Australia/Sydney",
                           "Australia/Lord_Howe", "Asia/Kolkata", "America/Santiago", "UTC"}) {
    const TimeZone zone = TimeZone::Load(name);
    int mismatches = 0;
    for (int64_t t = Utc(1975, 1, 1, 0, 0); t < Utc(2060, 1, 1, 0, 0); t += 7 * 3600 + 13 * 60) {
      if (zone.OffsetAt(t) != GlibcOffset(name, t) && ++mismatches < 5)
        ADD_FAILURE() << name << " at " << t << ": " << zone.OffsetAt(t) << " vs "
                      << GlibcOffset(name, t);
    }
    EXPECT_EQ(mismatches, 0) << name;
  }
  unsetenv("TZ");
  tzset();
}

TEST(TimeZone, LocalTimesInGapsAndOverlapsAreDecidedExplicitly) {
  struct Case {
    const char* zone;
    LocalDateTime local;
    TimeZone::Kind kind;
    int64_t earlier, later;
  };
  const Case cases[] = {
      // Berlin springs forward at 02:00 CET (01:00 UTC): 02:30 never happens.
      {"Europe/Berlin",
       {2026, 3, 29, 2, 30, 0},
       TimeZone::Kind::Gap,
       Utc(2026, 3, 29, 1, 0),
       Utc(2026, 3, 29, 1, 0)},
      // and falls back at 03:00 CEST (01:00 UTC): 02:30 happens at 00:30 and at 01:30 UTC.
      {"Europe/Berlin",
       {2026, 10, 25, 2, 30, 0},
       TimeZone::Kind::Overlap,
       Utc(2026, 10, 25, 0, 30),
       Utc(2026, 10, 25, 1, 30)},
      {"Europe/Berlin",
       {2026, 10, 25, 3, 0, 0},
       TimeZone::Kind::Unique,
       Utc(2026, 10, 25, 2, 0),
       Utc(2026, 10, 25, 2, 0)},
      {"America/New_York",
       {2026, 3, 8, 2, 0, 0},
       TimeZone::Kind::Gap,
       Utc(2026, 3, 8, 7, 0),
       Utc(2026, 3, 8, 7, 0)},
      // The southern spring: Sydney jumps from 02:00 to 03:00 AEST on 2026-10-04.
      {"Australia/Sydney",
       {2026, 10, 4, 2, 15, 0},
       TimeZone::Kind::Gap,
       Utc(2026, 10, 3, 16, 0),
       Utc(2026, 10, 3, 16, 0)},
      // Lord Howe moves by half an hour.
      {"Australia/Lord_Howe",
       {2026, 4, 5, 1, 45, 0},
       TimeZone::Kind::Overlap,
       Utc(2026, 4, 4, 14, 45),
       Utc(2026, 4, 4, 15, 15)},
      // Far past the table: the footer rule still knows the 2050 change.
      {"Europe/Berlin",
       {2050, 3, 27, 2, 10, 0},
       TimeZone::Kind::Gap,
       Utc(2050, 3, 27, 1, 0),
       Utc(2050, 3, 27, 1, 0)},
      {"Asia/Kolkata",
       {2026, 2, 15, 6, 0, 0},
       TimeZone::Kind::Unique,
       Utc(2026, 2, 15, 0, 30),
       Utc(2026, 2, 15, 0, 30)},
  };
  for (const Case& c : cases) {
    const TimeZone::Resolution r = TimeZone::Load(c.zone).Resolve(c.local);
    EXPECT_EQ(r.Case, c.kind) << c.zone << " " << c.local.Month << "-" << c.local.Day;
    EXPECT_EQ(r.Earlier, c.earlier) << c.zone << " " << c.local.Month << "-" << c.local.Day;
    EXPECT_EQ(r.Later, c.later) << c.zone << " " << c.local.Month << "-" << c.local.Day;
  }
}

TEST(TimeZone, PosixRuleAloneAgreesWithTheFile) {
  // A "slim" zone file relies on its rule for every modern year; the rule alone must agree
  // (from 2009: Sydney's present rule dates from 2008).
  const TimeZone file = TimeZone::Load("Europe/Berlin");
  const TimeZone rule = TimeZone::FromPosixRule("CET-1CEST,M3.5.0,M10.5.0/3");
  const TimeZone sydneyFile = TimeZone::Load("Australia/Sydney");
  const TimeZone sydneyRule = TimeZone::FromPosixRule("AEST-10AEDT,M10.1.0,M4.1.0/3");
  for (int64_t t = Utc(2009, 1, 1, 0, 0); t < Utc(2036, 1, 1, 0, 0); t += 3 * 3600 + 17 * 60) {
    ASSERT_EQ(rule.OffsetAt(t), file.OffsetAt(t)) << t;
    ASSERT_EQ(sydneyRule.OffsetAt(t), sydneyFile.OffsetAt(t)) << t;
  }
  EXPECT_EQ(TimeZone::FromPosixRule("<+0330>-3:30").OffsetAt(0), 3 * 3600 + 1800);
}

TEST(TimeZone, BadNamesAndDamagedFilesAreRefused) {
  for (const char* name : {"../../etc/passwd", "/etc/localtime", "Europe/../UTC", "",
                           "No/Such_Zone", "Europe//Berlin", "-rf"}) {
    EXPECT_THROW(TimeZone::Load(name), TimeZoneError) << name;
  }
  const std::string berlin = FileBytes("/usr/share/zoneinfo/Europe/Berlin");
  for (size_t cut : {size_t{3}, size_t{44}, size_t{200}, berlin.size() / 2}) {
    EXPECT_THROW(TimeZone::FromTzif(berlin.substr(0, cut), "cut"), TimeZoneError) << cut;
  }
  std::string badRule = berlin;
  const size_t footer = badRule.rfind("CET-1");
  ASSERT_NE(footer, std::string::npos);
  badRule.replace(footer, 5, "CET?1");
  EXPECT_THROW(TimeZone::FromTzif(badRule, "bad"), TimeZoneError);
  for (const char* rule : {"CET", "C-1", "CET-1CEST,M13.1.0,M10.5.0", "CET-1CEST,M3.5.0"}) {
    EXPECT_THROW(TimeZone::FromPosixRule(rule), TimeZoneError) << rule;
  }
}

TEST(TimeZone, LocalZoneFollowsTzThenLocaltime) {
  vlm::test::TempDir dir;
  const std::string link = dir / "localtime";
  std::filesystem::create_symlink("/usr/share/zoneinfo/Europe/Berlin", link);
  const int64_t july = Utc(2026, 7, 1, 12, 0);

  const TimeZone fromFile = TimeZone::LocalZone(std::nullopt, "/usr/share/zoneinfo", link);
  EXPECT_EQ(fromFile.Name(), "Europe/Berlin");
  EXPECT_EQ(fromFile.OffsetAt(july), 7200);

  struct Case {
    std::optional<std::string> tz;
    int32_t offset;
  };
  const Case cases[] = {
      {std::string(":Asia/Tokyo"), 9 * 3600},
      {std::string("America/New_York"), -4 * 3600},
      {std::string("/usr/share/zoneinfo/Asia/Kolkata"), 5 * 3600 + 1800},
      {std::string("EST5EDT,M3.2.0,M11.1.0"), -4 * 3600},
      {std::string(""), 0},
      {std::string("no zone at all!"), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeZone::LocalZone(c.tz, "/usr/share/zoneinfo", link).OffsetAt(july), c.offset)
        << *c.tz;
  }
  // No TZ and no /etc/localtime: UTC.
  EXPECT_EQ(TimeZone::LocalZone(std::nullopt, "/usr/share/zoneinfo", dir / "none").OffsetAt(july),
            0);
}

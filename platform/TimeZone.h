// Time zones from the system's zone database (/usr/share/zoneinfo, the TZif files of tzdata).
//
// GCC 12's libstdc++ ships no std::chrono zone database, and localtime_r/mktime only know the
// process's one zone (TZ), so a billing cycle "15 06:00 Europe/Berlin" on a machine that runs in
// UTC needs a reader of its own. TimeZone is an immutable value: the transitions of the file's
// 64-bit section and the POSIX rule of its footer, which governs every instant after the last
// listed transition ("slim" files list almost none and rely on it entirely).
//
// Local date-times are not all unique: in the hour a clock springs forward some wall times never
// occur (a gap), and in the hour it falls back some occur twice (an overlap). Resolve() says
// which case applies; ToUtc() decides it the way a cycle start must be decided: a time in a gap
// means the instant the clock jumps (the first instant at or after that wall time), a repeated
// time means its first occurrence.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vlm::platform {

// A zone that cannot be loaded: unknown name, unreadable or damaged file.
class TimeZoneError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A wall-clock date and time, without zone.
struct LocalDateTime {
  int Year = 1970, Month = 1, Day = 1;  // Month 1-12, Day 1-31
  int Hour = 0, Minute = 0, Second = 0;
  bool operator==(const LocalDateTime&) const = default;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int Year, int Month, int Day);
LocalDateTime CivilFromSeconds(int64_t Seconds);  // `Seconds` counted as if the zone were UTC
int64_t SecondsFromCivil(const LocalDateTime& Local);
int DaysInMonth(int Year, int Month);

class TimeZone {
 public:
  // UTC (also the fallback of LocalZone when nothing names a zone).
  TimeZone();

  // The zone `Name` ("Europe/Berlin", "UTC") from the folder `Root`. Names are relative paths
  // of letters, digits and "_+-/"; anything that could leave `Root` ("..", an absolute path) is
  // refused. Raises TimeZoneError.
  static TimeZone Load(std::string_view Name, const std::string& Root = "/usr/share/zoneinfo");
  // A TZif file's bytes (versions 1 to 4). Raises TimeZoneError for damaged data.
  static TimeZone FromTzif(std::string_view Bytes, std::string Name);
  // A POSIX TZ rule such as "CET-1CEST,M3.5.0,M10.5.0/3". Raises TimeZoneError.
  static TimeZone FromPosixRule(std::string_view Rule);
  // The zone of this machine: $TZ (":Name", a name, an absolute file or a POSIX rule), else
  // /etc/localtime, else UTC. `TzValue` is the environment's TZ (nullopt when unset).
  static TimeZone LocalZone(const std::optional<std::string>& TzValue,
                            const std::string& Root = "/usr/share/zoneinfo",
                            const std::string& LocalTimeFile = "/etc/localtime");

  const std::string& Name() const { return FName; }

  // The offset from UTC in seconds (east positive) in effect at the instant `Utc`.
  int32_t OffsetAt(int64_t Utc) const;
  // The wall-clock time at `Utc`.
  LocalDateTime ToLocal(int64_t Utc) const;

  enum class Kind { Unique, Gap, Overlap };
  struct Resolution {
    Kind Case = Kind::Unique;
    // Unique: both the same instant. Overlap: the first and the second occurrence. Gap: both
    // the instant the clock jumped over the wall time.
    int64_t Earlier = 0, Later = 0;
  };
  Resolution Resolve(const LocalDateTime& Local) const;
  // The instant of `Local`: its first occurrence, or the jump when it falls in a gap.
  int64_t ToUtc(const LocalDateTime& Local) const { return Resolve(Local).Earlier; }

  struct Rule;  // a POSIX TZ rule, defined in TimeZone.cpp

 private:
  std::string FName;
  std::vector<int64_t> FTransitions;  // instants, ascending
  std::vector<int32_t> FOffsetAfter;  // the offset from each transition on
  int32_t FInitialOffset = 0;         // before the first transition
  std::shared_ptr<const Rule> FRule;  // after the last transition; null: keep its offset
};

}  // namespace vlm::platform

/*
 * Converts between UTC instants and wall-clock times for one zone, built from TZif bytes, a POSIX
 * TZ rule, a zone name under a root folder, or the process's TZ value. The calendar helpers turn
 * dates into day counts and back. RuleReader parses rule text into a Rule, and TzifReader with
 * ReadHeader walks a file's big-endian sections. FromTzif keeps the ascending transition instants,
 * the offset in force after each, and the footer rule. OffsetAt finds the transition by binary
 * search, or defers to the rule past the last one, and ToLocal and Resolve are both built on it.
 */
#include "platform/TimeZone.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vlm::platform {

// --- civil calendar ----------------------------------------------------------------------------

// Howard Hinnant's days_from_civil: exact for every proleptic Gregorian date.
int64_t DaysFromCivil(int Year, int Month, int Day) {
  // Jan and Feb count as months 11 and 12 of the previous year, so a leap day falls at the end.
  // For 1970-01-01: y=1969, era=4, yoe=369, mp=10, doy=306, doe=135080, and 4*146097+135080-719468
  // = 0.
  const int64_t y = static_cast<int64_t>(Year) - (Month <= 2);
  // Integer division truncates toward zero, so negative years are shifted first to get a floor
  // division.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (Month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + Day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

LocalDateTime CivilFromSeconds(int64_t Seconds) {
  int64_t days = Seconds / 86400;
  int64_t rest = Seconds % 86400;
  // The % operator truncates toward zero. For Seconds=-1, days=0 and rest=-1 become days=-1 and
  // rest=86399, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Counts days from 0000-03-01, the start of a 400-year era in this scheme.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Subtracts the leap days inside the era to get the year of era, 0 to 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  LocalDateTime out;
  out.Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  out.Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Months 1 and 2 belong to the following civil year, which undoes the shift made in
  // DaysFromCivil.
  out.Year = static_cast<int>(yoe + era * 400 + (out.Month <= 2));
  out.Hour = static_cast<int>(rest / 3600);
  out.Minute = static_cast<int>(rest % 3600 / 60);
  out.Second = static_cast<int>(rest % 60);
  return out;
}

int64_t SecondsFromCivil(const LocalDateTime& Local) {
  // Fields are not checked or normalised, so they carry over: Hour 24 gives the next day's
  // midnight.
  return DaysFromCivil(Local.Year, Local.Month, Local.Day) * 86400 + Local.Hour * 3600 +
         Local.Minute * 60 + Local.Second;
}

int DaysInMonth(int Year, int Month) {
  static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
  // Expects Month in 1-12, because it indexes the table directly.
  return Month == 2 && leap ? 29 : days[static_cast<size_t>(Month - 1)];
}

// --- POSIX TZ rules ----------------------------------------------------------------------------

struct TimeZone::Rule {
  struct Date {
    char Form = 'M';  // 'J': Jn (1-365, February 29 never counted), 'N': n (0-365), 'M': Mm.w.d
    int N = 0, Month = 0, Week = 0, Weekday = 0;
    int32_t Time = 7200;  // local seconds after midnight; may be negative or above 24 h
  };
  int32_t StdOffset = 0;  // east positive (the rule text writes it west positive)
  bool HasDst = false;
  // East positive. ParseRule defaults it to one hour ahead of StdOffset when the rule gives none.
  int32_t DstOffset = 0;
  Date Start, End;

  // The day of `Year` (days since the epoch) `D` names.
  static int64_t DayOf(const Date& D, int Year) {
    if (D.Form == 'J') {
      const bool leap = DaysInMonth(Year, 2) == 29;
      // Jn skips February 29, so in a leap year every day from J60 on moves one day later. J60 in
      // 2024 is Jan 1 + 59 + 1, which is March 1.
      return DaysFromCivil(Year, 1, 1) + D.N - 1 + (leap && D.N >= 60);
    }
    if (D.Form == 'N') return DaysFromCivil(Year, 1, 1) + D.N;
    const int64_t first = DaysFromCivil(Year, D.Month, 1);
    // 1970-01-01 is day 0 and weekday 4, with 0 meaning Sunday. The second modulo keeps dates
    // before 1970 non-negative.
    const int firstWeekday = static_cast<int>(((first + 4) % 7 + 7) % 7);  // 1970-01-01: Thursday
    // Finds the first matching weekday of the month, then adds whole weeks. Week 5 means the last
    // one, so the loop steps back if it overran. For M3.5.0 in 2024, March 1 is a Friday (5): day
    // = 1+2+28 = 31, which is Sunday March 31.
    int day = 1 + (D.Weekday - firstWeekday + 7) % 7 + (D.Week - 1) * 7;
    while (day > DaysInMonth(Year, D.Month)) day -= 7;
    return first + day - 1;
  }

  int32_t OffsetAt(int64_t Utc) const {
    if (!HasDst) return StdOffset;
    // The rule's year is taken from the standard-time wall clock at that instant.
    const int year = CivilFromSeconds(Utc + StdOffset).Year;
    // The change to summer time happens at a standard-time wall clock, the change back at a
    // summer-time one.
    const int64_t start = DayOf(Start, year) * 86400 + Start.Time - StdOffset;
    const int64_t end = DayOf(End, year) * 86400 + End.Time - DstOffset;
    // When start is after end, summer time spans the new year, as in the southern hemisphere. It
    // then holds everywhere except in [end, start).
    const bool dst = start < end ? (Utc >= start && Utc < end) : !(Utc >= end && Utc < start);
    return dst ? DstOffset : StdOffset;
  }
};

namespace {

// Forward cursor over rule text. A method consumes what it matched. After a failure the position
// may stop mid-token, but ParseRule gives up on any failure.
class RuleReader {
 public:
  explicit RuleReader(std::string_view Text) : FText(Text) {}

  bool AtEnd() const { return FPos >= FText.size(); }
  bool Take(char c) {
    if (FPos < FText.size() && FText[FPos] == c) {
      ++FPos;
      return true;
    }
    return false;
  }
  char Peek() const { return FPos < FText.size() ? FText[FPos] : '\0'; }

  // "CET" or "<+0330>".
  bool ZoneAbbreviation() {
    if (Take('<')) {
      const size_t close = FText.find('>', FPos);
      // The quoted form needs at least three characters between the brackets, and any characters
      // are allowed there.
      if (close == std::string_view::npos || close - FPos < 3) return false;
      FPos = close + 1;
      return true;
    }
    const size_t begin = FPos;
    while (FPos < FText.size() && std::isalpha(static_cast<unsigned char>(FText[FPos]))) ++FPos;
    return FPos - begin >= 3;
  }

  std::optional<int> Number(int Max) {
    const size_t begin = FPos;
    int value = 0;
    while (FPos < FText.size() && std::isdigit(static_cast<unsigned char>(FText[FPos]))) {
      value = value * 10 + (FText[FPos] - '0');
      // Stops as soon as the value passes Max, so long digit runs cannot overflow the int. Leading
      // zeros are accepted.
      if (value > Max) return std::nullopt;
      ++FPos;
    }
    if (FPos == begin) return std::nullopt;
    return value;
  }

  // [+-]hh[:mm[:ss]] in seconds.
  std::optional<int32_t> Duration(int MaxHours) {
    int sign = 1;
    if (Take('-'))
      sign = -1;
    else
      Take('+');
    const auto h = Number(MaxHours);
    if (!h) return std::nullopt;
    int32_t seconds = *h * 3600;
    if (Take(':')) {
      const auto m = Number(59);
      if (!m) return std::nullopt;
      seconds += *m * 60;
      if (Take(':')) {
        const auto s = Number(59);
        if (!s) return std::nullopt;
        seconds += *s;
      }
    }
    // The sign applies to the whole duration: "-1:30" gives -5400.
    return sign * seconds;
  }

  std::optional<TimeZone::Rule::Date> Date() {
    TimeZone::Rule::Date d;
    if (Take('M')) {
      const auto m = Number(12);
      // Enforces month 1-12, week 1-5 and weekday 0-6. Each field must be followed by a dot except
      // the last.
      if (!m || *m < 1 || !Take('.')) return std::nullopt;
      const auto w = Number(5);
      if (!w || *w < 1 || !Take('.')) return std::nullopt;
      const auto wd = Number(6);
      if (!wd) return std::nullopt;
      d.Form = 'M';
      d.Month = *m;
      d.Week = *w;
      d.Weekday = *wd;
    } else if (Take('J')) {
      const auto n = Number(365);
      if (!n || *n < 1) return std::nullopt;
      d.Form = 'J';
      d.N = *n;
    } else {
      const auto n = Number(365);
      if (!n) return std::nullopt;
      d.Form = 'N';
      d.N = *n;
    }
    if (Take('/')) {
      const auto t = Duration(167);  // TZif version 3 allows -167 to 167 hours
      if (!t) return std::nullopt;
      d.Time = *t;
    }
    return d;
  }

 private:
  std::string_view FText;
  size_t FPos = 0;
};

// Grammar: std name, std offset, then optionally a dst name, an optional dst offset, and a pair of
// comma-separated dates. Anything left over is rejected.
std::optional<TimeZone::Rule> ParseRule(std::string_view Text) {
  RuleReader in(Text);
  TimeZone::Rule rule;
  if (!in.ZoneAbbreviation()) return std::nullopt;
  const auto stdWest = in.Duration(24);
  if (!stdWest) return std::nullopt;
  // Rule text is west positive: "CET-1" reads as -3600 and is stored as +3600.
  rule.StdOffset = -*stdWest;
  if (in.AtEnd()) return rule;
  if (!in.ZoneAbbreviation()) return std::nullopt;
  rule.HasDst = true;
  rule.DstOffset = rule.StdOffset + 3600;
  // A DST offset is present only if something other than the date list follows the name.
  if (!in.AtEnd() && in.Peek() != ',') {
    const auto dstWest = in.Duration(24);
    if (!dstWest) return std::nullopt;
    rule.DstOffset = -*dstWest;
  }
  if (in.AtEnd()) {
    // No dates: POSIX leaves them to the implementation; the US rules are the usual choice.
    rule.Start = {'M', 0, 3, 2, 0, 7200};
    rule.End = {'M', 0, 11, 1, 0, 7200};
    return rule;
  }
  if (!in.Take(',')) return std::nullopt;
  const auto start = in.Date();
  if (!start || !in.Take(',')) return std::nullopt;
  const auto end = in.Date();
  if (!end || !in.AtEnd()) return std::nullopt;
  rule.Start = *start;
  rule.End = *end;
  return rule;
}

// Big-endian fields of a TZif file, with bounds checked on every read.
class TzifReader {
 public:
  explicit TzifReader(std::string_view Bytes) : FBytes(Bytes) {}
  size_t Position() const { return FPos; }
  void Need(size_t Count) const {
    // Compares against the remaining size instead of adding to FPos, so a huge Count cannot wrap
    // around. FPos never exceeds the size.
    if (FBytes.size() - FPos < Count) throw TimeZoneError("the zone file is cut short");
  }
  std::string_view Take(size_t Count) {
    Need(Count);
    const std::string_view out = FBytes.substr(FPos, Count);
    FPos += Count;
    return out;
  }
  int64_t Signed(size_t Width) {
    const std::string_view b = Take(Width);
    uint64_t v = 0;
    for (char c : b) v = v << 8 | static_cast<unsigned char>(c);
    // Four-byte fields are sign-extended through int32_t. Eight-byte fields reinterpret all 64
    // bits.
    if (Width == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
    return static_cast<int64_t>(v);
  }
  std::string_view Rest() const { return FBytes.substr(FPos); }

 private:
  std::string_view FBytes;
  size_t FPos = 0;
};

struct TzifHeader {
  char Version = 0;
  uint32_t IsUtCount = 0, IsStdCount = 0, LeapCount = 0, TimeCount = 0, TypeCount = 0,
           CharCount = 0;
};

TzifHeader ReadHeader(TzifReader& in) {
  if (in.Take(4) != "TZif") throw TimeZoneError("not a zone file (no TZif signature)");
  TzifHeader h;
  // Version byte: zero for version 1, otherwise an ASCII digit such as '2'. FromTzif compares it
  // against '2'.
  h.Version = in.Take(1)[0];
  // Reserved bytes.
  in.Take(15);
  h.IsUtCount = static_cast<uint32_t>(in.Signed(4));
  h.IsStdCount = static_cast<uint32_t>(in.Signed(4));
  h.LeapCount = static_cast<uint32_t>(in.Signed(4));
  h.TimeCount = static_cast<uint32_t>(in.Signed(4));
  h.TypeCount = static_cast<uint32_t>(in.Signed(4));
  h.CharCount = static_cast<uint32_t>(in.Signed(4));
  // These caps bound the vectors FromTzif allocates before any data is read. A type count above
  // 256 could not be addressed by one-byte indices.
  if (h.TypeCount == 0 || h.TypeCount > 256 || h.TimeCount > 1000000 || h.LeapCount > 100000 ||
      h.CharCount > 65536 || (h.IsUtCount != 0 && h.IsUtCount != h.TypeCount) ||
      (h.IsStdCount != 0 && h.IsStdCount != h.TypeCount))
    throw TimeZoneError("the zone file's header is damaged");
  return h;
}

std::string ReadFile(const std::string& Path) {
  std::ifstream file(Path, std::ios::binary);
  if (!file) throw TimeZoneError("cannot read " + Path);
  std::ostringstream bytes;
  // Reads the whole stream. bad() separates an I/O failure from an empty file.
  bytes << file.rdbuf();
  if (file.bad()) throw TimeZoneError("cannot read " + Path);
  return bytes.str();
}

bool SafeZoneName(std::string_view Name) {
  // Rejects a leading or trailing slash so the name stays relative to Root.
  if (Name.empty() || Name.size() > 255 || Name.front() == '/' || Name.back() == '/') return false;
  for (char c : Name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '+' && c != '-' &&
        c != '/')
      return false;
  // Segments like "." or ".." cannot be written with these characters, but "-" leading a
  // segment could read as an option to a tool that is handed the path; refuse it too.
  size_t pos = 0;
  while (pos < Name.size()) {
    const size_t slash = std::min(Name.find('/', pos), Name.size());
    // slash == pos catches an empty segment such as "Europe//Berlin".
    if (slash == pos || Name[pos] == '-') return false;
    pos = slash + 1;
  }
  return true;
}

}  // namespace

// --- TimeZone ----------------------------------------------------------------------------------

TimeZone::TimeZone() : FName("UTC") {}

TimeZone TimeZone::FromTzif(std::string_view Bytes, std::string Name) {
  TzifReader in(Bytes);
  TzifHeader h = ReadHeader(in);
  size_t timeWidth = 4;
  // Version 1 files have only the 32-bit section, read with 4-byte times.
  if (h.Version >= '2') {
    // Skip the 32-bit section; the 64-bit one repeats it without the 2038 limit.
    in.Take(static_cast<size_t>(h.TimeCount) * 5 + h.TypeCount * 6 + h.CharCount +
            static_cast<size_t>(h.LeapCount) * 8 + h.IsStdCount + h.IsUtCount);
    h = ReadHeader(in);
    timeWidth = 8;
  }
  std::vector<int64_t> times(h.TimeCount);
  for (int64_t& t : times) t = in.Signed(timeWidth);
  std::vector<uint8_t> indices(h.TimeCount);
  for (uint8_t& i : indices) {
    i = static_cast<uint8_t>(in.Take(1)[0]);
    // Every transition must name an existing type, so FOffsetAfter can be built without further
    // checks.
    if (i >= h.TypeCount) throw TimeZoneError("the zone file names a missing local time type");
  }
  std::vector<int32_t> offsets(h.TypeCount);
  for (int32_t& o : offsets) {
    const int64_t utoff = in.Signed(4);
    in.Take(2);  // isdst, abbreviation index
    // Accepts offsets from -89998 to 93599 seconds. Resolve's search margin relies on the upper
    // bound.
    if (utoff <= -89999 || utoff >= 93600) throw TimeZoneError("the zone file's offset is absurd");
    o = static_cast<int32_t>(utoff);
  }
  // Abbreviations, leap-second records and indicators are skipped. Leap records here are
  // timeWidth+4 bytes each.
  in.Take(h.CharCount + static_cast<size_t>(h.LeapCount) * (timeWidth + 4) + h.IsStdCount +
          h.IsUtCount);
  // upper_bound in OffsetAt needs strictly ascending instants.
  for (size_t i = 1; i < times.size(); ++i)
    if (times[i] <= times[i - 1]) throw TimeZoneError("the zone file's transitions are unordered");

  TimeZone zone;
  zone.FName = std::move(Name);
  zone.FTransitions = std::move(times);
  // Type 0 is the offset used before the first transition.
  zone.FInitialOffset = offsets[0];
  zone.FOffsetAfter.reserve(indices.size());
  for (uint8_t i : indices) zone.FOffsetAfter.push_back(offsets[i]);

  if (timeWidth == 8) {
    const std::string_view rest = in.Rest();
    // The footer is the rule text between two newlines. An empty footer leaves FRule null, and the
    // last transition's offset then holds forever.
    if (rest.size() >= 2 && rest.front() == '\n') {
      const size_t end = rest.find('\n', 1);
      if (end == std::string_view::npos) throw TimeZoneError("the zone file's footer is cut short");
      const std::string_view footer = rest.substr(1, end - 1);
      if (!footer.empty()) {
        const auto rule = ParseRule(footer);
        if (!rule) throw TimeZoneError("the zone file's rule is damaged: " + std::string(footer));
        zone.FRule = std::make_shared<const Rule>(*rule);
      }
    }
  }
  return zone;
}

TimeZone TimeZone::FromPosixRule(std::string_view Text) {
  const auto rule = ParseRule(Text);
  if (!rule) throw TimeZoneError("not a time zone rule: " + std::string(Text));
  TimeZone zone;
  zone.FName = std::string(Text);
  zone.FInitialOffset = rule->StdOffset;
  zone.FRule = std::make_shared<const Rule>(*rule);
  return zone;
}

TimeZone TimeZone::Load(std::string_view Name, const std::string& Root) {
  // The name is checked before it is joined to Root.
  if (!SafeZoneName(Name)) throw TimeZoneError("not a time zone name: " + std::string(Name));
  const std::string path = Root + "/" + std::string(Name);
  std::string bytes;
  try {
    bytes = ReadFile(path);
  } catch (const TimeZoneError&) {
    throw TimeZoneError("unknown time zone " + std::string(Name) + " (no " + path + ")");
  }
  try {
    return FromTzif(bytes, std::string(Name));
  } catch (const TimeZoneError& e) {
    throw TimeZoneError(path + ": " + e.what());
  }
}

TimeZone TimeZone::LocalZone(const std::optional<std::string>& TzValue, const std::string& Root,
                             const std::string& LocalTimeFile) {
  try {
    if (!TzValue) {
      // /etc/localtime is usually a link into the zone folder; its target names the zone.
      std::string name = "localtime";
      std::array<char, PATH_MAX> target{};
      // readlink does not null-terminate. It returns the length and fails when the file is not a
      // link, in which case the name stays "localtime".
      const ssize_t n = readlink(LocalTimeFile.c_str(), target.data(), target.size() - 1);
      if (n > 0) {
        const std::string link(target.data(), static_cast<size_t>(n));
        const size_t at = link.find("zoneinfo/");
        // Nine is the length of "zoneinfo/": "/usr/share/zoneinfo/Europe/Berlin" gives
        // "Europe/Berlin".
        if (at != std::string::npos) name = link.substr(at + 9);
      }
      return FromTzif(ReadFile(LocalTimeFile), name);
    }
    std::string tz = *TzValue;
    if (tz.empty()) return TimeZone();  // glibc reads an empty TZ as UTC
    if (tz.front() == ':') tz.erase(0, 1);
    // An absolute path is read as a TZif file and named by its path.
    if (!tz.empty() && tz.front() == '/') return FromTzif(ReadFile(tz), tz);
    if (SafeZoneName(tz)) {
      try {
        return Load(tz, Root);
      } catch (const TimeZoneError&) {
        // Not a file: may still be a rule such as "EST5EDT,M3.2.0,M11.1.0".
      }
    }
    return FromPosixRule(tz);
  } catch (const TimeZoneError&) {
    return TimeZone();  // as glibc does for a zone it cannot read
  }
}

int32_t TimeZone::OffsetAt(int64_t Utc) const {
  // With no transitions the rule, if any, governs every instant. Otherwise instants before the
  // first transition take type 0's offset.
  if (FTransitions.empty() || Utc < FTransitions.front())
    return FTransitions.empty() && FRule ? FRule->OffsetAt(Utc) : FInitialOffset;
  if (Utc >= FTransitions.back() && FRule) return FRule->OffsetAt(Utc);
  // upper_bound gives the first transition after Utc, so the one before it is the latest at or
  // before Utc. With transitions {100, 200} and Utc 150, that is FOffsetAfter[0].
  const auto after = std::upper_bound(FTransitions.begin(), FTransitions.end(), Utc);
  return FOffsetAfter[static_cast<size_t>(after - FTransitions.begin()) - 1];
}

LocalDateTime TimeZone::ToLocal(int64_t Utc) const {
  return CivilFromSeconds(Utc + OffsetAt(Utc));
}

TimeZone::Resolution TimeZone::Resolve(const LocalDateTime& Local) const {
  // The wall time counted as if it were UTC, so wall - offset is a candidate instant.
  const int64_t wall = SecondsFromCivil(Local);
  // Transitions are far more than a day apart, so the offsets a day either side are the only
  // ones that can apply to this wall time.
  const int32_t before = OffsetAt(wall - 86400 - 93600);
  const int32_t after = OffsetAt(wall + 86400 + 93600);
  std::vector<int64_t> hits;
  // A candidate offset counts only if the zone really has it at the instant it implies. Equal
  // instants are kept once.
  for (int32_t offset : {before, OffsetAt(wall), after}) {
    const int64_t t = wall - offset;
    if (OffsetAt(t) == offset && std::find(hits.begin(), hits.end(), t) == hits.end())
      hits.push_back(t);
  }
  std::sort(hits.begin(), hits.end());
  Resolution out;
  // Berlin 2024-10-27 02:30 fits both 7200 and 3600, giving two hits and an Overlap whose Earlier
  // is the summer-time instant.
  if (hits.size() == 1) {
    out.Earlier = out.Later = hits.front();
  } else if (hits.size() >= 2) {
    out.Case = Kind::Overlap;
    out.Earlier = hits.front();
    out.Later = hits.back();
  } else {
    // A gap: the clock jumped from `wall - x` past `wall`. Find that instant between the two
    // readings of the wall time.
    out.Case = Kind::Gap;
    // For Berlin 2024-03-31 02:30, before=3600 and after=7200. So lo is 00:30 UTC, still winter
    // time, and hi is 01:30 UTC, already summer time.
    int64_t lo = wall - std::max(before, after);  // still before the jump
    int64_t hi = wall - std::min(before, after);  // already after it
    const int32_t early = OffsetAt(lo);
    // Keeps the invariant that lo has the early offset and hi does not. It ends with hi at the
    // first instant of the new offset, 01:00 UTC in that example.
    while (hi - lo > 1) {
      const int64_t mid = lo + (hi - lo) / 2;
      (OffsetAt(mid) == early ? lo : hi) = mid;
    }
    out.Earlier = out.Later = hi;
  }
  return out;
}

}  // namespace vlm::platform

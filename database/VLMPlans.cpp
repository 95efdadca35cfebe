/*
 * Parses the plans file, made of '[plan NAME]' sections and 'key = value' lines, into plans and
 * errors with line numbers. VLMParsePlans walks the lines once. It fills the current plan as keys
 * arrive and judges it in finish when the next section or the end of the text comes. A plan with
 * any error is dropped whole, and the plans after it are still read. VLMReadPlans supplies the
 * text and a zone check that loads the zone.
 */
#include "database/VLMPlans.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/TimeZone.h"

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Splits on commas and trims each item. Empty items are kept: "a,,b" gives "a", "", "b", and an
// empty text gives one empty item.
std::vector<std::string_view> SplitList(std::string_view s) {
  std::vector<std::string_view> out;
  while (true) {
    const size_t comma = s.find(',');
    out.push_back(Trim(s.substr(0, comma)));
    if (comma == std::string_view::npos) return out;
    s.remove_prefix(comma + 1);
  }
}

// Splits on runs of white space; a blank text gives no words.
std::vector<std::string_view> SplitWords(std::string_view s) {
  std::vector<std::string_view> out;
  s = Trim(s);
  while (!s.empty()) {
    size_t end = 0;
    while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
    out.push_back(s.substr(0, end));
    s = Trim(s.substr(end));
  }
  return out;
}

// At most four digits, so int cannot overflow. Signs and spaces are rejected, and the range [Min,
// Max] is inclusive.
std::optional<int> SmallNumber(std::string_view s, int Min, int Max) {
  if (s.empty() || s.size() > 4) return std::nullopt;
  int value = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < Min || value > Max) return std::nullopt;
  return value;
}

// An interface name as the kernel allows it: 1 to 15 bytes, no "/", no white space.
bool InterfaceName(std::string_view s) {
  if (s.empty() || s.size() > 15 || s == "." || s == "..") return false;
  return std::none_of(s.begin(), s.end(), [](char c) {
    return c == '/' || c == ':' || std::isspace(static_cast<unsigned char>(c));
  });
}

}  // namespace

std::optional<uint64_t> VLMParseQuota(std::string_view Text) {
  const std::vector<std::string_view> words = SplitWords(Text);
  std::string_view number, unit;
  // Two words are the number and the unit. A single word is split where its digits and dots end.
  // Three or more words are rejected.
  if (words.size() == 2) {
    number = words[0];
    unit = words[1];
  } else if (words.size() == 1) {
    // "50GB" as well as "50 GB".
    const std::string_view w = words[0];
    size_t split = 0;
    while (split < w.size() &&
           (std::isdigit(static_cast<unsigned char>(w[split])) || w[split] == '.'))
      ++split;
    number = w.substr(0, split);
    unit = w.substr(split);
  } else {
    return std::nullopt;
  }
  struct Unit {
    std::string_view Name;
    uint64_t Bytes;
  };
  static constexpr Unit units[] = {
      {"B", 1},
      {"kB", 1000},
      {"KB", 1000},
      {"MB", 1000000},
      {"GB", 1000000000},
      {"TB", 1000000000000},
      {"KiB", uint64_t{1} << 10},
      {"MiB", uint64_t{1} << 20},
      {"GiB", uint64_t{1} << 30},
      {"TiB", uint64_t{1} << 40},
  };
  const auto found = std::find_if(std::begin(units), std::end(units),
                                  [&](const Unit& u) { return u.Name == unit; });
  // Units must match exactly, case included, so "gb" or "Kib" are refused.
  if (found == std::end(units) || number.empty()) return std::nullopt;
  // Whole and fractional digits kept apart so that "1.5 TB" is exact: no floating point.
  const size_t dot = number.find('.');
  const std::string_view whole = number.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : number.substr(dot + 1);
  // At most nine fractional digits, and a dot needs digits on both sides: ".5" and "5." fail.
  if (whole.empty() || fraction.size() > 9 || (dot != std::string_view::npos && fraction.empty()))
    return std::nullopt;
  unsigned __int128 value = 0;
  for (char c : whole) {
    // More than nineteen whole digits are refused, which keeps the 128-bit product below overflow
    // even for TiB.
    if (!std::isdigit(static_cast<unsigned char>(c)) || whole.size() > 19) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  value *= found->Bytes;
  unsigned __int128 part = 0, scale = 1;
  for (char c : fraction) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    part = part * 10 + static_cast<unsigned>(c - '0');
    scale *= 10;
  }
  // For "1.5 TB", the whole part 1 gives 1 000 000 000 000. The fraction 5 over scale 10 adds 500
  // 000 000 000, for 1 500 000 000 000 in all. Fractional bytes round down.
  value += part * found->Bytes / scale;
  // Zero is refused, and so is anything above INT64_MAX.
  if (value == 0 || value > static_cast<unsigned __int128>(INT64_MAX)) return std::nullopt;
  return static_cast<uint64_t>(value);
}

TVLMPlanFile VLMParsePlans(std::string_view Text, bool (*ZoneExists)(const std::string&)) {
  TVLMPlanFile out;
  std::optional<TVLMPlan> plan;
  bool planBad = false;
  std::set<std::string> keys, names;
  int lineNo = 0;

  // Each error inside a plan marks it bad, so finish drops it.
  auto fail = [&](int line, std::string message) {
    out.Errors.push_back({line, std::move(message)});
    planBad = true;
  };
  // Runs at each new section and at the end of the text. A bad plan is discarded. Otherwise the
  // checks that need all of its keys, in whatever order they came, are made here before the plan
  // is kept.
  auto finish = [&] {
    if (!plan) return;
    if (planBad) {
      plan.reset();
      keys.clear();
      return;
    }
    if (!keys.count("adapters")) fail(plan->Line, "plan '" + plan->Name + "' names no adapters");
    if (keys.count("warn") && !plan->QuotaBytes)
      fail(plan->Line, "plan '" + plan->Name + "' has warning thresholds but no quota");
    if (!planBad) out.Plans.push_back(std::move(*plan));
    plan.reset();
    keys.clear();
  };

  while (!Text.empty()) {
    // Blank and comment lines are counted too, so errors carry the file's own line numbers.
    ++lineNo;
    const size_t newline = Text.find('\n');
    std::string_view line = Text.substr(0, newline);
    Text.remove_prefix(newline == std::string_view::npos ? Text.size() : newline + 1);
    // A '#' starts a comment anywhere on a line, inside values too.
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;

    if (line.front() == '[') {
      finish();
      // Reset only after finish has judged the previous plan, so its errors do not mark the new
      // one.
      planBad = false;
      if (line.back() != ']') {
        fail(lineNo, "a section header must end with ']'");
        plan = TVLMPlan{};  // swallow its keys without further errors
        plan->Line = lineNo;
        continue;
      }
      const std::vector<std::string_view> words = SplitWords(line.substr(1, line.size() - 2));
      plan = TVLMPlan{};
      plan->Line = lineNo;
      if (words.size() != 2 || words[0] != "plan") {
        fail(lineNo, "expected a section '[plan NAME]'");
        continue;
      }
      plan->Name = std::string(words[1]);
      // Names are remembered across the whole file: a second plan with the same name is an error
      // and is dropped, while the first one stands.
      if (!names.insert(plan->Name).second)
        fail(lineNo, "plan '" + plan->Name + "' is defined twice");
      continue;
    }

    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      fail(lineNo, "expected 'key = value'");
      continue;
    }
    const std::string key(Trim(line.substr(0, eq)));
    const std::string_view value = Trim(line.substr(eq + 1));
    if (!plan) {
      // Added directly, not through fail, because there is no plan to mark bad.
      out.Errors.push_back({lineNo, "'" + key + "' stands before any '[plan NAME]'"});
      continue;
    }
    // Repeating a key is an error even when both values agree.
    if (!keys.insert(key).second) {
      fail(lineNo, "'" + key + "' is given twice in plan '" + plan->Name + "'");
      continue;
    }

    if (key == "adapters") {
      for (std::string_view name : SplitList(value)) {
        if (!InterfaceName(name)) {
          fail(lineNo, "'" + std::string(name) + "' is not an interface name");
        } else if (std::find(plan->Adapters.begin(), plan->Adapters.end(), name) !=
                   plan->Adapters.end()) {
          fail(lineNo, "adapter '" + std::string(name) + "' is listed twice");
        } else {
          plan->Adapters.emplace_back(name);
        }
      }
    } else if (key == "cycle") {
      const std::vector<std::string_view> words = SplitWords(value);
      const auto day = words.empty() ? std::nullopt : SmallNumber(words[0], 1, 31);
      if (!day || words.size() > 3) {
        fail(lineNo, "cycle must be 'DAY [HH:MM] [ZONE]' with DAY from 1 to 31");
        continue;
      }
      plan->CycleDay = *day;
      size_t next = 1;
      // The second word counts as a time only when it holds a colon; otherwise it is taken as the
      // zone.
      if (words.size() > 1 && words[1].find(':') != std::string_view::npos) {
        const std::string_view hm = words[1];
        const size_t colon = hm.find(':');
        const auto h = SmallNumber(hm.substr(0, colon), 0, 23);
        const auto m = SmallNumber(hm.substr(colon + 1), 0, 59);
        // Exactly two minute digits are required, but the hour may have one: "7:05" passes, "07:5"
        // fails.
        if (!h || !m || hm.size() - colon != 3) {
          fail(lineNo, "cycle time '" + std::string(hm) + "' is not HH:MM (00:00 to 23:59)");
          continue;
        }
        plan->CycleHour = *h;
        plan->CycleMinute = *m;
        next = 2;
      }
      if (words.size() > next) {
        const std::string zone(words[next]);
        if (words.size() > next + 1) {
          fail(lineNo, "cycle has text after its zone");
        } else if (zone != "local") {
          if (ZoneExists(zone))
            plan->Zone = zone;
          else
            fail(lineNo, "unknown time zone '" + zone + "'");
        }
      }
    } else if (key == "quota") {
      const auto bytes = VLMParseQuota(value);
      if (!bytes)
        fail(lineNo, "quota '" + std::string(value) +
                         "' is not a size such as '50 GB' (units B, kB, MB, GB, TB, KiB, MiB, "
                         "GiB, TiB)");
      // Set even when parsing failed; the plan is then marked bad and dropped by finish.
      plan->QuotaBytes = bytes;
      plan->QuotaText = std::string(value);
    } else if (key == "count") {
      if (value == "total")
        plan->Count = TVLMPlanCount::Total;
      else if (value == "received")
        plan->Count = TVLMPlanCount::Received;
      else if (value == "sent")
        plan->Count = TVLMPlanCount::Sent;
      else
        fail(lineNo, "count must be total, received or sent, not '" + std::string(value) + "'");
    } else if (key == "warn") {
      std::vector<int> percents;
      bool ok = true;
      for (std::string_view item : SplitList(value)) {
        // The trailing percent sign is optional and may stand apart, so "80%", "80 %" and "80" all
        // give 80.
        if (!item.empty() && item.back() == '%') item = Trim(item.substr(0, item.size() - 1));
        const auto p = SmallNumber(item, 1, 1000);
        if (!p) {
          fail(lineNo, "warn must list percentages from 1% to 1000%, such as '80%, 95%'");
          ok = false;
          break;
        }
        percents.push_back(*p);
      }
      if (!ok) continue;
      // Sorting keeps the thresholds ascending and puts duplicates side by side for adjacent_find:
      // "95%, 80%, 95%" fails.
      std::sort(percents.begin(), percents.end());
      if (std::adjacent_find(percents.begin(), percents.end()) != percents.end()) {
        fail(lineNo, "warn lists a threshold twice");
        continue;
      }
      plan->WarnPercents = percents;
    } else {
      fail(lineNo, "unknown key '" + key + "' (adapters, cycle, quota, count, warn)");
    }
  }
  finish();
  return out;
}

std::string VLMPlansPath(const char* EnvValue) {
  // A non-empty environment value overrides the default path.
  if (EnvValue && *EnvValue) return EnvValue;
  return std::string(kVLMPlansDefaultPath);
}

TVLMPlanFile VLMReadPlans(const std::string& Path) {
  std::ifstream file(Path, std::ios::binary);
  if (!file) {
    if (errno == ENOENT) return {};
    return {{}, {{0, "cannot read the plans file"}}};
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return {{}, {{0, "cannot read the plans file"}}};
  return VLMParsePlans(text.str(), [](const std::string& zone) {
    try {
      // A zone exists when loading it does not raise TimeZoneError.
      vlm::platform::TimeZone::Load(zone);
      return true;
    } catch (const vlm::platform::TimeZoneError&) {
      return false;
    }
  });
}

std::string VLMPlanErrorText(const std::string& Path, const TVLMPlanFileError& Error) {
  if (Error.Line == 0) return Path + ": " + Error.Message;
  return Path + ":" + std::to_string(Error.Line) + ": " + Error.Message;
}

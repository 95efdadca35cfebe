// velmora plans [--cycles N] [--json] | velmora plans --check [--over PERCENT] [--forecast]: the
// data plans of the plans file (/etc/velmora-meter/plans.conf, or VLM_PLANS_CONF) in their
// current cycles.
//   (no option)  each plan: its cycle, the bytes used of its quota, the days left, the forecast
//                for the cycle's end and the 95th percentile of its five-minute rates
//   --cycles N   also the N cycles before, recomputed from the finest rows that still reach
//                them; a cycle only the monthly rows reach is marked as an estimate
//   --check      for cron and monitoring: one line per plan at or over its lowest warning
//                threshold (--over PERCENT: that percentage instead), or with --forecast also
//                expected to end its cycle over its quota. Exit status 0: none; 1: some;
//                2: the plans file has errors (each on standard error) or the database
//                cannot be read.
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>

#include "cli/Command.h"
#include "cli/JsonText.h"
#include "cli/ReportDatabase.h"
#include "database/VLMPlanDatabaseHistory.h"
#include "database/VLMPlanFigures.h"
#include "database/VLMPlans.h"
#include "platform/TimeZone.h"

namespace vlm::cli {
namespace {

using vlm::platform::TimeZone;

// A past cycle: what it used, and from which rows.
struct PastCycle {
  // The past cycle's bounds, found in Run by stepping back from the current cycle one second
  // before each start.
  TVLMPlanCycle Cycle;
  // Usage from VLMPlanUsageOf; its Precision names the finest row kind that still reaches the
  // cycle's start, and Month marks the figure as an estimate in both outputs.
  TVLMPlanUsage Usage;
};

// Everything one plan's output needs, gathered in Run before anything is printed, so the text, the
// JSON and --check all read the same figures.
struct Checked {
  TVLMPlan Plan;
  // The zone the cycle is computed and printed in: the plan's own zone when it names one, else the
  // local zone from TZ.
  TimeZone Zone;
  TVLMPlanStatus Status;
  std::vector<PastCycle> Past;  // newest first (--cycles)
};

// "2026-03-15T06:00:00+01:00" (Separator 'T') or "2026-03-15 06:00 +01:00" (' ').
std::string DateText(const TimeZone& Zone, int64_t Utc, bool Iso) {
  const vlm::platform::LocalDateTime l = Zone.ToLocal(Utc);
  const int32_t offset = Zone.OffsetAt(Utc);
  // The offset is printed from its absolute value: -18000 seconds gives a = 18000, so '-' then
  // 05:00; +19800 gives 19800 / 3600 = 5 and 1800 / 60 = 30, so +05:30.
  const int32_t a = offset < 0 ? -offset : offset;
  char text[64];
  // The ISO form keeps the seconds and is used for JSON; the text form drops them and puts a space
  // before the offset.
  if (Iso)
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", l.Year, l.Month,
                  l.Day, l.Hour, l.Minute, l.Second, offset < 0 ? '-' : '+', a / 3600,
                  a % 3600 / 60);
  else
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d %c%02d:%02d", l.Year, l.Month, l.Day,
                  l.Hour, l.Minute, offset < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
  return text;
}

// Total breaks out of the switch to the final return, so any value not listed in it also prints as
// "total".
const char* CountName(TVLMPlanCount Count) {
  switch (Count) {
    case TVLMPlanCount::Received:
      return "received";
    case TVLMPlanCount::Sent:
      return "sent";
    case TVLMPlanCount::Total:
      break;
  }
  return "total";
}

std::string OneDecimal(double Value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", Value);
  return text;
}

// Shown in bits, in decimal steps: 1,500,000 bytes per second is 12,000,000 bits, at least 1e6, so
// "12.0 Mbit/s"; 124 bytes per second is 992 bits, printed whole as "992 bit/s".
std::string RateText(uint64_t BytesPerSecond) {
  const double bits = static_cast<double>(BytesPerSecond) * 8;
  if (bits >= 1e9) return OneDecimal(bits / 1e9) + " Gbit/s";
  if (bits >= 1e6) return OneDecimal(bits / 1e6) + " Mbit/s";
  if (bits >= 1e3) return OneDecimal(bits / 1e3) + " kbit/s";
  return std::to_string(static_cast<uint64_t>(bits)) + " bit/s";
}

// Puts Separator only between items: {"eth0", "wlan0"} with " + " gives "eth0 + wlan0", and an
// empty list gives an empty string.
std::string Joined(const std::vector<std::string>& Items, const std::string& Separator) {
  std::string out;
  for (size_t i = 0; i < Items.size(); ++i) out += (i ? Separator : "") + Items[i];
  return out;
}

// Writes one plan as an indented block; Run puts a blank line between plans.
void Text(std::ostream& out, const Checked& c) {
  const TVLMPlan& p = c.Plan;
  const TVLMPlanStatus& s = c.Status;
  out << "Plan " << p.Name << ": " << Joined(p.Adapters, " + ") << ", counts " << CountName(p.Count)
      << "\n";
  out << "  Cycle       " << DateText(c.Zone, s.Cycle.BeginUtc, false) << " to "
      << DateText(c.Zone, s.Cycle.EndUtc, false) << " (" << (p.Zone.empty() ? "local time" : p.Zone)
      << ")\n";
  out << "  Used        " << VLMPlanSizeText(p, s.Usage.Counted, true);
  // The percentage is dereferenced whenever the plan has a quota, so the status must hold one in
  // that case; without a quota only the used bytes are shown.
  if (p.QuotaBytes)
    out << " of " << VLMPlanSizeText(p, *p.QuotaBytes, true) << " (" << OneDecimal(*s.Percent)
        << " %)";
  out << "; received " << VLMPlanSizeText(p, s.Usage.Received, true) << ", sent "
      << VLMPlanSizeText(p, s.Usage.Sent, true) << "\n";
  // Whole days, truncated: 300,000 seconds left gives 300000 / 86400 = 3.
  out << "  Days left   " << s.SecondsLeft / 86400 << "\n";
  out << "  Forecast    " << VLMPlanSizeText(p, s.Forecast, true) << "\n";
  out << "  95th pct    ";
  if (s.Percentile95)
    out << RateText(s.Percentile95->BytesPerSecond) << " over " << s.Percentile95->Samples
        << " five-minute periods\n";
  else
    out << "(no five-minute rows in this cycle)\n";
  out << "  Precision   " << VLMPlanPrecisionName(s.Usage.Precision);
  if (s.Usage.Precision == TVLMPlanPrecision::Month)
    out << " (only monthly rows reach the cycle's start: an estimate)";
  out << "\n";
  if (!c.Past.empty()) out << "  Earlier cycles\n";
  // Past cycles print newest first, in the order Run stepped back through them.
  for (const PastCycle& past : c.Past) {
    out << "    " << DateText(c.Zone, past.Cycle.BeginUtc, false) << " to "
        << DateText(c.Zone, past.Cycle.EndUtc, false) << "  "
        << VLMPlanSizeText(p, past.Usage.Counted, true) << "  ("
        << VLMPlanPrecisionName(past.Usage.Precision)
        << (past.Usage.Precision == TVLMPlanPrecision::Month ? ", an estimate" : "") << ")\n";
  }
}

// Builds one plan's object on a single line; Run joins these objects into the "plans" array.
std::string Json(const Checked& c) {
  const TVLMPlan& p = c.Plan;
  const TVLMPlanStatus& s = c.Status;
  std::string adapters = "[";
  for (size_t i = 0; i < p.Adapters.size(); ++i) {
    if (i) adapters += ", ";
    AppendJsonString(adapters, p.Adapters[i]);
  }
  adapters += "]";
  std::string reached = "[";
  // The reached thresholds come from VLMPlanReachedThresholds over the same status the text form
  // shows.
  const std::vector<int> thresholds = VLMPlanReachedThresholds(p, s);
  for (size_t i = 0; i < thresholds.size(); ++i)
    reached += (i ? ", " : "") + std::to_string(thresholds[i]);
  reached += "]";
  std::ostringstream out;
  // Sizes stay exact byte counts; zone, quota, percent and the percentile rate become null, and
  // the samples 0, when absent, so every plan object has the same keys.
  out << "{\"name\": " << JsonString(p.Name) << ", \"adapters\": " << adapters << ", \"count\": \""
      << CountName(p.Count) << "\", \"zone\": " << (p.Zone.empty() ? "null" : JsonString(p.Zone))
      << ", \"cycle_start\": \"" << DateText(c.Zone, s.Cycle.BeginUtc, true)
      << "\", \"cycle_end\": \"" << DateText(c.Zone, s.Cycle.EndUtc, true)
      << "\", \"used\": " << s.Usage.Counted << ", \"received\": " << s.Usage.Received
      << ", \"sent\": " << s.Usage.Sent
      << ", \"quota\": " << (p.QuotaBytes ? std::to_string(*p.QuotaBytes) : "null")
      << ", \"percent\": " << (s.Percent ? OneDecimal(*s.Percent) : "null")
      << ", \"seconds_left\": " << s.SecondsLeft << ", \"days_left\": " << s.SecondsLeft / 86400
      << ", \"forecast\": " << s.Forecast << ", \"percentile95_bytes_per_second\": "
      << (s.Percentile95 ? std::to_string(s.Percentile95->BytesPerSecond) : "null")
      << ", \"percentile95_samples\": " << (s.Percentile95 ? s.Percentile95->Samples : 0)
      << ", \"precision\": \"" << VLMPlanPrecisionName(s.Usage.Precision)
      << "\", \"thresholds_reached\": " << reached;
  // "earlier_cycles" appears only when --cycles produced past cycles.
  if (!c.Past.empty()) {
    out << ", \"earlier_cycles\": [";
    for (size_t i = 0; i < c.Past.size(); ++i) {
      const PastCycle& past = c.Past[i];
      out << (i ? ", " : "") << "{\"cycle_start\": \""
          << DateText(c.Zone, past.Cycle.BeginUtc, true) << "\", \"cycle_end\": \""
          << DateText(c.Zone, past.Cycle.EndUtc, true) << "\", \"used\": " << past.Usage.Counted
          << ", \"received\": " << past.Usage.Received << ", \"sent\": " << past.Usage.Sent
          << ", \"precision\": \"" << VLMPlanPrecisionName(past.Usage.Precision) << "\"}";
    }
    out << "]";
  }
  out << "}";
  return out.str();
}

// --over: "80" or "80%", 1 to 1000.
int OverPercent(const std::string& Text) {
  // One trailing % is dropped: "80%" and "80" both give 80, while "%" alone leaves nothing and is
  // refused.
  std::string digits = Text;
  if (!digits.empty() && digits.back() == '%') digits.pop_back();
  // At most four digits keeps stoi far from overflow; leading zeros pass, so "0080" is 80, while
  // "1001" passes here and then fails the range check.
  if (digits.empty() || digits.size() > 4 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    throw ArgumentError("--over takes a percentage from 1 to 1000, not \"" + Text + "\"");
  const int value = std::stoi(digits);
  if (value < 1 || value > 1000)
    throw ArgumentError("--over takes a percentage from 1 to 1000, not \"" + Text + "\"");
  return value;
}

// Reads the plans file, computes each plan's status and, with --cycles, its earlier cycles into
// Checked entries, then either filters them for --check or prints them all as text or JSON.
int Run(vlm::platform::Platform& Os, const ParsedArguments& args, std::ostream& Out,
        std::ostream& Err) {
  const bool check = args.Has("--check");
  // --over and --forecast only shape the check, so without --check they are refused rather than
  // ignored.
  if (!check && (args.Has("--over") || args.Has("--forecast")))
    throw ArgumentError("--over and --forecast go with --check");
  const int over = args.Has("--over") ? OverPercent(args.Value("--over")) : 0;  // 0: not given
  const bool json = args.Has("--json");
  if (check && args.Has("--cycles")) throw ArgumentError("--cycles does not go with --check");
  // Number of earlier cycles to add; 0 without --cycles, so the walk back below takes no step.
  const int64_t earlier = args.Count("--cycles", 0);

  const std::string path = VLMPlansPath(std::getenv("VLM_PLANS_CONF"));
  const TVLMPlanFile file = VLMReadPlans(path);
  // File errors are reported but do not stop the run: the plans that parsed are still shown, and
  // the exit status reflects the errors at the end.
  for (const TVLMPlanFileError& e : file.Errors)
    Err << "velmora plans: " << VLMPlanErrorText(path, e) << "\n";

  const char* tz = std::getenv("TZ");
  const TimeZone local = TimeZone::LocalZone(tz ? std::optional<std::string>(tz) : std::nullopt);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::vector<Checked> checked;
  // The database is opened only when there are plans, so an empty plan list prints its message
  // without needing a readable database.
  if (!file.Plans.empty()) {
    std::unique_ptr<TVLMDatabaseSystem> db;
    try {
      db = OpenReportDatabase(Os);
    } catch (const std::exception& e) {
      // Only --check turns an unreadable database into exit status 2 with the message on standard
      // error; otherwise the exception leaves Run.
      if (!check) throw;
      Err << "velmora plans: " << e.what() << "\n";
      return 2;
    }
    const TVLMPlanDatabaseHistory history(*db, local);
    for (const TVLMPlan& plan : file.Plans) {
      TimeZone zone = plan.Zone.empty() ? local : TimeZone::Load(plan.Zone);
      // The cycle that contains now, computed in the plan's zone.
      const TVLMPlanCycle cycle = VLMPlanCycleAt(plan, zone, now);
      // Rows up to now, which VLMPlanStatusAt turns into usage, forecast and percentile.
      const TVLMPlanRows rows = VLMPlanRowsFor(history, plan, cycle, now);
      TVLMPlanStatus status = VLMPlanStatusAt(plan, cycle, now, rows, local);
      // Earlier cycles, recomputed from whatever rows still reach them.
      std::vector<PastCycle> past;
      TVLMPlanCycle before = cycle;
      for (int64_t i = 0; i < earlier; ++i) {
        // One second before a cycle's start lies in the cycle before it, so each step finds the
        // previous cycle: from a cycle beginning at midnight on the first of a month, the step
        // lands on the last second of the month before.
        before = VLMPlanCycleAt(plan, zone, before.BeginUtc - 1);
        // A past cycle is over, so its rows are read up to its own end rather than up to now.
        const TVLMPlanRows pastRows = VLMPlanRowsFor(history, plan, before, before.EndUtc);
        // Past cycles get only their usage, not a full status with forecast and percentile.
        past.push_back({before, VLMPlanUsageOf(before, pastRows, local, plan.Count)});
      }
      checked.push_back({plan, std::move(zone), std::move(status), std::move(past)});
    }
  }

  if (check) {
    bool any = false;
    for (const Checked& c : checked) {
      const TVLMPlan& p = c.Plan;
      // Plans without a quota have no percentage and are never listed by --check.
      if (!p.QuotaBytes) continue;
      // --over replaces the threshold of every plan; otherwise the first of the plan's warning
      // percentages is used, which must then exist.
      const int threshold = over > 0 ? over : p.WarnPercents.front();
      // Compared in 128 bits without division: used * 100 >= quota * threshold. With a quota of
      // 1e11 bytes and threshold 80, 8e10 bytes used gives 8e12 >= 8e12, so the plan is listed;
      // with large quotas and thresholds up to 1000 the products can exceed 64 bits.
      const bool used =
          static_cast<unsigned __int128>(c.Status.Usage.Counted) * 100 >=
          static_cast<unsigned __int128>(*p.QuotaBytes) * static_cast<unsigned>(threshold);
      // Strictly over: a forecast exactly equal to the quota is not listed.
      const bool forecast = args.Has("--forecast") && c.Status.Forecast > *p.QuotaBytes;
      if (!used && !forecast) continue;
      any = true;
      // The line shows which condition caught the plan: the threshold note only when usage reached
      // it, the over-the-quota note only when the forecast did.
      Out << p.Name << ": " << OneDecimal(*c.Status.Percent) << " % of "
          << VLMPlanSizeText(p, *p.QuotaBytes) << " used"
          << (used ? " (threshold " + std::to_string(threshold) + " %)" : "") << ", forecast "
          << VLMPlanSizeText(p, c.Status.Forecast) << (forecast ? " (over the quota)" : "") << ", "
          << c.Status.SecondsLeft / 86400 << " days left\n";
    }
    // A plan over its limit gives 1 even when the file also had errors; 2 comes only when nothing
    // is over and the file had errors.
    if (any) return 1;
    return file.Errors.empty() ? 0 : 2;
  }

  // Output is built in a string stream and written to Out in one piece at the end.
  std::ostringstream out;
  if (json) {
    // The JSON form always carries the file path and an errors array, one object per file error
    // with its line and message, next to the plans.
    out << "{\"file\": " << JsonString(path) << ", \"plans\": [";
    for (size_t i = 0; i < checked.size(); ++i) out << (i ? ",\n  " : "\n  ") << Json(checked[i]);
    out << (checked.empty() ? "]" : "\n]") << ", \"errors\": [";
    for (size_t i = 0; i < file.Errors.size(); ++i)
      out << (i ? ", " : "") << "{\"line\": " << file.Errors[i].Line
          << ", \"message\": " << JsonString(file.Errors[i].Message) << "}";
    out << "]}\n";
  } else {
    if (checked.empty()) out << "No plans (they are defined in " << path << ").\n";
    for (size_t i = 0; i < checked.size(); ++i) {
      if (i) out << "\n";
      Text(out, checked[i]);
    }
  }
  Out << out.str();
  // Outside --check, file errors give exit status 1 rather than 2.
  return file.Errors.empty() ? 0 : 1;
}

// --check is exclusive with --json here, and Run itself refuses --cycles with --check, and --over
// or --forecast without it.
const Registration registration{
    {"plans",
     "data plans: each plan's billing cycle, bytes used, forecast and 95th percentile",
     {.Options = {{"--check", ValueKind::Flag, "",
                   "list only the plans over their threshold; exit status 1 when there are some"},
                  {"--over", ValueKind::Text, "PERCENT",
                   "with --check: this percentage of the quota instead of the plan's lowest "
                   "warning"},
                  {"--cycles", ValueKind::Count, "N",
                   "also the N cycles before the current one, each with the rows it comes from"},
                  {"--forecast", ValueKind::Flag, "",
                   "with --check: also the plans expected to end their cycle over the quota"},
                  JsonOption()},
      .Exclusive = {{"--check", "--json"}},
      .Synopsis = {"plans [--cycles N] [--json]", "plans --check [--over PERCENT] [--forecast]"},
      .Notes = "The plans are read from /etc/velmora-meter/plans.conf, or from the file the\n"
               "environment variable VLM_PLANS_CONF names. --check exits 0 when no plan is over,\n"
               "1 when some are (one line each), 2 when the plans file has errors or the database\n"
               "cannot be read. Sizes use the quota's units (GB = 10^9 bytes, GiB = 2^30); --json\n"
               "gives exact byte counts."},
     nullptr,
     Run}};

}  // namespace
}  // namespace vlm::cli

/*
 * Writes the period report: the traffic of one adapter or of a sum of adapters, grouped by five
 * minutes, hours, days, weeks, months or years, or the busiest days. RunPeriodReport picks the
 * kind from the period options, resolves the adapters and then the span, and fetches rows either
 * from the database's tier rows (five-minute, hour and day, with weeks folded from days) or from
 * the monthly rows for months and years. Periods without traffic are dropped, top days are cut to
 * the --top count, and the result is built as JSON or as a text table in a string stream and
 * written to Out at once.
 */
#include "cli/ReportPeriods.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <iostream>
#include <map>
#include <sstream>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "cli/JsonText.h"
#include "cli/ReportDatabase.h"
#include "database/VLMPeriodReport.h"

namespace vlm::cli {
namespace {

enum class TKind { Five, Hours, Days, Weeks, Months, Years, Top };

struct TKindInfo {
  const char* Option;
  TKind Kind;
  const char* Name;    // in the JSON and the heading
  const char* Column;  // the text table's first column
};

// RunPeriodReport takes entry 2 as its default and lets a later matching entry win, so the order
// of this table is part of the behaviour.
constexpr TKindInfo kKinds[] = {
    {"--five", TKind::Five, "five minutes", "Five minutes"},
    {"--hours", TKind::Hours, "hours", "Hour"},
    {"--days", TKind::Days, "days", "Day"},
    {"--weeks", TKind::Weeks, "weeks", "Week"},
    {"--months", TKind::Months, "months", "Month"},
    {"--years", TKind::Years, "years", "Year"},
    {"--top", TKind::Top, "top days", "Day"},
};

// A span is half-open, [Begin, End); these extremes mark an open side, which SpanJson prints as
// null.
constexpr int64_t kOpenBegin = INT64_MIN;
constexpr int64_t kOpenEnd = INT64_MAX;

struct TSpan {
  int64_t Begin = kOpenBegin;
  int64_t End = kOpenEnd;
};

// The adapters to add up: one known name, or known names joined by "+". A name that is itself
// known is taken whole, so an interface whose name holds a "+" is still found.
std::vector<std::string> ChosenAdapters(const TVLMDatabaseSystem& Database,
                                        const ParsedArguments& Args) {
  // Without --adapter the pseudo adapter of all connections is used.
  if (!Args.Has("--adapter")) return {std::string(kVLMAllConnectionsName)};
  const std::string given = Args.Value("--adapter");
  const std::vector<TVLMKnownInterface> known = Database.DBGetListInterface();
  auto isKnown = [&](const std::string& name) {
    return std::any_of(known.begin(), known.end(),
                       [&](const TVLMKnownInterface& k) { return k.InterfaceName == name; });
  };
  // The whole text is tried as a name first. Otherwise it is split at each "+": "eth0+eth1" gives
  // eth0 and eth1, "eth0++eth1" holds an empty name and is refused, and "eth0+eth0" is refused
  // because it would be counted twice.
  if (isKnown(given)) return {given};
  std::vector<std::string> names;
  size_t from = 0;
  while (true) {
    const size_t plus = given.find('+', from);
    names.push_back(
        given.substr(from, plus == std::string::npos ? std::string::npos : plus - from));
    if (plus == std::string::npos) break;
    from = plus + 1;
  }
  for (const std::string& name : names) {
    if (name.empty())
      throw UsageError("bad adapter sum \"" + given + "\": give names joined by \"+\", e.g. " +
                       "--adapter eth0+eth1");
    if (std::count(names.begin(), names.end(), name) > 1)
      throw UsageError("adapter \"" + name + "\" is named twice in \"" + given +
                       "\": it would be counted twice");
    if (!isKnown(name)) {
      std::string list;
      for (const TVLMKnownInterface& k : known)
        if (k.InterfaceIndex != 0) list += (list.empty() ? "" : ", ") + k.InterfaceName;
      throw UsageError("unknown adapter \"" + name +
                       "\" (recorded adapters: " + (list.empty() ? "none" : list) + ")");
    }
  }
  return names;
}

// YYYY-MM-DD, checked by the parser.
TVLMLocalTime Midnight(const std::string& Date, int AddDays = 0) {
  // Reads year, month and day at fixed positions 0, 5 and 8; AddDays is added to the day number as
  // it stands and left to VLMLocalMidnight.
  return VLMLocalMidnight(std::stoi(Date.substr(0, 4)), std::stoi(Date.substr(5, 2)),
                          std::stoi(Date.substr(8, 2)) + AddDays);
}

// The latest periods when no span is given: five-minute rows of the last two hours, hours of
// the last day, the last 30 days, 12 weeks and 12 months (the current one included); every
// year and every day for --years and --top.
TSpan DefaultSpan(TKind Kind, int64_t Now) {
  // The span starts at the first period shown and is open at the end. Five: Now - Now % 300 is the
  // start of the current slot, less 23 slots gives 24 slots; for Now 10000 that is 9900 - 6900 =
  // 3000. Hours likewise give 24 local hours, and d - 29 gives 30 days with today included.
  const std::time_t t = static_cast<std::time_t>(Now);
  std::tm local{};
  localtime_r(&t, &local);
  const int y = local.tm_year + 1900, m = local.tm_mon + 1, d = local.tm_mday;
  switch (Kind) {
    case TKind::Five:
      return {Now - Now % 300 - 23 * 300, kOpenEnd};
    case TKind::Hours:
      return {VLMLocalHourStart(Now).Utc - 23 * 3600, kOpenEnd};
    case TKind::Days:
      return {VLMLocalMidnight(y, m, d - 29).Utc, kOpenEnd};
    case TKind::Weeks: {
      // tm_wday counts from Sunday, so Sunday gives 6 and Monday 0; going back 77 more days yields
      // 12 weeks starting on Mondays.
      const int monday = (local.tm_wday + 6) % 7;  // days since Monday
      return {VLMLocalMidnight(y, m, d - monday - 7 * 11).Utc, kOpenEnd};
    }
    case TKind::Months: {
      // Months counted from year 0: for March 2026, 2026 * 12 + 2 - 11 = 24303, giving year 2025
      // and month 4, so April 2025 to March 2026.
      const int months = y * 12 + (m - 1) - 11;
      return {VLMLocalMidnight(months / 12, months % 12 + 1, 1).Utc, kOpenEnd};
    }
    case TKind::Years:
    case TKind::Top:
      return {};
  }
  return {};
}

TSpan ChosenSpan(TKind Kind, const ParsedArguments& Args, const TVLMDatabaseSystem& Database,
                 int64_t Now) {
  const bool begin = Args.Has("--begin"), end = Args.Has("--end");
  const bool year = Args.Has("--year"), all = Args.Has("--all");
  // These are command-line conflicts, hence ArgumentError and exit status 2; with --year and
  // --begin the message names those two.
  if ((year || all) && (begin || end))
    throw ArgumentError(std::string(year ? "--year" : "--all") + " and " +
                        (begin ? "--begin" : "--end") + " exclude each other");
  if (year && all) throw ArgumentError("--year and --all exclude each other");
  if (all) return {};
  if (year) {
    // With Given true ReportYear either returns a year or throws, so the dereference always has a
    // value.
    const int y =
        *ReportYear(Args.Value("--year"), true, Database.DBGetListYearData());  // has data
    return {VLMLocalMidnight(y, 1, 1).Utc, VLMLocalMidnight(y + 1, 1, 1).Utc};
  }
  if (!begin && !end) return DefaultSpan(Kind, Now);
  TSpan span;
  if (begin) span.Begin = Midnight(Args.Value("--begin")).Utc;
  // End is the midnight after the --end day, so that day is included: --end 2026-03-01 ends at
  // 2026-03-02 00:00.
  if (end) span.End = Midnight(Args.Value("--end"), 1).Utc;  // the whole last day
  // Since End is a day later, equal edges only happen when --begin is the day after --end, e.g.
  // --begin 2026-03-02 --end 2026-03-01.
  if (begin && end && span.Begin >= span.End)
    throw UsageError("--begin " + Args.Value("--begin") + " is after --end " + Args.Value("--end"));
  return span;
}

// Only a period's start is tested, so a period is taken when it starts inside the span.
bool Within(const TSpan& Span, int64_t Start) {
  return Start >= Span.Begin && Start < Span.End;
}

// Months and years come from the monthly rows, which the service keeps by local calendar month:
// their start is the local midnight of their first day.
std::vector<TVLMPeriodRow> MonthRows(const TVLMDatabaseSystem& Database,
                                     const std::vector<std::string>& Adapters, const TSpan& Span,
                                     bool Years) {
  // Keyed by start time, the map adds up the same month of every adapter into one row and keeps
  // the rows in time order.
  std::map<int64_t, TVLMPeriodRow> byStart;
  auto add = [&](int y, int m, const TVLMBandwidth& bytes) {
    const TVLMLocalTime start = VLMLocalMidnight(y, m, 1);
    if (!Within(Span, start.Utc)) return;
    TVLMPeriodRow& row = byStart[start.Utc];
    row.StartUtc = start.Utc;
    row.UtcOffset = start.Offset;
    row.Received += static_cast<uint64_t>(bytes.Receive);
    row.Sent += static_cast<uint64_t>(bytes.Send);
  };
  // Years come from the annual rows, each placed at its local 1 January.
  if (Years) {
    for (const std::string& adapter : Adapters)
      for (const TVLMYearBandwidth& y : Database.DBGetInterfaceAnnuallyBandwidth(adapter))
        add(y.Year, 1, y.Bytes);
  } else {
    for (int year : Database.DBGetListYearData()) {
      // A year is skipped when it ends by Begin or starts at or after End; with an open span no
      // year is skipped.
      if (VLMLocalMidnight(year + 1, 1, 1).Utc <= Span.Begin ||
          VLMLocalMidnight(year, 1, 1).Utc >= Span.End)
        continue;
      for (const std::string& adapter : Adapters) {
        const TVLMMonthlyBandwidth months = Database.DBGetInterfaceMonthlyBandwidth(year, adapter);
        for (int m = 1; m <= 12; ++m) add(year, m, months[static_cast<size_t>(m - 1)]);
      }
    }
  }
  std::vector<TVLMPeriodRow> rows;
  for (auto& [start, row] : byStart) rows.push_back(row);
  return rows;
}

// "2026-12-13 14:05 +01:00", "2026-12-13 Sun", "2026-W50", "2026-12", "2026".
std::string Label(TKind Kind, const TVLMPeriodRow& Row) {
  // Cuts the ISO text at fixed positions: 0 to 9 the date, 11 to 15 the hour and minute, 19 onward
  // the offset.
  const std::string iso = VLMIsoTime(Row.StartUtc, Row.UtcOffset);
  static const char* const kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  const int64_t day = VLMLocalDay(Row.StartUtc, Row.UtcOffset);
  switch (Kind) {
    case TKind::Five:
    case TKind::Hours:
      return iso.substr(0, 10) + " " + iso.substr(11, 5) + " " + iso.substr(19);
    case TKind::Days:
    case TKind::Top:
      // Day 0 gives index 3, "Thu"; the second modulo keeps negative days in range, e.g. day -4
      // gives (-1 + 7) % 7 = 6, "Sun".
      return iso.substr(0, 10) + " " + kWeekdays[((day + 3) % 7 + 7) % 7];
    case TKind::Weeks:
      return VLMIsoWeek(day);
    case TKind::Months:
      return iso.substr(0, 7);
    case TKind::Years:
      return iso.substr(0, 4);
  }
  return iso;
}

// Never cuts: a text longer than Width overflows its column.
std::string Padded(const std::string& Text, size_t Width, bool Right) {
  const std::string pad(Width > Text.size() ? Width - Text.size() : 0, ' ');
  return Right ? pad + Text : Text + pad;
}

std::string TextLine(const std::string& First, uint64_t Received, uint64_t Sent) {
  return Padded(First, 24, false) +
         Padded(FormatByteCount(static_cast<int64_t>(Received)), 14, true) +
         Padded(FormatByteCount(static_cast<int64_t>(Sent)), 14, true) +
         Padded(FormatByteCount(static_cast<int64_t>(Received + Sent)), 14, true) + "\n";
}

// A span's edge in the programs' zone; null when the span is open on that side.
std::string SpanJson(int64_t Edge, bool Open) {
  if (Open) return "null";
  const std::time_t t = static_cast<std::time_t>(Edge);
  std::tm local{};
  localtime_r(&t, &local);
  return "\"" + VLMIsoTime(Edge, static_cast<int32_t>(local.tm_gmtoff)) + "\"";
}

}  // namespace

bool WantsPeriodReport(const ParsedArguments& Args) {
  for (const char* option : kPeriodOptions)
    if (Args.Has(option)) return true;
  return Args.Has("--begin") || Args.Has("--end");
}

int RunPeriodReport(vlm::platform::Platform& Os, TVLMDatabaseSystem& Database,
                    const ParsedArguments& Args, std::ostream& Out) {
  // Several period options may be given; the loop keeps the last match in table order, so --top
  // wins over --days.
  TKindInfo kind = kKinds[2];  // --begin/--end alone: days
  for (const TKindInfo& k : kKinds)
    if (Args.Has(k.Option)) kind = k;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(Os.now().time_since_epoch()).count();
  const std::vector<std::string> adapters = ChosenAdapters(Database, Args);
  const TSpan span = ChosenSpan(kind.Kind, Args, Database, now);

  std::vector<TVLMPeriodRow> rows;
  switch (kind.Kind) {
    case TKind::Five:
    case TKind::Hours:
    case TKind::Days:
    case TKind::Weeks:
    case TKind::Top: {
      // Weeks and top days are both read from day rows.
      const TVLMTier tier = kind.Kind == TKind::Five    ? TVLMTier::FiveMinutes
                            : kind.Kind == TKind::Hours ? TVLMTier::Hour
                                                        : TVLMTier::Day;
      rows = VLMSumTierRows(Database.DBGetTierRows(tier, adapters, span.Begin, span.End),
                            adapters.size());
      if (kind.Kind == TKind::Weeks) rows = VLMWeeksFromDays(rows);
      break;
    }
    case TKind::Months:
    case TKind::Years:
      rows = MonthRows(Database, adapters, span, kind.Kind == TKind::Years);
      break;
  }
  // Periods without traffic are left out, whichever store they come from.
  rows.erase(std::remove_if(rows.begin(), rows.end(),
                            [](const TVLMPeriodRow& r) { return r.Total() == 0; }),
             rows.end());
  // Applied after empty days are dropped; without a value the ten busiest days are kept.
  if (kind.Kind == TKind::Top) rows = VLMTopRows(std::move(rows), Args.Count("--top", 10));

  std::string adapterName;
  for (const std::string& a : adapters) adapterName += (adapterName.empty() ? "" : "+") + a;
  // Summed after the top cut, so the sum covers exactly the rows shown.
  uint64_t received = 0, sent = 0;
  for (const TVLMPeriodRow& r : rows) {
    received += r.Received;
    sent += r.Sent;
  }

  std::ostringstream out;
  if (Args.Has("--json")) {
    std::string name;
    AppendJsonString(name, adapterName);
    out << "{\"adapter\": " << name << ", \"period\": \"" << kind.Name
        << "\", \"begin\": " << SpanJson(span.Begin, span.Begin == kOpenBegin)
        << ", \"end\": " << SpanJson(span.End, span.End == kOpenEnd) << ", \"rows\": [";
    for (size_t i = 0; i < rows.size(); ++i) {
      const TVLMPeriodRow& r = rows[i];
      // Every row repeats the adapter name; the peaks are written only when the row has them.
      out << (i ? ",\n  " : "\n  ") << "{\"adapter\": " << name << ", \"start\": \""
          << VLMIsoTime(r.StartUtc, r.UtcOffset) << "\"";
      if (kind.Kind == TKind::Weeks)
        out << ", \"week\": \"" << VLMIsoWeek(VLMLocalDay(r.StartUtc, r.UtcOffset)) << "\"";
      out << ", \"received\": " << r.Received << ", \"sent\": " << r.Sent
          << ", \"total\": " << r.Total();
      if (r.ReceivedPeak) out << ", \"received_peak\": " << *r.ReceivedPeak;
      if (r.SentPeak) out << ", \"sent_peak\": " << *r.SentPeak;
      out << "}";
    }
    // An empty array stays "[]" on the same line; otherwise the closing bracket gets a line of its
    // own.
    out << (rows.empty() ? "]" : "\n]") << ", \"sum\": {\"received\": " << received
        << ", \"sent\": " << sent << ", \"total\": " << received + sent << "}}\n";
  } else {
    std::string heading;
    for (const std::string& a : adapters)
      heading += (heading.empty() ? "" : " + ") +
                 (a == kVLMAllConnectionsName ? std::string("All Connections") : a);
    out << heading << ", " << kind.Name << "\n";
    out << Padded(kind.Column, 24, false) << Padded("Rx", 14, true) << Padded("Tx", 14, true)
        << Padded("Total", 14, true) << "\n";
    for (const TVLMPeriodRow& r : rows) out << TextLine(Label(kind.Kind, r), r.Received, r.Sent);
    // An empty report prints a placeholder instead of a sum, and top days never get a sum line.
    if (rows.empty())
      out << "(no traffic recorded in this span)\n";
    else if (kind.Kind != TKind::Top)
      out << TextLine("Sum", received, sent);
  }
  // Built in a string first, so an error raised before this point leaves Out untouched.
  Out << out.str();
  return 0;
}

}  // namespace vlm::cli

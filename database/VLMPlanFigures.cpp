/*
 * Derives a data plan's figures for one billing cycle from its traffic history. A cycle runs from
 * the plan's cycle day, hour and minute in one local month to the same point in the next. Usage
 * comes from the finest tier whose rows reach back to the cycle start. Each finer tier that begins
 * later takes over at a boundary of the coarser one, and without any such tier month totals are
 * prorated. The forecast projects the rest of the cycle from an hour-of-day or hour-of-week
 * profile. VLMPlanStatusAt computes usage first, since the forecast starts from it, then the 95th
 * percentile.
 */
#include "database/VLMPlanFigures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

using vlm::platform::LocalDateTime;
using vlm::platform::TimeZone;

namespace {

// Marks "no rows": the boundary helpers pass it through unchanged, so an empty tier never counts
// as reaching the cycle start.
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// Months outside 1..12 wrap into the next or previous year, so callers may pass month + 1 or month
// - 1. The cycle day is clamped to the month's length, so day 31 in February falls on its last
// day.
int64_t CycleStart(const TVLMPlan& Plan, const TimeZone& Zone, int Year, int Month) {
  while (Month < 1) {
    Month += 12;
    --Year;
  }
  while (Month > 12) {
    Month -= 12;
    ++Year;
  }
  const int day = std::min(Plan.CycleDay, vlm::platform::DaysInMonth(Year, Month));
  return Zone.ToUtc({Year, Month, day, Plan.CycleHour, Plan.CycleMinute, 0});
}

// kNever when Rows is empty.
int64_t Earliest(const std::vector<TVLMTierRow>& Rows) {
  int64_t first = kNever;
  for (const TVLMTierRow& r : Rows) first = std::min(first, r.StartUtc);
  return first;
}

// The start of the local hour that holds `t`.
int64_t HourStart(const TimeZone& Local, int64_t t) {
  // The local time's remainder in the hour is taken twice modulo to stay non-negative before 1970.
  // With offset 1800 and t = 3600, local = 5400 and the remainder is 1800, giving the local hour
  // start 1800.
  const int64_t local = t + Local.OffsetAt(t);
  return t - ((local % 3600) + 3600) % 3600;
}

// The first local hour boundary at or after `t`.
int64_t HourAtOrAfter(const TimeZone& Local, int64_t t) {
  if (t == kNever) return kNever;
  const int64_t start = HourStart(Local, t);
  return start == t ? t : start + 3600;
}

// The first local midnight at or after `t`.
int64_t MidnightAtOrAfter(const TimeZone& Local, int64_t t) {
  if (t == kNever) return kNever;
  const LocalDateTime l = Local.ToLocal(t);
  // Otherwise the next local date's midnight is built on a plain day count and converted back
  // through the zone.
  if (l.Hour == 0 && l.Minute == 0 && l.Second == 0) return t;
  const LocalDateTime next = vlm::platform::CivilFromSeconds(
      vlm::platform::DaysFromCivil(l.Year, l.Month, l.Day) * 86400 + 86400);
  return Local.ToUtc(next);
}

// Which rows of each tier count: those starting in [From, To) of that tier.
struct Spans {
  int64_t DayFrom = 0, DayTo = 0, HourFrom = 0, HourTo = 0, FiveFrom = 0, FiveTo = 0;
  // Stays Month, with all spans empty, when no tier reaches back to the cycle start; usage then
  // falls back to month rows.
  TVLMPlanPrecision Precision = TVLMPlanPrecision::Month;
};

// Picks the finest tier whose first row is at or before the cycle start. For example, hours from
// before b and five-minute rows from 10:20 count hours in [b, 11:00) and five-minute rows in
// [11:00, e), so no period is counted twice.
Spans ChooseSpans(const TVLMPlanCycle& Cycle, const TVLMPlanRows& Rows, const TimeZone& Local) {
  const int64_t b = Cycle.BeginUtc, e = Cycle.EndUtc;
  const int64_t c5 = Earliest(Rows.FiveMinutes), ch = Earliest(Rows.Hours),
                cd = Earliest(Rows.Days);
  Spans s;
  // Where each finer tier takes over: at the coarser tier's next boundary after its first row.
  const int64_t x5 = HourAtOrAfter(Local, c5);
  if (c5 <= b) {
    s.Precision = TVLMPlanPrecision::FiveMinutes;
    s.FiveFrom = b;
    s.FiveTo = e;
  } else if (ch <= b) {
    s.Precision = TVLMPlanPrecision::Hour;
    s.HourFrom = b;
    // With no five-minute rows x5 is kNever, so HourTo becomes e and the five-minute span [e, e)
    // is empty.
    s.HourTo = std::min(x5, e);
    s.FiveFrom = s.HourTo;
    s.FiveTo = e;
  } else if (cd <= b) {
    s.Precision = TVLMPlanPrecision::Day;
    // The next tier that has rows takes over at the first midnight after its first row.
    const int64_t xh = std::min(MidnightAtOrAfter(Local, ch != kNever ? ch : c5), e);
    s.DayFrom = b;
    s.DayTo = xh;
    s.HourFrom = xh;
    // Without hour rows the hour span is empty [xh, xh) and five-minute rows start at xh. The max
    // keeps HourTo from falling before HourFrom when five-minute rows take over before the first
    // midnight.
    s.HourTo = ch != kNever ? std::max(std::min(x5, e), xh) : xh;
    s.FiveFrom = s.HourTo;
    s.FiveTo = e;
  }
  return s;
}

void AddRows(const std::vector<TVLMTierRow>& Rows, int64_t From, int64_t To, uint64_t& Received,
             uint64_t& Sent) {
  // Half-open [From, To); a span with From >= To adds nothing.
  for (const TVLMTierRow& r : Rows) {
    if (r.StartUtc >= From && r.StartUtc < To) {
      Received += r.Received;
      Sent += r.Sent;
    }
  }
}

// Weekday (0 = Sunday) and hour of the local time at `t`.
int HourOfWeek(const TimeZone& Local, int64_t t) {
  const LocalDateTime l = Local.ToLocal(t);
  const int64_t days = vlm::platform::DaysFromCivil(l.Year, l.Month, l.Day);
  const int weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01: Thursday
  return weekday * 24 + l.Hour;
}

// Periods and their bytes, ascending, one entry per period (several adapters summed).
using PeriodBytes = std::vector<std::pair<int64_t, uint64_t>>;

// The periods come as one ascending run per adapter, one after the other: merging the runs
// costs a pass per doubling of their length instead of a full sort of every period, and input
// in any other order still ends up sorted (its runs are just shorter).
void SortAndMerge(PeriodBytes& Periods) {
  // A new run starts wherever a pair is smaller than the one before it.
  std::vector<size_t> runs{0};  // where each ascending run starts
  for (size_t i = 1; i < Periods.size(); ++i)
    if (Periods[i] < Periods[i - 1]) runs.push_back(i);
  runs.push_back(Periods.size());
  // Each round merges neighbouring pairs of runs. Bounds {0,4,7,10} become {0,7,10} after merging
  // the first two runs, then {0,10}, which ends the loop.
  while (runs.size() > 2) {
    std::vector<size_t> merged{0};
    for (size_t r = 2; r < runs.size(); r += 2) {
      std::inplace_merge(Periods.begin() + static_cast<std::ptrdiff_t>(runs[r - 2]),
                         Periods.begin() + static_cast<std::ptrdiff_t>(runs[r - 1]),
                         Periods.begin() + static_cast<std::ptrdiff_t>(runs[r]));
      merged.push_back(runs[r]);
    }
    if (runs.size() % 2 == 0) merged.push_back(runs.back());  // an odd run left over
    runs = std::move(merged);
  }
  // Sorted pairs put equal periods side by side; they are folded into one entry in place, adding
  // their bytes.
  size_t out = 0;
  for (size_t i = 0; i < Periods.size(); ++i) {
    if (out > 0 && Periods[out - 1].first == Periods[i].first)
      Periods[out - 1].second += Periods[i].second;
    else
      Periods[out++] = Periods[i];
  }
  Periods.resize(out);
}

// Searching with bytes 0 lands on the first entry of that period, since pairs order by period
// first. An absent period reads as 0.
uint64_t BytesAt(const PeriodBytes& Periods, int64_t Start) {
  const auto found =
      std::lower_bound(Periods.begin(), Periods.end(), std::pair<int64_t, uint64_t>{Start, 0});
  return found != Periods.end() && found->first == Start ? found->second : 0;
}

// From 9.95 up the value is whole unless Tenths. A trailing ".0" is dropped, so 12.3 gives "12"
// and 3.04 gives "3".
std::string Decimal(double Value, bool Tenths) {
  char text[32];
  std::snprintf(text, sizeof text, Value >= 9.95 && !Tenths ? "%.0f" : "%.1f", Value);
  std::string s = text;
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

}  // namespace

// When now falls before this local month's cycle start, the cycle began in the previous month.
// With cycle day 15, now on the 10th gives the previous 15th to this 15th.
TVLMPlanCycle VLMPlanCycleAt(const TVLMPlan& Plan, const TimeZone& Zone, int64_t NowUtc) {
  const LocalDateTime now = Zone.ToLocal(NowUtc);
  const int64_t thisMonth = CycleStart(Plan, Zone, now.Year, now.Month);
  if (NowUtc >= thisMonth) return {thisMonth, CycleStart(Plan, Zone, now.Year, now.Month + 1)};
  return {CycleStart(Plan, Zone, now.Year, now.Month - 1), thisMonth};
}

const char* VLMPlanPrecisionName(TVLMPlanPrecision Precision) {
  switch (Precision) {
    case TVLMPlanPrecision::FiveMinutes:
      return "five-minute";
    case TVLMPlanPrecision::Hour:
      return "hour";
    case TVLMPlanPrecision::Day:
      return "day";
    case TVLMPlanPrecision::Month:
      break;
  }
  return "month";
}

uint64_t VLMPlanCounted(TVLMPlanCount Count, uint64_t Received, uint64_t Sent) {
  switch (Count) {
    case TVLMPlanCount::Received:
      return Received;
    case TVLMPlanCount::Sent:
      return Sent;
    case TVLMPlanCount::Total:
      break;
  }
  return Received + Sent;
}

TVLMPlanUsage VLMPlanUsageOf(const TVLMPlanCycle& Cycle, const TVLMPlanRows& Rows,
                             const TimeZone& Local, TVLMPlanCount Count) {
  const Spans s = ChooseSpans(Cycle, Rows, Local);
  TVLMPlanUsage out;
  out.Precision = s.Precision;
  // For example, a 30-day month of which the cycle spans 10 days contributes a third: 3000
  // received bytes add 1000. The 128-bit product of bytes and seconds cannot overflow.
  if (s.Precision == TVLMPlanPrecision::Month) {
    // Share each month out by the part of it the cycle spans (exact 128-bit products).
    for (const TVLMPlanMonth& m : Rows.Months) {
      const int64_t from = std::max(m.BeginUtc, Cycle.BeginUtc);
      const int64_t to = std::min(m.EndUtc, Cycle.EndUtc);
      // Skips months outside the cycle and zero-length months, which would divide by zero.
      if (to <= from || m.EndUtc <= m.BeginUtc) continue;
      const auto part = static_cast<unsigned __int128>(to - from);
      const auto whole = static_cast<unsigned __int128>(m.EndUtc - m.BeginUtc);
      out.Received += static_cast<uint64_t>(m.Received * part / whole);
      out.Sent += static_cast<uint64_t>(m.Sent * part / whole);
    }
  } else {
    // Each tier adds only its own span, so the three calls never overlap.
    AddRows(Rows.Days, s.DayFrom, s.DayTo, out.Received, out.Sent);
    AddRows(Rows.Hours, s.HourFrom, s.HourTo, out.Received, out.Sent);
    AddRows(Rows.FiveMinutes, s.FiveFrom, s.FiveTo, out.Received, out.Sent);
  }
  out.Counted = VLMPlanCounted(Count, out.Received, out.Sent);
  return out;
}

// Past the cycle's end the used amount is final.
uint64_t VLMPlanForecast(const TVLMPlanCycle& Cycle, int64_t NowUtc, const TVLMPlanRows& Rows,
                         const TimeZone& Local, TVLMPlanCount Count, uint64_t UsedNow) {
  if (NowUtc >= Cycle.EndUtc) return UsedNow;
  const int64_t elapsed = NowUtc - Cycle.BeginUtc;
  auto linear = [&]() -> uint64_t {
    if (elapsed <= 0) return UsedNow;
    const auto length = static_cast<unsigned __int128>(Cycle.EndUtc - Cycle.BeginUtc);
    // Linear scaling: 10 units after 10 of 30 days project 30.
    return static_cast<uint64_t>(UsedNow * length / static_cast<unsigned __int128>(elapsed));
  };

  // The hourly history of the cycle: hour rows and five-minute rows where each counts.
  const Spans s = ChooseSpans(Cycle, Rows, Local);
  if (s.Precision == TVLMPlanPrecision::Month) return linear();
  // At day precision hourly data only begins at HourFrom. Otherwise the profile starts at the
  // first local hour of the cycle.
  const int64_t profileFrom =
      s.Precision == TVLMPlanPrecision::Day ? s.HourFrom : HourAtOrAfter(Local, Cycle.BeginUtc);
  const int64_t nowHour = HourStart(Local, NowUtc);
  // Under a day of hourly history gives no profile worth using.
  if (nowHour - profileFrom < 86400) return linear();

  PeriodBytes byHour;
  // Five-minute rows go to their local hour; SortAndMerge then sums each hour across rows and
  // adapters.
  auto bucket = [&](const std::vector<TVLMTierRow>& rows, int64_t from, int64_t to) {
    for (const TVLMTierRow& r : rows)
      if (r.StartUtc >= from && r.StartUtc < to)
        byHour.emplace_back(HourStart(Local, r.StartUtc),
                            VLMPlanCounted(Count, r.Received, r.Sent));
  };
  bucket(Rows.Hours, s.HourFrom, s.HourTo);
  bucket(Rows.FiveMinutes, s.FiveFrom, s.FiveTo);
  SortAndMerge(byHour);

  // After a week, slots are hours of the week; before that, hours of the day, using 24 of the 168
  // entries.
  const bool weekly = nowHour - profileFrom >= 7 * 86400;
  auto slot = [&](int64_t hour) {
    const int h = HourOfWeek(Local, hour);
    return weekly ? h : h % 24;
  };
  std::vector<uint64_t> sum(168, 0), seen(168, 0);
  // Every hour is seen even when it has no row, so idle hours pull the averages down.
  for (int64_t hour = profileFrom; hour < nowHour; hour = HourAtOrAfter(Local, hour + 1)) {
    const int k = slot(hour);
    ++seen[static_cast<size_t>(k)];
    sum[static_cast<size_t>(k)] += BytesAt(byHour, hour);
  }
  unsigned __int128 expected = 0;
  for (int64_t hour = nowHour; hour < Cycle.EndUtc; hour = HourAtOrAfter(Local, hour + 1)) {
    const auto k = static_cast<size_t>(slot(hour));
    uint64_t average = seen[k] ? sum[k] / seen[k] : 0;
    if (hour == nowHour) {
      // This hour has begun: expect only what its average still exceeds.
      const uint64_t already = BytesAt(byHour, hour);
      // For example, an average of 500 with 200 already used expects 300 more.
      average = average > already ? average - already : 0;
    }
    expected += average;
  }
  // Saturates at the largest uint64_t rather than wrapping.
  const unsigned __int128 total = expected + UsedNow;
  return total > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                      : static_cast<uint64_t>(total);
}

std::optional<TVLMPlanPercentile> VLMPlanPercentile95(const TVLMPlanCycle& Cycle, int64_t NowUtc,
                                                      const std::vector<TVLMTierRow>& FiveMinutes,
                                                      TVLMPlanCount Count) {
  const int64_t to = std::min(NowUtc, Cycle.EndUtc);
  PeriodBytes bytes;  // several adapters: one sample per period
  for (const TVLMTierRow& r : FiveMinutes)
    if (r.StartUtc >= Cycle.BeginUtc && r.StartUtc < to)
      bytes.emplace_back(r.StartUtc, VLMPlanCounted(Count, r.Received, r.Sent));
  if (bytes.empty()) return std::nullopt;
  SortAndMerge(bytes);
  // The periods from the cycle's start when the rows reach back that far, else from the first
  // period with a row, to the last period that has begun.
  const int64_t first = Earliest(FiveMinutes) <= Cycle.BeginUtc
                            ? Cycle.BeginUtc + (300 - Cycle.BeginUtc % 300) % 300
                            : bytes.front().first;
  std::vector<uint64_t> rates;
  rates.reserve(static_cast<size_t>((to - first) / 300 + 1));
  auto next = bytes.begin();
  // Both sequences ascend, so one forward walk matches them. Periods without a row count as rate
  // 0.
  for (int64_t t = first; t < to; t += 300) {
    while (next != bytes.end() && next->first < t) ++next;
    rates.push_back(next != bytes.end() && next->first == t ? next->second / 300 : 0);
  }
  // n = 10 gives rank 10, n = 100 gives 95, n = 1 gives 1.
  const size_t rank = (rates.size() * 95 + 99) / 100;  // ceil(0.95 n), at least 1
  // Only the rank-th smallest rate needs to be in place, not a full sort.
  std::nth_element(rates.begin(), rates.begin() + static_cast<std::ptrdiff_t>(rank - 1),
                   rates.end());
  return TVLMPlanPercentile{rates[rank - 1], rates.size()};
}

TVLMPlanStatus VLMPlanStatusAt(const TVLMPlan& Plan, const TVLMPlanCycle& Cycle, int64_t NowUtc,
                               const TVLMPlanRows& Rows, const TimeZone& Local) {
  TVLMPlanStatus out;
  out.Cycle = Cycle;
  // Usage comes first because the forecast scales its counted amount.
  out.Usage = VLMPlanUsageOf(Cycle, Rows, Local, Plan.Count);
  if (Plan.QuotaBytes)
    out.Percent =
        100.0 * static_cast<double>(out.Usage.Counted) / static_cast<double>(*Plan.QuotaBytes);
  out.SecondsLeft = std::max<int64_t>(0, Cycle.EndUtc - NowUtc);
  out.Forecast = VLMPlanForecast(Cycle, NowUtc, Rows, Local, Plan.Count, out.Usage.Counted);
  out.Percentile95 = VLMPlanPercentile95(Cycle, NowUtc, Rows.FiveMinutes, Plan.Count);
  return out;
}

// With quota 50 and 40 used, 80 is reached and 90 is not. Integer math avoids the rounding a
// percentage in double could bring.
std::vector<int> VLMPlanReachedThresholds(const TVLMPlan& Plan, const TVLMPlanStatus& Status) {
  std::vector<int> out;
  if (!Plan.QuotaBytes) return out;
  for (int p : Plan.WarnPercents) {
    // Exact: used x 100 >= quota x p, in 128 bits.
    if (static_cast<unsigned __int128>(Status.Usage.Counted) * 100 >=
        static_cast<unsigned __int128>(*Plan.QuotaBytes) * static_cast<unsigned>(p))
      out.push_back(p);
  }
  return out;
}

std::string VLMPlanSizeText(const TVLMPlan& Plan, uint64_t Bytes, bool Tenths) {
  // The unit family follows the quota's text: any "iB" means powers of 1024.
  const bool binary = Plan.QuotaText.find("iB") != std::string::npos;
  static const char* const decimalUnits[] = {"B", "kB", "MB", "GB", "TB"};
  static const char* const binaryUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  const double base = binary ? 1024.0 : 1000.0;
  // The quota's own unit when there is one, so that "61 GB" reads against "50 GB".
  size_t unit = 0;
  // Starting at 1 skips "B", which every other unit name contains. The largest unit named in the
  // quota text wins.
  for (size_t i = 1; i < 5; ++i)
    if (Plan.QuotaText.find(binary ? binaryUnits[i] : decimalUnits[i]) != std::string::npos)
      unit = i;
  // With no unit in the quota text, the value is divided down until it is below the base, stopping
  // at TB or TiB.
  if (unit == 0) {
    double v = static_cast<double>(Bytes);
    while (v >= base && unit < 4) {
      v /= base;
      ++unit;
    }
  }
  const double value = static_cast<double>(Bytes) / std::pow(base, static_cast<double>(unit));
  return Decimal(value, Tenths) + " " + (binary ? binaryUnits[unit] : decimalUnits[unit]);
}

std::string VLMPlanAlertText(const TVLMPlan& Plan, int Threshold, const TVLMPlanStatus& Status) {
  // Whole days, rounded down: 1.9 days reads "1 day".
  const int64_t days = Status.SecondsLeft / 86400;
  std::string text = "Plan '" + Plan.Name + "': " + std::to_string(Threshold) + " % of " +
                     (Plan.QuotaBytes ? VLMPlanSizeText(Plan, *Plan.QuotaBytes) : "?") + " used, " +
                     std::to_string(days) + (days == 1 ? " day" : " days") + " left, forecast " +
                     VLMPlanSizeText(Plan, Status.Forecast);
  return text;
}

// The arithmetic of the period reports (`velmora report --days` and the like, the report
// window's "Days" and "Hours" pages, the export's day sheets): the service's finer rows turned
// into periods, summed over several adapters, grouped into weeks, ranked. Pure functions of
// their arguments, except the two that ask the C library for the local zone (VLMLocalMidnight,
// VLMLocalHourStart), which follow TZ like every other local time of the programs.
//
// A period keeps the UTC start of its first row and the local offset in force then, so a period
// is shown in the zone the service recorded it in, and the repeated hour of a change back from
// daylight saving stays two periods.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/VLMReportData.h"

struct TVLMPeriodRow {
  int64_t StartUtc = 0;
  int32_t UtcOffset = 0;
  uint64_t Received = 0, Sent = 0;
  // The highest one-second rates: known for one adapter's rows (and the highest of several of
  // its rows); a sum of adapters has none, as their busiest seconds need not coincide.
  std::optional<uint64_t> ReceivedPeak, SentPeak;
  uint64_t Total() const { return Received + Sent; }
};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
int64_t VLMDaysFromCivil(int Year, int Month, int Day);
void VLMCivilFromDays(int64_t Days, int& Year, int& Month, int& Day);
// The local date of a row: days since 1970-01-01 in the zone it was recorded in.
inline int64_t VLMLocalDay(int64_t StartUtc, int32_t UtcOffset) {
  const int64_t local = StartUtc + UtcOffset;
  return local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
}

// "2026-12-13T00:00:00+01:00".
std::string VLMIsoTime(int64_t StartUtc, int32_t UtcOffset);
// "2026-W50": the ISO 8601 week (Monday first; week 1 holds the year's first Thursday) of a
// local date.
std::string VLMIsoWeek(int64_t LocalDay);

// Local midnight of a date in the programs' zone (a day that starts in a gap starts at the
// gap's end), with the offset in force then. Days out of range carry into the next month.
struct TVLMLocalTime {
  int64_t Utc = 0;
  int32_t Offset = 0;
};
TVLMLocalTime VLMLocalMidnight(int Year, int Month, int Day);
// The start of the local hour that holds `Utc`.
TVLMLocalTime VLMLocalHourStart(int64_t Utc);

// The rows of `Rows` (one or several adapters, as DBGetTierRows gives them) as one series:
// rows with the same start are added up. `Adapters` > 1 drops the peaks.
std::vector<TVLMPeriodRow> VLMSumTierRows(const std::vector<TVLMTierRow>& Rows, size_t Adapters);

// Day rows grouped into ISO weeks by each row's local date. A week starts at the local midnight
// of its Monday (taken from its Monday's row, or else from the offset of its first row) and
// counts the rows it was given: a span that starts mid-week gives a partial first week.
std::vector<TVLMPeriodRow> VLMWeeksFromDays(const std::vector<TVLMPeriodRow>& Days);

// The `Count` rows with the most bytes (received + sent), most first; equal totals by start.
std::vector<TVLMPeriodRow> VLMTopRows(std::vector<TVLMPeriodRow> Rows, size_t Count);

// `Count` consecutive slots of `Series` for a chart: slot i gets the row that starts at
// `Starts[i]`, zeros where there is none. Rows outside the slots are left out.
std::vector<TVLMPeriodRow> VLMSlots(const std::vector<TVLMPeriodRow>& Series,
                                    const std::vector<int64_t>& Starts);
// The same by local date: slot i gets the day row whose local date is `FirstDay` + i.
std::vector<TVLMPeriodRow> VLMDaySlots(const std::vector<TVLMPeriodRow>& Series, int64_t FirstDay,
                                       size_t Count);

/*
 * Implements the calendar conversions, ISO texts and period grouping declared in the header. Dates
 * are counted as days since 1970 in each row's own recorded offset (VLMLocalDay), so week
 * grouping, ISO weeks and day slots never look at the current zone. Only VLMLocalMidnight and
 * VLMLocalHourStart ask the C library for local time. The grouping functions collect rows in an
 * ordered map keyed by start or by Monday and copy them out in key order.
 */
#include "database/VLMPeriodReport.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>

#include "platform/TimeZone.h"

// The calendar arithmetic is the zone reader's (exact for every proleptic Gregorian date).
int64_t VLMDaysFromCivil(int Year, int Month, int Day) {
  return vlm::platform::DaysFromCivil(Year, Month, Day);
}

void VLMCivilFromDays(int64_t Days, int& Year, int& Month, int& Day) {
  // Days * 86400 is a UTC second count whose civil date is the day's date; for example, day 0
  // gives 1970-01-01.
  const vlm::platform::LocalDateTime date = vlm::platform::CivilFromSeconds(Days * 86400);
  Year = date.Year;
  Month = date.Month;
  Day = date.Day;
}

std::string VLMIsoTime(int64_t StartUtc, int32_t UtcOffset) {
  const int64_t local = StartUtc + UtcOffset;
  const int64_t day = VLMLocalDay(StartUtc, UtcOffset);
  // Because the day is floored even for negative local times, this stays within 0..86399.
  const int64_t second = local - day * 86400;
  int y = 0, m = 0, d = 0;
  VLMCivilFromDays(day, y, m, d);
  // The offset is printed as the hours and minutes of its absolute value, with the sign set apart;
  // for example, -16200 gives "-04:30".
  const int32_t abs = UtcOffset < 0 ? -UtcOffset : UtcOffset;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", y, m, d,
                static_cast<int>(second / 3600), static_cast<int>(second / 60 % 60),
                static_cast<int>(second % 60), UtcOffset < 0 ? '-' : '+', abs / 3600,
                abs / 60 % 60);
  return text;
}

namespace {

// 1970-01-01 was a Thursday: Monday is 0.
int64_t Weekday(int64_t LocalDay) {
  // The second modulo keeps negative days within 0..6. Day 0, a Thursday, gives 3.
  return ((LocalDay + 3) % 7 + 7) % 7;
}

}  // namespace

std::string VLMIsoWeek(int64_t LocalDay) {
  // The ISO year is the year of the week's Thursday; week 1 is the one that holds January 4.
  const int64_t thursday = LocalDay - Weekday(LocalDay) + 3;
  int y = 0, m = 0, d = 0;
  VLMCivilFromDays(thursday, y, m, d);
  // Week 1's Thursday falls within January 1 to 7, so whole weeks since January 1 of the
  // Thursday's year give the week number minus one.
  const int week = static_cast<int>((thursday - VLMDaysFromCivil(y, 1, 1)) / 7 + 1);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-W%02d", y, week);
  return text;
}

TVLMLocalTime VLMLocalMidnight(int Year, int Month, int Day) {
  std::tm tm{};
  tm.tm_year = Year - 1900;
  tm.tm_mon = Month - 1;
  tm.tm_mday = Day;
  // mktime also normalises an out-of-range day and fills tm_gmtoff with the offset in force at the
  // result.
  tm.tm_isdst = -1;  // whatever is in force at that moment
  const std::time_t t = std::mktime(&tm);
  return {static_cast<int64_t>(t), static_cast<int32_t>(tm.tm_gmtoff)};
}

TVLMLocalTime VLMLocalHourStart(int64_t Utc) {
  const std::time_t t = static_cast<std::time_t>(Utc);
  std::tm local{};
  localtime_r(&t, &local);
  // Counted back within the hour, not rebuilt with mktime: in the hour that repeats when
  // daylight saving ends, mktime could pick the other of the two.
  const int64_t start = Utc - local.tm_min * 60 - local.tm_sec;
  return {start, static_cast<int32_t>(local.tm_gmtoff)};
}

std::vector<TVLMPeriodRow> VLMSumTierRows(const std::vector<TVLMTierRow>& Rows, size_t Adapters) {
  std::map<int64_t, TVLMPeriodRow> byStart;
  for (const TVLMTierRow& row : Rows) {
    // A new start takes its offset from its first row, and its peaks too when there is at most one
    // adapter; later rows with the same start only add bytes, so with several adapters the peaks
    // stay empty.
    auto [it, fresh] = byStart.try_emplace(row.StartUtc);
    TVLMPeriodRow& period = it->second;
    if (fresh) {
      period.StartUtc = row.StartUtc;
      period.UtcOffset = row.UtcOffset;
      if (Adapters <= 1) {
        period.ReceivedPeak = row.ReceivedPeak;
        period.SentPeak = row.SentPeak;
      }
    }
    period.Received += row.Received;
    period.Sent += row.Sent;
  }
  std::vector<TVLMPeriodRow> series;
  series.reserve(byStart.size());
  // The map yields periods in ascending start order.
  for (auto& [start, period] : byStart) series.push_back(period);
  return series;
}

std::vector<TVLMPeriodRow> VLMWeeksFromDays(const std::vector<TVLMPeriodRow>& Days) {
  // Keyed by the Monday's local date. The days come by start, so a Monday is the first of its
  // week.
  std::map<int64_t, TVLMPeriodRow> byMonday;
  for (const TVLMPeriodRow& day : Days) {
    const int64_t date = VLMLocalDay(day.StartUtc, day.UtcOffset);
    // For example, a Wednesday (weekday 2) gives the date two days before.
    const int64_t monday = date - Weekday(date);
    auto [it, fresh] = byMonday.try_emplace(monday);
    TVLMPeriodRow& week = it->second;
    if (date == monday) {
      week.StartUtc = day.StartUtc;
      week.UtcOffset = day.UtcOffset;
    } else if (fresh) {
      // No Monday row (yet): its midnight in the offset of this, the week's first row.
      week.StartUtc = monday * 86400 - day.UtcOffset;
      week.UtcOffset = day.UtcOffset;
    }
    // A week's peaks come from its first row and are raised by later rows that also carry one; a
    // week whose first row has none keeps none.
    if (fresh) {
      week.ReceivedPeak = day.ReceivedPeak;
      week.SentPeak = day.SentPeak;
    } else {
      if (week.ReceivedPeak && day.ReceivedPeak)
        week.ReceivedPeak = std::max(*week.ReceivedPeak, *day.ReceivedPeak);
      if (week.SentPeak && day.SentPeak) week.SentPeak = std::max(*week.SentPeak, *day.SentPeak);
    }
    week.Received += day.Received;
    week.Sent += day.Sent;
  }
  std::vector<TVLMPeriodRow> weeks;
  weeks.reserve(byMonday.size());
  for (auto& [monday, week] : byMonday) weeks.push_back(week);
  return weeks;
}

std::vector<TVLMPeriodRow> VLMTopRows(std::vector<TVLMPeriodRow> Rows, size_t Count) {
  // Ties in total are broken by start; rows equal in both keep their input order because the sort
  // is stable.
  std::stable_sort(Rows.begin(), Rows.end(), [](const TVLMPeriodRow& a, const TVLMPeriodRow& b) {
    return a.Total() != b.Total() ? a.Total() > b.Total() : a.StartUtc < b.StartUtc;
  });
  // When Count is at least the number of rows, all rows are kept.
  if (Rows.size() > Count) Rows.resize(Count);
  return Rows;
}

std::vector<TVLMPeriodRow> VLMSlots(const std::vector<TVLMPeriodRow>& Series,
                                    const std::vector<int64_t>& Starts) {
  std::vector<TVLMPeriodRow> slots(Starts.size());
  for (size_t i = 0; i < Starts.size(); ++i) slots[i].StartUtc = Starts[i];
  for (const TVLMPeriodRow& row : Series) {
    // A linear search runs for each row, so the cost is rows times slots. A start that is not in
    // Starts is dropped. A slot takes the whole row, offset included, while empty slots keep
    // offset 0.
    const auto it = std::find(Starts.begin(), Starts.end(), row.StartUtc);
    if (it != Starts.end()) slots[static_cast<size_t>(it - Starts.begin())] = row;
  }
  return slots;
}

std::vector<TVLMPeriodRow> VLMDaySlots(const std::vector<TVLMPeriodRow>& Series, int64_t FirstDay,
                                       size_t Count) {
  std::vector<TVLMPeriodRow> slots(Count);
  for (const TVLMPeriodRow& row : Series) {
    // For example, FirstDay 100 and a row on local day 103 fill slot 3; a later row on the same
    // date overwrites it.
    const int64_t i = VLMLocalDay(row.StartUtc, row.UtcOffset) - FirstDay;
    if (i >= 0 && i < static_cast<int64_t>(Count)) slots[static_cast<size_t>(i)] = row;
  }
  return slots;
}

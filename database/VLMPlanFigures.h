// The arithmetic of data plans, apart from any database: a plan's billing cycles, the bytes a
// cycle has used, the forecast for its end and the 95th percentile of its five-minute rates.
// Pure functions of the plan, the zones and the history rows they are handed.
//
// Which rows a figure comes from: the finest tier whose rows reach back to the cycle's start
// counts from there, and every finer tier takes over from where its own rows begin (at the next
// boundary of the coarser tier, so no period is counted twice). A tier "reaches back" when its
// earliest row handed in starts at or before the cycle's start, so callers hand rows from a
// little before the cycle. When not even the daily rows reach back (their retention is over, or
// the database predates them), the cycle is estimated from the monthly rows, each month's bytes
// shared out by the part of the month the cycle spans, and says so (Precision::Month).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/VLMPlans.h"
#include "database/VLMReportData.h"
#include "platform/TimeZone.h"

struct TVLMPlanCycle {
  int64_t BeginUtc = 0, EndUtc = 0;  // [begin, end)
  bool operator==(const TVLMPlanCycle&) const = default;
};

// The cycle of `Plan` that holds the instant `NowUtc`; `Zone` is the plan's zone. A start in a
// DST gap begins when the clock jumps; a start in an overlap at its first occurrence.
TVLMPlanCycle VLMPlanCycleAt(const TVLMPlan& Plan, const vlm::platform::TimeZone& Zone,
                             int64_t NowUtc);

// One month's bytes of the plan's adapters (summed), with the month's span.
struct TVLMPlanMonth {
  int64_t BeginUtc = 0, EndUtc = 0;
  uint64_t Received = 0, Sent = 0;
};

// The history of the plan's adapters around one cycle (any order, several adapters mixed).
struct TVLMPlanRows {
  std::vector<TVLMTierRow> FiveMinutes, Hours, Days;
  std::vector<TVLMPlanMonth> Months;
};

enum class TVLMPlanPrecision { FiveMinutes, Hour, Day, Month };
const char* VLMPlanPrecisionName(TVLMPlanPrecision Precision);  // "five-minute", ..., "month"

struct TVLMPlanUsage {
  uint64_t Received = 0, Sent = 0;
  uint64_t Counted = 0;  // what the plan counts of the two
  TVLMPlanPrecision Precision = TVLMPlanPrecision::FiveMinutes;
};

uint64_t VLMPlanCounted(TVLMPlanCount Count, uint64_t Received, uint64_t Sent);

// The bytes of `Cycle` (up to its end or to now, whichever the rows reach). `Local` is the zone
// the service records in: its hours and days are the rows' periods.
TVLMPlanUsage VLMPlanUsageOf(const TVLMPlanCycle& Cycle, const TVLMPlanRows& Rows,
                             const vlm::platform::TimeZone& Local, TVLMPlanCount Count);

// The counted bytes expected at the cycle's end. From the cycle's own hourly profile: each
// remaining hour is expected to carry the average of the same hour of the week (with at least a
// week of hourly history) or of the day (with at least a day) seen so far in the cycle. Younger
// than a day, or without hourly history: linear, used x cycle length / elapsed.
uint64_t VLMPlanForecast(const TVLMPlanCycle& Cycle, int64_t NowUtc, const TVLMPlanRows& Rows,
                         const vlm::platform::TimeZone& Local, TVLMPlanCount Count,
                         uint64_t UsedNow);

// The 95th percentile of the counted five-minute rates (bytes/s) over the five-minute periods
// of the cycle up to now that the five-minute rows cover (a period without a row was idle: 0).
// The periods sorted, the value at rank ceil(0.95 n), the usual billing reading. Nothing when no
// five-minute row falls in the cycle.
struct TVLMPlanPercentile {
  uint64_t BytesPerSecond = 0;
  size_t Samples = 0;
};
std::optional<TVLMPlanPercentile> VLMPlanPercentile95(const TVLMPlanCycle& Cycle, int64_t NowUtc,
                                                      const std::vector<TVLMTierRow>& FiveMinutes,
                                                      TVLMPlanCount Count);

// Everything `velmora plans` and the alerts say about one plan at `NowUtc`.
struct TVLMPlanStatus {
  TVLMPlanCycle Cycle;
  TVLMPlanUsage Usage;
  std::optional<double> Percent;  // of the quota; nothing without one
  int64_t SecondsLeft = 0;
  uint64_t Forecast = 0;
  std::optional<TVLMPlanPercentile> Percentile95;
};
TVLMPlanStatus VLMPlanStatusAt(const TVLMPlan& Plan, const TVLMPlanCycle& Cycle, int64_t NowUtc,
                               const TVLMPlanRows& Rows, const vlm::platform::TimeZone& Local);

// The thresholds of `Plan` that `Status` has reached, ascending.
std::vector<int> VLMPlanReachedThresholds(const TVLMPlan& Plan, const TVLMPlanStatus& Status);

// A size in the quota's own unit family: "61 GB" for a quota in GB, "4.5 GiB" for one in GiB.
// Whole units from 10 up, unless `Tenths` asks for one decimal everywhere ("45.6 GB").
std::string VLMPlanSizeText(const TVLMPlan& Plan, uint64_t Bytes, bool Tenths = false);

// "Plan 'mobile': 80 % of 50 GB used, 9 days left, forecast 61 GB".
std::string VLMPlanAlertText(const TVLMPlan& Plan, int Threshold, const TVLMPlanStatus& Status);

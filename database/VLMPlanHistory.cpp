/*
 * Gathers from a TVLMPlanHistory the tier rows that one plan cycle's figures need, fetched from
 * before the cycle's start, and falls back to monthly rows only when no finer tier reaches back to
 * that start.
 */
#include "database/VLMPlanHistory.h"

#include <algorithm>

namespace {

bool ReachesBack(const std::vector<TVLMTierRow>& Rows, int64_t BeginUtc) {
  return std::any_of(Rows.begin(), Rows.end(),
                     [&](const TVLMTierRow& r) { return r.StartUtc <= BeginUtc; });
}

}  // namespace

TVLMPlanRows VLMPlanRowsFor(const TVLMPlanHistory& History, const TVLMPlan& Plan,
                            const TVLMPlanCycle& Cycle, int64_t NowUtc) {
  // Ranges are half-open, so NowUtc + 1 keeps a row that starts exactly at now; a finished cycle
  // stops at its own end.
  const int64_t end = std::min(Cycle.EndUtc, NowUtc + 1);
  TVLMPlanRows rows;
  rows.FiveMinutes =
      History.TierRows(TVLMTier::FiveMinutes, Plan.Adapters, Cycle.BeginUtc - 86400, end);
  rows.Hours = History.TierRows(TVLMTier::Hour, Plan.Adapters, Cycle.BeginUtc - 86400, end);
  rows.Days = History.TierRows(TVLMTier::Day, Plan.Adapters, Cycle.BeginUtc - 7 * 86400, end);
  if (!ReachesBack(rows.FiveMinutes, Cycle.BeginUtc) && !ReachesBack(rows.Hours, Cycle.BeginUtc) &&
      !ReachesBack(rows.Days, Cycle.BeginUtc))
    rows.Months = History.Months(Plan.Adapters, Cycle.BeginUtc, end);
  return rows;
}

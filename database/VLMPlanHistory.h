// Where the plan figures read their history: the rows of the plan's adapters around one cycle.
// The database's reader implements it (VLMPlanDatabaseHistory.h); tests hand in fixed rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/VLMPlanFigures.h"

class TVLMPlanHistory {
 public:
  virtual ~TVLMPlanHistory() = default;
  // The rows of `Tier` of the adapters named in `Adapters` that start in [BeginUtc, EndUtc).
  virtual std::vector<TVLMTierRow> TierRows(TVLMTier Tier, const std::vector<std::string>& Adapters,
                                            int64_t BeginUtc, int64_t EndUtc) const = 0;
  // The monthly rows (local calendar months) of those adapters, summed per month, of every
  // month that overlaps [BeginUtc, EndUtc).
  virtual std::vector<TVLMPlanMonth> Months(const std::vector<std::string>& Adapters,
                                            int64_t BeginUtc, int64_t EndUtc) const = 0;
};

// The rows the figures of `Cycle` need up to `NowUtc`: each tier from a little before the
// cycle's start (so that the figures can tell whether the tier reaches back to it: a day for
// five-minute and hour rows, a week for day rows), the monthly rows only when no finer tier
// reaches back.
TVLMPlanRows VLMPlanRowsFor(const TVLMPlanHistory& History, const TVLMPlan& Plan,
                            const TVLMPlanCycle& Cycle, int64_t NowUtc);

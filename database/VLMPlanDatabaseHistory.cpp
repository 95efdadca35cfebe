/*
 * Answers the plan's history queries from the traffic database. Tier rows pass straight through.
 * Month totals are built by reading each adapter's monthly bandwidth table once per calendar year
 * and summing, for each local month the range touches, that month's entry across adapters. Each
 * month's bounds are converted from the local zone to UTC.
 */
#include "database/VLMPlanDatabaseHistory.h"

using vlm::platform::TimeZone;

std::vector<TVLMTierRow> TVLMPlanDatabaseHistory::TierRows(TVLMTier Tier,
                                                           const std::vector<std::string>& Adapters,
                                                           int64_t BeginUtc, int64_t EndUtc) const {
  return FDatabase.DBGetTierRows(Tier, Adapters, BeginUtc, EndUtc);
}

std::vector<TVLMPlanMonth> TVLMPlanDatabaseHistory::Months(const std::vector<std::string>& Adapters,
                                                           int64_t BeginUtc, int64_t EndUtc) const {
  std::vector<TVLMPlanMonth> months;
  const vlm::platform::LocalDateTime first = FLocal.ToLocal(BeginUtc);
  // EndUtc is exclusive, so its last second picks the last month: an end exactly at local midnight
  // on the 1st stops at the month before.
  const vlm::platform::LocalDateTime last = FLocal.ToLocal(EndUtc - 1);
  for (int year = first.Year; year <= last.Year; ++year) {
    std::vector<TVLMMonthlyBandwidth> tables;
    // One table per adapter per year, reused for every month of that year rather than read per
    // month.
    for (const std::string& adapter : Adapters)
      tables.push_back(FDatabase.DBGetInterfaceMonthlyBandwidth(year, adapter));
    const int from = year == first.Year ? first.Month : 1;
    const int to = year == last.Year ? last.Month : 12;
    for (int month = from; month <= to; ++month) {
      TVLMPlanMonth m;
      m.BeginUtc = FLocal.ToUtc({year, month, 1, 0, 0, 0});
      // December ends at January 1st of the next year.
      m.EndUtc = month == 12 ? FLocal.ToUtc({year + 1, 1, 1, 0, 0, 0})
                             : FLocal.ToUtc({year, month + 1, 1, 0, 0, 0});
      for (const TVLMMonthlyBandwidth& t : tables) {
        m.Received += static_cast<uint64_t>(t[static_cast<size_t>(month - 1)].Receive);
        m.Sent += static_cast<uint64_t>(t[static_cast<size_t>(month - 1)].Send);
      }
      months.push_back(m);
    }
  }
  return months;
}

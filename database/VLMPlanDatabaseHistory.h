// The plan history read from the traffic database (SQLite, or a fleet's PostgreSQL schema for
// the machine the database object has chosen).
#pragma once

#include "database/VLMDatabaseSystem.h"
#include "database/VLMPlanHistory.h"
#include "platform/TimeZone.h"

class TVLMPlanDatabaseHistory : public TVLMPlanHistory {
 public:
  // `Database` and `Local` (the zone the service records in: its months are local months)
  // outlive this object.
  TVLMPlanDatabaseHistory(const TVLMDatabaseSystem& Database, const vlm::platform::TimeZone& Local)
      : FDatabase(Database), FLocal(Local) {}

  std::vector<TVLMTierRow> TierRows(TVLMTier Tier, const std::vector<std::string>& Adapters,
                                    int64_t BeginUtc, int64_t EndUtc) const override;
  std::vector<TVLMPlanMonth> Months(const std::vector<std::string>& Adapters, int64_t BeginUtc,
                                    int64_t EndUtc) const override;

 private:
  const TVLMDatabaseSystem& FDatabase;
  const vlm::platform::TimeZone& FLocal;
};

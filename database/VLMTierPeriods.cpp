#include "database/VLMTierPeriods.h"

#include <algorithm>
#include <ctime>

namespace {

// Floor division, also for moments before 1970.
int64_t FloorTo(int64_t Value, int64_t Step) {
  const int64_t r = Value % Step;
  return r < 0 ? Value - r - Step : Value - r;
}

}  // namespace

TVLMTierPeriod VLMTierPeriodOf(TVLMTier Tier, const TVLMTierMoment& Moment) {
  switch (Tier) {
    case TVLMTier::FiveMinutes:
      return {FloorTo(Moment.Utc, 300), Moment.Offset};
    case TVLMTier::Hour:
      // The local hour's start: local time floored to the hour, back to UTC with the offset in
      // force now (zones change their offset on a whole local hour or half hour, never inside
      // the hour that the change opens).
      return {FloorTo(Moment.Utc + Moment.Offset, 3600) - Moment.Offset, Moment.Offset};
    case TVLMTier::Day:
      return {Moment.DayStart, Moment.DayOffset};
  }
  return {};
}

TVLMTierMoment VLMLocalTierMoment(int64_t Utc) {
  TVLMTierMoment moment;
  const std::time_t t = static_cast<std::time_t>(Utc);
  std::tm local{};
  if (!localtime_r(&t, &local)) return moment;
  std::tm midnight{};
  midnight.tm_year = local.tm_year;
  midnight.tm_mon = local.tm_mon;
  midnight.tm_mday = local.tm_mday;
  midnight.tm_isdst = -1;  // whatever holds at midnight that day
  const std::time_t dayStart = std::mktime(&midnight);
  // A zone may skip midnight (a change at 00:00): mktime then gives 01:00, which still begins
  // the day.
  if (dayStart == -1 || dayStart > t) return moment;
  moment.Utc = Utc;
  moment.Offset = static_cast<int32_t>(local.tm_gmtoff);
  moment.DayStart = dayStart;
  moment.DayOffset = static_cast<int32_t>(midnight.tm_gmtoff);
  return moment;
}

void TVLMTierSums::Add(uint32_t Key, const TVLMTierMoment& Moment, uint64_t Received, uint64_t Sent,
                       const bool (&Tiers)[3]) {
  for (int tier = 1; tier <= 3; ++tier) {
    if (!Tiers[tier - 1]) continue;
    const TVLMTierPeriod period = VLMTierPeriodOf(static_cast<TVLMTier>(tier), Moment);
    auto [it, made] = FRows.try_emplace(TKey{Key, tier, period.StartUtc});
    TSums& sums = it->second;
    if (made) sums.UtcOffset = period.UtcOffset;
    sums.Received += Received;
    sums.Sent += Sent;
    sums.ReceivedPeak = std::max(sums.ReceivedPeak, Received);
    sums.SentPeak = std::max(sums.SentPeak, Sent);
  }
}

void TVLMTierSums::Merge(const TVLMTierSums& Other) {
  for (const auto& [key, other] : Other.FRows) {
    auto [it, made] = FRows.try_emplace(key, other);
    if (made) continue;
    TSums& sums = it->second;
    sums.Received += other.Received;
    sums.Sent += other.Sent;
    sums.ReceivedPeak = std::max(sums.ReceivedPeak, other.ReceivedPeak);
    sums.SentPeak = std::max(sums.SentPeak, other.SentPeak);
  }
}

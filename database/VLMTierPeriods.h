// The periods of the finer history a moment falls in, and the sums of a write interval kept in
// memory until they go to the database.
//
// A period is named by its start in UTC seconds. Five minutes start at UTC multiples of 300 s
// (every zone's offset is a whole number of quarter hours, so they are local five minutes too);
// an hour starts at the start of the local hour, a day at local midnight. Keyed by UTC, the
// hour that a change to winter time repeats is two periods (its two starts are an hour apart)
// and a day of 23 or 25 hours is one.
//
// Pure code: the local offset and the day's start come from the caller (who asks the C
// library's local zone), so tables of cases can drive it.
#pragma once

#include <cstdint>
#include <map>
#include <tuple>

#include "database/VLMReportData.h"

// Where one moment falls.
struct TVLMTierMoment {
  int64_t Utc = 0;        // Unix seconds
  int32_t Offset = 0;     // local offset from UTC at Utc, seconds
  int64_t DayStart = 0;   // UTC seconds of the local midnight that begins Utc's local day
  int32_t DayOffset = 0;  // local offset at DayStart
  bool Known() const { return Utc != 0; }
  bool operator==(const TVLMTierMoment&) const = default;
};

// The start of the period of `Tier` that holds `Moment`, and the local offset at that start.
struct TVLMTierPeriod {
  int64_t StartUtc = 0;
  int32_t UtcOffset = 0;
};
TVLMTierPeriod VLMTierPeriodOf(TVLMTier Tier, const TVLMTierMoment& Moment);

// The moment as the C library's local zone (TZ) sees it; Utc 0 when the calendar cannot place
// it.
TVLMTierMoment VLMLocalTierMoment(int64_t Utc);

// One write interval's bytes per adapter (the writer's key), tier and period.
class TVLMTierSums {
 public:
  struct TSums {
    int32_t UtcOffset = 0;
    uint64_t Received = 0, Sent = 0, ReceivedPeak = 0, SentPeak = 0;
  };
  using TKey = std::tuple<uint32_t, int32_t, int64_t>;  // adapter key, tier, start

  // One second's bytes of adapter `Key` taken at `Moment`, into each tier in `Tiers`.
  void Add(uint32_t Key, const TVLMTierMoment& Moment, uint64_t Received, uint64_t Sent,
           const bool (&Tiers)[3]);
  // Adds another interval's sums (peaks: the higher).
  void Merge(const TVLMTierSums& Other);
  void Clear() { FRows.clear(); }
  bool Empty() const { return FRows.empty(); }
  const std::map<TKey, TSums>& Rows() const { return FRows; }

 private:
  std::map<TKey, TSums> FRows;
};

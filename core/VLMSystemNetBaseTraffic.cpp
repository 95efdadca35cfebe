#include "core/VLMSystemNetBaseTraffic.h"

#include <utility>

#include "core/VLMSystemNetBaseAdapter.h"

TVLMSystemNetBaseTraffic::TVLMSystemNetBaseTraffic(TVLMSystemNetBaseAdapter* AParent)
    : FParent(AParent) {
  if (AParent) {
    FAdapterIndex.store(static_cast<uint32_t>(AParent->AdapterIndex()));
    FAdapterName = AParent->Name();
  }
}

std::string TVLMSystemNetBaseTraffic::AdapterName() const {
  std::lock_guard lock(FNameLock);
  return FAdapterName;
}

void TVLMSystemNetBaseTraffic::SetAdapterName(std::string Value) {
  std::lock_guard lock(FNameLock);
  FAdapterName = std::move(Value);
}

// One direction of one sample. A 32-bit counter's period is taken modulo 2^32: one that wrapped
// gives the right period value as long as fewer than 2^32 bytes passed; one that went backwards
// gives a value near 2^32, which then enters total, peak and average like any other (the
// sampler's 64-bit counters never go backwards).
void TVLMSystemNetBaseTraffic::Advance(TRate& Rate, uint64_t Counter, bool Wide) {
  constexpr auto relaxed = std::memory_order_relaxed;
  const uint64_t difference = Counter - Rate.PrevCount.load(relaxed);
  const uint64_t perSec = Wide ? difference : static_cast<uint32_t>(difference);
  const uint64_t total = Rate.Total.load(relaxed) + perSec;
  uint64_t active = Rate.ActiveCount.load(relaxed);
  if (perSec > 0) ++active;  // idle periods neither count nor lower the average
  Rate.PerSec.store(perSec, relaxed);
  Rate.Total.store(total, relaxed);
  Rate.ActiveCount.store(active, relaxed);
  if (perSec > Rate.PeakPerSec.load(relaxed)) Rate.PeakPerSec.store(perSec, relaxed);
  Rate.AveragePerSec.store(active > 0 ? total / active : 0, relaxed);
  Rate.PrevCount.store(Counter, relaxed);
}

// Only the counter is stored: the first sample reports 0, and what passed before the object
// existed is not counted. The average keeps its value.
void TVLMSystemNetBaseTraffic::Start(TRate& Rate, uint64_t Counter) {
  constexpr auto relaxed = std::memory_order_relaxed;
  Rate.PrevCount.store(Counter, relaxed);
  Rate.PerSec.store(0, relaxed);
  Rate.Total.store(0, relaxed);
  Rate.PeakPerSec.store(0, relaxed);
  Rate.ActiveCount.store(0, relaxed);
}

void TVLMSystemNetBaseTraffic::TrafficIncoming(TVLMRecSummaryTraffic& ARecData) {
  constexpr auto relaxed = std::memory_order_relaxed;
  FSpeed.store(ARecData.dwSpeed, relaxed);
  if (FFirstTake.load(relaxed)) {
    Start(FRate[kIn], ARecData.dwDataIn);
    Start(FRate[kOut], ARecData.dwDataOut);
    FFirstTake.store(false, relaxed);
  } else {
    const bool wide = ARecData.Counters64 && FCounters64;
    Advance(FRate[kIn], ARecData.dwDataIn, wide);
    Advance(FRate[kOut], ARecData.dwDataOut, wide);
  }
  FCounters64 = ARecData.Counters64;
  ARecData.dwDataIn = DataInPerSec();
  ARecData.dwDataOut = DataOutPerSec();
}

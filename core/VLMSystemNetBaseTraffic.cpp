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

// One direction of one sample. Every operation is modulo 2^32: a counter that wrapped gives the
// right period value as long as fewer than 2^32 bytes passed; one that went backwards gives a
// value near 2^32, which then enters total, peak and average like any other.
void TVLMSystemNetBaseTraffic::Advance(TRate& Rate, uint32_t Counter) {
  constexpr auto relaxed = std::memory_order_relaxed;
  const uint32_t perSec = Counter - Rate.PrevCount.load(relaxed);
  const uint32_t total = Rate.Total.load(relaxed) + perSec;
  uint32_t active = Rate.ActiveCount.load(relaxed);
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
void TVLMSystemNetBaseTraffic::Start(TRate& Rate, uint32_t Counter) {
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
    Advance(FRate[kIn], ARecData.dwDataIn);
    Advance(FRate[kOut], ARecData.dwDataOut);
  }
  ARecData.dwDataIn = DataInPerSec();
  ARecData.dwDataOut = DataOutPerSec();
}

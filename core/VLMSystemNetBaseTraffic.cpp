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
void TVLMSystemNetBaseTraffic::Advance(uint32_t Counter, std::atomic<uint32_t>& PerSec,
                                       std::atomic<uint32_t>& Total, std::atomic<uint32_t>& Peak,
                                       std::atomic<uint32_t>& PrevCount,
                                       std::atomic<uint32_t>& ActiveCount,
                                       std::atomic<uint32_t>& Average) {
  constexpr auto relaxed = std::memory_order_relaxed;
  const uint32_t perSec = Counter - PrevCount.load(relaxed);
  const uint32_t total = Total.load(relaxed) + perSec;
  uint32_t active = ActiveCount.load(relaxed);
  if (perSec > 0) ++active;  // idle periods neither count nor lower the average
  PerSec.store(perSec, relaxed);
  Total.store(total, relaxed);
  ActiveCount.store(active, relaxed);
  if (perSec > Peak.load(relaxed)) Peak.store(perSec, relaxed);
  Average.store(active > 0 ? total / active : 0, relaxed);
  PrevCount.store(Counter, relaxed);
}

void TVLMSystemNetBaseTraffic::TrafficIncoming(TVLMRecSummaryTraffic& ARecData) {
  constexpr auto relaxed = std::memory_order_relaxed;
  FSpeed.store(ARecData.dwSpeed, relaxed);
  if (FFirstTake.load(relaxed)) {
    // Only the counters are stored: the first sample reports 0, and what passed before the
    // object existed is not counted. The averages keep their values.
    FDataInPrevCount.store(ARecData.dwDataIn, relaxed);
    FDataInPerSec.store(0, relaxed);
    FDataInTotal.store(0, relaxed);
    FDataInPeakPerSec.store(0, relaxed);
    FDataInActiveCount.store(0, relaxed);
    FDataOutPrevCount.store(ARecData.dwDataOut, relaxed);
    FDataOutPerSec.store(0, relaxed);
    FDataOutTotal.store(0, relaxed);
    FDataOutPeakPerSec.store(0, relaxed);
    FDataOutActiveCount.store(0, relaxed);
    FFirstTake.store(false, relaxed);
  } else {
    Advance(ARecData.dwDataIn, FDataInPerSec, FDataInTotal, FDataInPeakPerSec, FDataInPrevCount,
            FDataInActiveCount, FDataInAveragePerSec);
    Advance(ARecData.dwDataOut, FDataOutPerSec, FDataOutTotal, FDataOutPeakPerSec,
            FDataOutPrevCount, FDataOutActiveCount, FDataOutAveragePerSec);
  }
  ARecData.dwDataIn = FDataInPerSec.load(relaxed);
  ARecData.dwDataOut = FDataOutPerSec.load(relaxed);
}

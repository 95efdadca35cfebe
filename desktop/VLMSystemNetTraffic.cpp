/*
 * Keeps a fixed ring of the newest kHistoryCapacity samples next to the base rates, with every
 * read and write under FHistoryLock.
 */
#include "desktop/VLMSystemNetTraffic.h"

TVLMSystemNetTraffic::TVLMSystemNetTraffic(TVLMSystemNetBaseAdapter* AParent)
    : TVLMSystemNetBaseTraffic(AParent) {
  // The ring is allocated once; only FFirst and FCount say which slots hold samples.
  FListObjTraffic.resize(kHistoryCapacity);
}

void TVLMSystemNetTraffic::TrafficIncoming(TVLMRecSummaryTraffic& ARecData) {
  std::lock_guard lock(FHistoryLock);
  TVLMSystemNetBaseTraffic::TrafficIncoming(ARecData);
  if (FCount == kHistoryCapacity) {
    // Full: the new sample takes the oldest one's slot.
    FListObjTraffic[FFirst] = TVLMObjectTraffic(ARecData);
    // For example, when full with FFirst at 0, slot 0 is overwritten and FFirst becomes 1, the
    // next-oldest entry.
    FFirst = (FFirst + 1) % kHistoryCapacity;
  } else {
    // While not full, the new sample goes into the slot just past the newest one.
    FListObjTraffic[(FFirst + FCount) % kHistoryCapacity] = TVLMObjectTraffic(ARecData);
    ++FCount;
  }
}

uint64_t TVLMSystemNetTraffic::MaxOver(int N, bool In) const {
  std::lock_guard lock(FHistoryLock);
  // Starting from the current rate keeps the result at least that value.
  uint64_t m = In ? DataInPerSec() : DataOutPerSec();
  const int64_t c = static_cast<int64_t>(FCount);
  if (c > 0) {
    // For example, with FCount 10 and N 3, i runs 9, 8, 7 (the three newest); an N of 10 or more
    // covers all entries.
    const int64_t first = N < c ? c - N : 0;  // N <= 0 leaves nothing to look at
    for (int64_t i = c - 1; i >= first; --i) {
      const auto& e = FListObjTraffic[(FFirst + static_cast<size_t>(i)) % kHistoryCapacity];
      const uint64_t v = In ? e.DataInPerSec() : e.DataOutPerSec();
      if (v > m) m = v;
    }
  }
  return m;
}

uint64_t TVLMSystemNetTraffic::GetMaxDataIn(int intLengthData) const {
  return MaxOver(intLengthData, true);
}

uint64_t TVLMSystemNetTraffic::GetMaxDataOut(int intLengthData) const {
  return MaxOver(intLengthData, false);
}

size_t TVLMSystemNetTraffic::HistoryCount() const {
  std::lock_guard lock(FHistoryLock);
  return FCount;
}

std::vector<TVLMObjectTraffic> TVLMSystemNetTraffic::History() const {
  std::lock_guard lock(FHistoryLock);
  std::vector<TVLMObjectTraffic> out;
  out.reserve(FCount);
  for (size_t i = 0; i < FCount; ++i)
    out.push_back(FListObjTraffic[(FFirst + i) % kHistoryCapacity]);
  return out;
}

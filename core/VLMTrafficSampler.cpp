#include "core/VLMTrafficSampler.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "core/VLMSystemNetBaseAdapter.h"
#include "core/VLMSystemNetBaseMonitor.h"
#include "core/VLMText.h"

namespace {

constexpr size_t kIfNameCapacity = 256;

// Everything but the counters describes the row the record was taken from.
void DescribeRow(const MIB_IFROW& Row, TVLMRecSummaryTraffic& Rec) {
  Rec.dwSpeed = Row.speed;
  Rec.dwMTU = Row.mtu;
  Rec.dwIndex = Row.index;
  Rec.strIfTCPIPName = VLMCutText(Row.name, kIfNameCapacity);
  Rec.strAddress =
      VLMCutText(BytesToHexText(Row.physAddr.data(), static_cast<int32_t>(Row.physAddr.size())),
                 TVLMRecSummaryTraffic::kAddressCapacity);
  Rec.dwType = Row.type;
}

// The interface indexes of the monitor's real adapters, sorted, taken once per sample: a row
// belongs to "All Connections" exactly when an adapter of the list stands for its interface.
// Membership goes by index, not by name, so an interface that is renamed while it is counted
// stays in the sum (its adapter follows the new name), and a new interface that merely takes
// an old name does not slip in under the old adapter.
std::vector<uint32_t> ListedIndexes(const TVLMSystemNetBaseMonitor* Monitor) {
  std::vector<uint32_t> indexes;
  if (!Monitor) return indexes;
  const auto adapters = Monitor->ListAdapter();
  indexes.reserve(adapters.size());
  for (const auto* adapter : adapters)
    if (const int32_t index = adapter->AdapterIndex(); index > 0)
      indexes.push_back(static_cast<uint32_t>(index));
  std::sort(indexes.begin(), indexes.end());
  return indexes;
}

}  // namespace

bool TVLMTrafficSampler::Sample(const TVLMSystemNetBaseAdapter& Adapter,
                                TVLMRecSummaryTraffic& Rec) {
  Rec = TVLMRecSummaryTraffic{};
  std::map<TRowKey, TCounters64> current;

  if (const int32_t index = Adapter.AdapterIndex(); index != 0) {
    MIB_IFROW row;
    row.index = static_cast<uint32_t>(index);
    ReadIfEntry(Adapter.Os(), row);  // raises when the interface has gone; nothing changed yet
    DescribeRow(row, Rec);
    if (row.hasOctets64) current.emplace(row.index, TCounters64{row.inOctets64, row.outOctets64});
    Carry(row.inOctets, row.outOctets, row.hasOctets64, std::move(current), Rec);
    return true;
  }

  // "All Connections": the rows of the adapters in the monitor's list, nothing else.
  std::unique_ptr<MIB_IFTABLE> table;
  uint32_t size = 0;
  ReadIfTable(Adapter.Os(), table, size, true);
  if (!table) return false;

  const std::vector<uint32_t> listed = ListedIndexes(Adapter.Parent());
  uint32_t sumIn = 0;
  uint32_t sumOut = 0;
  bool all64 = true;
  const MIB_IFROW* last = nullptr;
  const size_t rows = std::min<size_t>(table->dwNumEntries, table->table.size());
  for (size_t i = 0; i < rows; ++i) {
    const MIB_IFROW& row = table->table[i];
    if (!std::binary_search(listed.begin(), listed.end(), row.index)) continue;
    sumIn += row.inOctets;  // modulo 2^32
    sumOut += row.outOctets;
    last = &row;
    if (row.hasOctets64)
      current[row.index] = TCounters64{row.inOctets64, row.outOctets64};
    else
      all64 = false;
  }
  // The last matching row describes the record; its texts are built once, not for every row.
  if (last) DescribeRow(*last, Rec);
  // Passed on also when nothing matched: zero counters.
  Carry(sumIn, sumOut, all64, std::move(current), Rec);
  return true;
}

bool TVLMTrafficSampler::SampleInto(const TVLMSystemNetBaseAdapter& Adapter,
                                    TVLMSystemNetBaseTraffic& Traffic) {
  TVLMRecSummaryTraffic rec;
  if (!Sample(Adapter, rec)) return false;
  Traffic.TrafficIncoming(rec);
  return true;
}

// The 64-bit counters travel per row from one pass to the next in FPrevRows, keyed by the row's
// interface index: an interface that is re-created under the same name gets a new index, so it
// counts as a row that joined (0 this period) rather than as one whose counter jumped, and one
// that is renamed keeps its index and so its count. The sum of the rows' deltas is folded into
// FSynthIn/FSynthOut, a cumulative 64-bit counter that the rate arithmetic differentiates as if
// it came from the kernel.
void TVLMTrafficSampler::Carry(uint32_t Sum32In, uint32_t Sum32Out, bool All64,
                               std::map<TRowKey, TCounters64>&& Current,
                               TVLMRecSummaryTraffic& Rec) {
  if (!All64) {
    // Plain 32-bit counters: the raw sum, modular difference downstream.
    FSynthetic = false;
    FPrevRows.clear();
    Rec.dwDataIn = Sum32In;
    Rec.dwDataOut = Sum32Out;
    Rec.Counters64 = false;
    return;
  }
  if (!FSynthetic) {
    FSynthetic = true;
    FSynthIn = Sum32In;
    FSynthOut = Sum32Out;
  } else {
    uint64_t deltaIn = 0;
    uint64_t deltaOut = 0;
    for (const auto& [key, now] : Current) {
      auto before = FPrevRows.find(key);
      if (before == FPrevRows.end()) continue;  // joined this period: 0
      const TCounters64& old = before->second;
      if (now.in >= old.in) deltaIn += now.in - old.in;  // backwards (reset): 0
      if (now.out >= old.out) deltaOut += now.out - old.out;
    }
    FSynthIn += deltaIn;
    FSynthOut += deltaOut;
  }
  FPrevRows = std::move(Current);
  Rec.dwDataIn = FSynthIn;
  Rec.dwDataOut = FSynthOut;
  Rec.Counters64 = true;
}

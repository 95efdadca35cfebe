// The desktop adapter's traffic: the rates of the base class plus a history of the per-period
// samples (the newest 4096, a little over 68 minutes at one sample a second), from which the
// graph frames draw.
//
// Threads: the traffic thread appends (TrafficIncoming) while the main thread reads the history
// and its maxima. The history is a fixed ring under a mutex, and TrafficIncoming updates the
// rates and appends under that same mutex, so GetMaxDataIn/Out see the newest rate and the
// newest history entry of the same pass.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/VLMSystemNetBaseTraffic.h"

// One sample of the history (the record after TrafficIncoming: period values, not counters).
class TVLMObjectTraffic {
 public:
  TVLMObjectTraffic() = default;
  explicit TVLMObjectTraffic(const TVLMRecSummaryTraffic& ARecData)
      : FDataInPerSec(ARecData.dwDataIn),
        FDataOutPerSec(ARecData.dwDataOut),
        FSpeed(ARecData.dwSpeed),
        FAddress(ARecData.strAddress),
        FMTU(ARecData.dwMTU),
        FType(ARecData.dwType),
        FIndex(ARecData.dwIndex),
        FIfTCPIPName(ARecData.strIfTCPIPName) {}

  uint64_t DataInPerSec() const { return FDataInPerSec; }
  uint64_t DataOutPerSec() const { return FDataOutPerSec; }
  uint32_t Speed() const { return FSpeed; }
  const std::string& Address() const { return FAddress; }
  uint32_t MTU() const { return FMTU; }
  uint32_t IfType() const { return FType; }
  uint32_t IfIndex() const { return FIndex; }
  const std::string& IfTCPIPName() const { return FIfTCPIPName; }

 private:
  uint64_t FDataInPerSec = 0;
  uint64_t FDataOutPerSec = 0;
  uint32_t FSpeed = 0;
  std::string FAddress;
  uint32_t FMTU = 0;
  uint32_t FType = 0;
  uint32_t FIndex = 0;
  std::string FIfTCPIPName;
};

class TVLMSystemNetTraffic : public TVLMSystemNetBaseTraffic {
 public:
  static constexpr size_t kHistoryCapacity = 4096;

  explicit TVLMSystemNetTraffic(TVLMSystemNetBaseAdapter* AParent);

  // The base computation, then the sample joins the history (the oldest leaves when it is full).
  void TrafficIncoming(TVLMRecSummaryTraffic& ARecData) override;

  // The highest received (sent) value over the newest `intLengthData` samples, and never below
  // the current DataInPerSec (DataOutPerSec); with 0 or less, the current value.
  uint64_t GetMaxDataIn(int intLengthData) const;
  uint64_t GetMaxDataOut(int intLengthData) const;

  // The history, oldest first (copies).
  size_t HistoryCount() const;
  std::vector<TVLMObjectTraffic> History() const;

 private:
  uint64_t MaxOver(int N, bool In) const;

  mutable std::mutex FHistoryLock;
  std::vector<TVLMObjectTraffic> FListObjTraffic;  // ring of kHistoryCapacity, guarded
  size_t FFirst = 0;                               // index of the oldest entry
  size_t FCount = 0;
};

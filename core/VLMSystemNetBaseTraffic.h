// The meter itself: from two consecutive readings of an adapter's cumulative octet counters it
// derives the bytes of the period, and keeps per direction a running total, the highest period
// value and the average over the periods in which anything moved. All values are bytes per
// sampling pass; nothing here measures time. Arithmetic is modulo 2^32 throughout, so a counter
// that wraps between two passes still gives the right value.
//
// Threads: one thread (the one that samples the adapter) calls TrafficIncoming; any thread may
// read the values. Each value is a std::atomic<uint32_t>, so a reader sees the old or the new
// value of each field (fields of one call may come from different passes).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class TVLMSystemNetBaseAdapter;

// One counter sample, copied by value. On the way into TrafficIncoming dwDataIn/dwDataOut are
// cumulative counters; on the way out they are the bytes of the period.
struct TVLMRecSummaryTraffic {
  static constexpr size_t kAddressCapacity = 255;

  uint32_t dwIndex = 0;  // interface index of the row sampled
  uint32_t dwType = 0;   // interface type number
  uint32_t dwSpeed = 0;  // link speed, bits per second
  uint32_t dwMTU = 0;
  uint32_t dwDataIn = 0;       // received octets (counter in, period value out)
  uint32_t dwDataOut = 0;      // sent octets
  std::string strAddress;      // hardware address "00-1A-...", at most 255 characters
  std::string strIfTCPIPName;  // the row's interface name ("\DEVICE\TCPIP_eth0")
};

class TVLMSystemNetBaseTraffic {
 public:
  // AParent is the owning adapter or null; its index and name are copied when given.
  explicit TVLMSystemNetBaseTraffic(TVLMSystemNetBaseAdapter* AParent);
  virtual ~TVLMSystemNetBaseTraffic() = default;

  TVLMSystemNetBaseTraffic(const TVLMSystemNetBaseTraffic&) = delete;
  TVLMSystemNetBaseTraffic& operator=(const TVLMSystemNetBaseTraffic&) = delete;

  // Takes one sample. The first sample after creation only stores the counters and reports 0;
  // on return ARecData.dwDataIn/dwDataOut hold the period values. Descendants override it and
  // call this version first.
  virtual void TrafficIncoming(TVLMRecSummaryTraffic& ARecData);

  uint32_t DataInPerSec() const { return Load(FRate[kIn].PerSec); }
  uint32_t DataInAveragePerSec() const { return Load(FRate[kIn].AveragePerSec); }
  uint32_t DataOutPerSec() const { return Load(FRate[kOut].PerSec); }
  uint32_t DataOutAveragePerSec() const { return Load(FRate[kOut].AveragePerSec); }
  // Totals (modulo 2^32), peaks and the number of non-zero periods, read-only.
  uint32_t DataInTotal() const { return Load(FRate[kIn].Total); }
  uint32_t DataInPeakPerSec() const { return Load(FRate[kIn].PeakPerSec); }
  uint32_t DataInActiveCount() const { return Load(FRate[kIn].ActiveCount); }
  uint32_t DataOutTotal() const { return Load(FRate[kOut].Total); }
  uint32_t DataOutPeakPerSec() const { return Load(FRate[kOut].PeakPerSec); }
  uint32_t DataOutActiveCount() const { return Load(FRate[kOut].ActiveCount); }
  uint32_t Speed() const { return FSpeed.load(std::memory_order_relaxed); }
  // True until the first sample has been taken.
  bool FirstTake() const { return FFirstTake.load(std::memory_order_relaxed); }

  uint32_t AdapterIndex() const { return FAdapterIndex.load(std::memory_order_relaxed); }
  void SetAdapterIndex(uint32_t Value) { FAdapterIndex.store(Value, std::memory_order_relaxed); }
  std::string AdapterName() const;
  void SetAdapterName(std::string Value);

  TVLMSystemNetBaseAdapter* Parent() const { return FParent; }

 private:
  enum TDirection { kIn = 0, kOut = 1 };
  // One direction's values.
  struct TRate {
    std::atomic<uint32_t> PerSec{0};
    std::atomic<uint32_t> Total{0};
    std::atomic<uint32_t> PeakPerSec{0};
    std::atomic<uint32_t> PrevCount{0};
    std::atomic<uint32_t> ActiveCount{0};
    std::atomic<uint32_t> AveragePerSec{0};
  };

  static uint32_t Load(const std::atomic<uint32_t>& Value) {
    return Value.load(std::memory_order_relaxed);
  }
  // Stores the first counter of a direction: its period, total, peak and count start at 0.
  static void Start(TRate& Rate, uint32_t Counter);
  // Advances a direction by one sample; `Counter` is the cumulative counter of this sample.
  static void Advance(TRate& Rate, uint32_t Counter);

  TRate FRate[2];  // indexed by TDirection
  std::atomic<uint32_t> FSpeed{0};
  TVLMSystemNetBaseAdapter* FParent = nullptr;
  std::atomic<bool> FFirstTake{true};
  std::atomic<uint32_t> FAdapterIndex{0};
  mutable std::mutex FNameLock;
  std::string FAdapterName;  // guarded by FNameLock
};

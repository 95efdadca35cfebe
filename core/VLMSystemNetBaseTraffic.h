// The meter itself: from two consecutive readings of an adapter's cumulative octet counters it
// derives the bytes of the period, and keeps per direction a running total, the highest period
// value and the average over the periods in which anything moved. All values are bytes per
// sampling pass; nothing here measures time.
//
// Every value is 64 bits: one pass may carry more than 4 GiB (a 40 or 100 GbE link, "All
// Connections" over several busy links, or a pass that follows a pause of the process). Counters
// marked 64-bit (TVLMRecSummaryTraffic::Counters64, the sampler's counters built from the
// kernel's 64-bit ones) are differenced in 64 bits. Plain 32-bit counters (a row without 64-bit
// values) are differenced modulo 2^32, so one that wraps between two passes still gives the right
// value; so is the first pass after the kind of counter changed.
//
// Threads: one thread (the one that samples the adapter) calls TrafficIncoming; any thread may
// read the values. Each value is a std::atomic<uint64_t> (lock-free on the 64-bit targets we
// build for), so a reader sees the old or the new value of each field (fields of one call may
// come from different passes).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class TVLMSystemNetBaseAdapter;

// One counter sample, copied by value. On the way into TrafficIncoming dwDataIn/dwDataOut are
// cumulative counters (of 32 bits unless Counters64); on the way out they are the bytes of the
// period.
struct TVLMRecSummaryTraffic {
  static constexpr size_t kAddressCapacity = 255;

  uint32_t dwIndex = 0;  // interface index of the row sampled
  uint32_t dwType = 0;   // interface type number
  uint32_t dwSpeed = 0;  // link speed, bits per second
  uint32_t dwMTU = 0;
  uint64_t dwDataIn = 0;       // received octets (counter in, period value out)
  uint64_t dwDataOut = 0;      // sent octets
  bool Counters64 = false;     // the counters are 64-bit (else compared modulo 2^32)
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

  uint64_t DataInPerSec() const { return Load(FRate[kIn].PerSec); }
  uint64_t DataInAveragePerSec() const { return Load(FRate[kIn].AveragePerSec); }
  uint64_t DataOutPerSec() const { return Load(FRate[kOut].PerSec); }
  uint64_t DataOutAveragePerSec() const { return Load(FRate[kOut].AveragePerSec); }
  // Totals, peaks and the number of non-zero periods, read-only.
  uint64_t DataInTotal() const { return Load(FRate[kIn].Total); }
  uint64_t DataInPeakPerSec() const { return Load(FRate[kIn].PeakPerSec); }
  uint64_t DataInActiveCount() const { return Load(FRate[kIn].ActiveCount); }
  uint64_t DataOutTotal() const { return Load(FRate[kOut].Total); }
  uint64_t DataOutPeakPerSec() const { return Load(FRate[kOut].PeakPerSec); }
  uint64_t DataOutActiveCount() const { return Load(FRate[kOut].ActiveCount); }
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
    std::atomic<uint64_t> PerSec{0};
    std::atomic<uint64_t> Total{0};
    std::atomic<uint64_t> PeakPerSec{0};
    std::atomic<uint64_t> PrevCount{0};
    std::atomic<uint64_t> ActiveCount{0};
    std::atomic<uint64_t> AveragePerSec{0};
  };

  static uint64_t Load(const std::atomic<uint64_t>& Value) {
    return Value.load(std::memory_order_relaxed);
  }
  // Stores the first counter of a direction: its period, total, peak and count start at 0.
  static void Start(TRate& Rate, uint64_t Counter);
  // Advances a direction by one sample; `Counter` is the cumulative counter of this sample;
  // `Wide`: it and the previous one are 64-bit counters.
  static void Advance(TRate& Rate, uint64_t Counter, bool Wide);

  TRate FRate[2];  // indexed by TDirection
  std::atomic<uint32_t> FSpeed{0};
  TVLMSystemNetBaseAdapter* FParent = nullptr;
  std::atomic<bool> FFirstTake{true};
  bool FCounters64 = false;  // the previous sample's kind (sampling thread only)
  std::atomic<uint32_t> FAdapterIndex{0};
  mutable std::mutex FNameLock;
  std::string FAdapterName;  // guarded by FNameLock
};

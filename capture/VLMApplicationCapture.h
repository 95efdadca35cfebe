// Per-application bytes for the service: one capture of every interface, and the detail
// collector of each adapter turning the captured flows into the bytes of their programs.
//
// One capture serves every adapter: libpcap's "any" device with the cooked header v2, which
// names the interface each frame came from (loopback is left out in the kernel filter). Its own
// thread reads it and adds each frame to its interface's pending flows; nothing is dropped
// between two collections. Once per sampling pass the service calls BeginCycle, which takes
// every interface's pending flows at once, then Collect for each adapter, which runs that
// adapter's collector (capture/VLMSystemNetDetailTraffic.h) on them and sums the flows per
// owning program. A quiet adapter costs nothing: the collector reads the socket tables only for
// an adapter that had traffic.
//
// Traffic without an owning program goes to the buckets below;
// the frames the kernel dropped (its drop count, since the last cycle) go to "Not captured",
// estimated at the cycle's mean frame size and shared among the adapters by their bytes.
//
// Threads: Start, Stop, BeginCycle and Collect run in the service's worker thread; the capture
// thread only fills the pending flows under their lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "QvorShareLib/LibUtils/QvorNetSnifferPacket.h"
#include "platform/Platform.h"

class TQVNetBaseSniffer;
class TVLMObjectDetailTraffic;
class TVLMSystemNetDetailTraffic;

namespace vlm::apps {
inline constexpr const char* kUnknownProcess = "Unknown Process";  // closed or unreadable owner
inline constexpr const char* kForwarded = "Forwarded";       // neither from nor for this machine
inline constexpr const char* kKernel = "Kernel";             // ICMP and the like, no socket
inline constexpr const char* kNotCaptured = "Not captured";  // dropped by the kernel
}  // namespace vlm::apps

// One application's (or bucket's) bytes on one adapter in one cycle.
struct TVLMApplicationUsage {
  std::string Path;   // executable path, or a bucket's name
  std::string Name;   // base name for display
  std::string Group;  // the owner's unit or container where known (kernel ledger only)
  uint64_t In = 0;
  uint64_t Out = 0;
};

// The machine's own IPv4 addresses (network order) and the broadcast addresses of their
// networks: a flow touching none of them was neither from nor for this machine.
class TVLMLocalAddresses {
 public:
  void Add(uint32_t Address, uint32_t Mask);
  bool ForThisMachine(uint32_t Source, uint32_t Destination) const;

 private:
  std::vector<uint32_t> FOwn, FBroadcast;
};

// Where a collector's activity row goes: its program, or a bucket.
TVLMApplicationUsage ClassifyActivity(const TVLMObjectDetailTraffic& Row,
                                      const TVLMLocalAddresses& Local);

// Where the service's per-application bytes come from: this capture, or the kernel ledger
// (capture/kernel/VLMKernelApplications.h). Once per pass the service calls BeginCycle, then
// Collect for each adapter.
class TVLMApplicationSource {
 public:
  virtual ~TVLMApplicationSource() = default;
  // The method's name as `velmora apps --json` shows it: "capture" or "kernel".
  virtual const char* Method() const = 0;
  virtual void BeginCycle() = 0;
  virtual std::vector<TVLMApplicationUsage> Collect(uint32_t IfIndex,
                                                    const std::string& AdapterName) = 0;
  // The cycle's bytes between local programs, per program: on no adapter. A capture of the
  // adapters never sees them.
  virtual std::vector<TVLMApplicationUsage> CollectLocal() { return {}; }
};

class TVLMApplicationCapture : public TVLMApplicationSource {
 public:
  // `Os` is the platform the capture reads (it outlives the capture).
  explicit TVLMApplicationCapture(vlm::platform::Platform& Os);
  // Stops the thread and closes the capture.
  ~TVLMApplicationCapture() override;
  TVLMApplicationCapture(const TVLMApplicationCapture&) = delete;
  TVLMApplicationCapture& operator=(const TVLMApplicationCapture&) = delete;

  // Opens the capture and starts its thread. False, with the reason, when it cannot open
  // (without cap_net_raw,cap_net_admin for one).
  bool Start(std::string& Error);
  void Stop();
  bool Running() const { return FThread.joinable(); }

  const char* Method() const override { return "capture"; }
  // Takes what every interface captured since the last cycle.
  void BeginCycle() override;
  // The cycle's bytes on the interface `IfIndex`, per program and bucket (nothing when it had
  // no traffic). Raises when the socket tables cannot be read (the bytes then wait for the
  // next cycle of that adapter).
  std::vector<TVLMApplicationUsage> Collect(uint32_t IfIndex,
                                            const std::string& AdapterName) override;

  // Frames the kernel dropped since the capture opened.
  uint64_t Dropped() const;

  // Merges one captured packet into its flow of this cycle: what the capture thread does with
  // each packet (open for tests, which feed packets without a capture).
  void OnPacket(const TQVRecPacket& Packet);

 private:
  struct TFlows {
    std::unordered_map<std::string, TQVRecPacket> Flows;  // merged per type, ends and ports
    uint64_t Packets = 0;
    uint64_t Bytes = 0;
  };

  void RefreshLocalAddresses();

  vlm::platform::Platform& FOs;
  std::unique_ptr<TQVNetBaseSniffer> FSniffer;
  std::thread FThread;
  std::atomic<bool> FStop{false};

  std::mutex FLock;
  std::unordered_map<uint32_t, TFlows> FPending;  // guarded by FLock
  std::string FKey;                               // capture thread's reused key

  // Worker side.
  std::unordered_map<uint32_t, TFlows> FCycle;
  std::map<uint32_t, std::unique_ptr<TVLMSystemNetDetailTraffic>> FCollectors;
  TVLMLocalAddresses FLocal;
  int64_t FLocalRefreshed = -1;  // steady seconds of the last refresh
  uint64_t FDroppedSeen = 0;
  uint64_t FCycleNotCaptured = 0;  // estimated bytes dropped in this cycle, all adapters
  uint64_t FCycleBytes = 0;        // captured bytes in this cycle, all adapters
};

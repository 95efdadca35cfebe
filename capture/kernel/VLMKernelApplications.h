// Per-application bytes for the service from the kernel ledger (VLMKernelLedger.h): the same
// records the capture gives (capture/VLMApplicationCapture.h), so the history does not change
// with the method.
//
// Once per pass BeginCycle reads the ledger and the interfaces' counters; Collect then gives an
// adapter's bytes per program. Only sockets of the service's own network namespace count on its
// adapters: the same interface index means another interface in another namespace. Each
// socket's layer-3 bytes get the interface's link header once per segment, as the interface's
// own counter has it.
//
// What no socket moved (ARP and neighbour discovery, ICMP the kernel answers, forwarded
// packets, packets that reached no socket) is the adapter's counter less its sockets' bytes:
// it goes to "Kernel". The counters and the ledger are not read at the same instant, so a
// pass's sockets may exceed the counter's move; the excess is carried into the next passes
// rather than clamped away, which keeps programs plus buckets equal to the counter over time.
//
// A socket whose owner was never found is "Unknown Process". A program that exited before its
// executable could be read is known by its process name in brackets, "[curl]" (a path always
// begins with '/', a bucket is one of the fixed names).
//
// Threads: the service's worker thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "capture/VLMApplicationCapture.h"
#include "capture/kernel/VLMKernelLedger.h"
#include "platform/Platform.h"

// The names of a socket's owner: executable path (kept after the process has gone), base name,
// the unit or container its cgroup names, the user.
struct TVLMOwnerNames {
  std::string Path, Name, Group, User;
};

class TVLMOwnerNamer {
 public:
  // `Os` answers the executable paths; `Ledger` the cgroup paths. Both outlive the namer.
  TVLMOwnerNamer(vlm::platform::Platform& Os, TVLMKernelLedger& Ledger);
  TVLMOwnerNames Names(const TVLMSocketOwner& Owner);

 private:
  vlm::platform::Platform& FOs;
  TVLMKernelLedger& FLedger;
  // By tgid and process name: a pid used again by another program is another entry.
  std::unordered_map<std::string, std::string> FPaths;
  std::unordered_map<uint64_t, std::string> FGroups;
  std::unordered_map<uint32_t, std::string> FUsers;
};

class TVLMKernelApplications : public TVLMApplicationSource {
 public:
  // Reads the interfaces' counters and then attaches the ledger. Null, with the reason, when
  // the ledger cannot load. `Os` outlives the result.
  static std::unique_ptr<TVLMKernelApplications> Open(vlm::platform::Platform& Os,
                                                      std::string& Error);

  const char* Method() const override { return "kernel"; }
  void BeginCycle() override;
  std::vector<TVLMApplicationUsage> Collect(uint32_t IfIndex,
                                            const std::string& AdapterName) override;

  TVLMKernelLedger& Ledger() { return *FLedger; }
  TVLMOwnerNamer& Namer() { return *FNamer; }
  // Bytes of the last cycle between local programs (over loopback, or a bridge whose every
  // port leads to another network namespace of this machine), per program; never on an
  // adapter.
  const std::vector<TVLMApplicationUsage>& Local() const { return FLocal; }
  std::vector<TVLMApplicationUsage> CollectLocal() override { return FLocal; }
  // Every socket's bytes of the last cycle, in every network namespace.
  const std::vector<TVLMSocketTraffic>& Traffic() const { return FTraffic; }

 private:
  TVLMKernelApplications(vlm::platform::Platform& Os, std::unique_ptr<TVLMKernelLedger> Ledger);
  struct TCounter {
    std::string Name;
    bool Read = false;  // once read, a reading is a move from the one before
    uint64_t In = 0, Out = 0;
    uint32_t LinkHeader = 0;
    bool PerSegment = true;
    int64_t CarryIn = 0, CarryOut = 0;  // socket bytes not yet matched by the counter
  };
  TCounter& Counter(const vlm::platform::IfRow& Row);

  vlm::platform::Platform& FOs;
  std::unique_ptr<TVLMKernelLedger> FLedger;
  std::unique_ptr<TVLMOwnerNamer> FNamer;
  uint64_t FNetns = 0;
  std::map<uint32_t, TCounter> FCounters;  // by interface index
  std::unordered_map<uint32_t, std::vector<TVLMApplicationUsage>> FCycle;
  std::vector<TVLMApplicationUsage> FLocal;
  uint64_t FInterfaces = 0;                 // a digest of the interfaces' indexes and names
  int FBridgesAge = 0;                      // passes since the bridges were asked for
  std::vector<uint32_t> FContainerBridges;  // sorted
  std::vector<TVLMSocketTraffic> FTraffic;
};

// The reader of the kernel ledger: loads the counting programs (ledger.bpf.c), attaches them at
// the root of the cgroup2 hierarchy, where they see every socket of the machine in every network
// namespace, and hands out each socket's bytes per interface since the last read, with the
// socket's owner.
//
// Owners: recorded by the kernel when a socket is created; a socket that the programs did not
// see being created (accepted connections, sockets opened before the programs were attached)
// gets its owner from an iterator over every process's open files (owners.bpf.c), run in a read
// only when such a socket carried traffic. The iterator needs the kernel's BTF; without it
// those sockets stay without owner.
//
// Lifetime of entries: a released socket's bytes may still leave after release (the kernel
// keeps sending a closed TCP socket's queue), so its entries are dropped only a grace period
// after release, once read. A full map is never silent: the kernel counts each entry it could
// not make, and FailedInserts() returns the count.
//
// Detaching: destroying the reader detaches the programs and frees the maps (the links and
// maps belong to this process only; nothing is pinned).
//
// Threads: one thread uses a reader at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "capture/kernel/VLMFlowTable.h"
#include "capture/kernel/ledger.h"

struct TVLMSocketOwner {
  uint32_t Tgid = 0;
  uint32_t Uid = 0;
  uint64_t CgroupId = 0;
  uint64_t Netns = 0;
  std::string Comm;
};

// One direction's bytes at layer 3, both ways an interface may count them (ledger.h).
struct TVLMLayer3Bytes {
  uint64_t Bytes = 0;     // the skbs' lengths
  uint64_t Packets = 0;   // skbs
  uint64_t Segments = 0;  // segments on the wire
  uint64_t Extra = 0;     // headers of the segments after each GSO skb's first

  // As an interface that puts `LinkHeader` bytes before each packet counts them: per skb, or
  // (`PerSegment`) per segment on the wire.
  uint64_t Counted(uint32_t LinkHeader, bool PerSegment) const {
    return PerSegment ? Bytes + Extra + uint64_t{LinkHeader} * Segments
                      : Bytes + uint64_t{LinkHeader} * Packets;
  }
};

// One socket's bytes on one interface since the last read.
struct TVLMSocketTraffic {
  uint64_t Cookie = 0;
  uint64_t Netns = 0;
  uint32_t IfIndex = 0;
  TVLMLayer3Bytes Rx, Tx;
  std::optional<TVLMSocketOwner> Owner;  // none: owner not found
};

class TVLMKernelLedger {
 public:
  static constexpr std::chrono::seconds kReleaseGrace{10};

  // Loads and attaches the programs. Null, with the reason in `Error`, when they cannot be
  // (no CAP_BPF or CAP_NET_ADMIN, a kernel without cgroup2 or these program types).
  static std::unique_ptr<TVLMKernelLedger> Open(std::string& Error);
  ~TVLMKernelLedger();
  TVLMKernelLedger(const TVLMKernelLedger&) = delete;
  TVLMKernelLedger& operator=(const TVLMKernelLedger&) = delete;

  // The traffic since the last read, one entry per socket and interface that moved bytes.
  // Raises std::runtime_error when the maps cannot be read.
  std::vector<TVLMSocketTraffic> Read();

  // Entries the kernel could not make because a map was full, since Open.
  uint64_t FailedInserts() const;
  // Whether sockets that were not seen being created can get an owner (kernel BTF found).
  bool FindsUncreatedOwners() const;
  // The cgroup2 mount the programs are attached at.
  const std::string& CgroupRoot() const { return FCgroupRoot; }
  // The network namespace cookie of the calling thread's namespace; 0 when the kernel cannot
  // tell (before 5.14).
  static uint64_t CurrentNetns();
  // The cgroup2 path (below the root) of a cgroup id, "/" for the root; empty when unknown.
  // Looked up in the mounted hierarchy, re-read at most once per Read for an unknown id.
  std::string CgroupPath(uint64_t CgroupId);

 private:
  struct TSkeletons;
  TVLMKernelLedger() = default;

  bool RunOwnersIterator();
  std::optional<TVLMSocketOwner> LookUpOwner(uint64_t Cookie);
  void RescanCgroups();

  std::unique_ptr<TSkeletons> FSkeletons;
  std::string FCgroupRoot;
  int FPossibleCpus = 1;

  struct TTotals {
    TVLMLayer3Bytes Rx, Tx;
  };
  TVLMFlowTable<TTotals> FSeen;  // totals read before
  // The batch buffers, kept from one read to the next (only their first entries are valid).
  std::vector<vlm_flow_key> FKeys;
  std::vector<uint8_t> FValues;
  std::vector<uint64_t> FReleased;
  std::vector<uint8_t> FReleaseTimes;
  std::unordered_map<uint64_t, TVLMSocketOwner> FOwnerCache;  // by cookie
  std::unordered_map<uint64_t, int> FOwnerTries;              // iterator runs for a cookie
  std::unordered_map<uint64_t, std::string> FCgroups;         // id -> path
  bool FCgroupsScanned = false;                               // in this read
};

// Follows the machine's interfaces while the service runs: one that appears is given an adapter
// and recorded from its next pass on, one that is renamed keeps its adapter (and so its rows),
// one that vanishes stops being sampled, and one that comes back is sampled again.
//
// Identity during a run is the interface index: a rename keeps the index, so the adapter of
// that index takes the new name. An index the service has not seen before whose name belongs to
// an adapter whose interface had gone is that adapter back (a veth re-created, a USB adapter
// plugged in again): across runs, and across such returns, the name is what identifies.
//
// The follower looks at the interface table the pass reads anyway (inside the pass's counter
// pass, so it costs no extra question to the kernel) and does nothing more while the set of
// (index, name) pairs is unchanged. Only a change asks for the adapter listing.
//
// Runs on the worker, at the start of each pass. Changes go to the writer as part of the pass.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

class TVLMServiceSystem;

class TVLMInterfaceFollower {
 public:
  explicit TVLMInterfaceFollower(TVLMServiceSystem& System) : FSystem(System) {}

  // Brings the adapter list in line with the interface table. Raises nothing: an interface
  // table that cannot be read leaves everything as it is for this pass.
  void Follow();

 private:
  using TLink = std::pair<uint32_t, std::string>;  // interface index, interface name

  TVLMServiceSystem& FSystem;
  std::vector<TLink> FLast;       // the table's links at the last change
  std::set<uint32_t> FNoAdapter;  // indexes the listing leaves out (loopback)
};

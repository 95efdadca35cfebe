// Network namespaces and veth pairs made by a test and removed when it is done, so that a test
// can move traffic and change interfaces without touching the machine's own network. The
// namespace names end in the test process's id, so runs side by side do not meet; veth ends
// are created directly inside their namespaces, so their names never show outside. Deleting a
// namespace deletes the veth ends in it, which is all the clean-up there is. Needs root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vlm::test {

// One named network namespace, "<prefix><pid>", deleted when this ends.
class NetNamespace {
 public:
  // `ipv6` false switches IPv6 off before any interface exists, so that address detection and
  // router solicitations do not move the counters on their own.
  explicit NetNamespace(const std::string& prefix, bool ipv6 = true);
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  const std::string& name() const { return name_; }
  bool ok() const { return error_.empty(); }
  // What failed ("command: its output"); empty when the namespace is ready.
  const std::string& error() const { return error_; }

 private:
  std::string name_, error_;
  bool made_ = false;
};

// One veth pair between the namespaces A and B.
struct VethLink {
  std::string nameA{}, nameB{};  // the ends' names in A and in B
  std::string macA{}, macB{};    // hardware addresses; empty lets the kernel choose
  std::vector<std::string> addressesA{}, addressesB{};  // "10.0.0.1/24", in this order
  bool up = true;
  // Permanent neighbour entries for the far end's first address (needs both MACs), so that no
  // ARP crosses the link: its counters move only by what the test sends.
  bool permanentNeighbours = false;
};

struct VethNamespacesOptions {
  std::string prefixA{}, prefixB{};  // namespace names: <prefix><pid>
  bool ipv6 = true;                  // false: IPv6 off in both
  bool loopbackUpA = true, loopbackUpB = false;
  std::vector<VethLink> links{};
  std::string gatewayA{};  // when set, A's default route goes via this address
};

// Two namespaces joined by veth pairs.
class VethNamespaces {
 public:
  explicit VethNamespaces(const VethNamespacesOptions& options);

  const std::string& a() const { return a_.name(); }
  const std::string& b() const { return b_.name(); }
  bool ok() const { return error_.empty(); }
  // What failed ("command: its output"); empty when everything is in place.
  const std::string& error() const { return error_; }

 private:
  NetNamespace a_, b_;
  std::string error_;
};

// A loopback TCP port nobody listens on now (the system's choice for a socket bound to port 0).
uint16_t FreeLoopbackPort();

}  // namespace vlm::test

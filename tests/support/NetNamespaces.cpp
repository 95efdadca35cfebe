/*
 * Sets up network namespaces and veth pairs for tests by running ip commands through Capture. Each
 * constructor runs its commands through Step, which stops at the first failure and keeps that
 * command and its combined output in error_, so callers check ok() once at the end. VethNamespaces
 * first builds its two NetNamespace members, then adds links, addresses, loopback, link states,
 * neighbour entries and the default route, in that order.
 */
#include "tests/support/NetNamespaces.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/Command.h"

namespace vlm::test {
namespace {

// Runs `command` unless an earlier step failed; a failure is kept in `error`.
void Step(std::string& error, const std::string& command) {
  if (!error.empty()) return;
  int status = 0;
  const std::string output = Capture(command + " 2>&1", &status);
  // stderr is folded into the output so the kept error carries the tool's own message.
  if (status != 0) error = command + ": " + output;
}

std::string WithoutPrefixLength(const std::string& address) {
  return address.substr(0, address.find('/'));
}

}  // namespace

NetNamespace::NetNamespace(const std::string& prefix, bool ipv6)
    : name_(prefix + std::to_string(getpid())) {
  Step(error_, "ip netns add " + name_);
  // Recorded right after the add, so the destructor deletes the namespace only if it was made,
  // even when the IPv6 step fails afterwards.
  made_ = ok();
  // A kernel without IPv6 has nothing to switch off.
  if (!ipv6 && std::filesystem::exists("/proc/sys/net/ipv6"))
    Step(error_, "ip netns exec " + name_ +
                     " sysctl -q -w net.ipv6.conf.all.disable_ipv6=1"
                     " net.ipv6.conf.default.disable_ipv6=1");
}

NetNamespace::~NetNamespace() {
  if (made_) Quiet("ip netns del " + name_);
}

VethNamespaces::VethNamespaces(const VethNamespacesOptions& options)
    : a_(options.prefixA, options.ipv6), b_(options.prefixB, options.ipv6) {
  // A failure in A wins; if A is fine, B's error (empty when B is fine too) seeds error_, and
  // every Step below is skipped once it is set.
  error_ = !a_.ok() ? a_.error() : b_.error();
  const std::string inA = "ip -n " + a() + " ", inB = "ip -n " + b() + " ";
  // Each pair is created with its ends already inside A and B.
  for (const auto& link : options.links)
    Step(error_, "ip link add " + link.nameA + (link.macA.empty() ? "" : " address " + link.macA) +
                     " netns " + a() + " type veth peer name " + link.nameB +
                     (link.macB.empty() ? "" : " address " + link.macB) + " netns " + b());
  for (const auto& link : options.links) {
    for (const auto& address : link.addressesA)
      Step(error_, inA + "addr add " + address + " dev " + link.nameA);
    for (const auto& address : link.addressesB)
      Step(error_, inB + "addr add " + address + " dev " + link.nameB);
  }
  if (options.loopbackUpA) Step(error_, inA + "link set lo up");
  if (options.loopbackUpB) Step(error_, inB + "link set lo up");
  for (const auto& link : options.links) {
    if (!link.up) continue;
    Step(error_, inA + "link set " + link.nameA + " up");
    Step(error_, inB + "link set " + link.nameB + " up");
  }
  for (const auto& link : options.links) {
    // Skipped unless requested and both ends have an address; each entry uses the far end's first
    // address and the MAC given for it in the options.
    if (!link.permanentNeighbours || link.addressesA.empty() || link.addressesB.empty()) continue;
    Step(error_, inA + "neigh add " + WithoutPrefixLength(link.addressesB[0]) + " lladdr " +
                     link.macB + " dev " + link.nameA + " nud permanent");
    Step(error_, inB + "neigh add " + WithoutPrefixLength(link.addressesA[0]) + " lladdr " +
                     link.macA + " dev " + link.nameB + " nud permanent");
  }
  // Comes last, after the addresses are in place and the links are up, since the gateway has to be
  // reachable through one of them.
  if (!options.gatewayA.empty()) Step(error_, inA + "route add default via " + options.gatewayA);
}

// Binding to port 0 lets the kernel choose a free port, and getsockname reads that choice back
// before the socket is closed.
uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
  ::close(fd);
  return ntohs(at.sin_port);
}

}  // namespace vlm::test

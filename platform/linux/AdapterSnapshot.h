// What an adapter listing reads from rtnetlink (links, IPv4 and IPv6 addresses, the main table's
// IPv4 routes), kept for the per-adapter questions that follow it. A refresh of the adapter list
// asks once for the listing and then once per adapter; answering each of those from the listing's
// own dump keeps the refresh to one dump of each kind, where a dump per adapter grew with the
// square of the number of interfaces.
//
// The kept dump stays current while the kernel says nothing: the socket it was read with is
// subscribed to the link and IPv4 address notifications, and every question first takes what is
// queued there. Any notification (or a lost one) makes the next question read everything again,
// once, for every adapter after it.
//
// A netlink socket belongs to the network namespace it was opened in and keeps it alive. The
// snapshot is of one namespace: a caller in another gets a new socket and a new dump, and a
// snapshot left unused for longer than `idle` is let go at the next question.
//
// Not for several threads at once (the backend holds a lock around it).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/LinkEvents.h"
#include "platform/linux/NetlinkSocket.h"
#include "platform/linux/SystemFiles.h"
#include "platform/linux/parsers/Netlink.h"

namespace vlm::platform {

class AdapterSnapshot {
 public:
  struct Dump {
    // Sorted by index; an interface's addresses in the kernel's order (the primary first).
    std::vector<parsers::LinkMessage> links;
    std::vector<parsers::AddressMessage> addresses;
    std::vector<parsers::Ipv6AddressMessage> addresses6;  // empty on a kernel without IPv6
    std::vector<parsers::RouteMessage> routes;
  };

  explicit AdapterSnapshot(std::chrono::steady_clock::duration idle) : idle_(idle) {}

  // A new dump of the calling thread's namespace, kept; 0 or an errno (nothing is kept then).
  int read(std::chrono::steady_clock::time_point now);
  // The kept dump when it is of the calling thread's namespace and nothing has changed since,
  // else a new one; 0 or an errno.
  int current(std::chrono::steady_clock::time_point now);

  // The last dump read (valid after read or current returned 0).
  const Dump& dump() const { return dump_; }
  // How many dumps were read (for tests: a refresh reads one).
  uint64_t dumpsRead() const { return dumpsRead_; }

 private:
  bool stillCurrent(const std::optional<NetworkNamespaceId>& space,
                    std::chrono::steady_clock::time_point now);

  std::chrono::steady_clock::duration idle_;
  LinkEvents events_;  // must outlive socket_
  std::unique_ptr<NetlinkSocket> socket_;
  std::optional<NetworkNamespaceId> space_;
  bool strict_ = false;  // the socket checks requests strictly
  pid_t process_ = 0;    // a forked child must not read its parent's notifications
  std::chrono::steady_clock::time_point lastUsed_{};
  bool valid_ = false;
  Dump dump_;
  uint64_t dumpsRead_ = 0;
};

}  // namespace vlm::platform

#include "platform/linux/LinkEvents.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>

namespace vlm::platform {

LinkEvents::LinkEvents(int& error) {
  error = 0;
  fd_.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (!fd_.valid()) {
    error = errno;
    return;
  }
  // Group membership by bit mask: RTMGRP_LINK is the bit of RTNLGRP_LINK. Receiving rtnetlink
  // notifications needs no privilege.
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK;
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    error = errno;
    fd_.reset();
  }
}

bool LinkEvents::changed() {
  if (!fd_.valid()) return true;
  bool any = false;
  for (;;) {
    // Only whether something came matters: MSG_TRUNC with a zero-length buffer takes each
    // datagram off the queue without copying it.
    ssize_t n = ::recv(fd_.get(), nullptr, 0, MSG_TRUNC | MSG_DONTWAIT);
    if (n >= 0) {
      any = true;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return any;
    // The queue overflowed and notifications were lost; the socket goes on working, and what
    // is still queued is taken off too.
    if (errno == ENOBUFS) {
      any = true;
      continue;
    }
    return true;  // the socket cannot tell: everything counts as changed
  }
}

}  // namespace vlm::platform

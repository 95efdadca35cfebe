#include "platform/linux/LinkEvents.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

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

bool LinkEvents::changed(Touched* touched) {
  auto everything = [touched] {
    if (touched) touched->all = true;
    return true;
  };
  if (!fd_.valid()) return everything();
  bool any = false;
  for (;;) {
    // Only whether something came, and about which link, matters: the headers are read and
    // MSG_TRUNC takes the rest of each datagram off the queue without copying it. A
    // notification is one message per datagram.
    alignas(nlmsghdr) uint8_t head[NLMSG_LENGTH(sizeof(ifinfomsg))];
    ssize_t n = ::recv(fd_.get(), head, sizeof head, MSG_TRUNC | MSG_DONTWAIT);
    if (n >= 0) {
      any = true;
      if (!touched) continue;
      nlmsghdr header;
      ifinfomsg link;
      if (static_cast<size_t>(n) < sizeof head) {
        touched->all = true;
        continue;
      }
      std::memcpy(&header, head, sizeof header);
      std::memcpy(&link, head + NLMSG_LENGTH(0), sizeof link);
      if ((header.nlmsg_type == RTM_NEWLINK || header.nlmsg_type == RTM_DELLINK) &&
          link.ifi_index > 0)
        touched->indexes.push_back(static_cast<uint32_t>(link.ifi_index));
      else
        touched->all = true;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return any;
    // The queue overflowed and notifications were lost; the socket goes on working, and what
    // is still queued is taken off too.
    if (errno == ENOBUFS) {
      any = everything();
      continue;
    }
    return everything();  // the socket cannot tell: everything counts as changed
  }
}

}  // namespace vlm::platform

#include "platform/linux/NetlinkSocket.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

namespace vlm::platform {

namespace {
constexpr size_t kHeaderSize = NLMSG_ALIGN(sizeof(nlmsghdr));
}

NetlinkSocket::NetlinkSocket(int& error, LinkEvents* linkEvents, uint32_t groups)
    : linkEvents_(linkEvents) {
  error = 0;
  fd_.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd_.valid()) {
    error = errno;
    return;
  }
  // The kernel answers at once; the time-out only keeps a caller from hanging forever should
  // a reply ever be lost.
  timeval timeout{5, 0};
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // Group membership by bit mask: RTMGRP_LINK is the bit of RTNLGRP_LINK. Receiving rtnetlink
  // notifications needs no privilege.
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = linkEvents_ ? (groups ? groups : RTMGRP_LINK) : 0;
  socklen_t size = sizeof local;
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    error = errno;
    fd_.reset();
    return;
  }
  portId_ = local.nl_pid;
}

bool NetlinkSocket::requestStrictChecking() {
  const int on = 1;
  return fd_.valid() &&
         ::setsockopt(fd_.get(), SOL_NETLINK, NETLINK_GET_STRICT_CHK, &on, sizeof on) == 0;
}

int NetlinkSocket::dump(uint16_t type, const void* body, size_t bodySize, NetlinkReply& reply) {
  reply = NetlinkReply{};
  return exchange(
      type, NLM_F_REQUEST | NLM_F_DUMP, body, bodySize, true, &reply.datagrams,
      [&](const parsers::NetlinkMessage& m) { reply.messages.push_back(m); }, &reply.interrupted);
}

int NetlinkSocket::get(uint16_t type, const void* body, size_t bodySize, NetlinkReply& reply) {
  reply = NetlinkReply{};
  return exchange(
      type, NLM_F_REQUEST, body, bodySize, false, &reply.datagrams,
      [&](const parsers::NetlinkMessage& m) { reply.messages.push_back(m); }, nullptr);
}

int NetlinkSocket::dump(uint16_t type, const void* body, size_t bodySize,
                        const MessageVisitor& visit, bool* interrupted) {
  if (interrupted) *interrupted = false;
  return exchange(type, NLM_F_REQUEST | NLM_F_DUMP, body, bodySize, true, nullptr, visit,
                  interrupted);
}

int NetlinkSocket::get(uint16_t type, const void* body, size_t bodySize,
                       const MessageVisitor& visit) {
  return exchange(type, NLM_F_REQUEST, body, bodySize, false, nullptr, visit, nullptr);
}

int NetlinkSocket::takeNotifications() {
  if (!fd_.valid()) return EBADF;
  if (!linkEvents_) return 0;
  for (;;) {
    // Notifications are small (one object each); a datagram larger than the buffer is cut,
    // which only loses what it said, and a cut one counts as a change of everything.
    uint8_t block[8192];
    sockaddr_nl from{};
    socklen_t fromSize = sizeof from;
    const ssize_t n = ::recvfrom(fd_.get(), block, sizeof block, MSG_DONTWAIT | MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      if (errno == ENOBUFS) {
        linkEvents_->lost();
        continue;
      }
      return errno;
    }
    if (from.nl_pid != 0) continue;
    if (static_cast<size_t>(n) > sizeof block) {
      linkEvents_->lost();
      continue;
    }
    parsers::NetlinkMessageReader reader(parsers::Bytes(block, static_cast<size_t>(n)));
    for (parsers::NetlinkMessage message; reader.next(message);)
      if (message.portId != portId_) linkEvents_->note(message);
    if (reader.malformed()) linkEvents_->lost();
  }
}

int NetlinkSocket::receive(size_t& size, bool peek) {
  // The kernel sizes the datagrams of a dump after the buffer lengths it has seen in earlier
  // reads, up to 32 KiB; offering that from the start keeps a long dump to a few datagrams
  // instead of one or two links each. The buffer is the socket's for its whole life, not
  // zero-filled.
  constexpr size_t kOffered = 32768;
  if (!buffer_) {
    buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kOffered);
    capacity_ = kOffered;
  }
  for (;;) {
    // With `peek`, the real size first, without copying anything, so that no datagram is ever
    // cut (a cut one would lose the rest of a dump).
    if (peek) {
      ssize_t pending = ::recv(fd_.get(), nullptr, 0, MSG_PEEK | MSG_TRUNC);
      if (pending < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (static_cast<size_t>(pending) > capacity_) {
        buffer_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(pending));
        capacity_ = static_cast<size_t>(pending);
      }
    }
    sockaddr_nl from{};
    socklen_t fromSize = sizeof from;
    // MSG_TRUNC: the datagram's real size, so that one that did not fit is never taken for
    // a whole one.
    ssize_t n = ::recvfrom(fd_.get(), buffer_.get(), capacity_, MSG_TRUNC,
                           reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Notifications were dropped for want of room; the socket goes on working.
      if (errno == ENOBUFS && linkEvents_) {
        linkEvents_->lost();
        continue;
      }
      return errno;
    }
    if (from.nl_pid != 0) continue;  // only the kernel answers our requests
    if (static_cast<size_t>(n) > capacity_) return EMSGSIZE;
    size = static_cast<size_t>(n);
    return 0;
  }
}

int NetlinkSocket::exchange(uint16_t type, uint16_t flags, const void* body, size_t bodySize,
                            bool dump, std::vector<std::vector<uint8_t>>* keep,
                            const MessageVisitor& visit, bool* interrupted) {
  if (!fd_.valid()) return EBADF;
  // Every question's body is one of rtnetlink's small fixed headers.
  alignas(nlmsghdr) uint8_t request[128] = {};
  if (bodySize > sizeof request - kHeaderSize) return EINVAL;
  const uint32_t seq = ++sequence_;
  nlmsghdr header{};
  header.nlmsg_len = static_cast<uint32_t>(kHeaderSize + bodySize);
  header.nlmsg_type = type;
  header.nlmsg_flags = flags;
  header.nlmsg_seq = seq;
  std::memcpy(request, &header, sizeof header);
  if (bodySize) std::memcpy(request + kHeaderSize, body, bodySize);

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    ssize_t sent = ::sendto(fd_.get(), request, header.nlmsg_len, 0,
                            reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    if (sent >= 0) break;
    if (errno != EINTR) return errno;
  }
  ++requestsSent_;

  // Only link messages can outgrow what a datagram of a dump holds (a link with many virtual
  // functions is larger than 32 KiB, and the kernel then sends it alone); every other reply,
  // the per-second counter reading among them, fits the buffer and is taken in one read.
  const bool peek = type == RTM_GETLINK;
  for (;;) {
    size_t size = 0;
    if (int error = receive(size, peek)) return error;
    parsers::Bytes bytes(buffer_.get(), size);
    if (keep) {
      keep->emplace_back(bytes.begin(), bytes.end());
      bytes = keep->back();
    }
    parsers::NetlinkMessageReader reader(bytes);
    bool finished = !dump;
    bool ours = false;
    for (parsers::NetlinkMessage message; reader.next(message);) {
      // A notification carries the address of whoever made the change (or none), never ours.
      if (linkEvents_ && message.portId != portId_) {
        linkEvents_->note(message);
        continue;
      }
      if (message.seq != seq) continue;  // a late answer to an earlier question
      ours = true;
      if ((message.flags & NLM_F_DUMP_INTR) && interrupted) *interrupted = true;
      if (message.type == NLMSG_DONE) {
        // A dump that failed part-way ends with NLMSG_DONE carrying the negative errno.
        int status = 0;
        if (message.payload.size() >= sizeof status)
          std::memcpy(&status, message.payload.data(), sizeof status);
        if (status < 0) return -status;
        finished = true;
        break;
      }
      if (message.type == NLMSG_ERROR) {
        auto code = parsers::netlinkErrorCode(message);
        if (!code) return EBADMSG;
        if (*code != 0) return *code;
        finished = true;  // an acknowledgement
        break;
      }
      visit(message);
    }
    if (reader.malformed()) return EBADMSG;
    if (finished && ours) return 0;
  }
}

}  // namespace vlm::platform

#include "platform/linux/NetlinkSocket.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

namespace vlm::platform {

namespace {
constexpr size_t kHeaderSize = NLMSG_ALIGN(sizeof(nlmsghdr));
}

NetlinkSocket::NetlinkSocket(int& error) {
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
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    error = errno;
    fd_.reset();
  }
}

int NetlinkSocket::dump(uint16_t type, const void* body, size_t bodySize, NetlinkReply& reply) {
  return exchange(type, NLM_F_REQUEST | NLM_F_DUMP, body, bodySize, true, reply);
}

int NetlinkSocket::get(uint16_t type, const void* body, size_t bodySize, NetlinkReply& reply) {
  return exchange(type, NLM_F_REQUEST, body, bodySize, false, reply);
}

int NetlinkSocket::receive(std::vector<uint8_t>& datagram) {
  // The kernel sizes the datagrams of a dump after the buffer lengths it has seen in earlier
  // reads; offering 32 KiB from the start keeps a long dump to a few datagrams instead of
  // one or two links each.
  constexpr size_t kOffered = 32768;
  for (;;) {
    datagram.resize(kOffered);
    // Peek at the real size first so that no datagram is ever cut (a cut one would lose the
    // rest of a dump).
    ssize_t size = ::recv(fd_.get(), datagram.data(), datagram.size(), MSG_PEEK | MSG_TRUNC);
    if (size < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (static_cast<size_t>(size) > datagram.size()) datagram.resize(static_cast<size_t>(size));
    sockaddr_nl from{};
    socklen_t fromSize = sizeof from;
    ssize_t n = ::recvfrom(fd_.get(), datagram.data(), datagram.size(), 0,
                           reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    datagram.resize(static_cast<size_t>(n));
    if (from.nl_pid != 0) continue;  // only the kernel answers our requests
    return 0;
  }
}

int NetlinkSocket::exchange(uint16_t type, uint16_t flags, const void* body, size_t bodySize,
                            bool dump, NetlinkReply& reply) {
  reply = NetlinkReply{};
  if (!fd_.valid()) return EBADF;
  const uint32_t seq = ++sequence_;
  std::vector<uint8_t> request(kHeaderSize + NLMSG_ALIGN(bodySize), 0);
  nlmsghdr header{};
  header.nlmsg_len = static_cast<uint32_t>(kHeaderSize + bodySize);
  header.nlmsg_type = type;
  header.nlmsg_flags = flags;
  header.nlmsg_seq = seq;
  std::memcpy(request.data(), &header, sizeof header);
  if (bodySize) std::memcpy(request.data() + kHeaderSize, body, bodySize);

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    ssize_t sent = ::sendto(fd_.get(), request.data(), header.nlmsg_len, 0,
                            reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    if (sent >= 0) break;
    if (errno != EINTR) return errno;
  }

  for (;;) {
    std::vector<uint8_t> datagram;
    if (int error = receive(datagram)) return error;
    reply.datagrams.push_back(std::move(datagram));
    const auto& bytes = reply.datagrams.back();
    auto split = parsers::splitNetlinkMessages(bytes);
    if (split.malformed) return EBADMSG;
    bool finished = !dump;
    bool ours = false;
    for (const auto& message : split.messages) {
      if (message.seq != seq) continue;  // a late answer to an earlier question
      ours = true;
      if (message.flags & NLM_F_DUMP_INTR) reply.interrupted = true;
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
      reply.messages.push_back(message);
    }
    if (finished && ours) return 0;
  }
}

}  // namespace vlm::platform

// A NETLINK_ROUTE socket that asks the kernel one question at a time.
//
// The socket belongs to the network namespace of the thread that opened it, for its whole
// life. The backend therefore opens one per call instead of keeping one: a thread that moved
// to another namespace with setns() (or a program started in a container) always sees its
// own namespace's interfaces.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/linux/UniqueFd.h"
#include "platform/linux/parsers/Netlink.h"

namespace vlm::platform {

// The reply to one request: the datagrams as received, and the messages of this request in
// them (their payloads point into `datagrams`, whose buffers never move once received).
struct NetlinkReply {
  std::vector<std::vector<uint8_t>> datagrams;
  std::vector<parsers::NetlinkMessage> messages;
  // The kernel marks a dump whose objects changed while it was being sent (NLM_F_DUMP_INTR):
  // it may have skipped or repeated entries and is worth asking again.
  bool interrupted = false;
};

class NetlinkSocket {
 public:
  // Opens the socket; on failure valid() is false and `error` holds the errno.
  explicit NetlinkSocket(int& error);

  bool valid() const { return fd_.valid(); }

  // A dump request (NLM_F_DUMP) of `type` for an address family, with `body` as the fixed
  // header after the netlink header. Returns 0 or the errno (the kernel's, or the socket's).
  int dump(uint16_t type, const void* body, size_t bodySize, NetlinkReply& reply);

  // A single request answered by one message (e.g. RTM_GETLINK for one index). The kernel's
  // refusal comes back as its errno (ENODEV for an index that does not exist).
  int get(uint16_t type, const void* body, size_t bodySize, NetlinkReply& reply);

 private:
  int exchange(uint16_t type, uint16_t flags, const void* body, size_t bodySize, bool dump,
               NetlinkReply& reply);
  int receive(std::vector<uint8_t>& datagram);

  UniqueFd fd_;
  uint32_t sequence_ = 0;
};

}  // namespace vlm::platform

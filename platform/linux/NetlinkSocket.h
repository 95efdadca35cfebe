// A NETLINK_ROUTE socket that asks the kernel one question at a time.
//
// The socket belongs to the network namespace of the thread that opened it, for its whole
// life, whatever namespace the thread moves to afterwards. Code that keeps one must therefore
// keep it per namespace (the backend's interface counters and its adapter listing do, see
// LinuxPlatform.h and AdapterSnapshot.h).
//
// Not for several threads at once: replies are matched to questions by sequence number, and
// the receive buffer is the socket's own.
//
// A socket opened with a LinkEvents also receives the kernel's link notifications (or those of
// the groups it names); those that are queued when it reads a reply (notifications are read in
// the order they came, before the reply to a question asked after them) are noted there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/linux/LinkEvents.h"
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
  // Called for every message of a reply except the closing NLMSG_DONE / NLMSG_ERROR. The
  // message's payload points into the socket's receive buffer: it is valid during the call only.
  using MessageVisitor = std::function<void(const parsers::NetlinkMessage&)>;

  // Opens the socket; on failure valid() is false and `error` holds the errno. With
  // `linkEvents` (which must outlive the socket) it subscribes to the notification groups
  // `groups` (RTMGRP_* bits; 0 means the link notifications alone).
  explicit NetlinkSocket(int& error, LinkEvents* linkEvents = nullptr, uint32_t groups = 0);

  bool valid() const { return fd_.valid(); }

  // Asks the kernel to check requests strictly (NETLINK_GET_STRICT_CHK, Linux 4.20): a dump
  // then honours the filters its header carries (the table of a route dump) instead of
  // ignoring them, and refuses headers with fields it does not filter on. False when the
  // kernel does not know the option.
  bool requestStrictChecking();

  // A dump request (NLM_F_DUMP) of `type` for an address family, with `body` as the fixed
  // header after the netlink header. Returns 0 or the errno (the kernel's, or the socket's).
  int dump(uint16_t type, const void* body, size_t bodySize, NetlinkReply& reply);

  // A single request answered by one message (e.g. RTM_GETLINK for one index). The kernel's
  // refusal comes back as its errno (ENODEV for an index that does not exist).
  int get(uint16_t type, const void* body, size_t bodySize, NetlinkReply& reply);

  // The same two questions, with the messages handed to `visit` as they arrive instead of
  // being kept: no copy of the reply. `interrupted` (optional) as in NetlinkReply. A visitor
  // may be called for some messages of a reply that ends in an error.
  int dump(uint16_t type, const void* body, size_t bodySize, const MessageVisitor& visit,
           bool* interrupted = nullptr);
  int get(uint16_t type, const void* body, size_t bodySize, const MessageVisitor& visit);

  // Notes the notifications queued on the socket now, without waiting for more. 0 or an errno.
  int takeNotifications();

  // How many requests this socket has sent (for the backend's request count).
  uint64_t requestsSent() const { return requestsSent_; }

 private:
  // `keep`, when given, receives a copy of every datagram, and the messages handed to `visit`
  // then point into that copy.
  int exchange(uint16_t type, uint16_t flags, const void* body, size_t bodySize, bool dump,
               std::vector<std::vector<uint8_t>>* keep, const MessageVisitor& visit,
               bool* interrupted);
  // Receives one datagram from the kernel into buffer_; its size in `size`. With `peek` the
  // buffer first grows to the datagram's size; without, a datagram larger than the buffer
  // fails with EMSGSIZE.
  int receive(size_t& size, bool peek);

  UniqueFd fd_;
  LinkEvents* linkEvents_ = nullptr;
  uint32_t portId_ = 0;  // this socket's address: what the kernel puts on its replies
  uint32_t sequence_ = 0;
  uint64_t requestsSent_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
};

}  // namespace vlm::platform

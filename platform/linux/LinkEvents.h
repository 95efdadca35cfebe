// A NETLINK_ROUTE socket subscribed to the kernel's link notifications (RTNLGRP_LINK), used
// only to learn cheaply whether anything about the links of its network namespace may have
// changed since it was last asked: a link was added, removed or renamed, or its MTU, hardware
// address, flags or carrier changed. Of each notification only the link's index is read; the
// caller reads the links again when there was any.
//
// Like every netlink socket it belongs to the namespace of the thread that opened it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/linux/UniqueFd.h"

namespace vlm::platform {

class LinkEvents {
 public:
  // Opens and subscribes; on failure valid() is false and `error` holds the errno.
  explicit LinkEvents(int& error);

  bool valid() const { return fd_.valid(); }

  // What the notifications since the last call were about: the indexes of the links they
  // named, or every link (`all`) when some were lost or cannot be read.
  struct Touched {
    bool all = false;
    std::vector<uint32_t> indexes;
  };

  // True when notifications arrived since the last call, or when the kernel dropped some
  // because the socket's queue was full (ENOBUFS), or when the socket does not work (then
  // nothing can be known, and everything counts as changed). Adds what they were about to
  // `touched` when given. Empties the queue; never blocks.
  bool changed(Touched* touched = nullptr);

 private:
  UniqueFd fd_;
};

}  // namespace vlm::platform

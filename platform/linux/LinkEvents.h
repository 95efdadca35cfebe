// What the kernel's link notifications (RTNLGRP_LINK) said since they were last looked at:
// whether any came (a link was added, removed or renamed, or its MTU, hardware address, flags
// or carrier changed), and which links they named. The notifications arrive on the socket that
// asks for the counters (see NetlinkSocket), which notes them here as it reads its replies:
// learning that nothing changed costs nothing beyond the reading itself.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/linux/parsers/Netlink.h"

namespace vlm::platform {

struct LinkEvents {
  bool any = false;
  bool all = false;               // some were lost or could not be read: every link counts
  std::vector<uint32_t> indexes;  // the links named

  // Takes one notification in.
  void note(const parsers::NetlinkMessage& message);
  // The kernel dropped notifications (the socket's queue was full).
  void lost() { any = all = true; }
  // Moves what was noted into `into` (adding to it) and starts over.
  void moveInto(LinkEvents& into);
};

}  // namespace vlm::platform

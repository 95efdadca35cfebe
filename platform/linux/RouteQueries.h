// The rtnetlink questions the backend asks: links, IPv4 addresses and IPv4 routes.
// Each returns 0 or an errno.
#pragma once

#include <optional>
#include <vector>

#include "platform/linux/NetlinkSocket.h"
#include "platform/linux/parsers/Netlink.h"

namespace vlm::platform {

// Every link of the caller's network namespace, in the kernel's order, in one dump.
int dumpLinks(NetlinkSocket& socket, std::vector<parsers::LinkMessage>& out);

// One link by index; `out` stays empty (and 0 is returned) when there is no such link.
int getLink(NetlinkSocket& socket, uint32_t index, std::optional<parsers::LinkMessage>& out);

int dumpIpv4Addresses(NetlinkSocket& socket, std::vector<parsers::AddressMessage>& out);

int dumpIpv4Routes(NetlinkSocket& socket, std::vector<parsers::RouteMessage>& out);

}  // namespace vlm::platform

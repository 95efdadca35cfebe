// The rtnetlink questions the backend asks: links, link counters, IPv4 and IPv6 addresses and
// IPv4 routes.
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

// The 64-bit counters of every link of the caller's namespace, in the kernel's order, in one
// RTM_GETSTATS dump filtered to IFLA_STATS_LINK_64: about 200 bytes per link where a link dump
// sends a few KiB (every attribute, the 32-bit stats, the per-family data). `out` is replaced;
// EBADMSG when a message cannot be read; EOPNOTSUPP on kernels that predate RTM_GETSTATS.
int dumpLinkStats(NetlinkSocket& socket, std::vector<parsers::LinkStatsMessage>& out);

// One link's counters; `out` stays empty (and 0 is returned) when there is no such link.
int getLinkStats(NetlinkSocket& socket, uint32_t index,
                 std::optional<parsers::LinkStatsMessage>& out);

// The IPv4 and IPv6 addresses of every interface, in one dump of all families (a kernel without
// IPv6 simply sends none of those).
int dumpAddresses(NetlinkSocket& socket, std::vector<parsers::AddressMessage>& ipv4,
                  std::vector<parsers::Ipv6AddressMessage>& ipv6);

// The IPv4 routes. `table` (RT_TABLE_*, 0 for all) limits the dump to one routing table, which
// the kernel honours only on a socket with strict checking
// (NetlinkSocket::requestStrictChecking); others send every table. A table that does not
// exist has no routes.
int dumpIpv4Routes(NetlinkSocket& socket, std::vector<parsers::RouteMessage>& out,
                   uint8_t table = 0);

}  // namespace vlm::platform

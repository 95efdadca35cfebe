#include "platform/linux/RouteQueries.h"

#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace vlm::platform {

namespace {

// An interrupted dump is asked again a few times; the last answer is used as it is, since a
// machine whose links change all the time would otherwise never get one.
constexpr int kDumpAttempts = 3;

template <typename Body, typename Parse, typename Out>
int dumpAndParse(NetlinkSocket& socket, uint16_t type, uint16_t wanted, const Body& body,
                 Parse parse, std::vector<Out>& out) {
  // Parsed as the datagrams arrive: a dump of hundreds of links is a megabyte or more, and
  // nothing of it is needed once parsed.
  std::vector<Out> result;
  const NetlinkSocket::MessageVisitor collect = [&](const parsers::NetlinkMessage& message) {
    if (message.type == wanted)
      if (auto parsed = parse(message.payload)) result.push_back(std::move(*parsed));
  };
  for (int attempt = 0; attempt < kDumpAttempts; ++attempt) {
    result.clear();
    bool interrupted = false;
    if (int error = socket.dump(type, &body, sizeof body, collect, &interrupted)) return error;
    if (!interrupted) break;
  }
  out = std::move(result);
  return 0;
}

}  // namespace

int dumpLinks(NetlinkSocket& socket, std::vector<parsers::LinkMessage>& out) {
  ifinfomsg body{};
  body.ifi_family = AF_UNSPEC;
  return dumpAndParse(socket, RTM_GETLINK, RTM_NEWLINK, body, parsers::parseLinkMessage, out);
}

int getLink(NetlinkSocket& socket, uint32_t index, std::optional<parsers::LinkMessage>& out) {
  out.reset();
  // Index 0 asks the kernel to look the link up by name, and indexes do not go above INT_MAX.
  if (index == 0 || index > static_cast<uint32_t>(INT_MAX)) return 0;
  ifinfomsg body{};
  body.ifi_family = AF_UNSPEC;
  body.ifi_index = static_cast<int>(index);
  NetlinkReply reply;
  int error = socket.get(RTM_GETLINK, &body, sizeof body, reply);
  if (error == ENODEV) return 0;
  if (error) return error;
  for (const auto& message : reply.messages)
    if (message.type == RTM_NEWLINK)
      if (auto link = parsers::parseLinkMessage(message.payload); link && link->index == index) {
        out = std::move(link);
        return 0;
      }
  return EBADMSG;
}

int dumpLinkStats(NetlinkSocket& socket, std::vector<parsers::LinkStatsMessage>& out) {
  if_stats_msg body{};
  body.family = AF_UNSPEC;
  body.filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
  bool unreadable = false;
  auto collect = [&](const parsers::NetlinkMessage& message) {
    if (message.type != RTM_NEWSTATS) return;
    if (auto stats = parsers::parseLinkStatsMessage(message.payload))
      out.push_back(*stats);
    else
      unreadable = true;
  };
  for (int attempt = 0; attempt < kDumpAttempts; ++attempt) {
    out.clear();
    unreadable = false;
    bool interrupted = false;
    if (int error = socket.dump(RTM_GETSTATS, &body, sizeof body, collect, &interrupted))
      return error;
    if (!interrupted) break;
  }
  return unreadable ? EBADMSG : 0;
}

int getLinkStats(NetlinkSocket& socket, uint32_t index,
                 std::optional<parsers::LinkStatsMessage>& out) {
  out.reset();
  // The kernel refuses index 0 (EINVAL) rather than saying it does not exist.
  if (index == 0 || index > static_cast<uint32_t>(INT_MAX)) return 0;
  if_stats_msg body{};
  body.family = AF_UNSPEC;
  body.ifindex = index;
  body.filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
  int error = socket.get(RTM_GETSTATS, &body, sizeof body, [&](const parsers::NetlinkMessage& m) {
    if (m.type != RTM_NEWSTATS) return;
    if (auto stats = parsers::parseLinkStatsMessage(m.payload); stats && stats->index == index)
      out = stats;
  });
  if (error == ENODEV) return 0;
  if (error) return error;
  return out ? 0 : EBADMSG;
}

int dumpAddresses(NetlinkSocket& socket, std::vector<parsers::AddressMessage>& ipv4,
                  std::vector<parsers::Ipv6AddressMessage>& ipv6) {
  ifaddrmsg body{};
  body.ifa_family = AF_UNSPEC;
  std::vector<parsers::AddressMessage> four;
  std::vector<parsers::Ipv6AddressMessage> six;
  const NetlinkSocket::MessageVisitor collect = [&](const parsers::NetlinkMessage& message) {
    if (message.type != RTM_NEWADDR) return;
    // Each parser takes only its own family; other families' addresses are not asked about.
    if (auto address = parsers::parseAddressMessage(message.payload))
      four.push_back(*address);
    else if (auto address6 = parsers::parseIpv6AddressMessage(message.payload))
      six.push_back(*address6);
  };
  for (int attempt = 0; attempt < kDumpAttempts; ++attempt) {
    four.clear();
    six.clear();
    bool interrupted = false;
    if (int error = socket.dump(RTM_GETADDR, &body, sizeof body, collect, &interrupted))
      return error;
    if (!interrupted) break;
  }
  ipv4 = std::move(four);
  ipv6 = std::move(six);
  return 0;
}

int dumpIpv4Routes(NetlinkSocket& socket, std::vector<parsers::RouteMessage>& out, uint8_t table) {
  rtmsg body{};
  body.rtm_family = AF_INET;
  body.rtm_table = table;
  const int error =
      dumpAndParse(socket, RTM_GETROUTE, RTM_NEWROUTE, body, parsers::parseRouteMessage, out);
  // A table nobody has put a route in does not exist yet (a new namespace has no main table
  // until an address or route is added): the kernel refuses to dump it.
  if (error == ENOENT && table != 0) {
    out.clear();
    return 0;
  }
  return error;
}

}  // namespace vlm::platform

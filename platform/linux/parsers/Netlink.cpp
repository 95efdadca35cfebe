/*
 * Decodes rtnetlink replies into plain structures. NetlinkMessageReader walks a datagram header by
 * header, and NetlinkAttributeReader walks the type-length-value attributes inside a body; both
 * stop for good at the first record whose length does not fit. Each parse function copies its
 * fixed header with readStruct, skips it with afterHeader and loops over netlinkAttributes.
 * Payloads are views into the caller's buffer, so that buffer must outlive them. containerBridges
 * and defaultGatewaysByInterface then summarise lists of parsed links and routes.
 */
#include "platform/linux/parsers/Netlink.h"

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace vlm::platform::parsers {

namespace {

// Netlink pads headers and records to 4 bytes: 5 becomes 8, and 8 stays 8.
constexpr size_t align4(size_t n) {
  return (n + 3) & ~size_t{3};
}

// Copies a fixed-size kernel structure out of a byte area (the area may be unaligned).
template <typename T>
bool readStruct(Bytes area, T& out, size_t offset = 0) {
  // The first test keeps the subtraction from wrapping when offset lies past the end.
  if (area.size() < offset || area.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, area.data() + offset, sizeof(T));
  return true;
}

Bytes afterHeader(Bytes payload, size_t headerSize) {
  size_t start = align4(headerSize);
  // A header with nothing after it gives an empty area, so the attribute walk finds nothing.
  if (payload.size() <= start) return {};
  return payload.subspan(start);
}

std::optional<uint32_t> u32(Bytes payload) {
  uint32_t v = 0;
  if (!readStruct(payload, v)) return std::nullopt;
  return v;
}

std::optional<Ipv4Bytes> ipv4(Bytes payload) {
  Ipv4Bytes v{};
  // Only the first 4 bytes are used; a shorter payload gives nullopt.
  if (payload.size() < v.size()) return std::nullopt;
  std::copy_n(payload.begin(), v.size(), v.begin());
  return v;
}

// Attribute texts are NUL-terminated inside their payload; a missing NUL keeps the whole payload.
std::string text(Bytes payload) {
  auto end = std::find(payload.begin(), payload.end(), uint8_t{0});
  return std::string(payload.begin(), end);
}

}  // namespace

bool NetlinkMessageReader::next(NetlinkMessage& message) {
  // malformed_ is sticky: after one bad header every later call returns false, and callers read
  // malformed() to tell this apart from a clean end.
  if (malformed_ || offset_ >= buffer_.size()) return false;
  nlmsghdr header{};
  // A length below the header size, or one reaching past the buffer, cannot be walked, so the rest
  // of the buffer is abandoned.
  if (!readStruct(buffer_, header, offset_) || header.nlmsg_len < sizeof(nlmsghdr) ||
      header.nlmsg_len > buffer_.size() - offset_) {
    malformed_ = true;
    return false;
  }
  message = NetlinkMessage{};
  message.type = header.nlmsg_type;
  message.flags = header.nlmsg_flags;
  message.seq = header.nlmsg_seq;
  message.portId = header.nlmsg_pid;
  // For example, a 20-byte message at offset 0 has a 4-byte payload from 16 to 20, and the next
  // header is read at 20.
  size_t bodyStart = offset_ + align4(sizeof(nlmsghdr));
  size_t end = offset_ + header.nlmsg_len;
  // A header-only message keeps an empty payload.
  if (bodyStart < end) message.payload = buffer_.subspan(bodyStart, end - bodyStart);
  // The last message of a datagram may lack its alignment padding.
  offset_ = std::min(buffer_.size(), offset_ + align4(header.nlmsg_len));
  return true;
}

bool NetlinkAttributeReader::next(NetlinkAttribute& attribute) {
  if (malformed_ || offset_ >= area_.size()) return false;
  nlattr header{};
  if (!readStruct(area_, header, offset_) || header.nla_len < sizeof(nlattr) ||
      header.nla_len > area_.size() - offset_) {
    malformed_ = true;
    return false;
  }
  attribute = NetlinkAttribute{};
  // The mask removes the nested and byte-order flag bits, so callers can compare against the plain
  // IFLA_, IFA_ and RTA_ numbers.
  attribute.type = header.nla_type & NLA_TYPE_MASK;
  size_t payloadStart = offset_ + NLA_HDRLEN;
  size_t end = offset_ + header.nla_len;
  if (payloadStart < end) attribute.payload = area_.subspan(payloadStart, end - payloadStart);
  // As with messages, the last attribute may end without padding; min parks offset_ at the end, so
  // the next call returns false.
  offset_ = std::min(area_.size(), offset_ + align4(header.nla_len));
  return true;
}

NetlinkSplit splitNetlinkMessages(Bytes buffer) {
  NetlinkSplit result;
  NetlinkMessageReader reader(buffer);
  for (NetlinkMessage message; reader.next(message);) result.messages.push_back(message);
  result.malformed = reader.malformed();
  return result;
}

std::vector<NetlinkAttribute> netlinkAttributes(Bytes area, bool* malformed) {
  std::vector<NetlinkAttribute> result;
  NetlinkAttributeReader reader(area);
  for (NetlinkAttribute attribute; reader.next(attribute);) result.push_back(attribute);
  // Attributes read before a bad one are still returned; `malformed` may be null.
  if (malformed) *malformed = reader.malformed();
  return result;
}

std::optional<int> netlinkErrorCode(const NetlinkMessage& message) {
  int error = 0;
  if (message.type != NLMSG_ERROR || !readStruct(message.payload, error)) return std::nullopt;
  // The body starts with a negated errno, or 0 for a plain acknowledgement: -17 gives 17, and 0
  // gives 0, not nullopt.
  return error < 0 ? -error : error;
}

std::optional<LinkMessage> parseLinkMessage(Bytes payload) {
  ifinfomsg header{};
  if (!readStruct(payload, header)) return std::nullopt;
  LinkMessage link;
  link.index = static_cast<uint32_t>(header.ifi_index);
  link.arphrdType = header.ifi_type;
  link.flags = header.ifi_flags;
  // The 32-bit counters are held aside and used only when no IFLA_STATS64 arrived, whatever the
  // order of the attributes.
  bool haveStats32 = false;
  uint64_t rx32 = 0, tx32 = 0;
  for (const auto& a : netlinkAttributes(afterHeader(payload, sizeof(ifinfomsg)))) {
    switch (a.type) {
      case IFLA_IFNAME:
        link.name = text(a.payload);
        break;
      case IFLA_MTU:
        link.mtu = u32(a.payload).value_or(0);
        break;
      case IFLA_ADDRESS:
        link.hardwareAddress.assign(a.payload.begin(), a.payload.end());
        break;
      case IFLA_STATS64: {
        // Older kernels send a shorter structure; the byte counters are in its first fields.
        rtnl_link_stats64 stats{};
        size_t n = std::min(a.payload.size(), sizeof(stats));
        // The payload must at least reach through tx_bytes; fields beyond a short payload stay
        // zero.
        if (n >= offsetof(rtnl_link_stats64, tx_bytes) + sizeof(stats.tx_bytes)) {
          std::memcpy(&stats, a.payload.data(), n);
          link.hasStats64 = true;
          link.rxBytes = stats.rx_bytes;
          link.txBytes = stats.tx_bytes;
        }
        break;
      }
      case IFLA_STATS: {
        rtnl_link_stats stats{};
        size_t n = std::min(a.payload.size(), sizeof(stats));
        if (n >= offsetof(rtnl_link_stats, tx_bytes) + sizeof(stats.tx_bytes)) {
          std::memcpy(&stats, a.payload.data(), n);
          haveStats32 = true;
          rx32 = stats.rx_bytes;
          tx32 = stats.tx_bytes;
        }
        break;
      }
      case IFLA_MASTER:
        link.master = u32(a.payload).value_or(0);
        break;
      case IFLA_LINK_NETNSID:
        // Only the attribute's presence counts, which marks a link whose peer sits in another
        // network namespace.
        link.peerElsewhere = true;
        break;
      case IFLA_LINKINFO:
        for (const auto& info : netlinkAttributes(a.payload))
          if (info.type == IFLA_INFO_KIND) link.kind = text(info.payload);
        break;
      default:
        break;
    }
  }
  if (!link.hasStats64 && haveStats32) {
    link.rxBytes = rx32;
    link.txBytes = tx32;
  }
  return link;
}

std::vector<uint32_t> containerBridges(const std::vector<LinkMessage>& links) {
  std::vector<uint32_t> bridges;
  for (const auto& bridge : links) {
    if (bridge.kind != "bridge") continue;
    // A bridge qualifies only when it has at least one port and every port is a veth whose peer is
    // elsewhere; a bridge with no ports is left out.
    bool ports = false, allElsewhere = true;
    for (const auto& port : links) {
      if (port.master != bridge.index || port.index == bridge.index) continue;
      ports = true;
      // A physical port, a tap of a virtual machine or a veth with both ends here leads
      // to programs that are not (all) ours.
      allElsewhere = allElsewhere && port.kind == "veth" && port.peerElsewhere;
    }
    if (ports && allElsewhere) bridges.push_back(bridge.index);
  }
  // Ascending indices, whatever the order of `links`.
  std::sort(bridges.begin(), bridges.end());
  return bridges;
}

std::optional<LinkStatsMessage> parseLinkStatsMessage(Bytes payload) {
  if_stats_msg header{};
  if (!readStruct(payload, header)) return std::nullopt;
  NetlinkAttributeReader reader(afterHeader(payload, sizeof(if_stats_msg)));
  // On architectures without cheap unaligned access the kernel puts an IFLA_STATS_UNSPEC pad
  // attribute before the 64-bit block; the walk simply passes over it.
  for (NetlinkAttribute a; reader.next(a);) {
    // The first IFLA_STATS_LINK_64 decides; if it is too short to hold tx_bytes, the result is
    // nullopt and no other attribute is searched.
    if (a.type != IFLA_STATS_LINK_64) continue;
    rtnl_link_stats64 stats{};
    size_t n = std::min(a.payload.size(), sizeof(stats));
    if (n < offsetof(rtnl_link_stats64, tx_bytes) + sizeof(stats.tx_bytes)) return std::nullopt;
    std::memcpy(&stats, a.payload.data(), n);
    return LinkStatsMessage{header.ifindex, stats.rx_bytes, stats.tx_bytes};
  }
  return std::nullopt;
}

std::optional<AddressMessage> parseAddressMessage(Bytes payload) {
  ifaddrmsg header{};
  // Only AF_INET messages are accepted; IPv6 ones go to parseIpv6AddressMessage.
  if (!readStruct(payload, header) || header.ifa_family != AF_INET) return std::nullopt;
  AddressMessage address;
  address.index = header.ifa_index;
  address.prefixLength = header.ifa_prefixlen;
  address.flags = header.ifa_flags;
  std::optional<Ipv4Bytes> local, peer;
  for (const auto& a : netlinkAttributes(afterHeader(payload, sizeof(ifaddrmsg)))) {
    if (a.type == IFA_LOCAL) local = ipv4(a.payload);
    if (a.type == IFA_ADDRESS) peer = ipv4(a.payload);
    // IFA_FLAGS carries all 32 flag bits and replaces the 8-bit field from the header.
    if (a.type == IFA_FLAGS) address.flags = u32(a.payload).value_or(address.flags);
  }
  // IFA_LOCAL is the interface's own address; on point-to-point links IFA_ADDRESS is the peer, so
  // it serves only when IFA_LOCAL is absent.
  if (local)
    address.address = *local;
  else if (peer)
    address.address = *peer;
  else
    return std::nullopt;
  return address;
}

std::optional<Ipv6AddressMessage> parseIpv6AddressMessage(Bytes payload) {
  ifaddrmsg header{};
  if (!readStruct(payload, header) || header.ifa_family != AF_INET6) return std::nullopt;
  Ipv6AddressMessage address;
  address.index = header.ifa_index;
  address.prefixLength = header.ifa_prefixlen;
  address.scope = header.ifa_scope;
  address.flags = header.ifa_flags;
  const Bytes* local = nullptr;
  const Bytes* peer = nullptr;
  // The vector is held in a named variable because local and peer point into its elements, which
  // must live until the memcpy below.
  const auto attributes = netlinkAttributes(afterHeader(payload, sizeof(ifaddrmsg)));
  for (const auto& a : attributes) {
    // Payloads shorter than 16 bytes are ignored rather than copied.
    if (a.type == IFA_LOCAL && a.payload.size() >= 16) local = &a.payload;
    if (a.type == IFA_ADDRESS && a.payload.size() >= 16) peer = &a.payload;
    if (a.type == IFA_FLAGS) address.flags = u32(a.payload).value_or(address.flags);
  }
  const Bytes* chosen = local ? local : peer;
  if (!chosen) return std::nullopt;
  std::memcpy(address.address.data(), chosen->data(), 16);
  return address;
}

std::string addressScopeName(uint8_t scope) {
  switch (scope) {
    case RT_SCOPE_UNIVERSE:
      return "global";
    case RT_SCOPE_SITE:
      return "site";
    case RT_SCOPE_LINK:
      return "link";
    case RT_SCOPE_HOST:
      return "host";
    default:
      // An unknown scope comes out as its number, so 50 gives "50".
      return std::to_string(scope);
  }
}

std::optional<RouteMessage> parseRouteMessage(Bytes payload) {
  rtmsg header{};
  if (!readStruct(payload, header) || header.rtm_family != AF_INET) return std::nullopt;
  RouteMessage route;
  // rtm_table holds only 8 bits; an RTA_TABLE attribute below overrides it, which carries table
  // ids above 255.
  route.table = header.rtm_table;
  route.destinationLength = header.rtm_dst_len;
  route.routeType = header.rtm_type;
  // single collects RTA_OIF and RTA_GATEWAY; it becomes the only hop when no RTA_MULTIPATH list
  // gave any.
  NextHop single;
  for (const auto& a : netlinkAttributes(afterHeader(payload, sizeof(rtmsg)))) {
    switch (a.type) {
      case RTA_TABLE:
        route.table = u32(a.payload).value_or(route.table);
        break;
      case RTA_PRIORITY:
        route.priority = u32(a.payload).value_or(0);
        break;
      case RTA_OIF:
        single.outputInterface = u32(a.payload).value_or(0);
        break;
      case RTA_GATEWAY:
        single.gateway = ipv4(a.payload);
        break;
      case RTA_MULTIPATH: {
        // A list of rtnexthop records, each followed by its own attributes.
        size_t offset = 0;
        while (offset < a.payload.size()) {
          rtnexthop hop{};
          // A record that does not fit ends the list; the hops read before it are kept.
          if (!readStruct(a.payload, hop, offset) || hop.rtnh_len < sizeof(rtnexthop) ||
              hop.rtnh_len > a.payload.size() - offset)
            break;
          NextHop member;
          member.outputInterface = static_cast<uint32_t>(hop.rtnh_ifindex);
          // For example, a 16-byte record at offset 0 has its attributes from 8 to 16, and the
          // next record starts at 16.
          size_t attrStart = offset + align4(sizeof(rtnexthop));
          size_t end = offset + hop.rtnh_len;
          if (attrStart < end)
            for (const auto& h : netlinkAttributes(a.payload.subspan(attrStart, end - attrStart)))
              if (h.type == RTA_GATEWAY) member.gateway = ipv4(h.payload);
          route.nextHops.push_back(member);
          offset = std::min(a.payload.size(), offset + align4(hop.rtnh_len));
        }
        break;
      }
      default:
        break;
    }
  }
  // This gives every route at least one hop, possibly with no gateway and interface 0.
  if (route.nextHops.empty()) route.nextHops.push_back(single);
  return route;
}

std::map<uint32_t, std::vector<Ipv4Bytes>> defaultGatewaysByInterface(
    const std::vector<RouteMessage>& routes) {
  std::vector<const RouteMessage*> defaults;
  // A default route here means prefix length 0, unicast, in the main table.
  for (const auto& r : routes)
    if (r.destinationLength == 0 && r.routeType == RTN_UNICAST && r.table == RT_TABLE_MAIN)
      defaults.push_back(&r);
  // stable_sort puts the lowest priority (metric) first and keeps input order among equal
  // priorities.
  std::stable_sort(
      defaults.begin(), defaults.end(),
      [](const RouteMessage* a, const RouteMessage* b) { return a->priority < b->priority; });
  std::map<uint32_t, std::vector<Ipv4Bytes>> result;
  for (const RouteMessage* r : defaults)
    for (const auto& hop : r->nextHops) {
      // Hops without a gateway or an output interface cannot name a gateway for an interface.
      if (!hop.gateway || hop.outputInterface == 0) continue;
      auto& list = result[hop.outputInterface];
      if (std::find(list.begin(), list.end(), *hop.gateway) == list.end())
        list.push_back(*hop.gateway);
    }
  return result;
}

}  // namespace vlm::platform::parsers

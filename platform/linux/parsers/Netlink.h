// Pure decoding of rtnetlink replies. Every function takes the received bytes and never reads
// past them: a length field that points beyond the buffer ends the walk (and is reported as
// malformed) instead of being trusted.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vlm::platform::parsers {

using Bytes = std::span<const uint8_t>;
using Ipv4Bytes = std::array<uint8_t, 4>;  // network order, first octet first

struct NetlinkMessage {
  uint16_t type = 0;
  uint16_t flags = 0;
  uint32_t seq = 0;
  uint32_t portId = 0;
  Bytes payload;  // points into the buffer that was split
};

struct NetlinkSplit {
  std::vector<NetlinkMessage> messages;
  bool malformed = false;  // bytes were left that do not form a whole message
};

// Splits one received datagram into its messages.
NetlinkSplit splitNetlinkMessages(Bytes buffer);

// The same walk without collecting: next() hands out one message at a time and gives false at
// the end of the buffer or at the first damaged header (then malformed() is true). For the
// replies that are read many times a second, where a vector per datagram is waste.
class NetlinkMessageReader {
 public:
  explicit NetlinkMessageReader(Bytes buffer) : buffer_(buffer) {}
  bool next(NetlinkMessage& message);
  bool malformed() const { return malformed_; }

 private:
  Bytes buffer_;
  size_t offset_ = 0;
  bool malformed_ = false;
};

struct NetlinkAttribute {
  uint16_t type = 0;  // without the NLA_F_NESTED / NLA_F_NET_BYTEORDER bits
  Bytes payload;
};

// The attributes of an area (the bytes after a message's fixed header, or a nested payload).
// `malformed` (optional) is set when the area ends in something that is not a whole attribute.
std::vector<NetlinkAttribute> netlinkAttributes(Bytes area, bool* malformed = nullptr);

// The attribute walk without collecting, as NetlinkMessageReader is for messages.
class NetlinkAttributeReader {
 public:
  explicit NetlinkAttributeReader(Bytes area) : area_(area) {}
  bool next(NetlinkAttribute& attribute);
  bool malformed() const { return malformed_; }

 private:
  Bytes area_;
  size_t offset_ = 0;
  bool malformed_ = false;
};

// For an NLMSG_ERROR message: the errno it carries as a positive number (0 is an ack);
// nullopt when the message is too short to hold one.
std::optional<int> netlinkErrorCode(const NetlinkMessage& message);

// One RTM_NEWLINK message.
struct LinkMessage {
  uint32_t index = 0;
  uint16_t arphrdType = 0;
  uint32_t flags = 0;  // IFF_*
  std::string name;
  uint32_t mtu = 0;
  std::vector<uint8_t> hardwareAddress;
  std::string kind;     // IFLA_INFO_KIND of virtual links ("veth", "bridge", ...), else ""
  uint32_t master = 0;  // IFLA_MASTER: the bridge (or bond) it is a port of, 0 for none
  // IFLA_LINK_NETNSID given: the link's other end (a veth's peer) is in another namespace.
  bool peerElsewhere = false;
  bool hasStats64 = false;
  uint64_t rxBytes = 0;  // from IFLA_STATS64, else the 32-bit IFLA_STATS
  uint64_t txBytes = 0;
};
std::optional<LinkMessage> parseLinkMessage(Bytes payload);

// The bridges among `links` (one namespace's) that lead only to other network namespaces of
// this machine: every port a veth whose peer is elsewhere, and at least one port (docker0,
// podman0, cni0, ...). Traffic of this namespace's sockets over such a bridge goes to local
// programs. Sorted by index.
std::vector<uint32_t> containerBridges(const std::vector<LinkMessage>& links);

// One RTM_NEWSTATS message asked for with the IFLA_STATS_LINK_64 filter: an interface's
// 64-bit counters without any of its attributes. nullopt when the message is too short for its
// header or carries no block that reaches the byte counters (older kernels send a shorter
// rtnl_link_stats64; the byte counters are in its first fields).
struct LinkStatsMessage {
  uint32_t index = 0;
  uint64_t rxBytes = 0;
  uint64_t txBytes = 0;
};
std::optional<LinkStatsMessage> parseLinkStatsMessage(Bytes payload);

// One RTM_NEWADDR message of family AF_INET (other families give nullopt).
struct AddressMessage {
  uint32_t index = 0;
  uint8_t prefixLength = 0;
  Ipv4Bytes address{};  // IFA_LOCAL, else IFA_ADDRESS (they differ only on point-to-point links)
  uint32_t flags = 0;   // IFA_F_*
};
std::optional<AddressMessage> parseAddressMessage(Bytes payload);

// One RTM_NEWADDR message of family AF_INET6 (other families give nullopt).
struct Ipv6AddressMessage {
  uint32_t index = 0;
  uint8_t prefixLength = 0;
  uint8_t scope = 0;                  // RT_SCOPE_* (0 global, 200 site, 253 link, 254 host)
  std::array<uint8_t, 16> address{};  // IFA_LOCAL, else IFA_ADDRESS
  uint32_t flags = 0;                 // IFA_F_*
};
std::optional<Ipv6AddressMessage> parseIpv6AddressMessage(Bytes payload);

// The scope's name as `ip address` shows it: "global", "site", "link", "host", else the number.
std::string addressScopeName(uint8_t scope);

struct NextHop {
  uint32_t outputInterface = 0;
  std::optional<Ipv4Bytes> gateway;
};

// One RTM_NEWROUTE message of family AF_INET (other families give nullopt).
struct RouteMessage {
  uint32_t table = 0;  // RTA_TABLE when present (tables above 255), else rtm_table
  uint8_t destinationLength = 0;
  uint8_t routeType = 0;          // RTN_*
  uint32_t priority = 0;          // the route's metric
  std::vector<NextHop> nextHops;  // one, or the members of a multipath route
};
std::optional<RouteMessage> parseRouteMessage(Bytes payload);

// The gateways of the IPv4 default routes of the main table, per output interface, lowest
// metric first; a default route without a gateway (a point-to-point link) contributes nothing.
std::map<uint32_t, std::vector<Ipv4Bytes>> defaultGatewaysByInterface(
    const std::vector<RouteMessage>& routes);

}  // namespace vlm::platform::parsers

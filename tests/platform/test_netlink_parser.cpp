// Netlink decoding on replies captured from a real kernel (tests/fixtures/platform/netlink,
// see make_fixtures.sh there for the namespace they come from) and on hand-made damage.
#include <gtest/gtest.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstring>
#include <map>

#include "platform/linux/parsers/Ipv4Text.h"
#include "platform/linux/parsers/Netlink.h"
#include "tests/platform/FixtureFiles.h"

namespace vlm::platform::parsers {
namespace {

using test::fixtureBytes;

// Only RTM_NEWLINK messages that parse are kept. Other types, such as the closing NLMSG_DONE, and
// link bodies the parser rejects are dropped silently, so the callers' count checks are what catch
// a lost link.
std::vector<LinkMessage> linksOf(const std::vector<uint8_t>& bytes) {
  std::vector<LinkMessage> links;
  for (const auto& m : splitNetlinkMessages(bytes).messages)
    if (m.type == RTM_NEWLINK)
      if (auto link = parseLinkMessage(m.payload)) links.push_back(*link);
  return links;
}

// If two links share a name, the later one wins. The map turns fixture names into the indexes the
// other captured dumps use, so the tests never hard-code an index.
std::map<std::string, uint32_t> indexByName(const std::vector<LinkMessage>& links) {
  std::map<std::string, uint32_t> result;
  for (const auto& l : links) result[l.name] = l.index;
  return result;
}

// Every span a parser hands out must lie inside the bytes it was given.
void expectInside(Bytes inner, const std::vector<uint8_t>& outer) {
  // An empty span may carry any data pointer, so only spans with bytes in them are bounds-checked.
  if (inner.empty()) return;
  // Both ends are checked: the span must not start before the buffer, and its last byte must not
  // lie past the buffer's end.
  EXPECT_GE(inner.data(), outer.data());
  EXPECT_LE(inner.data() + inner.size(), outer.data() + outer.size());
}

TEST(NetlinkParser, KernelLinkDumpGivesEveryLinkWithKindAndCounters) {
  auto bytes = fixtureBytes("netlink/links.bin");
  auto split = splitNetlinkMessages(bytes);
  EXPECT_FALSE(split.malformed);
  ASSERT_FALSE(split.messages.empty());
  // A closing NLMSG_DONE shows the split walked the whole multi-part dump instead of stopping at
  // an early message.
  EXPECT_EQ(split.messages.back().type, NLMSG_DONE);

  // Five links are expected: lo and the four veths checked below. A link body that failed to parse
  // would make this count fall short.
  auto links = linksOf(bytes);
  ASSERT_EQ(links.size(), 5u);
  std::map<std::string, LinkMessage> byName;
  for (const auto& l : links) byName[l.name] = l;
  ASSERT_EQ(byName.count("lo"), 1u);
  EXPECT_EQ(byName["lo"].arphrdType, ARPHRD_LOOPBACK);
  EXPECT_TRUE(byName["lo"].flags & IFF_LOOPBACK);
  // lo carries no link kind in the dump, so the parsed kind is the empty string, while every veth
  // reports "veth".
  EXPECT_EQ(byName["lo"].kind, "");
  EXPECT_EQ(byName["lo"].mtu, 65536u);
  for (const char* name : {"vethA", "vethB", "vethC", "vethD"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(byName.count(name), 1u);
    const auto& l = byName[name];
    EXPECT_EQ(l.arphrdType, ARPHRD_ETHER);
    EXPECT_EQ(l.kind, "veth");
    EXPECT_EQ(l.mtu, 1500u);
    EXPECT_EQ(l.hardwareAddress.size(), 6u);
    EXPECT_TRUE(l.hasStats64);
    EXPECT_TRUE(l.flags & IFF_UP);
  }
}

TEST(NetlinkParser, KernelAddressDumpGivesIpv4AddressesPerInterface) {
  auto index = indexByName(linksOf(fixtureBytes("netlink/links.bin")));
  auto bytes = fixtureBytes("netlink/addresses.bin");
  auto split = splitNetlinkMessages(bytes);
  EXPECT_FALSE(split.malformed);
  std::map<uint32_t, std::vector<std::string>> byIndex;
  for (const auto& m : split.messages)
    if (m.type == RTM_NEWADDR)
      if (auto a = parseAddressMessage(m.payload))
        byIndex[a->index].push_back(ipv4Text(a->address) + "/" + prefixMaskText(a->prefixLength));
  EXPECT_EQ(byIndex[index["lo"]], std::vector<std::string>{"127.0.0.1/255.0.0.0"});
  EXPECT_EQ(byIndex[index["vethA"]], std::vector<std::string>{"10.1.0.1/255.255.255.0"});
  EXPECT_EQ(byIndex[index["vethC"]], std::vector<std::string>{"10.2.0.1/255.255.255.0"});
  // count is used rather than operator[], which would insert an empty list for vethB and make the
  // check meaningless.
  EXPECT_EQ(byIndex.count(index["vethB"]), 0u) << "vethB has no IPv4 address";
}

TEST(NetlinkParser, DefaultGatewaysComeFromMainTableInMetricOrderIncludingMultipath) {
  auto index = indexByName(linksOf(fixtureBytes("netlink/links.bin")));
  auto bytes = fixtureBytes("netlink/routes.bin");
  auto split = splitNetlinkMessages(bytes);
  EXPECT_FALSE(split.malformed);
  std::vector<RouteMessage> routes;
  for (const auto& m : split.messages)
    if (m.type == RTM_NEWROUTE)
      if (auto r = parseRouteMessage(m.payload)) routes.push_back(*r);
  auto gateways = defaultGatewaysByInterface(routes);
  auto texts = [&](const std::string& name) {
    std::vector<std::string> result;
    for (const auto& g : gateways[index[name]]) result.push_back(ipv4Text(g));
    return result;
  };
  // 10.1.0.3 is the default route of table 100, not of the main table.
  EXPECT_EQ(texts("vethA"), std::vector<std::string>{"10.1.0.2"});
  // The parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(texts("vethC"), (std::vector<std::string>{"10.2.0.2", "10.2.0.3"}));
  EXPECT_EQ(gateways.count(index["vethB"]), 0u);
  EXPECT_EQ(gateways.count(index["lo"]), 0u);
}

// Cutting a real dump anywhere must give the whole messages before the cut and nothing that
// reaches past it; the parsers must cope with whatever message bodies survive.
TEST(NetlinkParser, EveryTruncationOfARealDumpStaysInsideTheBuffer) {
  const auto full = fixtureBytes("netlink/links.bin");
  const auto fullMessages = splitNetlinkMessages(full).messages;
  // The cut runs from 0 through full.size() inclusive, so both the empty buffer and the untouched
  // dump are tried.
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    // Each prefix is copied into its own vector, so the buffer ends exactly at the cut.
    std::vector<uint8_t> prefix(full.begin(), full.begin() + static_cast<ptrdiff_t>(cut));
    auto split = splitNetlinkMessages(prefix);
    ASSERT_LE(split.messages.size(), fullMessages.size()) << "cut at " << cut;
    for (size_t i = 0; i < split.messages.size(); ++i) {
      const auto& m = split.messages[i];
      expectInside(m.payload, prefix);
      // A surviving message must match the full dump's message at the same position in type and
      // payload size. Whole messages are kept, and none is quietly shortened.
      EXPECT_EQ(m.type, fullMessages[i].type);
      EXPECT_EQ(m.payload.size(), fullMessages[i].payload.size()) << "cut at " << cut;
      if (m.type == RTM_NEWLINK) {
        // A link message that survives a cut is complete, so it must still parse.
        EXPECT_TRUE(parseLinkMessage(m.payload).has_value());
      }
    }
    // A body cut short is parsed without reading beyond it.
    if (cut > 16) {
      // Skipping the 16-byte netlink header hands the rest of the prefix, possibly cut inside an
      // attribute, to the body parsers as if it were a link body.
      Bytes body(prefix.data() + 16, prefix.size() - 16);
      // Attribute payloads must lie inside the prefix. The link parse result is discarded, since
      // only staying within the bytes matters here.
      for (const auto& a : netlinkAttributes(body)) expectInside(a.payload, prefix);
      (void)parseLinkMessage(body);
    }
  }
  // A dump with a message cut short must be flagged as malformed and must give fewer messages than
  // the whole dump.
  auto truncated = fixtureBytes("netlink/links_truncated.bin");
  auto split = splitNetlinkMessages(truncated);
  EXPECT_TRUE(split.malformed);
  EXPECT_LT(split.messages.size(), fullMessages.size());
}

// The counters of the fixture namespace: two pings on lo (4 packets of 84 bytes each way), and
// the IPv6 chatter of the veths, which differs in each direction on vethC/vethD.
TEST(NetlinkParser, KernelStatsDumpGivesEveryLinksCounters) {
  auto index = indexByName(linksOf(fixtureBytes("netlink/links.bin")));
  auto bytes = fixtureBytes("netlink/stats.bin");
  auto split = splitNetlinkMessages(bytes);
  EXPECT_FALSE(split.malformed);
  ASSERT_FALSE(split.messages.empty());
  EXPECT_EQ(split.messages.back().type, NLMSG_DONE);
  std::map<uint32_t, LinkStatsMessage> byIndex;
  for (const auto& m : split.messages)
    if (m.type == RTM_NEWSTATS) {
      auto stats = parseLinkStatsMessage(m.payload);
      ASSERT_TRUE(stats);
      byIndex[stats->index] = *stats;
    }
  // One stats message per link: the indexes found must match the link dump's names in number and,
  // on the next line, one by one.
  ASSERT_EQ(byIndex.size(), index.size()) << "one message per link";
  for (const auto& [name, i] : index) EXPECT_EQ(byIndex.count(i), 1u) << name;
  struct Expected {
    const char* name;
    uint64_t rx, tx;
  };
  // lo shows 336 bytes each way, which is 4 × 84. vethC and vethD show the same two figures, with
  // receive and send swapped between them.
  for (const auto& e :
       {Expected{"lo", 336, 336}, Expected{"vethC", 90, 266}, Expected{"vethD", 266, 90}}) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(byIndex[index[e.name]].rxBytes, e.rx);
    EXPECT_EQ(byIndex[index[e.name]].txBytes, e.tx);
  }
}

// A statistics message cut anywhere gives nothing: the only attribute is the counter block,
// and a block that does not fit the message is not believed.
TEST(NetlinkParser, EveryTruncationOfAStatsMessageGivesNothing) {
  const auto bytes = fixtureBytes("netlink/stats.bin");
  const auto messages = splitNetlinkMessages(bytes).messages;
  // At least one stats message and the closing NLMSG_DONE are needed; messages[0] must be a stats
  // message for the next assertion to hold.
  ASSERT_GE(messages.size(), 2u);
  const Bytes body = messages[0].payload;
  ASSERT_TRUE(parseLinkStatsMessage(body));
  // n stops before body.size(), so every strict prefix is tried, from zero bytes up to one byte
  // short.
  for (size_t n = 0; n < body.size(); ++n) {
    // A copy of exactly n bytes, so that a read past the cut lands outside the allocation.
    std::vector<uint8_t> cut(body.begin(), body.begin() + static_cast<ptrdiff_t>(n));
    EXPECT_FALSE(parseLinkStatsMessage(cut)) << "cut at " << n;
  }
  // Here the whole buffer is left out; only real cuts are tried.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut));
    auto split = splitNetlinkMessages(prefix);
    for (size_t i = 0; i < split.messages.size(); ++i) {
      expectInside(split.messages[i].payload, prefix);
      if (split.messages[i].type != RTM_NEWSTATS) continue;
      auto stats = parseLinkStatsMessage(split.messages[i].payload);
      // Any RTM_NEWSTATS message that survives a cut is whole, so it must parse.
      ASSERT_TRUE(stats) << "cut at " << cut;
      // Position i in a cut split is compared with position i of the full split, which holds
      // because the split keeps messages in order from the start.
      EXPECT_EQ(stats->rxBytes, parseLinkStatsMessage(messages[i].payload)->rxBytes);
    }
  }
}

TEST(NetlinkParser, GarbageBytesAreRejectedWithoutReadingOutside) {
  auto garbage = fixtureBytes("netlink/garbage.bin");
  auto split = splitNetlinkMessages(garbage);
  EXPECT_TRUE(split.malformed);
  for (const auto& m : split.messages) expectInside(m.payload, garbage);
  // The same bytes handed straight to the body parsers, at every offset.
  for (size_t offset = 0; offset < garbage.size(); ++offset) {
    // Starting at every offset gives the parsers every alignment of the garbage, including starts
    // that are not on a 4-byte boundary.
    Bytes area(garbage.data() + offset, garbage.size() - offset);
    for (const auto& a : netlinkAttributes(area)) expectInside(a.payload, garbage);
    (void)parseLinkMessage(area);
    (void)parseLinkStatsMessage(area);
    (void)parseAddressMessage(area);
    (void)parseIpv6AddressMessage(area);
    (void)parseRouteMessage(area);
  }
}

// Builds netlink bytes by hand for the damage a real kernel does not send.
class Builder {
 public:
  // The object's bytes are copied as they lie in memory, in host byte order, the way the kernel
  // sends netlink headers.
  template <typename T>
  Builder& raw(const T& value) {
    return bytes(&value, sizeof value);
  }
  // Every other builder call ends up here, and each returns the builder so that calls can be
  // chained.
  Builder& bytes(const void* data, size_t size) {
    auto p = static_cast<const uint8_t*>(data);
    buffer.insert(buffer.end(), p, p + size);
    return *this;
  }
  // Pads with zero bytes to the 4-byte boundary that netlink messages and attributes are aligned
  // to.
  Builder& pad() {
    while (buffer.size() % 4) buffer.push_back(0);
    return *this;
  }
  // An attribute whose length field is `declared` (normally 4 + payload size).
  Builder& attr(uint16_t type, const void* data, size_t size, int declared = -1) {
    // The declared length defaults to the 4-byte header plus the payload, so a uint32_t gives 8. A
    // different value lets a test lie about the length. Padding always follows the bytes actually
    // written, not the declared length.
    nlattr h{static_cast<uint16_t>(declared < 0 ? NLA_HDRLEN + size : declared), type};
    raw(h);
    bytes(data, size);
    return pad();
  }
  template <typename T>
  Builder& attr(uint16_t type, const T& value) {
    return attr(type, &value, sizeof value);
  }
  Bytes view() const { return buffer; }
  std::vector<uint8_t> buffer;
};

// nlmsg_len defaults to the 16-byte header plus the body, without padding. A 5-byte body gives 21,
// and the buffer is padded to 24.
std::vector<uint8_t> message(uint16_t type, const std::vector<uint8_t>& body, int declared = -1) {
  nlmsghdr h{};
  h.nlmsg_len = static_cast<uint32_t>(declared < 0 ? NLMSG_HDRLEN + body.size() : declared);
  h.nlmsg_type = type;
  Builder b;
  b.raw(h).bytes(body.data(), body.size()).pad();
  return b.buffer;
}

TEST(NetlinkParser, DamagedHeadersEndTheWalk) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t messages;
    bool malformed;
  };
  // A link message with a zeroed 16-byte ifinfomsg body: 32 bytes, declared and actual alike.
  auto good = message(RTM_NEWLINK, std::vector<uint8_t>(sizeof(ifinfomsg), 0));
  std::vector<uint8_t> twoGood = good;
  twoGood.insert(twoGood.end(), good.begin(), good.end());
  auto tooLong = good;
  tooLong.insert(tooLong.end(), good.begin(), good.end());
  // Writing over the second message's length field leaves the first message whole, so the walk
  // must keep exactly one message and flag the rest.
  uint32_t huge = 0xfffffff0;
  std::memcpy(tooLong.data() + good.size(), &huge, 4);
  auto tooShort = good;
  // A length of 8 is below the 16-byte header, so not even the first message can be believed.
  uint32_t eight = 8;
  std::memcpy(tooShort.data(), &eight, 4);
  std::vector<uint8_t> lastUnpadded = message(NLMSG_DONE, {1, 2, 3, 4, 5});
  // The declared length is 21 and the padding takes the buffer to 24. Cutting it back to 21 drops
  // the 3 padding bytes, and this must still count as well formed.
  lastUnpadded.resize(NLMSG_HDRLEN + 5);  // the kernel may leave the last padding out

  // A bad length ends the walk but keeps the messages before it. Only the empty buffer and the two
  // well-formed shapes are not flagged.
  const Case cases[] = {
      {"empty buffer", {}, 0, false},
      {"two whole messages", twoGood, 2, false},
      {"second length far beyond the buffer", tooLong, 1, true},
      {"length below the header size", tooShort, 0, true},
      {"fewer bytes than a header", {1, 2, 3}, 0, true},
      {"last message without padding", lastUnpadded, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto split = splitNetlinkMessages(c.bytes);
    EXPECT_EQ(split.messages.size(), c.messages);
    EXPECT_EQ(split.malformed, c.malformed);
    for (const auto& m : split.messages) expectInside(m.payload, c.bytes);
  }
}

TEST(NetlinkParser, DamagedAttributesEndTheWalk) {
  // A uint32_t payload makes each attribute 8 bytes with no padding, so two whole attributes fill
  // 16 bytes.
  uint32_t v = 7;
  struct Case {
    const char* what;
    Builder area;
    size_t attributes;
    bool malformed;
  };
  // The broken cases declare 2, below the 4-byte header, or 200, past the 16-byte area, or end
  // with two loose bytes. Each must keep the first attribute only.
  Case cases[] = {
      {"two whole", Builder().attr(1, v).attr(2, v), 2, false},
      {"empty payload", Builder().attr(1, nullptr, 0).attr(2, v), 2, false},
      {"length below the header", Builder().attr(1, v).attr(2, &v, sizeof v, 2), 1, true},
      {"length beyond the area", Builder().attr(1, v).attr(2, &v, sizeof v, 200), 1, true},
      {"half a header at the end", Builder().attr(1, v).bytes("\x08\x00", 2), 1, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool malformed = false;
    // The flag is passed through an optional out pointer and is false unless the walk is cut
    // short.
    auto attributes = netlinkAttributes(c.area.view(), &malformed);
    EXPECT_EQ(attributes.size(), c.attributes);
    EXPECT_EQ(malformed, c.malformed);
    for (const auto& a : attributes) expectInside(a.payload, c.area.buffer);
  }
}

TEST(NetlinkParser, ErrorMessagesCarryThePositiveErrno) {
  // The error field holds a negative errno, and netlinkErrorCode must return it positive. Zero is
  // a plain acknowledgement.
  int enodev = -ENODEV, ack = 0;
  std::vector<uint8_t> errorBody(sizeof(nlmsgerr), 0), ackBody(sizeof(nlmsgerr), 0);
  std::memcpy(errorBody.data(), &enodev, sizeof enodev);
  std::memcpy(ackBody.data(), &ack, sizeof ack);
  // The messages point into their buffers, which must outlive them.
  const auto errorBytes = message(NLMSG_ERROR, errorBody);
  const auto ackBytes = message(NLMSG_ERROR, ackBody);
  // Two body bytes cannot hold the error field, so no code is given.
  const auto shortBytes = message(NLMSG_ERROR, {0xfe, 0xff});
  // The same zero body under a link type must give no code: only error messages carry one.
  const auto linkBytes = message(RTM_NEWLINK, ackBody);
  // at(0) fails loudly if the split unexpectedly gave no message.
  EXPECT_EQ(netlinkErrorCode(splitNetlinkMessages(errorBytes).messages.at(0)), ENODEV);
  EXPECT_EQ(netlinkErrorCode(splitNetlinkMessages(ackBytes).messages.at(0)), 0);
  EXPECT_EQ(netlinkErrorCode(splitNetlinkMessages(shortBytes).messages.at(0)), std::nullopt);
  EXPECT_EQ(netlinkErrorCode(splitNetlinkMessages(linkBytes).messages.at(0)), std::nullopt);
}

TEST(NetlinkParser, LinkCountersFallBackTo32BitStatsAndNamesNeedNoTerminator) {
  ifinfomsg info{};
  info.ifi_index = 9;
  info.ifi_type = ARPHRD_PPP;
  rtnl_link_stats stats32{};
  stats32.rx_bytes = 1000;
  stats32.tx_bytes = 2000;
  // Sixteen bytes cover only the packet counters. The 64-bit byte counters start at offset 16, so
  // this block must be ignored.
  uint64_t shortStats64[2] = {1, 2};  // too short to reach the byte counters
  Builder b;
  b.raw(info).pad();
  // Four name bytes with no terminator make an 8-byte attribute, and the name must still come out
  // whole.
  b.attr(IFLA_IFNAME, "ppp0", 4);  // no NUL
  b.attr(IFLA_STATS, stats32);
  b.attr(IFLA_STATS64, shortStats64);
  auto link = parseLinkMessage(b.view());
  ASSERT_TRUE(link);
  EXPECT_EQ(link->index, 9u);
  EXPECT_EQ(link->name, "ppp0");
  EXPECT_FALSE(link->hasStats64);
  EXPECT_EQ(link->rxBytes, 1000u);
  EXPECT_EQ(link->txBytes, 2000u);

  rtnl_link_stats64 stats64{};
  // Values above 32 bits prove the 64-bit block is read untruncated. Truncated, they would read 5
  // and 7.
  stats64.rx_bytes = 0x1'0000'0005ull;
  stats64.tx_bytes = 0x2'0000'0007ull;
  Builder c;
  // With both blocks present, the 64-bit block wins over the 32-bit one.
  c.raw(info).pad().attr(IFLA_STATS, stats32).attr(IFLA_STATS64, stats64);
  link = parseLinkMessage(c.view());
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->hasStats64);
  EXPECT_EQ(link->rxBytes, 0x1'0000'0005ull);
  EXPECT_EQ(link->txBytes, 0x2'0000'0007ull);

  // A body one byte shorter than ifinfomsg cannot hold the link header, so nothing is parsed.
  EXPECT_FALSE(parseLinkMessage(Bytes(c.buffer.data(), sizeof(ifinfomsg) - 1)));
}

TEST(NetlinkParser, StatsBlockIsFoundPastOtherAttributesAndMustReachTheByteCounters) {
  if_stats_msg header{};
  header.ifindex = 7;
  rtnl_link_stats64 full{};
  full.rx_bytes = 0x1'0000'0011ull;
  full.tx_bytes = 0x2'0000'0022ull;
  // Four-byte payloads for the other attributes, which the parser must step over.
  const uint32_t padding = 0, xstats = 5;
  // Older kernels send a shorter block; the byte counters end at byte 32.
  const size_t reaching = offsetof(rtnl_link_stats64, tx_bytes) + sizeof full.tx_bytes;
  struct Case {
    const char* what;
    Builder message;
    std::optional<uint64_t> rx;
  };
  // The block is found by scanning the attributes, not by taking the first. A block declared 64
  // bytes longer than the message is rejected whole.
  Case cases[] = {
      {"block alone", Builder().raw(header).attr(IFLA_STATS_LINK_64, full), full.rx_bytes},
      {"after a pad attribute and another block",
       Builder()
           .raw(header)
           .attr(IFLA_STATS_UNSPEC, padding)
           .attr(IFLA_STATS_LINK_XSTATS, xstats)
           .attr(IFLA_STATS_LINK_64, full),
       full.rx_bytes},
      {"short block that reaches tx_bytes",
       Builder().raw(header).attr(IFLA_STATS_LINK_64, &full, reaching), full.rx_bytes},
      {"short block that ends inside tx_bytes",
       Builder().raw(header).attr(IFLA_STATS_LINK_64, &full, reaching - 1), std::nullopt},
      {"no block", Builder().raw(header).attr(IFLA_STATS_LINK_XSTATS, xstats), std::nullopt},
      {"block longer than the message",
       Builder().raw(header).attr(IFLA_STATS_LINK_64, &full, sizeof full, sizeof full + 64),
       std::nullopt},
      {"header only", Builder().raw(header), std::nullopt},
      {"header cut short", Builder().bytes(&header, sizeof header - 1), std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto stats = parseLinkStatsMessage(c.message.view());
    ASSERT_EQ(stats.has_value(), c.rx.has_value());
    if (!stats) continue;
    EXPECT_EQ(stats->index, 7u);
    EXPECT_EQ(stats->rxBytes, *c.rx);
    // Every parsed case, the 32-byte block among them, must carry the full tx value.
    EXPECT_EQ(stats->txBytes, full.tx_bytes);
  }
}

TEST(NetlinkParser, AddressPrefersLocalOverPeerAndSkipsOtherFamilies) {
  ifaddrmsg header{};
  header.ifa_family = AF_INET;
  header.ifa_prefixlen = 32;
  header.ifa_index = 4;
  uint8_t local[4] = {10, 0, 0, 1}, peer[4] = {10, 0, 0, 2};
  Builder pointToPoint;
  // The peer comes first in the message, yet the local address is chosen, so order does not
  // decide.
  pointToPoint.raw(header).attr(IFA_ADDRESS, peer).attr(IFA_LOCAL, local);
  auto a = parseAddressMessage(pointToPoint.view());
  ASSERT_TRUE(a);
  EXPECT_EQ(ipv4Text(a->address), "10.0.0.1");

  Builder peerOnly;
  peerOnly.raw(header).attr(IFA_ADDRESS, peer);
  a = parseAddressMessage(peerOnly.view());
  ASSERT_TRUE(a);
  EXPECT_EQ(ipv4Text(a->address), "10.0.0.2");

  Builder noAddress;
  noAddress.raw(header);
  EXPECT_FALSE(parseAddressMessage(noAddress.view()));

  Builder shortAddress;
  // A 2-byte local address is too short for IPv4 and is rejected rather than padded.
  shortAddress.raw(header).attr(IFA_LOCAL, local, 2);
  EXPECT_FALSE(parseAddressMessage(shortAddress.view()));

  header.ifa_family = AF_INET6;
  Builder inet6;
  inet6.raw(header).attr(IFA_ADDRESS, local);
  // An IPv6 family is refused by the IPv4 parser even when a 4-byte address is attached.
  EXPECT_FALSE(parseAddressMessage(inet6.view()));
}

// IPv6 addresses: the 16 bytes of IFA_LOCAL, else IFA_ADDRESS, with prefix length and scope.
TEST(NetlinkParser, Ipv6AddressesWithPrefixAndScope) {
  ifaddrmsg header{};
  header.ifa_family = AF_INET6;
  header.ifa_prefixlen = 64;
  header.ifa_scope = RT_SCOPE_LINK;
  header.ifa_index = 5;
  uint8_t local[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  uint8_t peer[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  struct Case {
    const char* what;
    Builder message;
    const uint8_t* address;  // null: nothing parsed
  };
  // As in the IPv4 case, local wins even when the peer comes first.
  Case cases[] = {
      {"local before peer", Builder().raw(header).attr(IFA_ADDRESS, peer).attr(IFA_LOCAL, local),
       local},
      {"peer only", Builder().raw(header).attr(IFA_ADDRESS, peer), peer},
      {"no address", Builder().raw(header), nullptr},
      {"address cut short", Builder().raw(header).attr(IFA_ADDRESS, peer, 8), nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = parseIpv6AddressMessage(c.message.view());
    ASSERT_EQ(a.has_value(), c.address != nullptr);
    if (!a) continue;
    EXPECT_EQ(std::memcmp(a->address.data(), c.address, 16), 0);
    EXPECT_EQ(a->index, 5u);
    EXPECT_EQ(a->prefixLength, 64);
    EXPECT_EQ(addressScopeName(a->scope), "link");
  }
  // Going the other way, the IPv6 parser refuses an IPv4 family.
  header.ifa_family = AF_INET;
  Builder inet;
  inet.raw(header).attr(IFA_ADDRESS, local);
  EXPECT_FALSE(parseIpv6AddressMessage(inet.view()));

  const std::pair<uint8_t, const char*> scopes[] = {
      {RT_SCOPE_UNIVERSE, "global"},
      {RT_SCOPE_SITE, "site"},
      {RT_SCOPE_LINK, "link"},
      {RT_SCOPE_HOST, "host"},
      {77, "77"},
  };
  // Known scopes map to names; any other value, such as 77, is printed as its number.
  for (auto [scope, name] : scopes) EXPECT_EQ(addressScopeName(scope), name);
}

TEST(NetlinkParser, MultipathWithABrokenHopKeepsTheHopsBeforeIt) {
  rtmsg header{};
  header.rtm_family = AF_INET;
  header.rtm_table = RT_TABLE_MAIN;
  header.rtm_type = RTN_UNICAST;
  Builder hops;
  rtnexthop hop{};
  hop.rtnh_ifindex = 3;
  uint8_t gateway[4] = {192, 0, 2, 1};
  Builder hopAttributes;
  hopAttributes.attr(RTA_GATEWAY, gateway);
  // The hop length covers the 8-byte rtnexthop plus its 8-byte gateway attribute, 16 in all.
  hop.rtnh_len = static_cast<unsigned short>(sizeof hop + hopAttributes.buffer.size());
  hops.raw(hop).bytes(hopAttributes.buffer.data(), hopAttributes.buffer.size());
  rtnexthop broken{};
  broken.rtnh_len = 500;  // beyond the attribute
  broken.rtnh_ifindex = 4;
  // The broken hop is a bare header whose length reaches far past the RTA_MULTIPATH payload.
  hops.raw(broken);
  Builder route;
  route.raw(header).attr(RTA_MULTIPATH, hops.buffer.data(), hops.buffer.size());
  auto r = parseRouteMessage(route.view());
  ASSERT_TRUE(r);
  // Only the well-formed first hop survives. The broken one is dropped without losing the whole
  // route.
  ASSERT_EQ(r->nextHops.size(), 1u);
  EXPECT_EQ(r->nextHops[0].outputInterface, 3u);
  ASSERT_TRUE(r->nextHops[0].gateway);
  EXPECT_EQ(ipv4Text(*r->nextHops[0].gateway), "192.0.2.1");
}

// A bridge leads only to local programs when every port of it is a veth whose peer lives in
// another namespace; a physical port, a veth with both ends here, or no port at all do not.
TEST(NetlinkParser, ContainerBridgesAreThoseWhosePortsAllLeadElsewhere) {
  // Fills just index, kind, master and peerElsewhere, and leaves every other field at its default.
  const auto link = [](uint32_t index, const char* kind, uint32_t master, bool elsewhere) {
    LinkMessage l;
    l.index = index;
    l.kind = kind;
    l.master = master;
    l.peerElsewhere = elsewhere;
    return l;
  };
  struct Case {
    const char* name;
    std::vector<LinkMessage> links;
    std::vector<uint32_t> bridges;
  };
  // In the first case, veth 8 has no master and so is no port of any bridge. Only bridge 5, whose
  // two ports both lead elsewhere, qualifies.
  const Case cases[] = {
      {"two veths into containers",
       {link(1, "", 0, false), link(5, "bridge", 0, false), link(6, "veth", 5, true),
        link(7, "veth", 5, true), link(8, "veth", 0, true)},
       {5}},
      {"a veth whose peer is here", {link(5, "bridge", 0, false), link(6, "veth", 5, false)}, {}},
      {"a physical port beside a container",
       {link(2, "", 5, false), link(5, "bridge", 0, false), link(6, "veth", 5, true)},
       {}},
      {"a tap of a virtual machine", {link(5, "bridge", 0, false), link(6, "tun", 5, false)}, {}},
      {"no port", {link(5, "bridge", 0, false)}, {}},
      {"two bridges, one of them local",
       {link(9, "bridge", 0, false), link(10, "veth", 9, true), link(5, "bridge", 0, false),
        link(2, "", 5, false)},
       {9}},
  };
  // The bridges come back as a vector of indexes, compared in full, so extra or missing bridges
  // both fail.
  for (const auto& c : cases) EXPECT_EQ(containerBridges(c.links), c.bridges) << c.name;
}

}  // namespace
}  // namespace vlm::platform::parsers

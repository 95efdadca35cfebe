// The link-layer step and IPv4 fragments: the same datagrams behind every decoded link type, in
// one pcapng file with an interface per link type, decoded here and by tshark from the same
// file; and fragmented datagrams whose later pieces must follow their first one's flow.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <pcap/dlt.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "QvorShareLib/LibUtils/QvorNetSnifferFile.h"
#include "QvorShareLib/LibUtils/QvorNetSnifferLink.h"
#include "QvorShareLib/LibUtils/QvorNetSnifferPacket.h"
#include "capture/VLMSystemNetDetailTraffic.h"
#include "platform/fake/FakePlatform.h"
#include "tests/capture/FrameBuilder.h"
#include "tests/support/Command.h"
#include "tests/support/FakeMachine.h"

using namespace vlm::test;
namespace fs = std::filesystem;

namespace {

const Mac kHostMac{0x02, 0, 0, 0, 0, 0x11};
const Mac kPeerMac{0x02, 0, 0, 0, 0, 0x22};
const std::array<uint8_t, 4> kHost{10, 202, 0, 1};
const std::array<uint8_t, 4> kPeer{10, 202, 0, 2};
constexpr uint32_t kHostAddress = 10 | (202 << 8) | (1 << 24);  // network order
const V6 kHost6{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x02};
const V6 kPeer6{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x03};

// What stands in front of a datagram on one link type.
enum class Payload { IPv4, IPv6, Other };
struct LinkCase {
  std::string name;
  uint32_t fileLinkType;  // LINKTYPE value written to the file
  int dlt;                // what the reader must turn it into
  // The link header of a frame that was sent (or received) by this host.
  Bytes (*header)(bool sent, Payload what);
  uint32_t pseudoBytes;  // link header bytes the interface's counter does not count
};

uint16_t EtherTypeOf(Payload what) {
  return what == Payload::IPv4 ? 0x0800 : what == Payload::IPv6 ? 0x86DD : 0x0806;
}

const std::vector<LinkCase>& LinkCases() {
  static const std::vector<LinkCase> cases = {
      {"ethernet", 1, DLT_EN10MB,
       [](bool sent, Payload w) {
         return sent ? ether(kPeerMac, kHostMac, EtherTypeOf(w))
                     : ether(kHostMac, kPeerMac, EtherTypeOf(w));
       },
       0},
      // A cooked capture of an Ethernet device: the device counted a 14-byte header.
      {"sll of ethernet", 113, DLT_LINUX_SLL,
       [](bool sent, Payload w) {
         return sll(sent ? 4 : 0, 1, sent ? kHostMac : kPeerMac, EtherTypeOf(w));
       },
       2},
      // A cooked capture of a PPP device, which counts the datagram alone.
      {"sll of ppp", 113, DLT_LINUX_SLL,
       [](bool sent, Payload w) { return sll(sent ? 4 : 0, 512, Mac{}, EtherTypeOf(w)); }, 16},
      {"sll2 of tun", 276, DLT_LINUX_SLL2,
       [](bool sent, Payload w) { return sll2(EtherTypeOf(w), 7, 0xFFFE, sent ? 4 : 0, Mac{}); },
       20},
      {"sll2 of ethernet", 276, DLT_LINUX_SLL2,
       [](bool sent, Payload w) {
         return sll2(EtherTypeOf(w), 3, 1, sent ? 4 : 0, sent ? kHostMac : kPeerMac);
       },
       6},
      {"raw", 101, DLT_RAW, [](bool, Payload) { return Bytes{}; }, 0},
      {"ipv4", 228, DLT_IPV4, [](bool, Payload) { return Bytes{}; }, 0},
      {"null little-endian", 0, DLT_NULL,
       [](bool, Payload w) { return nullFamily(w == Payload::IPv4 ? 2 : 30, false); }, 4},
      {"null big-endian", 0, DLT_NULL,
       [](bool, Payload w) { return nullFamily(w == Payload::IPv4 ? 2 : 24, true); }, 4},
      {"loop", 108, DLT_LOOP,
       [](bool, Payload w) { return nullFamily(w == Payload::IPv4 ? 2 : 28, true); }, 4},
      {"ppp with address and control", 9, DLT_PPP,
       [](bool, Payload w) {
         return Bytes{0xFF, 0x03, 0x00,
                      static_cast<uint8_t>(w == Payload::IPv4   ? 0x21
                                           : w == Payload::IPv6 ? 0x57
                                                                : 0x2B)};
       },
       4},
      {"ppp without", 9, DLT_PPP,
       [](bool, Payload w) {
         return Bytes{0x00, static_cast<uint8_t>(w == Payload::IPv4   ? 0x21
                                                 : w == Payload::IPv6 ? 0x57
                                                                      : 0x2B)};
       },
       2},
  };
  return cases;
}

// The datagrams every link type carries.
struct Datagram {
  std::string name;
  bool sent;
  Payload what;
  Bytes bytes;
  std::string type;
  uint16_t sport = 0, dport = 0;
};

std::vector<Datagram> Datagrams() {
  return {
      {"tcp sent", true, Payload::IPv4, ipv4(kHost, kPeer, 6, tcp(40000, 443, 0x18, filler(120))),
       "TCP", 40000, 443},
      {"udp received", false, Payload::IPv4, ipv4(kPeer, kHost, 17, udp(53, 5353, filler(30))),
       "UDP", 53, 5353},
      {"icmp sent", true, Payload::IPv4, ipv4(kHost, kPeer, 1, icmpEcho(8, filler(56))), "ICMP"},
      {"other protocol received", false, Payload::IPv4, ipv4(kPeer, kHost, 47, filler(24)), ""},
      {"ipv6 udp sent", true, Payload::IPv6, ipv6(kHost6, kPeer6, 17, udp(1000, 2000)), "UDP", 1000,
       2000},
      {"ipv6 tcp received", false, Payload::IPv6,
       ipv6(kPeer6, kHost6, 6, tcp(443, 40000, 0x10, filler(10))), "TCP", 443, 40000},
      {"neither", false, Payload::Other, filler(28), ""},
  };
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) parts.push_back(cur);
  if (!s.empty() && s.back() == sep) parts.push_back("");
  return parts;
}

struct Expected {
  std::string link, datagram;
  bool reported;
  uint32_t size;
  const Datagram* d;
  uint32_t pseudoBytes;
};

}  // namespace

// One pcapng with an interface per link type; every frame decoded by its interface's link type,
// then compared with what tshark reads from the same file.
TEST(LinkLayers, EveryLinkTypeAgreesWithTshark) {
  std::vector<uint32_t> interfaces;
  std::vector<PcapNgRecord> records;
  std::vector<Expected> expected;
  const auto datagrams = Datagrams();
  uint32_t usec = 0;
  for (const auto& link : LinkCases()) {
    const uint32_t id = static_cast<uint32_t>(interfaces.size());
    interfaces.push_back(link.fileLinkType);
    for (const auto& d : datagrams) {
      // The Ethernet and cooked headers carry every payload; the others only IP.
      if (d.what == Payload::Other && link.dlt != DLT_EN10MB && link.dlt != DLT_LINUX_SLL &&
          link.dlt != DLT_LINUX_SLL2 && link.dlt != DLT_PPP)
        continue;
      if (d.what == Payload::IPv6 && link.dlt == DLT_IPV4) continue;  // IPv4 alone by its name
      PcapNgRecord r;
      r.interfaceId = id;
      r.record.data = concat(link.header(d.sent, d.what), d.bytes);
      r.record.usec = usec += 1000;
      records.push_back(r);
      const uint32_t size = static_cast<uint32_t>(r.record.data.size()) - link.pseudoBytes;
      expected.push_back({link.name, d.name, d.what != Payload::Other, size, &d, link.pseudoBytes});
    }
  }
  const fs::path path =
      fs::temp_directory_path() / ("vlm_links_" + std::to_string(getpid()) + ".pcapng");
  ASSERT_TRUE(writePcapNg(path, interfaces, records));

  TQVCaptureFileReader reader;
  ASSERT_TRUE(reader.Open(path)) << reader.Error();
  std::map<std::size_t, TQVFrameDecoder> decoders;
  std::vector<std::pair<bool, TQVRecPacket>> decoded;
  TQVCaptureFileReader::Record record;
  while (reader.Next(record)) {
    auto it = decoders.try_emplace(record.InterfaceId, record.LinkType).first;
    it->second.SetAdapterMac(TMacAddr{0x02, 0, 0, 0, 0, 0x11});
    it->second.SetHostAddress(kHostAddress);
    it->second.SetHostAddress6(kHost6);
    std::vector<uint8_t> copy(record.Frame.data, record.Frame.data + record.Frame.caplen);
    TQVCapturedFrame f = record.Frame;
    f.data = copy.data();
    TQVRecPacket rec;
    const bool reported = it->second.ProcessCapturedFrame(f, rec);
    decoded.emplace_back(reported, rec);
  }
  ASSERT_EQ(reader.Error(), "");
  ASSERT_EQ(reader.Interfaces().size(), LinkCases().size());
  for (std::size_t i = 0; i < LinkCases().size(); ++i)
    EXPECT_EQ(reader.Interfaces()[i].LinkType, LinkCases()[i].dlt) << LinkCases()[i].name;
  ASSERT_EQ(decoded.size(), expected.size());

  // Our own expectations first: every link type gives the same records.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& e = expected[i];
    const auto& [reported, r] = decoded[i];
    SCOPED_TRACE(e.link + ": " + e.datagram);
    ASSERT_EQ(reported, e.reported);
    EXPECT_EQ(r.wrdPacketSize, e.size) << "the size the interface counts";
    if (!reported) continue;
    EXPECT_EQ(r.strPacketType, e.d->type);
    const bool v4 = e.d->what == Payload::IPv4;
    const std::string host = v4 ? "10.202.0.1" : "fd00::202",
                      peer = v4 ? "10.202.0.2" : "fd00::203";
    EXPECT_EQ(r.strLocalAddress, e.d->sent ? host : peer);
    EXPECT_EQ(r.strRemoteAddress, e.d->sent ? peer : host);
    EXPECT_EQ(ntohs(r.intLocalPort), e.d->sport);
    EXPECT_EQ(ntohs(r.intRemotePort), e.d->dport);
    EXPECT_EQ(r.flagSent, e.d->sent);
    EXPECT_EQ(r.wrdEtherProto, v4 ? 0x0800 : 0x86DD);
    EXPECT_FALSE(r.IsFragment);
  }

  if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  const std::string out = Capture(
      "tshark -n -r " + path.string() +
      " -T fields -E separator=, -e frame.number -e frame.len -e ip.src -e ip.dst -e ip.proto"
      " -e tcp.srcport -e tcp.dstport -e udp.srcport -e udp.dstport -e ipv6.src -e ipv6.dst"
      " -e ipv6.nxt 2>/dev/null");
  std::size_t compared = 0, ipFrames = 0;
  for (const auto& line : Split(out, '\n')) {
    if (line.empty()) continue;
    const auto f = Split(line, ',');
    ASSERT_GE(f.size(), 12u) << line;
    const std::size_t i = std::stoul(f[0]) - 1;
    ASSERT_LT(i, decoded.size());
    const auto& e = expected[i];
    const auto& [reported, r] = decoded[i];
    SCOPED_TRACE(e.link + ": " + e.datagram);
    // tshark's frame length includes the capture's pseudo-header; ours is what the device counts.
    EXPECT_EQ(std::stoul(f[1]) - e.pseudoBytes, r.wrdPacketSize);
    const bool v6 = f[2].empty();
    const std::string src = v6 ? f[9] : f[2], dst = v6 ? f[10] : f[3], proto = v6 ? f[11] : f[4];
    EXPECT_EQ(reported, !src.empty()) << "IP exactly where tshark sees IP";
    if (src.empty()) continue;
    ++ipFrames;
    EXPECT_EQ(r.strLocalAddress, src);
    EXPECT_EQ(r.strRemoteAddress, dst);
    EXPECT_EQ(std::to_string(r.bytPacketType), proto);
    const std::string sport = !f[5].empty() ? f[5] : f[7];
    const std::string dport = !f[6].empty() ? f[6] : f[8];
    EXPECT_EQ(ntohs(r.intLocalPort), sport.empty() ? 0 : std::stoul(sport));
    EXPECT_EQ(ntohs(r.intRemotePort), dport.empty() ? 0 : std::stoul(dport));
    ++compared;
  }
  EXPECT_EQ(compared,
            decoded.size() - std::count_if(expected.begin(), expected.end(),
                                           [](const Expected& e) { return !e.reported; }));
  EXPECT_EQ(ipFrames, 6 * LinkCases().size() - 2);
  fs::remove(path);
}

// The cooked headers' own fields: direction from the packet type, the link-layer address, and
// SLL2's interface index; a family word in either byte order; link headers cut short.
TEST(LinkLayers, HeaderFieldsAndShortHeaders) {
  const Bytes datagram = ipv4(kPeer, kHost, 17, udp(53, 5353));
  struct Case {
    std::string name;
    int dlt;
    Bytes frame;
    bool reported;
    uint32_t ifIndex = 0;
    bool sent = false;
    Mac source{};
  };
  const std::vector<Case> cases = {
      {"sll2 index and address", DLT_LINUX_SLL2,
       concat(sll2(0x0800, 0x01020304, 1, 0, kPeerMac), datagram), true, 0x01020304, false,
       kPeerMac},
      {"sll outgoing", DLT_LINUX_SLL, concat(sll(4, 1, kHostMac, 0x0800), datagram), true, 0, true,
       kHostMac},
      {"loop little-endian family", DLT_LOOP, concat(nullFamily(2, false), datagram), true},
      {"raw with a version 5 nibble", DLT_RAW, concat(Bytes{0x50}, filler(30)), false},
      {"ppp compressed protocol", DLT_PPP, concat(Bytes{0x21}, datagram), true},
      {"ppp other protocol", DLT_PPP, concat(Bytes{0xC0, 0x21}, filler(20)), false},
      {"sll cut in its header", DLT_LINUX_SLL, Bytes(15, 0), false},
      {"sll2 cut in its header", DLT_LINUX_SLL2, Bytes(19, 0), false},
      {"null cut in its header", DLT_NULL, Bytes{2, 0, 0}, false},
      {"ppp address and control only", DLT_PPP, Bytes{0xFF, 0x03}, false},
      {"raw empty", DLT_RAW, Bytes{}, false},
      {"radiotap", DLT_IEEE802_11_RADIO, concat(Bytes(8, 0), datagram), false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TQVFrameDecoder decoder(k.dlt);
    std::vector<uint8_t> copy = k.frame;
    TQVCapturedFrame f{copy.data(), static_cast<uint32_t>(copy.size()),
                       static_cast<uint32_t>(copy.size()), 1, 0};
    TQVRecPacket r;
    EXPECT_EQ(decoder.ProcessCapturedFrame(f, r), k.reported);
    if (!k.reported) continue;
    EXPECT_EQ(r.strPacketType, "UDP");
    EXPECT_EQ(ntohs(r.intLocalPort), 53);
    EXPECT_EQ(r.LinkIfIndex, k.ifIndex);
    EXPECT_EQ(r.flagSent, k.sent);
    EXPECT_TRUE(std::equal(k.source.begin(), k.source.end(), r.EtherSrc.begin()));
  }
  EXPECT_FALSE(IsLinkTypeDecoded(DLT_IEEE802_11_RADIO));
  EXPECT_TRUE(IsLinkTypeDecoded(DLT_LINUX_SLL2));
}

namespace {

// A UDP datagram of 5000 -> 6000 cut in two pieces; the second piece's first bytes read like
// the ports 7777 -> 8888, which it must never be taken for.
const Bytes kFirstPiece =
    ipv4(kPeer, kHost, 17, concat(udp(5000, 6000), filler(16)), 0, 0, 0x0777, 0x2000);
const Bytes kSecondPiece = ipv4(kPeer, kHost, 17, concat(Bytes{0x1E, 0x61, 0x22, 0xB8}, filler(12)),
                                0, 0, 0x0777, 3);  // offset 3 x 8 = 24 bytes

TQVRecPacket DecodeRaw(TQVFrameDecoder& decoder, const Bytes& datagram, int64_t sec) {
  std::vector<uint8_t> copy = datagram;
  TQVCapturedFrame f{copy.data(), static_cast<uint32_t>(copy.size()),
                     static_cast<uint32_t>(copy.size()), sec, 0};
  TQVRecPacket r;
  EXPECT_TRUE(decoder.ProcessCapturedFrame(f, r));
  return r;
}

}  // namespace

TEST(Fragments, LaterPieceFollowsItsFirstPiecesFlow) {
  TQVFrameDecoder decoder(DLT_RAW);
  const TQVRecPacket first = DecodeRaw(decoder, kFirstPiece, 100);
  EXPECT_TRUE(first.IsFragment);
  EXPECT_EQ(first.FragmentOffset, 0);
  EXPECT_EQ(ntohs(first.intLocalPort), 5000);
  const TQVRecPacket second = DecodeRaw(decoder, kSecondPiece, 101);
  EXPECT_TRUE(second.IsFragment);
  EXPECT_EQ(second.FragmentOffset, 24);
  EXPECT_EQ(second.strPacketType, "UDP");
  EXPECT_EQ(ntohs(second.intLocalPort), 5000) << "the first piece's ports, not its own bytes";
  EXPECT_EQ(ntohs(second.intRemotePort), 6000);
  EXPECT_EQ(second.DataLen, 16u) << "all of a later piece is payload";
  EXPECT_EQ(FragmentText(second.IsFragment, second.FragmentOffset), "fragment at 24");
  EXPECT_EQ(FragmentText(false, 0), "");

  // Both pieces count toward one flow in the detail.
  vlm::test::fake().reset();
  TVLMSystemNetDetailTraffic detail(vlm::test::fake(), nullptr);
  const TVLMListPacket pieces{first, second};
  detail.FetchDetailTraffic(&pieces);
  ASSERT_EQ(detail.ListNetworkActivity().size(), 1u);
  EXPECT_EQ(detail.ListNetworkActivity()[0]->RxSpeed(), kFirstPiece.size() + kSecondPiece.size());
  EXPECT_EQ(ntohs(detail.ListNetworkActivity()[0]->LocalPort()), 5000);

  // The packet socket follows the same rule with its own table.
  TQVFragmentTable table;
  TQVRecPacket raw;
  Bytes a = kFirstPiece, b = kSecondPiece;
  DecodePacket(a.data(), a.size(), "10.202.0.1", raw, &table, 1'000'000);
  DecodePacket(b.data(), b.size(), "10.202.0.1", raw, &table, 1'500'000);
  EXPECT_EQ(ntohs(raw.intLocalPort), 5000);
  EXPECT_EQ(ntohs(raw.intRemotePort), 6000);
  EXPECT_TRUE(raw.IsFragment);
}

// Without its first piece seen lately, a later piece stays on the address pair without ports.
TEST(Fragments, LaterPieceWithoutItsFirstHasNoPorts) {
  struct Case {
    std::string name;
    std::vector<std::pair<Bytes, int64_t>> before;  // pieces decoded first, with their second
    int64_t at;
  };
  Bytes otherId = kFirstPiece;
  otherId[5] ^= 1;  // another datagram's first piece
  otherId[11] ^= 1;
  std::vector<std::pair<Bytes, int64_t>> crowd{{kFirstPiece, 100}};
  // More first pieces than the table holds, all after ours: ours is forgotten.
  for (uint16_t id = 1; id <= TQVFragmentTable::kCapacity; ++id)
    crowd.push_back({ipv4(kPeer, kHost, 17, udp(1, 2, filler(16)), 0, 0, id, 0x2000), 101});
  const std::vector<Case> cases = {
      {"no first piece", {}, 100},
      {"first piece of another datagram", {{otherId, 100}}, 100},
      {"first piece too long ago", {{kFirstPiece, 100}}, 106},
      {"first piece pushed out of the table", crowd, 102},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TQVFrameDecoder decoder(DLT_RAW);
    for (const auto& [piece, sec] : k.before) DecodeRaw(decoder, piece, sec);
    const TQVRecPacket r = DecodeRaw(decoder, kSecondPiece, k.at);
    EXPECT_EQ(r.strPacketType, "UDP");
    EXPECT_EQ(r.intLocalPort, 0);
    EXPECT_EQ(r.intRemotePort, 0);
    EXPECT_EQ(r.strLocalAddress, "10.202.0.2");
    EXPECT_TRUE(r.IsFragment);
  }
}

// tshark, reassembling, puts the datagram's ports on its last piece: the same flow as ours.
TEST(Fragments, TsharkReassemblesToTheSameFlow) {
  if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  const fs::path path =
      fs::temp_directory_path() / ("vlm_fragments_" + std::to_string(getpid()) + ".pcap");
  std::vector<PcapRecord> records(2);
  records[0].data = kFirstPiece;
  records[1].data = kSecondPiece;
  records[1].usec = 1000;
  ASSERT_TRUE(writePcap(path, records, 65535, 101));
  const std::string out = Capture("tshark -n -o ip.defragment:TRUE -r " + path.string() +
                                  " -T fields -E separator=, -e frame.number -e ip.frag_offset"
                                  " -e udp.srcport -e udp.dstport 2>/dev/null");
  fs::remove(path);
  const auto lines = Split(out, '\n');
  ASSERT_GE(lines.size(), 2u) << out;
  EXPECT_EQ(lines[0], "1,0,,") << "no ports on the first piece before reassembly";
  EXPECT_EQ(lines[1], "2,3,5000,6000") << "tshark counts the offset in 8-byte units: 24 bytes";
}

// IPv6 carries the fragment id in an extension header of its own; the same rule holds: a later
// piece takes its first piece's ports (same addresses and 32-bit id), or none.
TEST(Fragments, IPv6LaterPieceFollowsItsFirstPiece) {
  auto piece = [](uint16_t offset, uint32_t id) {
    const Bytes upper = offset == 0 ? udp(5000, 6000, filler(16))
                                    : concat(Bytes{0x1E, 0x61, 0x22, 0xB8}, filler(12));
    return ipv6(kPeer6, kHost6, 44, concat(fragment6(17, offset, offset == 0, id), upper));
  };
  struct Case {
    std::string name;
    uint32_t laterId;
    int64_t laterSec;
    uint16_t sport, dport;
  };
  const std::vector<Case> cases = {
      {"same datagram", 0x01020304, 101, 5000, 6000},
      {"another datagram", 0x01020305, 101, 0, 0},
      {"first piece too long ago", 0x01020304, 106, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TQVFrameDecoder decoder(DLT_RAW);
    const TQVRecPacket first = DecodeRaw(decoder, piece(0, 0x01020304), 100);
    EXPECT_TRUE(first.IsFragment);
    EXPECT_EQ(ntohs(first.intLocalPort), 5000);
    const TQVRecPacket later = DecodeRaw(decoder, piece(24, k.laterId), k.laterSec);
    EXPECT_TRUE(later.IsFragment);
    EXPECT_EQ(later.FragmentOffset, 24);
    EXPECT_EQ(later.strPacketType, "UDP");
    EXPECT_EQ(later.strLocalAddress, "fd00::203");
    EXPECT_EQ(ntohs(later.intLocalPort), k.sport);
    EXPECT_EQ(ntohs(later.intRemotePort), k.dport);
    EXPECT_EQ(later.DataLen, 16u) << "all of a later piece is payload";
  }
}

// The frame decoder on capture files written here: every kind of frame the capture meets, and
// frames cut inside each header, decoded by the rules of the capture and compared with tshark
// reading the same file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "QvorShareLib/LibUtils/QvorLibAddressText.h"
#include "QvorShareLib/LibUtils/QvorNetSnifferFile.h"
#include "QvorShareLib/LibUtils/QvorNetSnifferLink.h"
#include "QvorShareLib/LibUtils/QvorNetSnifferPacket.h"
#include "tests/capture/FrameBuilder.h"

using namespace vlm::test;

namespace {

// kHostMac is the adapter MAC given to the decoder in most tests. Frames built with it as the
// second ether() argument are the ones the cases expect to be reported as sent, and the broadcast
// ARP frame shows that the first argument is the destination.
const Mac kHostMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const Mac kPeerMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
const std::array<uint8_t, 4> kHost{10, 200, 0, 1};
const std::array<uint8_t, 4> kPeer{10, 200, 0, 2};
// Snapshot length. writeCases keeps at most this many bytes of an uncut frame and also passes it
// to writePcap. So a 154-byte TCP frame (14 + 20 + 20 + 100) reaches the decoder as 68 bytes with
// a wire length of 154.
constexpr uint32_t kSnap = 68;
// kV6Peer's words are 2001:db8:0:0:1:0:0:1. Its canonical text is 2001:db8::1:0:0:1, because only
// the first of two equal zero runs is compressed.
const V6 kV6Host{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const V6 kV6Peer{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};

// One frame and what decoding its captured part must yield. The brace lists in cases() fill these
// fields by position, so their order here must not change.
struct Case {
  std::string name;
  Bytes frame;       // the whole frame as it was on the wire
  uint32_t cut = 0;  // captured bytes when cut inside a header (0: the 68-byte snapshot)
  // Whether ProcessCapturedFrame must return true; when false, only the packet size is checked.
  bool reported = false;
  std::string type;
  // Checked against the record's local and remote addresses. As the received TCP case shows, these
  // are the frame's source and destination, not the host's side.
  std::string src, dst;
  uint16_t sport = 0, dport = 0;  // host order
  bool sent = false;
  uint8_t proto = 0;
  // Payload bytes captured after the last decoded header, bounded by the snapshot: the sent TCP
  // case keeps 68 - 54 = 14 of its 100.
  uint32_t dataLen = 0;
  std::size_t payloadOffset = 0;  // where the payload starts in the frame (for the bytes)
  uint8_t icmpType = 0;
  // The whole 16-bit word holding the TCP data offset and flags: 0x5018 is a 5-word header with
  // flags 0x18.
  uint16_t tcpFlags = 0;
  uint16_t etherProto = 0x0800;
};

// Builds a case the decoder must skip: reported stays false and every other expectation stays
// zero.
Case skipped(const std::string& name, const Bytes& frame, uint32_t cut = 0) {
  Case k;
  k.name = name;
  k.frame = frame;
  k.cut = cut;
  return k;
}

// A sent frame runs from the host (MAC and address) to the peer, ports 40000 to 443; a received
// one is the mirror image. ipOptions counts 4-byte words, so 2 makes a 28-byte IP header.
Bytes tcpFrame(bool sent, int ipOptions, std::size_t payload) {
  return concat(sent ? ether(kPeerMac, kHostMac, 0x0800) : ether(kHostMac, kPeerMac, 0x0800),
                sent ? ipv4(kHost, kPeer, 6, tcp(40000, 443, 0x18, filler(payload)), ipOptions)
                     : ipv4(kPeer, kHost, 6, tcp(443, 40000, 0x18, filler(payload)), ipOptions));
}

// The order here is the record order in the file, which the tshark test relies on to map frame
// number n to list[n - 1].
std::vector<Case> cases() {
  std::vector<Case> c;
  // Fields follow Case's order: 14 data bytes start at 54, after 14 + 20 + 20 bytes of headers.
  c.push_back({"tcp sent", tcpFrame(true, 0, 100), 0, true, "TCP", "10.200.0.1", "10.200.0.2",
               40000, 443, true, 6, 14, 54, 0, 0x5018});
  c.push_back({"tcp received", tcpFrame(false, 0, 100), 0, true, "TCP", "10.200.0.2", "10.200.0.1",
               443, 40000, false, 6, 14, 54, 0, 0x5018});
  c.push_back({"tcp without payload", tcpFrame(true, 0, 0), 0, true, "TCP", "10.200.0.1",
               "10.200.0.2", 40000, 443, true, 6, 0, 54, 0, 0x5018});
  c.push_back({"udp",
               concat(ether(kPeerMac, kHostMac, 0x0800),
                      ipv4(kHost, kPeer, 17, udp(5353, 53, filler(100)))),
               0, true, "UDP", "10.200.0.1", "10.200.0.2", 5353, 53, true, 17, 26, 42});
  // ICMP data starts right after the IP header and includes the ICMP header: 68 - 34 = 34 bytes.
  c.push_back(
      {"icmp echo",
       concat(ether(kHostMac, kPeerMac, 0x0800), ipv4(kPeer, kHost, 1, icmpEcho(8, filler(56)))), 0,
       true, "ICMP", "10.200.0.2", "10.200.0.1", 0, 0, false, 1, 34, 34, 8});
  // An IP protocol with no decoded transport gets an empty type and no payload, yet still reports
  // its addresses.
  c.push_back({"other protocol (GRE)",
               concat(ether(kPeerMac, kHostMac, 0x0800), ipv4(kHost, kPeer, 47, filler(40))), 0,
               true, "", "10.200.0.1", "10.200.0.2", 0, 0, true, 47, 0, 0});
  // Two option words push the TCP payload to offset 62, leaving 68 - 62 = 6 captured payload
  // bytes.
  c.push_back({"ip options", tcpFrame(true, 2, 100), 0, true, "TCP", "10.200.0.1", "10.200.0.2",
               40000, 443, true, 6, 6, 62, 0, 0x5018});
  // An ARP request: hardware type 1, protocol 0x0800, sizes 6 and 4, opcode 1, then the sender MAC
  // and address, a zero target MAC and the target address. It is not IP, so it is skipped.
  Bytes arp = ether({0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, kHostMac, 0x0806);
  arp = concat(arp, {0, 1, 8, 0, 6, 4, 0, 1});
  arp = concat(arp, Bytes(kHostMac.begin(), kHostMac.end()));
  arp = concat(arp, Bytes(kHost.begin(), kHost.end()));
  arp = concat(arp, Bytes(6, 0));
  arp = concat(arp, Bytes(kPeer.begin(), kPeer.end()));
  c.push_back(skipped("arp", arp));
  // The all-zero IPv6 addresses must print as "::", and the ether type reported is 0x86DD.
  c.push_back({"ipv6 udp",
               concat(ether(kPeerMac, kHostMac, 0x86DD), ipv6(V6{}, V6{}, 17, udp(1000, 2000))), 0,
               true, "UDP", "::", "::", 1000, 2000, true, 17, 0, 0, 0, 0, 0x86DD});
  // Cut inside each header.
  c.push_back(skipped("cut in ethernet header", tcpFrame(true, 0, 100), 10));
  // Twelve bytes of IP header end just before the source address, so no address is captured and
  // the frame is skipped.
  c.push_back(skipped("cut in ip header", tcpFrame(true, 0, 100), 14 + 12));
  // Ten option words claim a 60-byte header, but only 30 bytes of it are captured. The addresses
  // are there, so the frame is reported, with no ports or payload.
  c.push_back({"cut in ip options", tcpFrame(true, 10, 100), 14 + 30, true, "TCP", "10.200.0.1",
               "10.200.0.2", 0, 0, true, 6, 0, 0});
  // Three bytes of TCP header hold only part of the two port words, so both ports stay zero.
  c.push_back({"cut in tcp ports", tcpFrame(true, 0, 100), 14 + 20 + 3, true, "TCP", "10.200.0.1",
               "10.200.0.2", 0, 0, true, 6, 0, 0});
  // Ten bytes hold the ports but not the offset-and-flags word at bytes 12-13, so the flags stay
  // zero.
  c.push_back({"cut in tcp header after the ports", tcpFrame(true, 0, 100), 14 + 20 + 10, true,
               "TCP", "10.200.0.1", "10.200.0.2", 40000, 443, true, 6, 0, 0});
  // Six bytes of UDP header still hold both port words.
  c.push_back(
      {"cut in udp header",
       concat(ether(kPeerMac, kHostMac, 0x0800), ipv4(kHost, kPeer, 17, udp(5353, 53, filler(10)))),
       14 + 20 + 6, true, "UDP", "10.200.0.1", "10.200.0.2", 5353, 53, true, 17, 0, 0});
  // The ICMP type byte itself is cut off, so icmpType stays zero.
  c.push_back({"icmp cut after the ip header",
               concat(ether(kHostMac, kPeerMac, 0x0800), ipv4(kPeer, kHost, 1, icmpEcho(8))),
               14 + 20, true, "ICMP", "10.200.0.2", "10.200.0.1", 0, 0, false, 1, 0, 0, 0});
  // Lying headers: a total length shorter than the headers, and one far beyond the frame.
  c.push_back({"total length below the headers",
               concat(ether(kPeerMac, kHostMac, 0x0800),
                      ipv4(kHost, kPeer, 6, tcp(40000, 443, 0x10, filler(8)), 0, 30)),
               0, true, "TCP", "10.200.0.1", "10.200.0.2", 40000, 443, true, 6, 0, 0, 0, 0x5010});
  // A total length of 1000 on a 46-byte frame: the payload is bounded by the captured bytes,
  // giving the 4 filler bytes at offset 42.
  c.push_back({"total length beyond the frame",
               concat(ether(kPeerMac, kHostMac, 0x0800),
                      ipv4(kHost, kPeer, 17, udp(5353, 53, filler(4)), 0, 1000)),
               0, true, "UDP", "10.200.0.1", "10.200.0.2", 5353, 53, true, 17, 4, 42});
  // Byte 14 is the IPv4 version-and-header-length byte; 0x43 gives 3 words, below the 5-word
  // minimum.
  Bytes badIhl = tcpFrame(true, 0, 10);
  badIhl[14] = 0x43;  // header length 12 bytes
  c.push_back(skipped("header length below 20", badIhl));
  return c;
}

// Writes one record per case, in order, keeping cut bytes when cut is set and the snapshot
// otherwise. The wire length is always the full frame, which the decoder must report as the packet
// size.
std::filesystem::path writeCases(const std::vector<Case>& list, const std::string& name) {
  std::vector<PcapRecord> records;
  uint32_t usec = 0;
  for (const auto& k : list) {
    PcapRecord r;
    const std::size_t keep = k.cut ? k.cut : std::min<std::size_t>(kSnap, k.frame.size());
    r.data.assign(k.frame.begin(), k.frame.begin() + keep);
    r.wireLength = static_cast<uint32_t>(k.frame.size());
    // Timestamps rise by 1 ms per record, starting at 1 ms.
    r.usec = usec += 1000;
    records.push_back(r);
  }
  // The process id in the name keeps concurrent test runs from sharing one file.
  auto path = std::filesystem::temp_directory_path() /
              ("vlm_decoder_" + name + "_" + std::to_string(getpid()) + ".pcap");
  EXPECT_TRUE(writePcap(path, records, kSnap));
  return path;
}

// The decoder's return value paired with the record it filled.
struct Decoded {
  bool reported;
  TQVRecPacket rec;
};

// Reads the file back as `velmora decode` does, and decodes every record.
std::vector<Decoded> decodeFile(const std::filesystem::path& path, const TMacAddr& mac) {
  TQVCaptureFileReader reader;
  EXPECT_TRUE(reader.Open(path)) << reader.Error();
  // The decoder is built for Ethernet framing; the adapter MAC set next decides flagSent.
  TQVFrameDecoder decoder(DLT_EN10MB);
  decoder.SetAdapterMac(mac);
  std::vector<Decoded> out;
  TQVCaptureFileReader::Record record;
  while (reader.Next(record)) {
    // Decode from an exact-size heap copy so that AddressSanitizer builds see any over-read.
    std::vector<uint8_t> copy(record.Frame.data, record.Frame.data + record.Frame.caplen);
    // Copying the record keeps its lengths and timestamps; only the data pointer is moved to the
    // heap copy.
    TQVCapturedFrame f = record.Frame;
    f.data = copy.data();
    Decoded d;
    d.reported = decoder.ProcessCapturedFrame(f, d.rec);
    out.push_back(std::move(d));
  }
  // A false return from Next ends the loop both at end of file and on a failure; the empty error
  // tells the two apart.
  EXPECT_EQ(reader.Error(), "");
  return out;
}

// Runs a shell command and returns everything it wrote to standard output, or an empty string if
// popen fails.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Unlike plain getline splitting, this keeps a trailing empty field: "1,2," gives "1", "2", "".
// That way a tshark line whose last fields are empty still has 10 parts. An empty string gives no
// parts.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) parts.push_back(cur);
  if (!s.empty() && s.back() == sep) parts.push_back("");
  return parts;
}

// What tshark reads from a capture file, per frame (1-based number): the frame's length, the
// IPv4 or IPv6 addresses and the TCP or UDP ports ("" where it shows none). Reassembly is off,
// so that every fragment is dissected on its own, as the meter's decoder sees it.
struct TsharkFrame {
  // Every field is held as tshark prints it, so numbers are compared as text.
  std::string len, src, dst, sport, dport;
};

// Returns one entry per frame, keyed by frame number. -n keeps addresses numeric, and each line
// holds ten comma-separated fields in the order of the -e options.
std::map<std::size_t, TsharkFrame> readWithTshark(const std::filesystem::path& path) {
  const std::string out =
      run("tshark -n -o ip.defragment:FALSE -o ipv6.defragment:FALSE -r " + path.string() +
          " -T fields -E separator=, -e frame.number -e frame.len -e ip.src -e ip.dst"
          " -e ipv6.src -e ipv6.dst -e tcp.srcport -e tcp.dstport -e udp.srcport"
          " -e udp.dstport 2>/dev/null");
  std::map<std::size_t, TsharkFrame> frames;
  for (const auto& line : split(out, '\n')) {
    if (line.empty()) continue;
    const auto f = split(line, ',');
    // Any other field count cannot be mapped to the ten columns, so the line is reported as a
    // failure and dropped.
    EXPECT_EQ(f.size(), 10u) << line;
    if (f.size() != 10u) continue;
    TsharkFrame t;
    t.len = f[1];
    // A frame has either its IPv4 or its IPv6 fields filled, so an empty one falls back to the
    // other; the ports fall back from TCP to UDP the same way.
    t.src = !f[2].empty() ? f[2] : f[4];
    t.dst = !f[3].empty() ? f[3] : f[5];
    t.sport = !f[6].empty() ? f[6] : f[8];
    t.dport = !f[7].empty() ? f[7] : f[9];
    frames[std::stoul(f[0])] = t;
  }
  return frames;
}

bool haveTshark() {
  // command -v exits with status 0 only when tshark is found on the PATH.
  return system("command -v tshark >/dev/null 2>&1") == 0;
}

}  // namespace

TEST(Decoder, FramesFollowTheCaptureRules) {
  const auto list = cases();
  const auto path = writeCases(list, "rules");
  // The host MAC makes frames sent from kHostMac count as sent.
  TMacAddr mac;
  std::copy(kHostMac.begin(), kHostMac.end(), mac.begin());
  const auto decoded = decodeFile(path, mac);
  // ASSERT comes first, since the loop indexes decoded by list position.
  ASSERT_EQ(decoded.size(), list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& k = list[i];
    const auto& r = decoded[i].rec;
    SCOPED_TRACE(k.name);
    // ASSERT stops the whole test at the first mismatch, because later checks would read the
    // fields of a wrongly skipped or wrongly reported frame.
    ASSERT_EQ(decoded[i].reported, k.reported);
    // This holds even for cut frames, because writeCases stores the full wire length.
    EXPECT_EQ(r.wrdPacketSize, k.frame.size()) << "sizes come from the wire length";
    if (!k.reported) continue;
    EXPECT_EQ(r.strPacketType, k.type);
    EXPECT_EQ(r.strLocalAddress, k.src);
    EXPECT_EQ(r.strRemoteAddress, k.dst);
    // Ports stay in network order, as the words lie on the wire.
    EXPECT_EQ(ntohs(r.intLocalPort), k.sport);
    EXPECT_EQ(ntohs(r.intRemotePort), k.dport);
    EXPECT_EQ(r.flagSent, k.sent);
    EXPECT_EQ(r.bytPacketType, k.proto);
    EXPECT_EQ(r.bytICMPType, k.icmpType);
    EXPECT_EQ(r.wrdTCPFlags, k.tcpFlags);
    EXPECT_EQ(r.wrdEtherProto, k.etherProto);
    EXPECT_EQ(r.DataLen, k.dataLen);
    // The length must match before std::equal, which reads as many frame bytes from payloadOffset
    // as DataBuf holds.
    ASSERT_EQ(r.DataBuf.size(), k.dataLen);
    if (k.dataLen) {
      EXPECT_TRUE(
          std::equal(r.DataBuf.begin(), r.DataBuf.end(), k.frame.begin() + k.payloadOffset));
    }
  }
  std::filesystem::remove(path);
}

TEST(Decoder, AgreesWithTshark) {
  if (!haveTshark()) GTEST_SKIP() << "tshark is not installed";
  const auto list = cases();
  const auto path = writeCases(list, "tshark");
  // With a zero MAC no frame matches the adapter, so flagSent is not compared here.
  const auto decoded = decodeFile(path, TMacAddr{});
  const auto frames = readWithTshark(path);
  // tshark must list every record, including those the decoder skips.
  ASSERT_EQ(frames.size(), list.size());
  int compared = 0;
  for (const auto& [number, t] : frames) {
    // tshark numbers frames from 1, and the records are in cases() order.
    const std::size_t i = number - 1;
    ASSERT_LT(i, decoded.size());
    SCOPED_TRACE(list[i].name);
    const auto& r = decoded[i].rec;
    EXPECT_EQ(std::to_string(r.wrdPacketSize), t.len);
    if (list[i].name == "header length below 20") {
      EXPECT_FALSE(decoded[i].reported);  // tshark flags it as bogus and shows its addresses
      continue;
    }
    // tshark dissects an IP header whenever the addresses were captured, and so do we (with
    // options cut short it shows the source alone).
    EXPECT_EQ(decoded[i].reported, !t.src.empty());
    if (!decoded[i].reported) continue;
    EXPECT_EQ(r.strLocalAddress, t.src);
    // The destination and the ports are compared only where tshark shows them.
    if (!t.dst.empty()) {
      EXPECT_EQ(r.strRemoteAddress, t.dst);
    }
    if (!t.sport.empty()) {
      EXPECT_EQ(std::to_string(ntohs(r.intLocalPort)), t.sport);
    }
    if (!t.dport.empty()) {
      EXPECT_EQ(std::to_string(ntohs(r.intRemotePort)), t.dport);
    }
    ++compared;
  }
  // cases() expects 15 reported frames; at least 12 of them must reach the comparisons.
  EXPECT_GE(compared, 12);
  std::filesystem::remove(path);
}

TEST(Decoder, CaptureTimeIsLocalDayCount) {
  Bytes frame = tcpFrame(true, 0, 0);
  // The fields are data, captured length, wire length, seconds and microseconds;
  // KeptCopyHoldsTheFields likewise passes kSnap as the captured length.
  TQVCapturedFrame f{frame.data(), static_cast<uint32_t>(frame.size()),
                     static_cast<uint32_t>(frame.size()), 1700000000, 500000};
  TQVRecPacket r;
  TQVFrameDecoder decoder(DLT_EN10MB);
  ASSERT_TRUE(decoder.ProcessCapturedFrame(f, r));
  // PacketDT is a day count: 25569 plus the seconds over 86400. The 500000 µs add half a second,
  // that is 0.5 / 86400 day.
  EXPECT_DOUBLE_EQ(r.PacketDT, 25569.0 + 1700000000 / 86400.0 + 0.5 / 86400.0);
  const double twoHours = 2.0 / 24.0;
  // The bias is in days and is added as is: two hours is 2 / 24 day.
  decoder.SetLocalBiasUTC(twoHours);
  ASSERT_TRUE(decoder.ProcessCapturedFrame(f, r));
  EXPECT_DOUBLE_EQ(r.PacketDT, 25569.0 + 1700000000 / 86400.0 + 0.5 / 86400.0 + twoHours);
}

// The packet socket hands over the datagram from its IP header on.
TEST(Decoder, RawDatagrams) {
  // host is the local address that DecodePacket compares against to set flagSent; the IPv6 cases
  // pass 2001:db8::1.
  struct RawCase {
    std::string name;
    Bytes datagram;
    std::string type;
    uint16_t sport, dport;
    bool sent;
    std::string host = "10.200.0.1";
  };
  // A header that claims 60 bytes in a datagram of 24.
  Bytes cutOptions = ipv4(kHost, kPeer, 6, {}, 10);
  cutOptions.resize(24);
  // 30 of the 40 bytes of the IPv6 fixed header leave the destination address incomplete.
  Bytes cutV6 = ipv6(kV6Host, kV6Peer, 6, {});
  cutV6.resize(30);
  const std::vector<RawCase> list = {
      {"tcp from the host", ipv4(kHost, kPeer, 6, tcp(40000, 443, 0x18, filler(5))), "TCP", 40000,
       443, true},
      {"udp to the host", ipv4(kPeer, kHost, 17, udp(53, 5353, filler(5))), "UDP", 53, 5353, false},
      {"icmp", ipv4(kPeer, kHost, 1, icmpEcho(0)), "ICMP", 0, 0, false},
      {"other protocol", ipv4(kHost, kPeer, 47, filler(8)), "-", 0, 0, true},
      {"ip options", ipv4(kHost, kPeer, 17, udp(7, 9), 3), "UDP", 7, 9, true},
      {"options longer than the datagram", cutOptions, "TCP", 0, 0, true},
      {"ipv6 udp from the host behind hop-by-hop options",
       ipv6(kV6Host, kV6Peer, 0, concat(extension(17, 0), udp(5353, 53, filler(5)))), "UDP", 5353,
       53, true, "2001:db8::1"},
      {"icmpv6 to the host", ipv6(kV6Peer, kV6Host, 58, icmpEcho(128)), "ICMP", 0, 0, false,
       "2001:db8::1"},
      {"ipv6 esp", ipv6(kV6Host, kV6Peer, 50, filler(16)), "-", 0, 0, true, "2001:db8::1"},
      {"ipv6 cut in its fixed header", cutV6, "-", 0, 0, false, "2001:db8::1"},
  };
  // Unlike the frame decoder, DecodePacket gives "-" for untyped protocols, keeps bytPacketType
  // and DataLen at zero, and puts the whole datagram in DataBuf.
  for (const auto& k : list) {
    SCOPED_TRACE(k.name);
    // DecodePacket takes a mutable pointer, so it gets a copy, and the results are compared with
    // the datagram as built.
    std::vector<uint8_t> copy = k.datagram;
    TQVRecPacket r;
    DecodePacket(copy.data(), copy.size(), k.host, r);
    EXPECT_EQ(r.strPacketType, k.type);
    EXPECT_EQ(r.wrdPacketSize, copy.size());
    EXPECT_EQ(ntohs(r.intLocalPort), k.sport);
    EXPECT_EQ(ntohs(r.intRemotePort), k.dport);
    EXPECT_EQ(r.flagSent, k.sent);
    EXPECT_EQ(r.bytPacketType, 0);
    EXPECT_EQ(r.DataLen, 0u);
    EXPECT_EQ(r.DataBuf, k.datagram);
  }
}

TEST(Decoder, KeptCopyHoldsTheFields) {
  Bytes frame = tcpFrame(true, 0, 30);
  // A captured length of 68 on an 84-byte frame keeps 68 - 54 = 14 payload bytes.
  TQVCapturedFrame f{frame.data(), kSnap, static_cast<uint32_t>(frame.size()), 1, 2};
  TMacAddr mac;
  std::copy(kHostMac.begin(), kHostMac.end(), mac.begin());
  TQVRecPacket r;
  TQVFrameDecoder decoder(DLT_EN10MB);
  decoder.SetAdapterMac(mac);
  ASSERT_TRUE(decoder.ProcessCapturedFrame(f, r));
  // The TQVObjPacket is built from the filled record and must expose the same values through its
  // accessors.
  TQVObjPacket o(r);
  EXPECT_EQ(o.PacketType(), "TCP");
  EXPECT_EQ(o.LocalAddress(), "10.200.0.1");
  EXPECT_EQ(ntohs(o.LocalPort()), 40000);
  EXPECT_EQ(ntohs(o.RemotePort()), 443);
  EXPECT_EQ(o.PacketSize(), frame.size());
  EXPECT_TRUE(o.FlagSent());
  EXPECT_EQ(o.TCPFlags(), 0x5018);
  EXPECT_EQ(o.DataLen(), 14u);
  EXPECT_EQ(o.DataBuf(), r.DataBuf);
  // The source MAC of a sent frame is the host's.
  EXPECT_EQ(o.EtherSrc(), mac);
  EXPECT_EQ(o.EtherProto(), 0x0800);
}

namespace {

// Its words are fe80:0:0:0:2:ff:fe00:2, printed as fe80::2:ff:fe00:2. kV6Mapped is the v4-mapped
// form of 10.200.0.9.
const V6 kV6LinkLocal{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0xff, 0xfe, 0, 0, 0x02};
const V6 kV6Mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 200, 0, 9};

// A frame described by the sizes of its headers from the front (whatever follows them is
// payload), so that it can be cut at every header boundary and inside every header.
struct Layered {
  std::string name;
  Bytes frame;
  // The sizes of the headers in frame order; the bytes after their sum are payload.
  std::vector<std::size_t> headers;
  std::size_t ipHeader;  // index in `headers` of the IPv4 or IPv6 (fixed) header
  // -1 keeps later fragments and protocols without ports free of port expectations.
  int portsHeader;       // index of the TCP or UDP header whose ports are reported; -1 none
  std::string type, src, dst;
  uint16_t sport = 0, dport = 0;
  uint8_t proto = 0;
  uint32_t dataLen = 0;
  uint16_t etherProto = 0;
  bool fragment = false;
  uint16_t fragmentOffset = 0;
  uint8_t icmpType = 0;
  bool reported = true;

  // The offset of a header from the frame's start: with {14, 40, 20}, startOf(2) is 54.
  std::size_t startOf(std::size_t header) const {
    std::size_t at = 0;
    for (std::size_t i = 0; i < header; ++i) at += headers[i];
    return at;
  }
};

// The source is always kHostMac, so every layered frame is expected as sent.
Bytes eth(uint16_t type) {
  return ether(kPeerMac, kHostMac, type);
}

std::vector<Layered> layeredCases() {
  // a and b are the canonical texts of kV6Host and kV6Peer, which the decoder must print exactly.
  const std::string a = "2001:db8::1", b = "2001:db8::1:0:0:1";
  // ll and mapped are the texts of kV6LinkLocal and kV6Mapped, the latter with a dotted quad.
  const std::string ll = "fe80::2:ff:fe00:2", mapped = "::ffff:10.200.0.9";
  // The lists follow Layered's field order. Each extension(next, n) spans (n + 1) * 8 bytes, as
  // the header sizes show: length 1 gives the 16-byte entry. The authentication header of length 4
  // takes 24 bytes. The later fragment reports no ports, and its 16 bytes after the fragment
  // header count as data.
  return {
      {"ipv6 tcp",
       concat(eth(0x86DD), ipv6(kV6Host, kV6Peer, 6, tcp(40000, 443, 0x18, filler(100)))),
       {14, 40, 20},
       1,
       2,
       "TCP",
       a,
       b,
       40000,
       443,
       6,
       100,
       0x86DD},
      {"ipv6 tcp behind hop-by-hop, routing and destination options",
       concat(eth(0x86DD),
              ipv6(kV6Peer, kV6Host, 0,
                   concat(concat(extension(43, 0), extension(60, 1)),
                          concat(extension(6, 0), tcp(443, 40000, 0x10, filler(50)))))),
       {14, 40, 8, 16, 8, 20},
       1,
       5,
       "TCP",
       b,
       a,
       443,
       40000,
       6,
       50,
       0x86DD},
      {"ipv6 udp behind an authentication header",
       concat(eth(0x86DD),
              ipv6(kV6Host, kV6Peer, 51, concat(authHeader(17, 4), udp(5353, 53, filler(20))))),
       {14, 40, 24, 8},
       1,
       3,
       "UDP",
       a,
       b,
       5353,
       53,
       17,
       20,
       0x86DD},
      {"ipv6 first fragment",
       concat(eth(0x86DD),
              ipv6(kV6LinkLocal, kV6Host, 44,
                   concat(fragment6(17, 0, true, 0x1111), udp(5000, 6000, filler(16))))),
       {14, 40, 8, 8},
       1,
       3,
       "UDP",
       ll,
       a,
       5000,
       6000,
       17,
       16,
       0x86DD,
       true,
       0},
      // Its first bytes read like the ports 7777 -> 8888, which they are not.
      {"ipv6 later fragment",
       concat(eth(0x86DD), ipv6(kV6LinkLocal, kV6Host, 44,
                                concat(fragment6(17, 24, false, 0x2222),
                                       concat(Bytes{0x1E, 0x61, 0x22, 0xB8}, filler(12))))),
       {14, 40, 8},
       1,
       -1,
       "UDP",
       ll,
       a,
       0,
       0,
       17,
       16,
       0x86DD,
       true,
       24},
      {"icmpv6 echo to a v4-mapped address",
       concat(eth(0x86DD), ipv6(kV6Host, kV6Mapped, 58, icmpEcho(128, filler(56)))),
       {14, 40, 8},
       1,
       -1,
       "ICMP",
       a,
       mapped,
       0,
       0,
       58,
       64,
       0x86DD,
       false,
       0,
       128},
      {"ipv6 esp",
       concat(eth(0x86DD), ipv6(kV6Host, kV6Peer, 50, filler(40))),
       {14, 40},
       1,
       -1,
       "",
       a,
       b,
       0,
       0,
       50,
       0,
       0x86DD},
      {"vlan ipv4 tcp",
       concat(concat(eth(0x8100), vlanTag(10, 0x0800)),
              ipv4(kHost, kPeer, 6, tcp(40000, 443, 0x18, filler(30)))),
       {14, 4, 20, 20},
       2,
       3,
       "TCP",
       "10.200.0.1",
       "10.200.0.2",
       40000,
       443,
       6,
       30,
       0x0800},
      {"qinq ipv4 udp",
       concat(concat(eth(0x88A8), concat(vlanTag(100, 0x8100), vlanTag(10, 0x0800))),
              ipv4(kHost, kPeer, 17, udp(5353, 53, filler(12)))),
       {14, 4, 4, 20, 8},
       3,
       4,
       "UDP",
       "10.200.0.1",
       "10.200.0.2",
       5353,
       53,
       17,
       12,
       0x0800},
      {"vlan ipv6 udp",
       concat(concat(eth(0x8100), vlanTag(10, 0x86DD)),
              ipv6(kV6Host, kV6Peer, 17, udp(5353, 53, filler(12)))),
       {14, 4, 40, 8},
       2,
       3,
       "UDP",
       a,
       b,
       5353,
       53,
       17,
       12,
       0x86DD},
      {"qinq ipv6 tcp behind destination options",
       concat(
           concat(eth(0x88A8), concat(vlanTag(100, 0x8100), vlanTag(10, 0x86DD))),
           ipv6(kV6Peer, kV6Host, 60, concat(extension(6, 0), tcp(443, 40000, 0x10, filler(9))))),
       {14, 4, 4, 40, 8, 20},
       3,
       5,
       "TCP",
       b,
       a,
       443,
       40000,
       6,
       9,
       0x86DD},
  };
}

// k points into the list from layeredCases, which must outlive the records.
struct LayeredRecord {
  const Layered* k;
  std::size_t cut;  // captured bytes; the whole frame when it equals its size
  // Whether ProcessCapturedFrame must return true for this cut; ports says whether both port words
  // are captured.
  bool reported;
  bool ports;
};

// Every case whole, then cut at each header boundary and in the middle of each header.
std::vector<LayeredRecord> layeredRecords(const std::vector<Layered>& list) {
  std::vector<LayeredRecord> out;
  // Whole frames come first, all reported, with ports wherever a ports header exists.
  for (const auto& k : list) out.push_back({&k, k.frame.size(), true, k.portsHeader >= 0});
  for (const auto& k : list) {
    // Being reported needs the whole fixed IP header; for IPv6 that is all 40 bytes.
    const std::size_t ipEnd = k.startOf(k.ipHeader) + k.headers[k.ipHeader];
    // Ports need the first 4 bytes of their header, and SIZE_MAX means no cut reaches them. For
    // "ipv6 tcp" ({14, 40, 20}) this gives ipEnd 54 and portsEnd 58. Of its cuts 7, 14, 34, 54, 64
    // and 74, the first three are skipped and only 64 and 74 carry ports.
    const std::size_t portsEnd = k.portsHeader >= 0 ? k.startOf(k.portsHeader) + 4 : SIZE_MAX;
    for (std::size_t h = 0; h < k.headers.size(); ++h) {
      for (std::size_t cut : {k.startOf(h) + k.headers[h] / 2, k.startOf(h) + k.headers[h]}) {
        // A cut at or past the frame's end would repeat the whole frame.
        if (cut >= k.frame.size()) continue;
        out.push_back({&k, cut, cut >= ipEnd, cut >= portsEnd});
      }
    }
  }
  return out;
}

}  // namespace

// IPv6 with its extension headers, ICMPv6, VLAN and QinQ tags over IPv4 and IPv6, whole and cut
// at every header boundary: our own expectations, then tshark on the same file.
TEST(Decoder, IPv6AndVlanFramesWholeAndCut) {
  const auto list = layeredCases();
  const auto records = layeredRecords(list);
  std::vector<PcapRecord> pcap;
  uint32_t usec = 0;
  for (const auto& r : records) {
    PcapRecord p;
    // Only the first cut bytes are captured, with no 68-byte snapshot applied, while the wire
    // length stays the full frame.
    p.data.assign(r.k->frame.begin(), r.k->frame.begin() + r.cut);
    p.wireLength = static_cast<uint32_t>(r.k->frame.size());
    p.usec = usec += 1000;
    pcap.push_back(p);
  }
  const auto path = std::filesystem::temp_directory_path() /
                    ("vlm_decoder_layered_" + std::to_string(getpid()) + ".pcap");
  ASSERT_TRUE(writePcap(path, pcap));
  TMacAddr mac;
  std::copy(kHostMac.begin(), kHostMac.end(), mac.begin());
  const auto decoded = decodeFile(path, mac);
  ASSERT_EQ(decoded.size(), records.size());

  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& [k, cut, reported, ports] = records[i];
    const auto& r = decoded[i].rec;
    SCOPED_TRACE(k->name + " cut at " + std::to_string(cut));
    ASSERT_EQ(decoded[i].reported, reported);
    EXPECT_EQ(r.wrdPacketSize, k->frame.size()) << "sizes come from the wire length";
    // The payload never exceeds the captured bytes.
    EXPECT_LE(r.DataLen, cut);
    if (!reported) continue;
    EXPECT_EQ(r.strLocalAddress, k->src);
    EXPECT_EQ(r.strRemoteAddress, k->dst);
    // Ports stay zero until both port words are captured.
    EXPECT_EQ(ntohs(r.intLocalPort), ports ? k->sport : 0);
    EXPECT_EQ(ntohs(r.intRemotePort), ports ? k->dport : 0);
    EXPECT_EQ(r.wrdEtherProto, k->etherProto);
    EXPECT_TRUE(r.flagSent);
    // Type, protocol, fragment and payload fields are checked only on whole frames.
    if (cut < k->frame.size()) continue;
    EXPECT_EQ(r.strPacketType, k->type);
    EXPECT_EQ(r.bytPacketType, k->proto);
    EXPECT_EQ(r.bytICMPType, k->icmpType);
    EXPECT_EQ(r.IsFragment, k->fragment);
    EXPECT_EQ(r.FragmentOffset, k->fragmentOffset);
    ASSERT_EQ(r.DataLen, k->dataLen);
    // The payload is the tail of the frame: its last dataLen bytes.
    EXPECT_TRUE(std::equal(r.DataBuf.begin(), r.DataBuf.end(), k->frame.end() - k->dataLen));
  }

  // A third tag is beyond what is decoded: the frame is skipped, never misread.
  Bytes threeTags = concat(concat(eth(0x88A8), concat(vlanTag(1, 0x8100), vlanTag(2, 0x8100))),
                           concat(vlanTag(3, 0x0800), ipv4(kHost, kPeer, 17, udp(1, 2))));
  // An outer 0x88A8 tag, then two 0x8100 tags, then the IPv4 type: one tag more than QinQ.
  TQVFrameDecoder decoder(DLT_EN10MB);
  TQVCapturedFrame f{threeTags.data(), static_cast<uint32_t>(threeTags.size()),
                     static_cast<uint32_t>(threeTags.size()), 1, 0};
  TQVRecPacket rec;
  EXPECT_FALSE(decoder.ProcessCapturedFrame(f, rec));
  // The record keeps 0x8100, the type named by the second tag, where decoding stopped.
  EXPECT_EQ(rec.wrdEtherProto, 0x8100);

  // The decoder's own checks are done; the file is removed before GTEST_SKIP returns from the
  // test.
  if (!haveTshark()) {
    std::filesystem::remove(path);
    GTEST_SKIP() << "tshark is not installed";
  }
  const auto frames = readWithTshark(path);
  ASSERT_EQ(frames.size(), records.size());
  for (const auto& [number, t] : frames) {
    const std::size_t i = number - 1;
    const auto& [k, cut, reported, ports] = records[i];
    const auto& r = decoded[i].rec;
    SCOPED_TRACE(k->name + " cut at " + std::to_string(cut));
    EXPECT_EQ(std::to_string(r.wrdPacketSize), t.len);
    // Here being reported needs both addresses from tshark, since every cut before the end of the
    // IP header is expected to be skipped.
    EXPECT_EQ(decoded[i].reported, !t.src.empty() && !t.dst.empty());
    if (!decoded[i].reported) continue;
    EXPECT_EQ(r.strLocalAddress, t.src);
    EXPECT_EQ(r.strRemoteAddress, t.dst);
    // Where no ports are expected, tshark must show none either.
    EXPECT_EQ(ports ? std::to_string(ntohs(r.intLocalPort)) : "", t.sport);
    EXPECT_EQ(ports ? std::to_string(ntohs(r.intRemotePort)) : "", t.dport);
  }
  std::filesystem::remove(path);
}

// RFC 5952's canonical text, checked against the C library's parser for the round trip.
TEST(AddressText, CanonicalIPv6) {
  // Each pair holds an input text, then the canonical text expected after parsing and formatting
  // it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of equal runs
      {"2001:db8:0:0:0:1:0:0", "2001:db8::1:0:0"},       // the longer run wins
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero word stays
      {"0:0:0:0:0:0:0:0", "::"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"1:0:0:0:0:0:0:0", "1::"},
      {"FE80::0202:B3FF:FE1E:8329", "fe80::202:b3ff:fe1e:8329"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"::ffff:0:0", "::ffff:0.0.0.0"},
      {"::1:ffff:0:0", "::1:ffff:0:0"},  // not mapped
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
  };
  // Each input is parsed to bytes and formatted, and the text parsed back must give the same
  // bytes. "::ffff:0:0" prints as v4-mapped with a dotted quad, while "::1:ffff:0:0" stays hex
  // because its fifth word is 1.
  for (const auto& [input, canonical] : cases) {
    SCOPED_TRACE(input);
    V6 a;
    ASSERT_EQ(inet_pton(AF_INET6, input.c_str(), a.data()), 1);
    const std::string text = IPv6ToText(a.data());
    EXPECT_EQ(text, canonical);
    V6 back;
    ASSERT_EQ(inet_pton(AF_INET6, text.c_str(), back.data()), 1);
    EXPECT_EQ(back, a);
  }
}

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

#include "QvorShareLib/LibUtils/QvorNetSnifferFile.h"
#include "QvorShareLib/LibUtils/QvorNetSnifferLink.h"
#include "QvorShareLib/LibUtils/QvorNetSnifferPacket.h"
#include "tests/capture/FrameBuilder.h"

using namespace vlm::test;

namespace {

const Mac kHostMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const Mac kPeerMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
const std::array<uint8_t, 4> kHost{10, 200, 0, 1};
const std::array<uint8_t, 4> kPeer{10, 200, 0, 2};
constexpr uint32_t kSnap = 68;

struct Case {
  std::string name;
  Bytes frame;       // the whole frame as it was on the wire
  uint32_t cut = 0;  // captured bytes when cut inside a header (0: the 68-byte snapshot)
  bool reported = false;
  std::string type;
  std::string src, dst;
  uint16_t sport = 0, dport = 0;  // host order
  bool sent = false;
  uint8_t proto = 0;
  uint32_t dataLen = 0;
  std::size_t payloadOffset = 0;  // where the payload starts in the frame (for the bytes)
  uint8_t icmpType = 0;
  uint16_t tcpFlags = 0;
};

Case skipped(const std::string& name, const Bytes& frame, uint32_t cut = 0) {
  Case k;
  k.name = name;
  k.frame = frame;
  k.cut = cut;
  return k;
}

Bytes tcpFrame(bool sent, int ipOptions, std::size_t payload) {
  return concat(sent ? ether(kPeerMac, kHostMac, 0x0800) : ether(kHostMac, kPeerMac, 0x0800),
                sent ? ipv4(kHost, kPeer, 6, tcp(40000, 443, 0x18, filler(payload)), ipOptions)
                     : ipv4(kPeer, kHost, 6, tcp(443, 40000, 0x18, filler(payload)), ipOptions));
}

std::vector<Case> cases() {
  std::vector<Case> c;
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
  c.push_back(
      {"icmp echo",
       concat(ether(kHostMac, kPeerMac, 0x0800), ipv4(kPeer, kHost, 1, icmpEcho(8, filler(56)))), 0,
       true, "ICMP", "10.200.0.2", "10.200.0.1", 0, 0, false, 1, 34, 34, 8});
  c.push_back({"other protocol (GRE)",
               concat(ether(kPeerMac, kHostMac, 0x0800), ipv4(kHost, kPeer, 47, filler(40))), 0,
               true, "", "10.200.0.1", "10.200.0.2", 0, 0, true, 47, 0, 0});
  c.push_back({"ip options", tcpFrame(true, 2, 100), 0, true, "TCP", "10.200.0.1", "10.200.0.2",
               40000, 443, true, 6, 6, 62, 0, 0x5018});
  Bytes arp = ether({0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, kHostMac, 0x0806);
  arp = concat(arp, {0, 1, 8, 0, 6, 4, 0, 1});
  arp = concat(arp, Bytes(kHostMac.begin(), kHostMac.end()));
  arp = concat(arp, Bytes(kHost.begin(), kHost.end()));
  arp = concat(arp, Bytes(6, 0));
  arp = concat(arp, Bytes(kPeer.begin(), kPeer.end()));
  c.push_back(skipped("arp", arp));
  Bytes v6 = ether(kPeerMac, kHostMac, 0x86DD);
  v6 = concat(v6, {0x60, 0, 0, 0, 0, 8, 17, 64});
  v6 = concat(v6, Bytes(32, 0));
  v6 = concat(v6, udp(1000, 2000));
  c.push_back(skipped("ipv6", v6));
  // Cut inside each header.
  c.push_back(skipped("cut in ethernet header", tcpFrame(true, 0, 100), 10));
  c.push_back(skipped("cut in ip header", tcpFrame(true, 0, 100), 14 + 12));
  c.push_back({"cut in ip options", tcpFrame(true, 10, 100), 14 + 30, true, "TCP", "10.200.0.1",
               "10.200.0.2", 0, 0, true, 6, 0, 0});
  c.push_back({"cut in tcp ports", tcpFrame(true, 0, 100), 14 + 20 + 3, true, "TCP", "10.200.0.1",
               "10.200.0.2", 0, 0, true, 6, 0, 0});
  c.push_back({"cut in tcp header after the ports", tcpFrame(true, 0, 100), 14 + 20 + 10, true,
               "TCP", "10.200.0.1", "10.200.0.2", 40000, 443, true, 6, 0, 0});
  c.push_back(
      {"cut in udp header",
       concat(ether(kPeerMac, kHostMac, 0x0800), ipv4(kHost, kPeer, 17, udp(5353, 53, filler(10)))),
       14 + 20 + 6, true, "UDP", "10.200.0.1", "10.200.0.2", 5353, 53, true, 17, 0, 0});
  c.push_back({"icmp cut after the ip header",
               concat(ether(kHostMac, kPeerMac, 0x0800), ipv4(kPeer, kHost, 1, icmpEcho(8))),
               14 + 20, true, "ICMP", "10.200.0.2", "10.200.0.1", 0, 0, false, 1, 0, 0, 0});
  // Lying headers: a total length shorter than the headers, and one far beyond the frame.
  c.push_back({"total length below the headers",
               concat(ether(kPeerMac, kHostMac, 0x0800),
                      ipv4(kHost, kPeer, 6, tcp(40000, 443, 0x10, filler(8)), 0, 30)),
               0, true, "TCP", "10.200.0.1", "10.200.0.2", 40000, 443, true, 6, 0, 0, 0, 0x5010});
  c.push_back({"total length beyond the frame",
               concat(ether(kPeerMac, kHostMac, 0x0800),
                      ipv4(kHost, kPeer, 17, udp(5353, 53, filler(4)), 0, 1000)),
               0, true, "UDP", "10.200.0.1", "10.200.0.2", 5353, 53, true, 17, 4, 42});
  Bytes badIhl = tcpFrame(true, 0, 10);
  badIhl[14] = 0x43;  // header length 12 bytes
  c.push_back(skipped("header length below 20", badIhl));
  return c;
}

std::filesystem::path writeCases(const std::vector<Case>& list, const std::string& name) {
  std::vector<PcapRecord> records;
  uint32_t usec = 0;
  for (const auto& k : list) {
    PcapRecord r;
    const std::size_t keep = k.cut ? k.cut : std::min<std::size_t>(kSnap, k.frame.size());
    r.data.assign(k.frame.begin(), k.frame.begin() + keep);
    r.wireLength = static_cast<uint32_t>(k.frame.size());
    r.usec = usec += 1000;
    records.push_back(r);
  }
  auto path = std::filesystem::temp_directory_path() /
              ("vlm_decoder_" + name + "_" + std::to_string(getpid()) + ".pcap");
  EXPECT_TRUE(writePcap(path, records, kSnap));
  return path;
}

struct Decoded {
  bool reported;
  TQVRecPacket rec;
};

// Reads the file back as `velmora decode` does, and decodes every record.
std::vector<Decoded> decodeFile(const std::filesystem::path& path, const TMacAddr& mac) {
  TQVCaptureFileReader reader;
  EXPECT_TRUE(reader.Open(path)) << reader.Error();
  TQVFrameDecoder decoder(DLT_EN10MB);
  decoder.SetAdapterMac(mac);
  std::vector<Decoded> out;
  TQVCaptureFileReader::Record record;
  while (reader.Next(record)) {
    // Decode from an exact-size heap copy so that AddressSanitizer builds see any over-read.
    std::vector<uint8_t> copy(record.Frame.data, record.Frame.data + record.Frame.caplen);
    TQVCapturedFrame f = record.Frame;
    f.data = copy.data();
    Decoded d;
    d.reported = decoder.ProcessCapturedFrame(f, d.rec);
    out.push_back(std::move(d));
  }
  EXPECT_EQ(reader.Error(), "");
  return out;
}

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

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) parts.push_back(cur);
  if (!s.empty() && s.back() == sep) parts.push_back("");
  return parts;
}

}  // namespace

TEST(Decoder, FramesFollowTheCaptureRules) {
  const auto list = cases();
  const auto path = writeCases(list, "rules");
  TMacAddr mac;
  std::copy(kHostMac.begin(), kHostMac.end(), mac.begin());
  const auto decoded = decodeFile(path, mac);
  ASSERT_EQ(decoded.size(), list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& k = list[i];
    const auto& r = decoded[i].rec;
    SCOPED_TRACE(k.name);
    ASSERT_EQ(decoded[i].reported, k.reported);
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
    EXPECT_EQ(r.wrdEtherProto, 0x0800);
    EXPECT_EQ(r.DataLen, k.dataLen);
    ASSERT_EQ(r.DataBuf.size(), k.dataLen);
    if (k.dataLen) {
      EXPECT_TRUE(
          std::equal(r.DataBuf.begin(), r.DataBuf.end(), k.frame.begin() + k.payloadOffset));
    }
  }
  std::filesystem::remove(path);
}

TEST(Decoder, AgreesWithTshark) {
  if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  const auto list = cases();
  const auto path = writeCases(list, "tshark");
  const auto decoded = decodeFile(path, TMacAddr{});
  const std::string out =
      run("tshark -n -r " + path.string() +
          " -T fields -E separator=, -e frame.number -e frame.len -e eth.type -e ip.src -e ip.dst"
          " -e tcp.srcport -e tcp.dstport -e udp.srcport -e udp.dstport 2>/dev/null");
  int compared = 0;
  for (const auto& line : split(out, '\n')) {
    if (line.empty()) continue;
    auto f = split(line, ',');
    ASSERT_GE(f.size(), 9u) << line;
    const std::size_t i = std::stoul(f[0]) - 1;
    ASSERT_LT(i, decoded.size());
    SCOPED_TRACE(list[i].name);
    const auto& r = decoded[i].rec;
    EXPECT_EQ(std::to_string(r.wrdPacketSize), f[1]);
    // tshark dissects an IPv4 header whenever the addresses were captured, and so do we.
    const bool tsharkIp = f[2] == "0x0800" && !f[3].empty();
    if (list[i].name == "header length below 20") {
      EXPECT_FALSE(decoded[i].reported);  // tshark flags it as bogus and shows its addresses
      continue;
    }
    EXPECT_EQ(decoded[i].reported, tsharkIp);
    if (!decoded[i].reported) continue;
    EXPECT_EQ(r.strLocalAddress, f[3]);
    if (!f[4].empty()) {
      EXPECT_EQ(r.strRemoteAddress, f[4]);
    }
    const std::string sport = !f[5].empty() ? f[5] : f[7];
    const std::string dport = !f[6].empty() ? f[6] : f[8];
    if (!sport.empty()) {
      EXPECT_EQ(std::to_string(ntohs(r.intLocalPort)), sport);
    }
    if (!dport.empty()) {
      EXPECT_EQ(std::to_string(ntohs(r.intRemotePort)), dport);
    }
    ++compared;
  }
  EXPECT_GE(compared, 12);
  std::filesystem::remove(path);
}

TEST(Decoder, CaptureTimeIsLocalDayCount) {
  Bytes frame = tcpFrame(true, 0, 0);
  TQVCapturedFrame f{frame.data(), static_cast<uint32_t>(frame.size()),
                     static_cast<uint32_t>(frame.size()), 1700000000, 500000};
  TQVRecPacket r;
  TQVFrameDecoder decoder(DLT_EN10MB);
  ASSERT_TRUE(decoder.ProcessCapturedFrame(f, r));
  EXPECT_DOUBLE_EQ(r.PacketDT, 25569.0 + 1700000000 / 86400.0 + 0.5 / 86400.0);
  const double twoHours = 2.0 / 24.0;
  decoder.SetLocalBiasUTC(twoHours);
  ASSERT_TRUE(decoder.ProcessCapturedFrame(f, r));
  EXPECT_DOUBLE_EQ(r.PacketDT, 25569.0 + 1700000000 / 86400.0 + 0.5 / 86400.0 + twoHours);
}

// The packet socket hands over the datagram from its IP header on.
TEST(Decoder, RawDatagrams) {
  struct RawCase {
    std::string name;
    Bytes datagram;
    std::string type;
    uint16_t sport, dport;
    bool sent;
  };
  // A header that claims 60 bytes in a datagram of 24.
  Bytes cutOptions = ipv4(kHost, kPeer, 6, {}, 10);
  cutOptions.resize(24);
  const std::vector<RawCase> list = {
      {"tcp from the host", ipv4(kHost, kPeer, 6, tcp(40000, 443, 0x18, filler(5))), "TCP", 40000,
       443, true},
      {"udp to the host", ipv4(kPeer, kHost, 17, udp(53, 5353, filler(5))), "UDP", 53, 5353, false},
      {"icmp", ipv4(kPeer, kHost, 1, icmpEcho(0)), "ICMP", 0, 0, false},
      {"other protocol", ipv4(kHost, kPeer, 47, filler(8)), "-", 0, 0, true},
      {"ip options", ipv4(kHost, kPeer, 17, udp(7, 9), 3), "UDP", 7, 9, true},
      {"options longer than the datagram", cutOptions, "TCP", 0, 0, true},
  };
  for (const auto& k : list) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> copy = k.datagram;
    TQVRecPacket r;
    DecodePacket(copy.data(), copy.size(), "10.200.0.1", r);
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
  TQVCapturedFrame f{frame.data(), kSnap, static_cast<uint32_t>(frame.size()), 1, 2};
  TMacAddr mac;
  std::copy(kHostMac.begin(), kHostMac.end(), mac.begin());
  TQVRecPacket r;
  TQVFrameDecoder decoder(DLT_EN10MB);
  decoder.SetAdapterMac(mac);
  ASSERT_TRUE(decoder.ProcessCapturedFrame(f, r));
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
  EXPECT_EQ(o.EtherSrc(), mac);
  EXPECT_EQ(o.EtherProto(), 0x0800);
}

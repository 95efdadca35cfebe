// `velmora decode` on files written here: one line per reported packet, ports in host order,
// "sent" against the given hardware address; unreadable files, bad options and link types that
// are not decoded fail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/capture/FrameBuilder.h"
#include "tests/support/Command.h"

using namespace vlm::test;
namespace fs = std::filesystem;

namespace {

using vlm::test::Capture;

// The command under test is the velmora binary built into VLM_BIN_DIR, named by its full path so
// that no other copy on the PATH is run.
const std::string kVelmora = std::string(VLM_BIN_DIR) + "/velmora";

}  // namespace

TEST(DecodeCommand, PrintsReportedPackets) {
  // host is the address later given to --mac: a frame whose Ethernet source is host is printed as
  // "sent", one from peer is not.
  const Mac host{2, 0, 0, 0, 0, 1}, peer{2, 0, 0, 0, 0, 2};
  std::vector<PcapRecord> records(3);
  // 14 Ethernet + 20 IPv4 + 20 TCP + 50 payload bytes give the size 104 expected below; its source
  // MAC is host, so the text line ends in "sent".
  records[0].data = concat(ether(peer, host, 0x0800), ipv4({10, 1, 0, 1}, {10, 1, 0, 2}, 6,
                                                           tcp(40000, 443, 0x18, filler(50))));
  // An ARP frame to broadcast: no line is expected for it, so four records yield three lines.
  records[1].data = concat(ether({255, 255, 255, 255, 255, 255}, host, 0x0806), filler(28));
  // 14 + 20 + 8 UDP + 20 = 62 bytes; peer sent it, so the line has no "sent", and usec 250000
  // becomes the .250000 stamp.
  records[2].data = concat(ether(host, peer, 0x0800),
                           ipv4({10, 1, 0, 2}, {10, 1, 0, 1}, 17, udp(53, 5353, filler(20))));
  records[2].usec = 250000;
  // A VLAN-tagged IPv6 datagram behind a destination options header.
  const V6 a{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const V6 b{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  PcapRecord v6;
  // 14 + 4 VLAN tag + 40 IPv6 + 8 destination options + 8 UDP + 10 = 84 bytes; the decoder must
  // step over the tag and next header 60 to reach the UDP ports.
  v6.data = concat(concat(ether(peer, host, 0x8100), vlanTag(7, 0x86DD)),
                   ipv6(a, b, 60, concat(extension(17, 0), udp(5353, 53, filler(10)))));
  v6.usec = 500000;
  records.push_back(v6);
  // The pid in the name keeps concurrent test runs from sharing one file.
  const fs::path file =
      fs::temp_directory_path() / ("vlm_cli_" + std::to_string(getpid()) + ".pcap");
  ASSERT_TRUE(writePcap(file, records));

  int status = 0;
  const std::string text =
      Capture(kVelmora + " decode " + file.string() + " --mac 02-00-00-00-00-01", &status);
  EXPECT_EQ(status, 0);
  // Every record keeps PcapRecord's default sec, so the lines differ only in their microseconds.
  EXPECT_EQ(text,
            "2023-11-14 22:13:20.000000 TCP  10.1.0.1 40000 > 10.1.0.2 443 size 104 sent\n"
            "2023-11-14 22:13:20.250000 UDP  10.1.0.2 53 > 10.1.0.1 5353 size 62\n"
            "2023-11-14 22:13:20.500000 UDP  2001:db8::1 5353 > 2001:db8::2 53 size 84 sent\n");

  // Without --mac no frame counts as sent, so both JSON objects carry "sent":false; "payload"
  // counts only the bytes behind the transport header (50 and 10).
  const std::string json = Capture(kVelmora + " decode " + file.string() + " --json", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(
      json.find("\"type\":\"TCP\",\"protocol\":6,\"source\":\"10.1.0.1\",\"sourcePort\":40000,"
                "\"destination\":\"10.1.0.2\",\"destinationPort\":443,\"size\":104,"
                "\"payload\":50,\"sent\":false"),
      std::string::npos)
      << json;
  EXPECT_NE(
      json.find("\"type\":\"UDP\",\"protocol\":17,\"source\":\"2001:db8::1\",\"sourcePort\":5353,"
                "\"destination\":\"2001:db8::2\",\"destinationPort\":53,\"size\":84,"
                "\"payload\":10,\"sent\":false"),
      std::string::npos)
      << json;

  // A three-byte hardware address is a usage error with status 2, unlike the unreadable file
  // below, which exits with 1.
  Capture(kVelmora + " decode " + file.string() + " --mac 02-00-00 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
  const std::string missing = Capture(kVelmora + " decode /nonexistent/x.pcap 2>&1", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(missing.find("cannot read /nonexistent/x.pcap"), std::string::npos) << missing;
  fs::remove(file);
}

// A FIFO would block the reading until a writer comes, perhaps forever: it is refused at once
// with a word on how to decode a stream; "-" reads one from standard input.
TEST(DecodeCommand, RefusesAFifoAndReadsAStreamFromStandardInput) {
  const Mac host{2, 0, 0, 0, 0, 1}, peer{2, 0, 0, 0, 0, 2};
  std::vector<PcapRecord> records(1);
  records[0].data = concat(ether(peer, host, 0x0800), ipv4({10, 1, 0, 1}, {10, 1, 0, 2}, 6,
                                                           tcp(40000, 443, 0x18, filler(50))));
  const fs::path dir = fs::temp_directory_path() / ("vlm_cli_fifo_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "x.pcap", fifo = dir / "fifo";
  ASSERT_TRUE(writePcap(file, records));
  // Nothing ever opens this FIFO for writing, so any attempt to read it would block.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  int status = 0;
  // `timeout` only tells a hang apart (status 124); the refusal comes at once.
  const std::string refused =
      Capture("timeout 60 " + kVelmora + " decode " + fifo.string() + " 2>&1", &status);
  EXPECT_EQ(status, 1) << refused;
  // The refusal must match word for word, hint to use "-" included.
  EXPECT_EQ(refused, "velmora decode: " + fifo.string() +
                         " is a FIFO, not a capture file; to decode a stream, give \"-\" and "
                         "feed it on standard input\n");
  // A directory is refused the same way, also with status 1.
  const std::string directory =
      Capture("timeout 60 " + kVelmora + " decode " + dir.string() + " 2>&1", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(directory.find(" is a directory, not a capture file"), std::string::npos) << directory;

  const std::string byName = Capture(kVelmora + " decode " + file.string(), &status);
  ASSERT_EQ(status, 0);
  // The same bytes fed through a pipe to "-" must print exactly what decoding the file by name
  // printed.
  const std::string piped =
      Capture("cat " + file.string() + " | timeout 60 " + kVelmora + " decode -", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(piped, byName);
  EXPECT_NE(piped.find("TCP  10.1.0.1 40000 > 10.1.0.2 443"), std::string::npos) << piped;
  fs::remove_all(dir);
}

// A link type that is not decoded is refused by its libpcap name; in a pcapng file the other
// interfaces are still decoded, each by its own link type.
TEST(DecodeCommand, RefusesUndecodedLinkTypesByNameAndDecodesTheRest) {
  const Mac host{2, 0, 0, 0, 0, 1}, peer{2, 0, 0, 0, 0, 2};
  const Bytes datagram = ipv4({10, 1, 0, 1}, {10, 1, 0, 2}, 17, udp(4000, 53, filler(20)));
  // An 8-byte radiotap header (version 0, length 8 little-endian, no fields present) in front of
  // the same datagram.
  const Bytes radiotap = concat(Bytes{0, 0, 8, 0, 0, 0, 0, 0}, datagram);
  const std::string stem =
      (fs::temp_directory_path() / ("vlm_cli_" + std::to_string(getpid()))).string();

  std::vector<PcapRecord> wifi(1);
  wifi[0].data = radiotap;
  // LINKTYPE 127 is the type the expected error names IEEE802_11_RADIO.
  ASSERT_TRUE(writePcap(stem + "_radiotap.pcap", wifi, 65535, 127));
  int status = 0;
  const std::string refused =
      Capture(kVelmora + " decode " + stem + "_radiotap.pcap 2>&1", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(refused.find("link type IEEE802_11_RADIO is not decoded"), std::string::npos)
      << refused;

  // Interfaces: 0 Ethernet, 1 radiotap, 2 Linux cooked (a received datagram, then a later
  // fragment of one that was sent).
  std::vector<PcapNgRecord> records(4);
  // On the Ethernet interface with host as source: 14 + 20 + 8 + 20 = 62 bytes, printed as sent.
  records[0] = {0, {concat(ether(peer, host, 0x0800), datagram)}};
  records[1] = {1, {radiotap}};
  records[2] = {2,
                {concat(sll(0, 1, peer, 0x0800),
                        ipv4({10, 1, 0, 2}, {10, 1, 0, 1}, 6, tcp(443, 40000, 0x10)))}};
  // Packet type 4 (outgoing) with the host address is printed as sent; fragment word 0x0010 is
  // offset 16 × 8 = 128 bytes with the more-fragments flag clear, and since filler stands where a
  // UDP header would be, both ports print as 0.
  records[3] = {2,
                {concat(sll(4, 1, host, 0x0800),
                        ipv4({10, 1, 0, 1}, {10, 1, 0, 2}, 17, filler(16), 0, 0, 9, 0x0010))}};
  // Stamps 0, 1000, 2000 and 3000 microseconds; the radiotap record at 1000 is skipped, leaving
  // .000000, .002000 and .003000.
  for (int i = 0; i < 4; ++i) records[i].record.usec = 1000 * i;
  // Interface ids 0, 1 and 2 index this list: Ethernet (1), radiotap (127), Linux cooked v1 (113).
  ASSERT_TRUE(writePcapNg(stem + "_mixed.pcapng", {1, 127, 113}, records));
  const std::string text = Capture(kVelmora + " decode " + stem + "_mixed.pcapng --mac " +
                                       "02-00-00-00-00-01 2>" + stem + "_err.txt",
                                   &status);
  // A refused interface does not fail the run: the status stays 0 and the refusal goes to standard
  // error, kept in _err.txt.
  EXPECT_EQ(status, 0);
  // The cooked frames hold 16 + 20 + 20 = 56 and 16 + 20 + 16 = 52 bytes, yet are reported as 54
  // and 50, two bytes less each.
  EXPECT_EQ(text,
            "2023-11-14 22:13:20.000000 UDP  10.1.0.1 4000 > 10.1.0.2 53 size 62 sent\n"
            "2023-11-14 22:13:20.002000 TCP  10.1.0.2 443 > 10.1.0.1 40000 size 54\n"
            "2023-11-14 22:13:20.003000 UDP  10.1.0.1 0 > 10.1.0.2 0 size 50 sent fragment at "
            "128\n");
  const std::string err = Capture("cat " + stem + "_err.txt");
  EXPECT_NE(err.find("interface 1: link type IEEE802_11_RADIO is not decoded"), std::string::npos)
      << err;
  const std::string json =
      Capture(kVelmora + " decode " + stem + "_mixed.pcapng --json 2>/dev/null");
  // The JSON form names the interface each packet came from, here the cooked one at index 2.
  EXPECT_NE(json.find("\"size\":54,\"payload\":0,\"sent\":false,\"interface\":2}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"interface\":2,\"fragmentOffset\":128}"), std::string::npos) << json;
  for (const char* suffix : {"_radiotap.pcap", "_mixed.pcapng", "_err.txt"})
    fs::remove(stem + suffix);
}

// Capture on link layers other than Ethernet, against the real kernel: a cooked (SLL2) file that
// tcpdump writes on "any" inside a namespace pair while a ping runs, decoded by `velmora decode`
// and by tshark; and a tun device (raw IP, the link layer of VPN adapters) in a namespace of its
// own, whose far side is a tiny echo peer on the tun's file descriptor, captured by `velmora
// sniff`, by the detail collector and by the packet socket. Needs root.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <pcap/dlt.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "QvorShareLib/LibUtils/QvorNetSniffer.h"
#include "QvorShareLib/LibUtils/QvorNetSnifferFile.h"
#include "QvorShareLib/LibUtils/QvorNetSnifferPcapLibrary.h"
#include "desktop/VLMSystemNetAdapter.h"
#include "platform/linux/LinuxPlatform.h"
#include "tests/support/Command.h"
#include "tests/support/NetNamespaces.h"

namespace fs = std::filesystem;
using vlm::test::Capture;

namespace {

const std::string kPid = std::to_string(getpid());
const std::string kVelmora = std::string(VLM_BIN_DIR) + "/velmora";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> Fields(const std::string& line, char sep) {
  std::vector<std::string> f;
  std::stringstream in(line);
  for (std::string part; std::getline(in, part, sep);) f.push_back(part);
  return f;
}

uint16_t Checksum(const uint8_t* p, std::size_t n) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += (p[i] << 8) | p[i + 1];
  if (n % 2) sum += p[n - 1] << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// A tun device made inside a namespace, with an echo peer on its descriptor: every ICMP echo
// request that the namespace sends into the tun comes back as the reply of the far address.
class TunWithEchoPeer {
 public:
  TunWithEchoPeer(const std::string& ns, const std::string& name) : name_(name) {
    // The device belongs to the namespace of whoever opens /dev/net/tun: a thread enters it.
    std::thread maker([&] {
      const int nsFd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (nsFd < 0 || setns(nsFd, CLONE_NEWNET) != 0) return;
      close(nsFd);
      fd_ = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
      if (fd_ < 0) return;
      ifreq ifr{};
      ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
      std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
      if (ioctl(fd_, TUNSETIFF, &ifr) != 0) {
        close(fd_);
        fd_ = -1;
      }
    });
    maker.join();
    if (fd_ < 0) return;
    peer_ = std::thread([this] { Echo(); });
  }
  ~TunWithEchoPeer() {
    stop_ = true;
    if (peer_.joinable()) peer_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int echoed() const { return echoed_.load(); }

 private:
  void Echo() {
    uint8_t p[2048];
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      const ssize_t n = read(fd_, p, sizeof p);
      if (n < 28 || (p[0] >> 4) != 4 || p[9] != 1) continue;
      const std::size_t ihl = (p[0] & 0x0F) * 4u;
      if (static_cast<std::size_t>(n) < ihl + 8 || p[ihl] != 8) continue;
      uint8_t address[4];
      std::memcpy(address, p + 12, 4);
      std::memcpy(p + 12, p + 16, 4);
      std::memcpy(p + 16, address, 4);
      p[ihl] = 0;  // echo reply
      p[ihl + 2] = p[ihl + 3] = 0;
      const uint16_t icmp = Checksum(p + ihl, static_cast<std::size_t>(n) - ihl);
      p[ihl + 2] = static_cast<uint8_t>(icmp >> 8);
      p[ihl + 3] = static_cast<uint8_t>(icmp);
      if (write(fd_, p, static_cast<std::size_t>(n)) == n) ++echoed_;
    }
  }

  std::string name_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> echoed_{0};
  std::thread peer_;
};

// The interface's byte counters as the kernel keeps them, read inside the namespace.
std::pair<uint64_t, uint64_t> Counters(const std::string& ns, const std::string& dev) {
  const std::string rx =
      Capture("ip netns exec " + ns + " cat /sys/class/net/" + dev + "/statistics/rx_bytes");
  const std::string tx =
      Capture("ip netns exec " + ns + " cat /sys/class/net/" + dev + "/statistics/tx_bytes");
  return {rx.empty() ? 0 : std::stoull(rx), tx.empty() ? 0 : std::stoull(tx)};
}

constexpr const char* kTunHost = "10.205.0.1";
constexpr const char* kTunPeer = "10.205.0.2";
constexpr int kPings = 5;
constexpr uint64_t kPingDatagram = 84;  // 20 IP + 8 ICMP + 56 data: all the tun counts

// Moves the calling thread into a namespace for its lifetime (what it opens stays there).
class InNamespace {
 public:
  explicit InNamespace(const std::string& ns) {
    original_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int inside = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    ok_ = original_ >= 0 && inside >= 0 && setns(inside, CLONE_NEWNET) == 0;
    if (inside >= 0) close(inside);
  }
  ~InNamespace() {
    if (ok_) setns(original_, CLONE_NEWNET);
    if (original_ >= 0) close(original_);
  }
  bool ok() const { return ok_; }

 private:
  int original_ = -1;
  bool ok_ = false;
};

class LinkCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vlm::test::IsRoot()) GTEST_SKIP() << "needs root to create namespaces, tun and capture";
    if (!fs::exists(kVelmora)) GTEST_SKIP() << "velmora is not built";
  }
};

// A namespace with a tun device whose far side answers pings.
struct TunNamespace {
  vlm::test::NetNamespace ns{"vlmtun_", false};
  std::string dev = "vtun" + std::to_string(getpid() % 100000);
  std::unique_ptr<TunWithEchoPeer> tun;
  std::string error;

  TunNamespace() {
    if (!ns.ok()) {
      error = ns.error();
      return;
    }
    tun = std::make_unique<TunWithEchoPeer>(ns.name(), dev);
    if (!tun->ok()) {
      error = "cannot make a tun device";
      return;
    }
    int status = 0;
    Capture("ip -n " + ns.name() + " addr add " + kTunHost + "/24 dev " + dev + " && ip -n " +
                ns.name() + " link set " + dev + " up 2>&1",
            &status);
    if (status != 0) error = "cannot configure " + dev;
  }
  std::string Ping() const {
    return "ip netns exec " + ns.name() + " ping -n -q -c " + std::to_string(kPings) +
           " -i 0.2 -W 1 " + kTunPeer + " >/dev/null 2>&1";
  }
};

}  // namespace

// tcpdump on "any" writes Linux cooked v2; our decoder and tshark agree on every IPv4 frame.
// libpcap is loaded with the first capture, not linked.
TEST(PcapLibrary, LoadsLibpcapAndSaysWhyALibraryIsNotUsable) {
  struct Case {
    const char* file;
    const char* why;  // a part of the error; null when the file must load
  };
  const Case cases[] = {
      {TQVPcapLibrary::FileName, nullptr},
      {"libvlm-absent.so.0.8",
       "the packet capture library libvlm-absent.so.0.8 is not installed or does not load "
       "(libvlm-absent.so.0.8: cannot open shared object file"},
      // A library that loads but is not libpcap.
      {"libsqlite3.so.0", "the packet capture library libsqlite3.so.0 lacks the function pcap_"},
  };
  for (const Case& c : cases) {
    std::string error = "not cleared";
    const std::unique_ptr<TQVPcapLibrary> library = TQVPcapLibrary::Load(c.file, error);
    if (!c.why) {
      ASSERT_TRUE(library) << c.file << ": " << error;
      EXPECT_TRUE(error.empty()) << error;
      EXPECT_NE(std::string(library->pcap_lib_version()).find("libpcap version"),
                std::string::npos);
      continue;
    }
    EXPECT_FALSE(library) << c.file;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
  // The process's own copy, as the sniffers use it.
  EXPECT_EQ(TQVPcapLibrary::Unavailable(), "");
  EXPECT_EQ(LinkTypeName(DLT_LINUX_SLL2), "LINUX_SLL2");
}

TEST_F(LinkCapture, CookedCaptureOfAnyAgreesWithTshark) {
  if (std::system("command -v tcpdump >/dev/null && command -v tshark >/dev/null") != 0)
    GTEST_SKIP() << "tcpdump and tshark are needed";
  const std::string veth = "vsll" + std::to_string(getpid() % 100000);
  vlm::test::VethNamespaces net({.prefixA = "vlmsllA_",
                                 .prefixB = "vlmsllB_",
                                 .ipv6 = false,
                                 .links = {{.nameA = veth + "a",
                                            .nameB = veth + "b",
                                            .addressesA = {"10.204.0.1/24"},
                                            .addressesB = {"10.204.0.2/24"}}}});
  ASSERT_TRUE(net.ok()) << net.error();
  const fs::path dir = fs::temp_directory_path() / ("vlm_sll2_" + kPid);
  fs::create_directories(dir);
  const std::string file = (dir / "any.pcap").string(), log = (dir / "tcpdump.txt").string();
  // The link carries nothing before both ends are up.
  int status = 0;
  for (int i = 0; i < 50 && vlm::test::Quiet("ip netns exec " + net.a() +
                                             " ping -n -c 1 -W 1 10.204.0.2") != 0;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // tcpdump says "listening on any" once its capture is open; only then does the ping start. In
  // immediate mode it takes every frame as it comes, so nothing waits in the kernel's ring when
  // it is told to stop.
  Capture("ip netns exec " + net.a() + " sh -c 'tcpdump -i any --immediate-mode -U -n -w " + file +
              " 2>" + log + " & pid=$!; for i in $(seq 100); do grep -q listening " + log +
              " && break; sleep 0.05; done; ping -n -q -c 4 -i 0.2 -s 300 10.204.0.2 >/dev/null;"
              " sleep 0.3; kill $pid; wait $pid'",
          &status);

  TQVCaptureFileReader reader;
  ASSERT_TRUE(reader.Open(file)) << reader.Error() << "\n" << Capture("cat " + log);
  ASSERT_EQ(reader.Interfaces().size(), 1u);
  EXPECT_EQ(reader.Interfaces()[0].LinkType, DLT_LINUX_SLL2);

  const std::string json = Capture(kVelmora + " decode " + file + " --json", &status);
  ASSERT_EQ(status, 0) << json;
  const std::string why = Capture("cat " + log + "; tshark -n -r " + file + " 2>&1 | head -20");
  const std::regex obj(
      R"re("type":"([^"]*)","protocol":(\d+),"source":"([^"]*)","sourcePort":(\d+),"destination":"([^"]*)","destinationPort":(\d+),"size":(\d+),"payload":\d+,"sent":(true|false))re");
  std::vector<std::string> ours;
  int sent = 0, received = 0;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), obj); it != std::sregex_iterator();
       ++it) {
    const auto& m = *it;
    ours.push_back(m[2].str() + " " + m[3].str() + " " + m[4].str() + " " + m[5].str() + " " +
                   m[6].str() + " " + m[7].str());
    if (m[1] == "ICMP") (m[8] == "true" ? sent : received) += 1;
  }
  // tshark's frame length holds the 20-byte pseudo-header; the device counted its own 14-byte
  // Ethernet header instead (ARPHRD 1, or 772 for lo), nothing for the others.
  std::vector<std::string> theirs;
  for (const auto& line : Lines(Capture(
           "tshark -n -r " + file +
           " -Y ip -T fields -E separator=/t -e ip.proto -e ip.src -e tcp.srcport -e udp.srcport"
           " -e ip.dst -e tcp.dstport -e udp.dstport -e frame.len -e sll.hatype 2>/dev/null"))) {
    auto f = Fields(line, '\t');
    f.resize(9);
    auto first = [](const std::string& v) { return v.substr(0, v.find(',')); };
    const std::string proto = first(f[0]);
    const bool ports = proto == "6" || proto == "17";
    const std::string sport = ports ? first(!f[2].empty() ? f[2] : f[3]) : "0";
    const std::string dport = ports ? first(!f[5].empty() ? f[5] : f[6]) : "0";
    const bool ethernet = f[8] == "1" || f[8] == "772";
    const unsigned long size = std::stoul(f[7]) - 20 + (ethernet ? 14 : 0);
    theirs.push_back(proto + " " + first(f[1]) + " " + sport + " " + first(f[4]) + " " + dport +
                     " " + std::to_string(size));
  }
  fs::remove_all(dir);
  EXPECT_GE(ours.size(), 8u) << json << why;
  EXPECT_EQ(ours, theirs);
  // The packet type of the cooked header gives the direction: four requests out, four replies in.
  EXPECT_EQ(sent, 4);
  EXPECT_EQ(received, 4);
}

// A live capture that libpcap delivers cooked (on "any", as on a PPP device): the packet type
// gives the direction, and a frame of an Ethernet device counts its Ethernet header, as the
// veth's own counter does.
TEST_F(LinkCapture, LiveCookedCapture) {
  vlm::platform::LinuxPlatform os;
  const std::string veth = "vlcc" + std::to_string(getpid() % 100000);
  vlm::test::VethNamespaces net({.prefixA = "vlmccA_",
                                 .prefixB = "vlmccB_",
                                 .ipv6 = false,
                                 .links = {{.nameA = veth + "a",
                                            .nameB = veth + "b",
                                            .macA = "02:00:00:00:cc:01",
                                            .macB = "02:00:00:00:cc:02",
                                            .addressesA = {"10.206.0.1/24"},
                                            .addressesB = {"10.206.0.2/24"},
                                            .permanentNeighbours = true}}});
  ASSERT_TRUE(net.ok()) << net.error();
  for (int i = 0; i < 50 && vlm::test::Quiet("ip netns exec " + net.a() +
                                             " ping -n -c 1 -W 1 10.206.0.2") != 0;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  InNamespace inside(net.a());
  ASSERT_TRUE(inside.ok());
  TQVNetSnifferPCap sniffer(os, nullptr);
  sniffer.SetHost("10.206.0.1");
  sniffer.SetNPFName(std::string(kNPFPrefix) + "any");
  ASSERT_TRUE(sniffer.InitSniffer()) << sniffer.LastError();
  EXPECT_TRUE(sniffer.LinkType() == DLT_LINUX_SLL || sniffer.LinkType() == DLT_LINUX_SLL2)
      << LinkTypeName(sniffer.LinkType());
  uint64_t tx = 0, rx = 0;
  sniffer.SetOnEventPacketReceived([&](const TQVRecPacket& p) {
    if (p.strPacketType != "ICMP") return;
    if (p.flagSent && p.strLocalAddress == "10.206.0.1") tx += p.wrdPacketSize;
    if (!p.flagSent && p.strLocalAddress == "10.206.0.2") rx += p.wrdPacketSize;
  });
  const uint32_t index = if_nametoindex((veth + "a").c_str());
  vlm::platform::IfRow before;
  before.index = index;
  ASSERT_TRUE(os.ifEntry(before).ok());
  vlm::test::Quiet("ping -n -q -c 4 -i 0.2 -s 300 10.206.0.2");
  for (int i = 0; i < 5; ++i) sniffer.RunSniffing(nullptr);
  vlm::platform::IfRow after;
  after.index = index;
  ASSERT_TRUE(os.ifEntry(after).ok());
  const uint64_t frame = 14 + 20 + 8 + 300;
  EXPECT_EQ(tx, 4 * frame);
  EXPECT_EQ(rx, 4 * frame);
  // With permanent neighbours nothing but the ping crosses the link.
  EXPECT_EQ(tx, after.outOctets64 - before.outOctets64);
  EXPECT_EQ(rx, after.inOctets64 - before.inOctets64);
}

// `velmora sniff` on a tun device attributes the ping's bytes to its two addresses, exactly as
// much as the tun's own counters count.
TEST_F(LinkCapture, SniffOnATunDevice) {
  TunNamespace t;
  ASSERT_EQ(t.error, "");
  FILE* sniff = popen(("ip netns exec " + t.ns.name() + " " + kVelmora + " sniff " + t.dev +
                       " --seconds 4 --json 2>&1")
                          .c_str(),
                      "r");
  ASSERT_NE(sniff, nullptr);
  // The first cycle's line shows the capture is open: only then does the ping run.
  std::string out;
  char line[8192];
  std::pair<uint64_t, uint64_t> before{}, after{};
  bool pinged = false;
  while (std::fgets(line, sizeof line, sniff)) {
    out += line;
    if (!pinged && out.find("\"cycle\":1") != std::string::npos) {
      before = Counters(t.ns.name(), t.dev);
      vlm::test::Quiet(t.Ping());
      after = Counters(t.ns.name(), t.dev);
      pinged = true;
    }
  }
  const int status = pclose(sniff);
  EXPECT_EQ(status, 0) << out;
  ASSERT_TRUE(pinged) << out;
  EXPECT_EQ(t.tun->echoed(), kPings);
  const uint64_t kernelTx = after.second - before.second, kernelRx = after.first - before.first;
  EXPECT_EQ(kernelTx, kPings * kPingDatagram);

  const std::regex row(
      R"re("protocol":"ICMP","source":"([^"]*)","sourcePort":0,"destination":"([^"]*)","destinationPort":0,"sent":(true|false),"tx":(\d+),"rx":(\d+))re");
  uint64_t tx = 0, rx = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), row); it != std::sregex_iterator();
       ++it) {
    const auto& m = *it;
    if (m[1] == kTunHost && m[2] == kTunPeer && m[3] == "true") tx += std::stoull(m[4]);
    if (m[1] == kTunPeer && m[2] == kTunHost && m[3] == "false") rx += std::stoull(m[5]);
  }
  EXPECT_EQ(tx, kernelTx) << out;
  EXPECT_EQ(rx, kernelRx) << out;
}

// The detail collector of a tun adapter, fed by the libpcap capture, and the packet socket on
// the same device: both attribute the ping's bytes to the right addresses, to the byte.
TEST_F(LinkCapture, DetailAndPacketSocketOnATunDevice) {
  vlm::platform::LinuxPlatform os;
  TunNamespace t;
  ASSERT_EQ(t.error, "");
  InNamespace inside(t.ns.name());
  ASSERT_TRUE(inside.ok());

  const uint32_t index = if_nametoindex(t.dev.c_str());
  ASSERT_NE(index, 0u);
  TVLMSystemNetAdapter adapter(os, nullptr, static_cast<int32_t>(index), t.dev);
  ASSERT_EQ(adapter.ListSniffer().size(), 1u);
  const auto* pcap = dynamic_cast<const TQVNetSnifferPCap*>(adapter.ListSniffer()[0].get());
  ASSERT_NE(pcap, nullptr);
  ASSERT_TRUE(pcap->Initialized()) << pcap->LastError();
  EXPECT_EQ(pcap->LinkType(), DLT_RAW);
  adapter.SetActiveSniffing(true);
  TQVNetSniffer raw(os, kTunHost, nullptr);
  ASSERT_TRUE(raw.InitSniffer()) << raw.ExitCode();
  uint64_t rawTx = 0, rawRx = 0;
  raw.SetOnEventPacketReceived([&](const TQVRecPacket& p) {
    if (p.strPacketType != "ICMP") return;
    if (p.flagSent && p.strLocalAddress == kTunHost && p.strRemoteAddress == kTunPeer)
      rawTx += p.wrdPacketSize;
    if (!p.flagSent && p.strLocalAddress == kTunPeer && p.strRemoteAddress == kTunHost)
      rawRx += p.wrdPacketSize;
  });

  vlm::platform::IfRow before;
  before.index = index;
  ASSERT_TRUE(os.ifEntry(before).ok());
  std::atomic<bool> stop{false};
  std::thread sniffer([&] {
    while (!stop) {
      adapter.UpdateSniffer();
      raw.RunSniffing(nullptr);
    }
  });
  vlm::test::Quiet(t.Ping());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop = true;
  sniffer.join();
  adapter.UpdateDetailTraffic();
  vlm::platform::IfRow after;
  after.index = index;
  ASSERT_TRUE(os.ifEntry(after).ok());
  const uint64_t kernelTx = after.outOctets64 - before.outOctets64;
  const uint64_t kernelRx = after.inOctets64 - before.inOctets64;
  EXPECT_EQ(kernelTx, kPings * kPingDatagram);
  EXPECT_EQ(kernelRx, kPings * kPingDatagram);

  uint64_t tx = 0, rx = 0;
  for (const auto& r : adapter.DetailTraffic().ListNetworkActivity()) {
    EXPECT_EQ(r->Protocol(), "ICMP") << r->LocalAddress() << " > " << r->RemoteAddress();
    if (r->FlagSent() && r->LocalAddress() == kTunHost && r->RemoteAddress() == kTunPeer)
      tx += r->TxSpeed();
    if (!r->FlagSent() && r->LocalAddress() == kTunPeer && r->RemoteAddress() == kTunHost)
      rx += r->RxSpeed();
  }
  EXPECT_EQ(tx, kernelTx);
  EXPECT_EQ(rx, kernelRx);
  EXPECT_EQ(rawTx, kernelTx);
  EXPECT_EQ(rawRx, kernelRx);
}

// IPv6 against the real kernel: two network namespaces joined by a veth pair that carries IPv6
// only (ULA addresses, no IPv4 address on it), made and removed here. The test process moves
// its main thread into the first namespace; far ends are made from a thread in the second.
// Needs root.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "QvorShareLib/LibUtils/QvorNetSniffer.h"
#include "capture/VLMSystemNetDetailTraffic.h"
#include "desktop/VLMSystemNetAdapter.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/UniqueFd.h"
#include "tests/support/Command.h"
#include "tests/support/NetNamespaces.h"

namespace fs = std::filesystem;
using vlm::platform::UniqueFd;
using vlm::test::Capture;

namespace {

const std::string kVethA = "v6cA" + std::to_string(getpid() % 100000);
const std::string kVethB = "v6cB" + std::to_string(getpid() % 100000);
constexpr const char* kAddrA = "fd00:6e:1::1";
constexpr const char* kAddrB = "fd00:6e:1::2";

std::unique_ptr<vlm::test::VethNamespaces> gNet;
int gOriginalNs = -1;
int gNs2 = -1;
bool gReady = false;

sockaddr_in6 Endpoint(const char* address, uint16_t port) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  inet_pton(AF_INET6, address, &a.sin6_addr);
  return a;
}

uint16_t LocalPort(int fd) {
  sockaddr_in6 a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin6_port);
}

void InNs2(const std::function<void()>& f) {
  std::thread t([&] {
    ASSERT_EQ(setns(gNs2, CLONE_NEWNET), 0);
    f();
  });
  t.join();
}

// A TCP connection to a listener of this process on `server` (in the first namespace), from
// `client`'s namespace: the second one when `fromNs2`, else this one.
struct Connection {
  UniqueFd listener, accepted, client;
  uint16_t serverPort = 0, clientPort = 0;
};

Connection Connect(const char* server, bool fromNs2) {
  Connection c;
  c.listener = UniqueFd(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto at = Endpoint(server, 0);
  EXPECT_EQ(bind(c.listener.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  EXPECT_EQ(listen(c.listener.get(), 4), 0);
  c.serverPort = LocalPort(c.listener.get());
  auto dial = [&] {
    c.client = UniqueFd(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto to = Endpoint(server, c.serverPort);
    ASSERT_EQ(connect(c.client.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  };
  if (fromNs2)
    InNs2(dial);
  else
    dial();
  c.clientPort = LocalPort(c.client.get());
  c.accepted = UniqueFd(accept4(c.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  EXPECT_TRUE(c.accepted.valid());
  return c;
}

// One TCP row as ss lists it, its ends written as the tables write them ("fd00::1 443").
struct SsRow {
  std::string state, local, remote;
  uint32_t pid = 0;
};

// "[fd00::1]:443" -> "fd00::1 443"; "[fe80::1]%eth0:22" -> "fe80::1%eth0 22"; "" for ends
// that are not IPv6 ("*:22", IPv4).
std::string SsEnd(const std::string& end) {
  static const std::regex six(R"(\[([0-9a-f:]+)\](%[^:]+)?:(\d+))");
  std::smatch m;
  if (!std::regex_match(end, m, six)) return "";
  return m[1].str() + m[2].str() + " " + m[3].str();
}

// `ss -tanp` in namespace `ns`, IPv6 rows only (v4-mapped ends are IPv4 and left out).
std::vector<SsRow> SsRows6(const std::string& ns) {
  std::vector<SsRow> rows;
  const std::regex pid(R"(pid=(\d+))");
  std::istringstream lines(Capture("ip netns exec " + ns + " ss -tanpH"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    SsRow r;
    std::string rq, sq, local, remote;
    in >> r.state >> rq >> sq >> local >> remote;
    r.local = SsEnd(local);
    r.remote = r.state == "LISTEN" ? "" : SsEnd(remote);
    if (r.local.empty() || r.local.rfind("::ffff:", 0) == 0) continue;
    // A socket held by several processes lists them all; the tables name the lowest pid.
    for (auto it = std::sregex_iterator(line.begin(), line.end(), pid);
         it != std::sregex_iterator(); ++it) {
      const auto p = static_cast<uint32_t>(std::stoul((*it)[1]));
      if (r.pid == 0 || p < r.pid) r.pid = p;
    }
    rows.push_back(r);
  }
  return rows;
}

std::string End(const std::string& address, uint16_t port) {
  return address + " " + std::to_string(port);
}

class Ipv6Integration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!vlm::test::IsRoot()) return;
    // No duplicate address detection: the addresses are usable at once.
    gNet = std::make_unique<vlm::test::VethNamespaces>(vlm::test::VethNamespacesOptions{
        .prefixA = "vlm6a_",
        .prefixB = "vlm6b_",
        .links = {{.nameA = kVethA,
                   .nameB = kVethB,
                   .addressesA = {std::string(kAddrA) + "/64 nodad"},
                   .addressesB = {std::string(kAddrB) + "/64 nodad"}}}});
    if (!gNet->ok()) return;
    gOriginalNs = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int ns1 = open(("/var/run/netns/" + gNet->a()).c_str(), O_RDONLY | O_CLOEXEC);
    gNs2 = open(("/var/run/netns/" + gNet->b()).c_str(), O_RDONLY | O_CLOEXEC);
    if (gOriginalNs < 0 || ns1 < 0 || gNs2 < 0 || setns(ns1, CLONE_NEWNET) != 0) return;
    close(ns1);
    for (int i = 0; i < 50; ++i) {
      if (Capture("ping -6 -c 1 -W 1 " + std::string(kAddrB) + " >/dev/null 2>&1; echo $?") ==
          "0\n")
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    gReady = true;
  }
  static void TearDownTestSuite() {
    if (gOriginalNs >= 0) {
      setns(gOriginalNs, CLONE_NEWNET);
      close(gOriginalNs);
    }
    if (gNs2 >= 0) close(gNs2);
    gNet.reset();
  }
  void SetUp() override {
    if (!vlm::test::IsRoot()) GTEST_SKIP() << "needs root to create network namespaces and capture";
    ASSERT_TRUE(gReady) << "could not set up the namespaces"
                        << (gNet ? ": " + gNet->error() : std::string());
  }
};

}  // namespace

// A connection on ::1 (both ends in this namespace) and one on the ULA addresses (the client end
// in the second namespace): every end is listed with its owner, state and addresses as ss lists
// it; the first namespace's through the detail collector, the second's through the command line.
TEST_F(Ipv6Integration, LoopbackAndUlaConnectionsAsSsListsThem) {
  Connection loop = Connect("::1", false);
  Connection ula = Connect(kAddrA, true);
  const uint32_t self = static_cast<uint32_t>(getpid());
  const std::string own = fs::read_symlink("/proc/self/exe").filename().string();

  vlm::platform::LinuxPlatform os;
  TVLMSystemNetDetailTraffic detail(os, nullptr);
  detail.FetchDetailTraffic(nullptr);
  const auto ssA = SsRows6(gNet->a());
  const auto ssB = SsRows6(gNet->b());

  const std::string velmora = std::string(VLM_BIN_DIR) + "/velmora";
  ASSERT_TRUE(fs::exists(velmora));
  const std::string json =
      Capture("ip netns exec " + gNet->b() + " " + velmora + " connections --json");
  const std::regex obj(
      R"re("program":"([^"]*)","path":"[^"]*","pid":(\d+),"localAddress":"([^"]*)","localPort":(\d+),"remoteAddress":"([^"]*)","remotePort":(\d+),"state":"([^"]*)")re");
  struct CliRow {
    std::string program;
    uint32_t pid;
    std::string state;
  };
  std::map<std::string, CliRow> cliB;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), obj); it != std::sregex_iterator();
       ++it) {
    const auto& m = *it;
    cliB[End(m[3], static_cast<uint16_t>(std::stoul(m[4]))) + " " +
         End(m[5], static_cast<uint16_t>(std::stoul(m[6])))] = {
        m[1], static_cast<uint32_t>(std::stoul(m[2])), m[7]};
  }

  struct Expected {
    const char* what;
    bool inB;  // the second namespace (read through the command line)
    bool listening;
    std::string local, remote;
  };
  const Expected table[] = {
      {"loopback listener", false, true, End("::1", loop.serverPort), ""},
      {"loopback server end", false, false, End("::1", loop.serverPort),
       End("::1", loop.clientPort)},
      {"loopback client end", false, false, End("::1", loop.clientPort),
       End("::1", loop.serverPort)},
      {"ULA listener", false, true, End(kAddrA, ula.serverPort), ""},
      {"ULA server end", false, false, End(kAddrA, ula.serverPort), End(kAddrB, ula.clientPort)},
      {"ULA client end", true, false, End(kAddrB, ula.clientPort), End(kAddrA, ula.serverPort)},
  };
  for (const auto& e : table) {
    SCOPED_TRACE(e.what);
    const SsRow* seen = nullptr;
    for (const auto& s : e.inB ? ssB : ssA)
      if ((s.state == "LISTEN") == e.listening && s.local == e.local && s.remote == e.remote)
        seen = &s;
    ASSERT_NE(seen, nullptr) << "ss does not list it";
    EXPECT_EQ(seen->pid, self);
    if (e.inB) {
      auto it = cliB.find(e.local + " " + e.remote);
      ASSERT_NE(it, cliB.end()) << json;
      EXPECT_EQ(it->second.pid, seen->pid);
      EXPECT_EQ(it->second.program, own);
      EXPECT_EQ(it->second.state, "ESTABLISHED");
      continue;
    }
    const TVLMObjectDetailTraffic* row = nullptr;
    for (const auto& r : e.listening ? detail.ListListen() : detail.ListTCPConnection())
      if ((!e.listening || r->Protocol() == "TCP") &&
          End(r->LocalAddress(), r->LocalPort()) == e.local &&
          (e.listening || End(r->RemoteAddress(), r->RemotePort()) == e.remote))
        row = r.get();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->PID(), seen->pid);
    EXPECT_EQ(row->ProgramName(), own);
    if (!e.listening) {
      EXPECT_EQ(row->TCPState(), "ESTABLISHED");
    }
  }
  // Nothing of the first namespace is IPv4 here but what ss lists as IPv4: every IPv6 TCP row
  // of the collector is one of ss's.
  for (const auto& r : detail.ListTCPConnection()) {
    if (r->LocalAddress().find(':') == std::string::npos) continue;
    const std::string local = End(r->LocalAddress(), r->LocalPort());
    const std::string remote = End(r->RemoteAddress(), r->RemotePort());
    EXPECT_TRUE(std::any_of(ssA.begin(), ssA.end(),
                            [&](const SsRow& s) { return s.local == local && s.remote == remote; }))
        << local << " " << remote;
  }

  // The text form writes IPv6 ends in brackets.
  const std::string text = Capture("ip netns exec " + gNet->b() + " " + velmora + " connections");
  EXPECT_NE(text.find("[" + std::string(kAddrB) + "]:" + std::to_string(ula.clientPort)),
            std::string::npos)
      << text;
}

// The adapter listing gives the veth end's IPv6 addresses as `ip -6 address` shows them: the ULA
// address and the link-local one the kernel made, each with its prefix length and scope.
TEST_F(Ipv6Integration, AdaptersListTheIPv6AddressesAsIpShowsThem) {
  std::vector<std::string> expected;
  const std::regex line(R"(inet6 ([0-9a-f:]+)/(\d+) scope (\w+))");
  const std::string ip = Capture("ip -6 -o address show dev " + kVethA);
  for (auto it = std::sregex_iterator(ip.begin(), ip.end(), line); it != std::sregex_iterator();
       ++it)
    expected.push_back((*it)[1].str() + "/" + (*it)[2].str() + " " + (*it)[3].str());
  ASSERT_GE(expected.size(), 1u) << ip;

  const std::string velmora = std::string(VLM_BIN_DIR) + "/velmora";
  ASSERT_TRUE(fs::exists(velmora));
  const std::string json =
      Capture("ip netns exec " + gNet->a() + " " + velmora + " adapters --json");
  const auto at = json.find("\"name\":\"" + kVethA + "\"");
  ASSERT_NE(at, std::string::npos) << json;
  const auto list = json.find("\"ipv6\":[", at);
  ASSERT_NE(list, std::string::npos);
  const std::string ipv6 = json.substr(list, json.find(']', list) - list);
  std::vector<std::string> listed;
  const std::regex item(R"re(\{"address":"([^"]*)","prefix":(\d+),"scope":"([^"]*)"\})re");
  for (auto it = std::sregex_iterator(ipv6.begin(), ipv6.end(), item); it != std::sregex_iterator();
       ++it)
    listed.push_back((*it)[1].str() + "/" + (*it)[2].str() + " " + (*it)[3].str());
  std::sort(expected.begin(), expected.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, expected);
  EXPECT_NE(json.find("\"ipv4\":[]", at), std::string::npos) << "no IPv4 address on this link";

  const std::string text = Capture("ip netns exec " + gNet->a() + " " + velmora + " adapters");
  EXPECT_NE(text.find(std::string(kAddrA) + "/64 global"), std::string::npos) << text;
}

namespace {

// The interface's kernel byte counters, both directions.
uint64_t KernelBytes(uint32_t index) {
  vlm::platform::LinuxPlatform os;
  vlm::platform::IfRow row;
  row.index = index;
  EXPECT_TRUE(os.ifEntry(row).ok());
  EXPECT_TRUE(row.hasOctets64);
  return row.inOctets64 + row.outOctets64;
}

// Sends `bytes` from the accepted end to the client end and reads them there.
void Transfer(Connection& c, size_t bytes) {
  std::thread reader([&] {
    std::vector<char> buf(65536);
    size_t got = 0;
    while (got < bytes) {
      const ssize_t n = recv(c.client.get(), buf.data(), buf.size(), 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  });
  std::vector<char> data(bytes, 'x');
  for (size_t sent = 0; sent < bytes;) {
    const ssize_t n = send(c.accepted.get(), data.data() + sent, bytes - sent, 0);
    ASSERT_GT(n, 0);
    sent += static_cast<size_t>(n);
  }
  reader.join();
}

}  // namespace

// The adapter has IPv6 addresses only; its capture still opens, and the detail's bytes for the
// IPv6 flow go to this process and add up to what the kernel counted on the interface.
TEST_F(Ipv6Integration, DetailBytesOfAnIPv6FlowMatchTheKernelCounter) {
  Connection c = Connect(kAddrA, true);
  const uint32_t index = if_nametoindex(kVethA.c_str());
  ASSERT_NE(index, 0u);
  vlm::platform::LinuxPlatform os;
  TVLMSystemNetAdapter adapter(os, nullptr, static_cast<int32_t>(index), kVethA);
  ASSERT_FALSE(adapter.ListIPv6Address().empty());
  ASSERT_EQ(adapter.ListSniffer().size(), 1u);
  const auto* pcap = dynamic_cast<const TQVNetSnifferPCap*>(adapter.ListSniffer()[0].get());
  ASSERT_TRUE(pcap && pcap->Initialized()) << (pcap ? pcap->LastError() : "");
  adapter.SetActiveSniffing(true);

  auto drainAndCycle = [&] {
    uint64_t last = ~0ull;
    int quiet = 0;
    for (int i = 0; i < 100 && quiet < 3; ++i) {
      adapter.UpdateSniffer();
      uint64_t sum = 0;
      for (const auto& p : adapter.PendingPackets()) sum += p.wrdPacketSize;
      quiet = sum == last ? quiet + 1 : 0;
      last = sum;
    }
    adapter.UpdateDetailTraffic();
  };
  auto bytesOf = [&](uint32_t pid, uint64_t& tx, uint64_t& rx) {
    tx = rx = 0;
    for (const auto& r : adapter.DetailTraffic().ListProcNetwork())
      if (r->PID() == pid) {
        tx = r->TxBandwidth();
        rx = r->RxBandwidth();
      }
  };
  auto all = [&] {
    uint64_t sum = 0;
    for (const auto& r : adapter.DetailTraffic().ListProcNetwork()) sum += r->TotalBandwidth();
    return sum;
  };
  drainAndCycle();
  const uint32_t self = static_cast<uint32_t>(getpid());
  uint64_t tx0, rx0;
  bytesOf(self, tx0, rx0);
  const uint64_t all0 = all(), kernel0 = KernelBytes(index);

  constexpr size_t kPayload = 300000;
  Transfer(c, kPayload);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const uint64_t kernel = KernelBytes(index) - kernel0;
  drainAndCycle();
  uint64_t tx1, rx1;
  bytesOf(self, tx1, rx1);
  EXPECT_GE(tx1 - tx0, kPayload) << "the payload and its headers, sent by this process";
  EXPECT_GT(rx1 - rx0, 0u) << "the peer's acknowledgements";
  // Every frame of the interface is IPv6 (the flow, neighbour discovery): the detail counts all
  // of them at their wire length, as the kernel does. A stray frame after the counter was read
  // may add to the detail, never take from it.
  const uint64_t detail = all() - all0;
  EXPECT_GE(detail, kernel);
  EXPECT_LE(detail, kernel + 1000);
  EXPECT_LE(tx1 - tx0 + rx1 - rx0, kernel);

  // The flow's activity rows carry the IPv6 addresses and the owner.
  bool sawSent = false;
  for (const auto& r : adapter.DetailTraffic().ListNetworkActivity())
    if (r->Protocol() == "TCP" && r->FlagSent() && r->LocalAddress() == kAddrA &&
        ntohs(r->LocalPort()) == c.serverPort) {
      sawSent = true;
      EXPECT_EQ(r->RemoteAddress(), kAddrB);
      EXPECT_EQ(r->PID(), self);
    }
  EXPECT_TRUE(sawSent);
}

// The packet-socket sniffer of an adapter without IPv4 addresses listens on its interface and
// reports the IPv6 datagrams in both directions: their lengths plus the Ethernet header each
// are what the kernel counted.
TEST_F(Ipv6Integration, PacketSocketDeliversIPv6BothWays) {
  Connection c = Connect(kAddrA, true);
  const uint32_t index = if_nametoindex(kVethA.c_str());
  vlm::platform::LinuxPlatform os;
  TQVNetSniffer sniffer(os, "", nullptr);
  sniffer.SetInterfaceIndex(index);
  sniffer.SetDeliverIPv6(true);
  uint64_t bytes = 0, sent = 0, received = 0;
  sniffer.SetOnEventPacketReceived([&](const TQVRecPacket& p) {
    bytes += p.wrdPacketSize + 14;  // the datagram, and the Ethernet header the kernel counts
    const bool ours = p.strPacketType == "TCP" && (ntohs(p.intLocalPort) == c.serverPort ||
                                                   ntohs(p.intRemotePort) == c.serverPort);
    if (ours && p.flagSent) {
      EXPECT_EQ(p.strLocalAddress, kAddrA);
      sent += p.wrdPacketSize;
    }
    if (ours && !p.flagSent) {
      EXPECT_EQ(p.strRemoteAddress, kAddrA);
      received += p.wrdPacketSize;
    }
  });
  ASSERT_TRUE(sniffer.InitSniffer()) << sniffer.ExitCode();
  const uint64_t kernel0 = KernelBytes(index);
  std::thread transfer([&] { Transfer(c, 100000); });
  // Drains the socket while the transfer runs and until it has been quiet for a few reads.
  for (int quiet = 0; quiet < 3;) {
    const uint64_t before = bytes;
    sniffer.RunSniffing(nullptr);
    quiet = bytes == before ? quiet + 1 : 0;
  }
  transfer.join();
  // A frame of the link's own (a multicast listener report, say) can reach the counter after the
  // drain went quiet: read the counter, and drain again while the capture is behind it.
  uint64_t kernel = 0;
  for (int round = 0; round < 5; ++round) {
    for (int quiet = 0; quiet < 3;) {
      const uint64_t before = bytes;
      sniffer.RunSniffing(nullptr);
      quiet = bytes == before ? quiet + 1 : 0;
    }
    kernel = KernelBytes(index) - kernel0;
    if (bytes >= kernel) break;
  }
  EXPECT_GE(sent, 100000u);
  EXPECT_GT(received, 0u);
  EXPECT_GE(bytes, kernel);
  EXPECT_LE(bytes, kernel + 1000);

  // Without DeliverIPv6 (a second address's socket on the same interface) nothing is reported.
  TQVNetSniffer second(os, "", nullptr);
  second.SetInterfaceIndex(index);
  int reported = 0;
  second.SetOnEventPacketReceived([&](const TQVRecPacket&) { ++reported; });
  ASSERT_TRUE(second.InitSniffer());
  std::thread again([&] { Transfer(c, 10000); });
  again.join();
  second.RunSniffing(nullptr);
  EXPECT_EQ(reported, 0);
}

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

  TVLMSystemNetDetailTraffic detail(nullptr);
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
    EXPECT_EQ(row->TCPState(), e.listening ? "LISTEN" : "ESTABLISHED");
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

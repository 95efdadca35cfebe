// Capture and connection detail against the real kernel: two network namespaces joined by a veth
// pair, made and removed here. The test process moves its main thread into the first namespace;
// the far ends of its connections are made from a thread in the second. Needs root.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pcap/pcap.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "QvorShareLib/LibUtils/QvorNetSniffer.h"
#include "capture/VLMSystemNetDetailTraffic.h"
#include "desktop/VLMSystemNetAdapter.h"
#include "platform/linux/LinuxPlatform.h"
#include "tests/support/Command.h"
#include "tests/support/NetNamespaces.h"

namespace fs = std::filesystem;

namespace {

using vlm::test::Capture;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

const std::string kSuffix = std::to_string(getpid());
const std::string kVethA = "vcapA" + std::to_string(getpid() % 100000);
const std::string kVethB = "vcapB" + std::to_string(getpid() % 100000);
constexpr const char* kAddrA = "10.201.0.1";
constexpr const char* kAddrB = "10.201.0.2";

// The two namespaces; the first is where the test's main thread lives while the suite runs.
std::unique_ptr<vlm::test::VethNamespaces> gNet;
std::string gNs1;
int gOriginalNs = -1;
int gNs2 = -1;
bool gReady = false;

sockaddr_in Endpoint(const char* address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

uint16_t LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// Runs `f` in a thread inside the second namespace (sockets made there stay there).
void InNs2(const std::function<void()>& f) {
  std::thread t([&] {
    ASSERT_EQ(setns(gNs2, CLONE_NEWNET), 0);
    f();
  });
  t.join();
}

// A TCP connection from the second namespace to a listener of this process in the first.
struct Connection {
  Fd listener, accepted, client;
  uint16_t serverPort = 0, clientPort = 0;
};

Connection Connect() {
  Connection c;
  c.listener = Fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto server = Endpoint(kAddrA, 0);
  EXPECT_EQ(bind(c.listener.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server), 0);
  EXPECT_EQ(listen(c.listener.get(), 4), 0);
  c.serverPort = LocalPort(c.listener.get());
  InNs2([&] {
    c.client = Fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto to = Endpoint(kAddrA, c.serverPort);
    ASSERT_EQ(connect(c.client.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  });
  c.clientPort = LocalPort(c.client.get());
  c.accepted = Fd(accept4(c.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  EXPECT_GE(c.accepted.get(), 0);
  return c;
}

std::string OwnExe() {
  return fs::read_symlink("/proc/self/exe").string();
}

class CaptureIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!vlm::test::IsRoot()) return;
    gNet = std::make_unique<vlm::test::VethNamespaces>(
        vlm::test::VethNamespacesOptions{.prefixA = "vlmcap1_",
                                         .prefixB = "vlmcap2_",
                                         .links = {{.nameA = kVethA,
                                                    .nameB = kVethB,
                                                    .addressesA = {std::string(kAddrA) + "/24"},
                                                    .addressesB = {std::string(kAddrB) + "/24"}}}});
    if (!gNet->ok()) return;
    gNs1 = gNet->a();
    gOriginalNs = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int ns1 = open(("/var/run/netns/" + gNs1).c_str(), O_RDONLY | O_CLOEXEC);
    gNs2 = open(("/var/run/netns/" + gNet->b()).c_str(), O_RDONLY | O_CLOEXEC);
    if (gOriginalNs < 0 || ns1 < 0 || gNs2 < 0 || setns(ns1, CLONE_NEWNET) != 0) return;
    close(ns1);
    // Wait until the link is up on both sides (no carrier before the peer is up).
    for (int i = 0; i < 50; ++i) {
      if (Capture("ip -n " + gNs1 + " -br link show " + kVethA).find("UP") != std::string::npos &&
          Capture("ping -c 1 -W 1 " + std::string(kAddrB) + " >/dev/null 2>&1; echo $?") == "0\n")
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

const std::map<std::string, std::string> kSsStates = {
    {"ESTAB", "ESTABLISHED"},     {"SYN-SENT", "SYN-SENT"},    {"SYN-RECV", "SYN-RCVD"},
    {"FIN-WAIT-1", "FIN-WAIT1"},  {"FIN-WAIT-2", "FIN-WAIT2"}, {"TIME-WAIT", "TIME-WAIT"},
    {"CLOSE-WAIT", "CLOSE-WAIT"}, {"LAST-ACK", "LAST-ACK"},    {"LISTEN", "LISTEN"},
    {"CLOSING", "CLOSING"},       {"UNCONN", "CLOSED"},
};

struct SsRow {
  std::string state, local, remote;
  uint32_t pid = 0;
};

uint16_t LocalPort6(int fd) {
  sockaddr_in6 a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin6_port);
}

// A TCP socket of this process on [::]:0 (the kernel picks the port), dual-stack unless `v6only`.
Fd BindAny6(bool v6only) {
  Fd fd(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = v6only ? 1 : 0;
  EXPECT_EQ(setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on), 0);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_any;
  EXPECT_EQ(bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  return fd;
}

// `ss -tanp` in the first namespace, IPv4 rows only.
std::vector<SsRow> SsRows() {
  std::vector<SsRow> rows;
  const std::regex pid(R"(pid=(\d+))");
  for (const auto& line : Lines(Capture("ip netns exec " + gNs1 + " ss -tanpH"))) {
    std::istringstream in(line);
    SsRow r;
    std::string rq, sq;
    in >> r.state >> rq >> sq >> r.local >> r.remote;
    // IPv6 sockets that serve IPv4 count as IPv4: "*:p" is a dual-stack listener on ::,
    // "[::ffff:a.b.c.d]:p" a v4-mapped end. Other IPv6 rows are not listed.
    bool ipv4 = true;
    for (std::string* end : {&r.local, &r.remote}) {
      if (end->rfind("*:", 0) == 0) {
        *end = "0.0.0.0" + end->substr(1);
      } else if (end->rfind("[::ffff:", 0) == 0 && end->find("]:") != std::string::npos) {
        const auto close = end->find("]:");
        *end = end->substr(8, close - 8) + end->substr(close + 1);
      } else if (end->find('[') != std::string::npos || end->find("::") != std::string::npos) {
        ipv4 = false;
      }
    }
    if (!ipv4) continue;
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

}  // namespace

TEST_F(CaptureIntegration, ConnectionAndListenerBelongToTheTest) {
  vlm::platform::LinuxPlatform os;
  Connection c = Connect();
  // A second connection closed from this side first leaves a TIME-WAIT socket without an owner.
  {
    Connection gone = Connect();
    gone.accepted = Fd();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  TVLMSystemNetDetailTraffic detail(os, nullptr);
  detail.FetchDetailTraffic(nullptr);
  const uint32_t self = static_cast<uint32_t>(getpid());

  const TVLMObjectDetailTraffic* conn = nullptr;
  for (const auto& r : detail.ListTCPConnection())
    if (r->LocalAddress() == kAddrA && r->LocalPort() == c.serverPort &&
        r->RemoteAddress() == kAddrB && r->RemotePort() == c.clientPort)
      conn = r.get();
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(conn->PID(), self);
  EXPECT_EQ(conn->TCPState(), "ESTABLISHED");
  EXPECT_EQ(conn->PathFile(), OwnExe());
  EXPECT_EQ(conn->ProgramName(), fs::path(OwnExe()).filename().string());

  const TVLMObjectDetailTraffic* listener = nullptr;
  for (const auto& r : detail.ListListen())
    if (r->Protocol() == "TCP" && r->LocalAddress() == kAddrA && r->LocalPort() == c.serverPort)
      listener = r.get();
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(listener->PID(), self);

  // ss agrees on every IPv4 row: connections and their owners, listeners and theirs.
  const auto ss = SsRows();
  int matched = 0;
  bool sawTimeWait = false;
  for (const auto& s : ss) {
    SCOPED_TRACE(s.state + " " + s.local + " " + s.remote);
    const bool listen = s.state == "LISTEN";
    const auto& list = listen ? detail.ListListen() : detail.ListTCPConnection();
    const TVLMObjectDetailTraffic* row = nullptr;
    for (const auto& r : list)
      if (r->LocalAddress() + ":" + std::to_string(r->LocalPort()) == s.local &&
          (listen || r->RemoteAddress() + ":" + std::to_string(r->RemotePort()) == s.remote))
        row = r.get();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->PID(), s.pid);
    if (!listen) {
      EXPECT_EQ(row->TCPState(), kSsStates.at(s.state));
    }
    if (s.state == "TIME-WAIT") {
      sawTimeWait = true;
      EXPECT_EQ(row->ProgramName(), "Unknown Process");
    }
    ++matched;
  }
  EXPECT_GE(matched, 3);  // the listener, the connection, the TIME-WAIT socket
  EXPECT_TRUE(sawTimeWait);
  EXPECT_EQ(static_cast<size_t>(matched),
            detail.ListTCPConnection().size() +
                std::count_if(detail.ListListen().begin(), detail.ListListen().end(),
                              [](const auto& r) { return r->Protocol() == "TCP"; }));

  // The command line gives the same rows as ss.
  const std::string velmora = std::string(VLM_BIN_DIR) + "/velmora";
  if (!fs::exists(velmora)) GTEST_SKIP() << "velmora is not built";
  const std::string json = Capture("ip netns exec " + gNs1 + " " + velmora + " connections --json");
  const std::regex obj(
      R"re("pid":(\d+),"localAddress":"([^"]*)","localPort":(\d+),"remoteAddress":"([^"]*)","remotePort":(\d+),"state":"([^"]*)")re");
  std::map<std::string, std::pair<uint32_t, std::string>> cli;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), obj); it != std::sregex_iterator();
       ++it) {
    const auto& m = *it;
    cli[m[2].str() + ":" + m[3].str() + " " + m[4].str() + ":" + m[5].str()] = {
        static_cast<uint32_t>(std::stoul(m[1])), m[6]};
  }
  int cliMatched = 0;
  for (const auto& s : ss) {
    if (s.state == "LISTEN") continue;
    auto it = cli.find(s.local + " " + s.remote);
    ASSERT_NE(it, cli.end()) << s.local << " " << s.remote << "\n" << json;
    EXPECT_EQ(it->second.first, s.pid);
    EXPECT_EQ(it->second.second, kSsStates.at(s.state));
    ++cliMatched;
  }
  EXPECT_EQ(static_cast<size_t>(cliMatched), cli.size());
}

// Sockets as servers really have them: a dual-stack listener on :: with the v4-mapped connection
// it accepted, an IPv6-only listener, a socket that is only bound, and a TIME-WAIT socket whose
// owner no one can name. The expected rows are a table; ss, asked in the same moment, agrees.
TEST_F(CaptureIntegration, DualStackBoundOnlyAndOwnerlessSocketsAsSsSeesThem) {
  vlm::platform::LinuxPlatform os;
  const uint32_t self = static_cast<uint32_t>(getpid());
  Fd dual = BindAny6(false);
  ASSERT_EQ(listen(dual.get(), 4), 0);
  const uint16_t dualPort = LocalPort6(dual.get());
  Fd only6 = BindAny6(true);
  ASSERT_EQ(listen(only6.get(), 4), 0);
  const uint16_t only6Port = LocalPort6(only6.get());
  Fd boundOnly(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto bindTo = Endpoint(kAddrA, 0);
  ASSERT_EQ(bind(boundOnly.get(), reinterpret_cast<const sockaddr*>(&bindTo), sizeof bindTo), 0);
  const uint16_t boundPort = LocalPort(boundOnly.get());

  Fd client, accepted;
  InNs2([&] {
    client = Fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto to = Endpoint(kAddrA, dualPort);
    ASSERT_EQ(connect(client.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  });
  const uint16_t clientPort = LocalPort(client.get());
  accepted = Fd(accept4(dual.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(accepted.get(), 0);
  // Closed here first: the accepted end stays behind in TIME-WAIT, held by no process.
  Fd gone;
  InNs2([&] {
    gone = Fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto to = Endpoint(kAddrA, dualPort);
    ASSERT_EQ(connect(gone.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  });
  const uint16_t gonePort = LocalPort(gone.get());
  { Fd goneAccepted(accept4(dual.get(), nullptr, nullptr, SOCK_CLOEXEC)); }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  gone = Fd();  // the peer closes too: this end moves on from FIN-WAIT2 to TIME-WAIT
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  TVLMSystemNetDetailTraffic detail(os, nullptr);
  detail.FetchDetailTraffic(nullptr);
  const auto ss = SsRows();

  struct Expected {
    const char* what;
    bool listening;
    std::string local, remote;
    bool listed;
    uint32_t pid;
    std::string program, state;
  };
  const std::string a = kAddrA, b = kAddrB;
  const std::string own = fs::path(OwnExe()).filename().string();
  const Expected table[] = {
      {"dual-stack listener", true, "0.0.0.0:" + std::to_string(dualPort), "", true, self, own, ""},
      {"IPv6-only listener", true, "0.0.0.0:" + std::to_string(only6Port), "", false, 0, "", ""},
      {"v4-mapped connection", false, a + ":" + std::to_string(dualPort),
       b + ":" + std::to_string(clientPort), true, self, own, "ESTABLISHED"},
      {"ownerless TIME-WAIT", false, a + ":" + std::to_string(dualPort),
       b + ":" + std::to_string(gonePort), true, 0, "Unknown Process", "TIME-WAIT"},
      {"bound-only socket", false, a + ":" + std::to_string(boundPort), "", false, 0, "", ""},
  };
  for (const auto& e : table) {
    SCOPED_TRACE(e.what);
    const TVLMObjectDetailTraffic* row = nullptr;
    for (const auto& r : e.listening ? detail.ListListen() : detail.ListTCPConnection())
      if ((!e.listening || r->Protocol() == "TCP") &&
          r->LocalAddress() + ":" + std::to_string(r->LocalPort()) == e.local &&
          (e.remote.empty() ||
           r->RemoteAddress() + ":" + std::to_string(r->RemotePort()) == e.remote))
        row = r.get();
    const SsRow* seen = nullptr;
    for (const auto& s : ss)
      if ((s.state == "LISTEN") == e.listening && s.local == e.local &&
          (e.remote.empty() || s.remote == e.remote))
        seen = &s;
    if (!e.listed) {
      EXPECT_EQ(row, nullptr);
      EXPECT_EQ(seen, nullptr);
      continue;
    }
    ASSERT_NE(row, nullptr);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(row->PID(), e.pid);
    EXPECT_EQ(seen->pid, e.pid);
    EXPECT_EQ(row->ProgramName(), e.program);
    if (!e.listening) {
      EXPECT_EQ(row->TCPState(), e.state);
      EXPECT_EQ(kSsStates.at(seen->state), e.state);
    }
  }
  for (const auto& r : detail.ListTCPConnection())
    EXPECT_NE(r->ProgramName(), "System Idle Process");
  for (const auto& r : detail.ListListen()) EXPECT_NE(r->ProgramName(), "System Idle Process");

  // The command line shows the unknown owner as the window does: "Unknown Process", PID "-".
  const std::string velmora = std::string(VLM_BIN_DIR) + "/velmora";
  if (!fs::exists(velmora)) GTEST_SKIP() << "velmora is not built";
  const std::string text = Capture("ip netns exec " + gNs1 + " " + velmora + " connections");
  const std::regex ownerless("Unknown Process +- +" + a + ":" + std::to_string(dualPort) + " +" +
                             b + ":" + std::to_string(gonePort) + " +TIME-WAIT");
  EXPECT_TRUE(std::regex_search(text, ownerless)) << text;
  const std::regex mapped(own + " +" + std::to_string(self) + " +" + a + ":" +
                          std::to_string(dualPort) + " +" + b + ":" + std::to_string(clientPort) +
                          " +ESTABLISHED");
  EXPECT_TRUE(std::regex_search(text, mapped)) << text;
}

TEST_F(CaptureIntegration, CapturedBytesGoToTheSendingProcess) {
  vlm::platform::LinuxPlatform os;
  Connection c = Connect();
  const uint32_t index = if_nametoindex(kVethA.c_str());
  ASSERT_NE(index, 0u);
  TVLMSystemNetAdapter adapter(os, nullptr, static_cast<int32_t>(index), kVethA);
  ASSERT_EQ(adapter.ListSniffer().size(), 1u);
  const auto* pcap = dynamic_cast<const TQVNetSnifferPCap*>(adapter.ListSniffer()[0].get());
  ASSERT_NE(pcap, nullptr);
  ASSERT_TRUE(pcap->Initialized()) << pcap->LastError();
  EXPECT_EQ(pcap->SnapLen(), 68);
  EXPECT_TRUE(pcap->Promiscuous());
  adapter.SetActiveSniffing(true);

  // Drains the capture until it has been quiet for a few reads, then runs a detail cycle.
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
  auto processBytes = [&](uint32_t pid, uint64_t& tx, uint64_t& rx) {
    tx = rx = 0;
    for (const auto& r : adapter.DetailTraffic().ListProcNetwork())
      if (r->PID() == pid) {
        tx = r->TxBandwidth();
        rx = r->RxBandwidth();
      }
  };
  auto allBytes = [&] {
    uint64_t sum = 0;
    for (const auto& r : adapter.DetailTraffic().ListProcNetwork()) sum += r->TotalBandwidth();
    return sum;
  };
  // The counters first, then the drain: a frame of the link's own (an IPv6 multicast report)
  // that the detail takes in from here on has been counted after this reading.
  vlm::platform::IfRow before;
  before.index = index;
  ASSERT_TRUE(os.ifEntry(before).ok());
  ASSERT_TRUE(before.hasOctets64);
  drainAndCycle();
  const uint32_t self = static_cast<uint32_t>(getpid());
  uint64_t tx0, rx0;
  processBytes(self, tx0, rx0);
  const uint64_t all0 = allBytes();

  constexpr size_t kPayload = 200000;
  std::vector<char> data(kPayload, 'x');
  std::thread reader([&] {
    std::vector<char> buf(65536);
    size_t got = 0;
    while (got < kPayload) {
      const ssize_t n = recv(c.client.get(), buf.data(), buf.size(), 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  });
  size_t sent = 0;
  while (sent < kPayload) {
    const ssize_t n = send(c.accepted.get(), data.data() + sent, kPayload - sent, 0);
    ASSERT_GT(n, 0);
    sent += static_cast<size_t>(n);
  }
  reader.join();
  drainAndCycle();

  vlm::platform::IfRow after;
  after.index = index;
  ASSERT_TRUE(os.ifEntry(after).ok());
  const uint64_t kernelTx = after.outOctets64 - before.outOctets64;
  const uint64_t kernelRx = after.inOctets64 - before.inOctets64;
  uint64_t tx1, rx1;
  processBytes(self, tx1, rx1);
  const uint64_t attributedTx = tx1 - tx0;
  const uint64_t attributedRx = rx1 - rx0;
  // Sizes are wire lengths: the payload plus every header, never more than the kernel counted.
  EXPECT_GE(attributedTx, kPayload);
  EXPECT_LE(attributedTx, kernelTx);
  EXPECT_GT(attributedRx, 0u) << "the peer's acknowledgements";
  EXPECT_LE(attributedRx, kernelRx);
  EXPECT_LE(allBytes() - all0, kernelTx + kernelRx);

  // The activity rows of the connection carry the owner found through the connection table.
  bool sawSent = false, sawReceived = false;
  for (const auto& r : adapter.DetailTraffic().ListNetworkActivity()) {
    if (r->Protocol() != "TCP") continue;
    if (r->FlagSent() && r->LocalAddress() == kAddrA && ntohs(r->LocalPort()) == c.serverPort) {
      sawSent = true;
      EXPECT_EQ(r->PID(), self);
    }
    if (!r->FlagSent() && r->RemoteAddress() == kAddrA && ntohs(r->RemotePort()) == c.serverPort) {
      sawReceived = true;
      EXPECT_EQ(r->PID(), self);
    }
  }
  // The rows of the last cycle may already be reset, but they are still listed once.
  EXPECT_TRUE(sawSent);
  EXPECT_TRUE(sawReceived);
}

// A flood through the veth with the sniffer thread draining the capture as the desktop does: the
// detail's byte total against the kernel's counters. The capture's kernel filter cuts frames to
// the snapshot length, so the ring holds enough of them; whatever the kernel still had to drop is
// reported, and without a reported drop every byte the kernel counted must reach the detail.
TEST_F(CaptureIntegration, FloodBytesMatchTheKernelCounter) {
  vlm::platform::LinuxPlatform os;
  Connection c = Connect();
  const uint32_t index = if_nametoindex(kVethA.c_str());
  TVLMSystemNetAdapter adapter(os, nullptr, static_cast<int32_t>(index), kVethA);
  ASSERT_EQ(adapter.ListSniffer().size(), 1u);
  const auto* pcap = dynamic_cast<const TQVNetSnifferPCap*>(adapter.ListSniffer()[0].get());
  ASSERT_TRUE(pcap && pcap->Initialized()) << (pcap ? pcap->LastError() : "");
  EXPECT_EQ(pcap->KernelFilter(), TQVNetSnifferPCap::kKernelFilter);
  adapter.SetActiveSniffing(true);
  auto all = [&] {
    uint64_t sum = 0;
    for (const auto& r : adapter.DetailTraffic().ListProcNetwork()) sum += r->TotalBandwidth();
    return sum;
  };
  auto kernel = [&] {
    vlm::platform::IfRow row;
    row.index = index;
    EXPECT_TRUE(os.ifEntry(row).ok());
    return row.inOctets64 + row.outOctets64;
  };
  std::atomic<bool> stop{false};
  std::thread sniffer([&] {
    while (!stop) adapter.UpdateSniffer();
  });
  adapter.UpdateDetailTraffic();
  const uint64_t all0 = all(), kernel0 = kernel();

  constexpr size_t kBytes = 400u << 20;  // past 2^32 bits: 32-bit totals would long have wrapped
  std::thread reader([&] {
    std::vector<char> buf(1 << 16);
    size_t got = 0;
    while (got < kBytes) {
      const ssize_t n = recv(c.client.get(), buf.data(), buf.size(), 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  });
  std::vector<char> data(1 << 20, 'f');
  for (size_t sent = 0; sent < kBytes;) {
    const ssize_t n = send(c.accepted.get(), data.data(), std::min(data.size(), kBytes - sent), 0);
    ASSERT_GT(n, 0);
    sent += static_cast<size_t>(n);
    if (sent % (64u << 20) < data.size()) adapter.UpdateDetailTraffic();  // cycles meanwhile
  }
  reader.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop = true;
  sniffer.join();
  adapter.UpdateSniffer();
  adapter.UpdateDetailTraffic();
  const uint64_t detailBytes = all() - all0;
  // Read after the last drain: every frame the detail holds was counted by then.
  const uint64_t kernelBytes = kernel() - kernel0;
  const uint64_t dropped = adapter.DroppedPackets();
  RecordProperty("kernel_bytes", std::to_string(kernelBytes));
  RecordProperty("detail_bytes", std::to_string(detailBytes));
  RecordProperty("dropped_packets", std::to_string(dropped));
  EXPECT_GE(kernelBytes, kBytes);
  // The capture sees the link's own IPv6 frames too (multicast listener reports, router
  // solicitations); the tap sees a frame a moment before the counter takes it, hence the slack.
  EXPECT_LE(detailBytes, kernelBytes + 200);
  if (dropped == 0) {
    EXPECT_GE(static_cast<double>(detailBytes), 0.99 * static_cast<double>(kernelBytes))
        << "bytes were lost without a reported drop";
  }
}

// The packet view's capture: while whole packets are asked for, a second capture takes whole
// frames and alone feeds OnPacketAvailable (each packet once); the counting capture keeps its
// 68-byte snapshot. A 1,400-byte TCP segment arrives whole: 14 + 20 + 20 + 1,400 = 1,454 bytes.
TEST_F(CaptureIntegration, PacketViewGetsWholePacketsWhileTheCountKeepsItsSnapshot) {
  vlm::platform::LinuxPlatform os;
  // Without TCP timestamps (asked for by the connecting side, in its namespace only) a segment's
  // TCP header is its 20 fixed bytes.
  InNs2([] { std::ofstream("/proc/sys/net/ipv4/tcp_timestamps") << "0"; });
  Connection c = Connect();
  InNs2([] { std::ofstream("/proc/sys/net/ipv4/tcp_timestamps") << "1"; });
  const uint32_t index = if_nametoindex(kVethA.c_str());
  TVLMSystemNetAdapter adapter(os, nullptr, static_cast<int32_t>(index), kVethA);
  ASSERT_EQ(adapter.ListSniffer().size(), 1u);
  const auto* counting = dynamic_cast<const TQVNetSnifferPCap*>(adapter.ListSniffer()[0].get());
  ASSERT_TRUE(counting && counting->Initialized());
  std::mutex lock;
  std::vector<TQVRecPacket> seen;
  adapter.SetOnPacketAvailable([&](const TQVRecPacket& p) {
    std::lock_guard guard(lock);
    seen.push_back(p);
  });
  adapter.SetActiveSniffing(true);
  adapter.SetWholePackets(true);
  adapter.UpdateSniffer();
  ASSERT_TRUE(adapter.WholePacketCaptureOpen());
  EXPECT_EQ(counting->SnapLen(), TQVNetSnifferPCap::kSnapLen);

  const int one = 1;
  setsockopt(c.accepted.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::vector<char> data(1400, 'v');
  ASSERT_EQ(send(c.accepted.get(), data.data(), data.size(), 0), 1400);
  auto segments = [&] {
    std::lock_guard guard(lock);
    std::vector<TQVRecPacket> found;
    for (const auto& p : seen)
      if (p.strPacketType == "TCP" && p.intLocalPort == htons(c.serverPort) &&
          p.wrdPacketSize > 1000)
        found.push_back(p);
    return found;
  };
  for (int i = 0; i < 30 && segments().empty(); ++i) adapter.UpdateSniffer();
  for (int i = 0; i < 3; ++i) adapter.UpdateSniffer();  // a copy from the other capture, if any
  const auto found = segments();
  ASSERT_EQ(found.size(), 1u) << "each packet reaches the packet view once";
  const TQVRecPacket& p = found[0];
  EXPECT_EQ(p.wrdPacketSize, 1454u);
  EXPECT_EQ(p.FrameBuf.size(), 1454u);
  EXPECT_EQ(p.NetworkOffset, 14u);
  EXPECT_EQ(p.TransportOffset, 20u);
  EXPECT_EQ(p.PayloadOffset, 40u);
  EXPECT_EQ(p.DataLen, 1400u);
  EXPECT_EQ(std::string(p.FrameBuf.begin() + 54, p.FrameBuf.end()), std::string(1400, 'v'));
  // The counting capture still counted the segment, from its wire length.
  uint64_t counted = 0;
  for (const auto& r : adapter.PendingPackets())
    if (r.intLocalPort == htons(c.serverPort)) counted += r.wrdPacketSize;
  EXPECT_GE(counted, 1454u);

  adapter.SetWholePackets(false);
  adapter.UpdateSniffer();
  EXPECT_FALSE(adapter.WholePacketCaptureOpen());
  ASSERT_EQ(send(c.accepted.get(), data.data(), 100, 0), 100);
  size_t before = 0;
  {
    std::lock_guard guard(lock);
    before = seen.size();
  }
  bool shortOne = false;
  for (int i = 0; i < 30 && !shortOne; ++i) {
    adapter.UpdateSniffer();
    std::lock_guard guard(lock);
    for (size_t k = before; k < seen.size(); ++k)
      if (seen[k].intLocalPort == htons(c.serverPort) && seen[k].wrdPacketSize == 154) {
        shortOne = true;
        EXPECT_TRUE(seen[k].FrameBuf.empty()) << "the counting capture keeps no frames";
        EXPECT_EQ(seen[k].DataLen, 14u) << "cut at the 68-byte snapshot";
      }
  }
  EXPECT_TRUE(shortOne) << "without the packet view the counting capture feeds the handler";
}

// A capture written on the veth with libpcap, decoded by `velmora decode` and by tshark.
TEST_F(CaptureIntegration, DecodeAgreesWithTsharkOnARealCapture) {
  const std::string velmora = std::string(VLM_BIN_DIR) + "/velmora";
  if (!fs::exists(velmora)) GTEST_SKIP() << "velmora is not built";
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tshark";
  char err[PCAP_ERRBUF_SIZE];
  pcap_t* p = pcap_open_live(kVethA.c_str(), 68, 1, 100, err);
  ASSERT_NE(p, nullptr) << err;
  const fs::path file = fs::temp_directory_path() / ("vlm_veth_" + kSuffix + ".pcap");
  pcap_dumper_t* dump = pcap_dump_open(p, file.c_str());
  ASSERT_NE(dump, nullptr);
  ASSERT_EQ(pcap_setnonblock(p, 1, err), 0);

  {
    Connection c = Connect();
    std::string text(3000, 'y');
    send(c.accepted.get(), text.data(), text.size(), 0);
    Fd udp(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const auto to = Endpoint(kAddrB, 9999);
    for (int i = 0; i < 3; ++i)
      sendto(udp.get(), text.data(), 100 + i, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    Capture("ping -c 2 -i 0.2 -W 1 " + std::string(kAddrB) + " >/dev/null 2>&1");
  }
  for (int i = 0; i < 20; ++i) {
    pcap_dispatch(p, -1, pcap_dump, reinterpret_cast<u_char*>(dump));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pcap_dump_close(dump);
  pcap_close(p);

  int status = 0;
  const std::string json = Capture(velmora + " decode " + file.string() + " --json", &status);
  ASSERT_EQ(status, 0);
  const std::regex obj(
      R"re("type":"([^"]*)","protocol":(\d+),"source":"([^"]*)","sourcePort":(\d+),"destination":"([^"]*)","destinationPort":(\d+),"size":(\d+))re");
  std::vector<std::string> ours;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), obj); it != std::sregex_iterator();
       ++it) {
    const auto& m = *it;
    const bool ports = m[1] == "TCP" || m[1] == "UDP";
    ours.push_back(m[3].str() + " " + (ports ? m[4].str() : "") + " " + m[5].str() + " " +
                   (ports ? m[6].str() : "") + " " + m[7].str());
  }
  std::vector<std::string> theirs;
  for (const auto& line :
       Lines(Capture("tshark -n -r " + file.string() +
                     " -Y 'ip or ipv6' -T fields -E separator=/t -e ip.proto -e ip.src"
                     " -e tcp.srcport -e udp.srcport -e ip.dst -e tcp.dstport -e udp.dstport"
                     " -e frame.len -e ipv6.nxt -e ipv6.src -e ipv6.dst 2>/dev/null"))) {
    std::vector<std::string> f;
    std::stringstream in(line);
    for (std::string part; std::getline(in, part, '\t');) f.push_back(part);
    f.resize(11);
    // The kernel's own IPv6 traffic on the link (duplicate address detection, router and
    // multicast listener messages) is decoded too.
    if (f[1].empty()) {
      f[0] = f[8];
      f[1] = f[9];
      f[4] = f[10];
    }
    // An ICMP error quotes the IP and UDP headers of what it answers, and tshark lists their
    // fields after the outer ones: only the outer header counts, and ICMP has no ports.
    auto first = [](const std::string& v) { return v.substr(0, v.find(',')); };
    const std::string proto = first(f[0]);
    const bool ports = proto == "6" || proto == "17";
    const std::string sport = ports ? first(!f[2].empty() ? f[2] : f[3]) : "";
    const std::string dport = ports ? first(!f[5].empty() ? f[5] : f[6]) : "";
    theirs.push_back(first(f[1]) + " " + sport + " " + first(f[4]) + " " + dport + " " + f[7]);
  }
  fs::remove(file);
  EXPECT_GE(ours.size(), 10u);
  EXPECT_EQ(ours, theirs);
}

TEST_F(CaptureIntegration, SnifferErrorsSayWhy) {
  vlm::platform::LinuxPlatform os;
  TQVNetSnifferPCap missing(os, nullptr);
  missing.SetNPFName("\\Device\\NPF_vlmnosuch0");
  EXPECT_FALSE(missing.InitSniffer());
  EXPECT_FALSE(missing.Initialized());
  EXPECT_EQ(missing.LastError().rfind("Cannot Open Adapter \"vlmnosuch0\"", 0), 0u)
      << missing.LastError();
  missing.RunSniffing(nullptr);  // not ready: nothing happens

  // Without privileges the capture says which capabilities it needs.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    std::string text = "setuid failed";
    if (setgid(65534) == 0 && setuid(65534) == 0) {
      TQVNetSnifferPCap sniffer(os, nullptr);
      sniffer.SetNPFName("\\Device\\NPF_" + kVethA);
      text = sniffer.InitSniffer() ? "opened" : sniffer.LastError();
    }
    ssize_t ignored = write(pipeFds[1], text.data(), text.size());
    (void)ignored;
    _exit(0);
  }
  close(pipeFds[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  waitpid(child, nullptr, 0);
  EXPECT_NE(text.find("cap_net_raw,cap_net_admin"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("Cannot Open Adapter \"" + kVethA + "\"", 0), 0u) << text;

  // The command line says the same and fails.
  const std::string velmora = std::string(VLM_BIN_DIR) + "/velmora";
  if (!fs::exists(velmora)) return;
  int status = 0;
  const std::string out =
      Capture("ip netns exec " + gNs1 + " setpriv --reuid=65534 --regid=65534 --clear-groups " +
                  velmora + " sniff " + kVethA + " --seconds 1 2>&1",
              &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("cap_net_raw,cap_net_admin"), std::string::npos) << out;
}

TEST_F(CaptureIntegration, SniffersReportWhatTheRulesSay) {
  vlm::platform::LinuxPlatform os;
  const uint32_t index = if_nametoindex(kVethA.c_str());
  TQVNetSnifferPCap pcap(os, nullptr);
  pcap.SetHost(kAddrA);
  pcap.SetMask("255.255.255.0");
  pcap.SetNPFName("\\Device\\NPF_" + kVethA);
  ASSERT_TRUE(pcap.InitSniffer()) << pcap.LastError();
  EXPECT_EQ(pcap.LastError(), "") << "the hardware address comes from the listing";
  TQVNetSniffer raw(os, kAddrA, nullptr);
  ASSERT_TRUE(raw.InitSniffer()) << raw.ExitCode();
  std::vector<TQVRecPacket> fromPcap, fromRaw;
  pcap.SetOnEventPacketReceived([&](const TQVRecPacket& p) { fromPcap.push_back(p); });
  raw.SetOnEventPacketReceived([&](const TQVRecPacket& p) { fromRaw.push_back(p); });

  // A UDP datagram from the far side, one from here, and a datagram of IP protocol 253.
  InNs2([&] {
    Fd udp(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const auto to = Endpoint(kAddrA, 7777);
    const auto from = Endpoint(kAddrB, 6666);
    bind(udp.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from);
    sendto(udp.get(), "hello", 5, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    Fd other(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, 253));
    sendto(other.get(), "experiment", 10, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  });
  {
    Fd udp(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const auto to = Endpoint(kAddrB, 5555);
    sendto(udp.get(), "back", 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  for (int i = 0; i < 5; ++i) {
    pcap.RunSniffing(nullptr);
    raw.RunSniffing(nullptr);
  }

  auto find = [](const std::vector<TQVRecPacket>& list, const std::string& type, uint16_t dport) {
    for (const auto& p : list)
      if (p.strPacketType == type && ntohs(p.intRemotePort) == dport) return &p;
    return static_cast<const TQVRecPacket*>(nullptr);
  };
  for (const auto* list : {&fromPcap, &fromRaw}) {
    const bool isPcap = list == &fromPcap;
    SCOPED_TRACE(isPcap ? "pcap" : "packet socket");
    const auto* in = find(*list, "UDP", 7777);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->strLocalAddress, kAddrB) << "Local is the source";
    EXPECT_EQ(ntohs(in->intLocalPort), 6666);
    EXPECT_EQ(in->strRemoteAddress, kAddrA);
    EXPECT_FALSE(in->flagSent);
    EXPECT_EQ(in->wrdPacketSize, isPcap ? 14u + 20 + 8 + 5 : 20u + 8 + 5);
    const auto* out = find(*list, "UDP", 5555);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(out->flagSent);
    EXPECT_EQ(out->strLocalAddress, kAddrA);
  }
  // The other protocol: reported by the capture with an empty type, not by the packet socket.
  bool otherPcap = false;
  for (const auto& p : fromPcap)
    if (p.bytPacketType == 253) {
      otherPcap = true;
      EXPECT_EQ(p.strPacketType, "");
      EXPECT_EQ(p.DataLen, 0u);
    }
  EXPECT_TRUE(otherPcap);
  for (const auto& p : fromRaw) EXPECT_NE(p.strPacketType, "-");
  EXPECT_GE(raw.PacketCount(), 3u);
  (void)index;

  // An address that no adapter holds cannot be bound.
  TQVNetSniffer nowhere(os, "10.250.250.250", nullptr);
  EXPECT_FALSE(nowhere.InitSniffer());
  EXPECT_FALSE(nowhere.Initialized());
  EXPECT_NE(nowhere.ExitCode(), 0);
}

// `velmora sniff` shows this process's datagrams on the veth under this process.
TEST_F(CaptureIntegration, SniffCommandShowsFlowsAndProcesses) {
  const std::string velmora = std::string(VLM_BIN_DIR) + "/velmora";
  if (!fs::exists(velmora)) GTEST_SKIP() << "velmora is not built";
  Fd udp(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const auto from = Endpoint(kAddrA, 0);
  ASSERT_EQ(bind(udp.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
  const uint16_t port = LocalPort(udp.get());
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    const auto to = Endpoint(kAddrB, 9);
    while (!stop) {
      sendto(udp.get(), "0123456789", 10, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  int status = 0;
  const std::string out =
      Capture("ip netns exec " + gNs1 + " " + velmora + " sniff " + kVethA + " --seconds 2 --json",
              &status);
  stop = true;
  sender.join();
  EXPECT_EQ(status, 0) << out;
  const std::string self = std::to_string(getpid());
  const std::string flow = "\"protocol\":\"UDP\",\"source\":\"" + std::string(kAddrA) +
                           "\",\"sourcePort\":" + std::to_string(port) + ",\"destination\":\"" +
                           kAddrB + "\",\"destinationPort\":9,\"sent\":true";
  EXPECT_NE(out.find(flow), std::string::npos) << out;
  EXPECT_NE(out.find("{\"pid\":" + self + ",\"program\":"), std::string::npos) << out;
  EXPECT_NE(out.find("\"cycle\":2"), std::string::npos) << out;

  const std::string missing =
      Capture("ip netns exec " + gNs1 + " " + velmora + " sniff vlmnosuch0 2>&1", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(missing.find("no adapter named \"vlmnosuch0\""), std::string::npos) << missing;
}

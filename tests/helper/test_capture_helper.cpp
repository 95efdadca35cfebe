// The capture helper as it runs (root: namespaces, users and file capabilities are made here).
//
// Two namespaces joined by a veth pair; this process lives in the first. Users made for the
// test run the helper as the package installs it (root:<group> 0750, cap_net_raw,cap_net_admin
// =ep) from a scratch folder: a member captures, an outsider is refused, a hostile environment
// changes nothing. A reader in this process streams a flood through the helper, and a helper
// killed mid-stream is said once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "QvorShareLib/LibUtils/QvorNetSnifferHelper.h"
#include "desktop/VLMSystemNetAdapter.h"
#include "platform/linux/LinuxPlatform.h"
#include "tests/support/Command.h"
#include "tests/support/NetNamespaces.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using vlm::test::Capture;

namespace {

const std::string kVethA = "vlmhlpA";
const std::string kVethB = "vlmhlpB";
constexpr const char* kAddrA = "10.213.0.1";
constexpr const char* kAddrB = "10.213.0.2";
const std::string kHelper = std::string(VLM_BIN_DIR) + "/velmora-capture";
const std::string kVelmora = std::string(VLM_BIN_DIR) + "/velmora";

std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A line of /proc/<pid>/status ("CapEff:\t0000000000003000" -> "0000000000003000").
std::string StatusField(pid_t pid, const std::string& field) {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) {
      const auto at = line.find_first_not_of(" \t", field.size() + 1);
      return at == std::string::npos ? std::string() : line.substr(at);
    }
  return {};
}

// A group and two users (one in it) for the test, removed again.
class TestUsers {
 public:
  TestUsers() {
    const std::string id = std::to_string(getpid());
    group_ = "vlmcg" + id;
    member_ = "vlmcm" + id;
    outsider_ = "vlmco" + id;
    ok_ =
        vlm::test::Quiet("groupadd " + group_) == 0 &&
        vlm::test::Quiet("useradd -M -N -s /usr/sbin/nologin -G " + group_ + " " + member_) == 0 &&
        vlm::test::Quiet("useradd -M -N -s /usr/sbin/nologin " + outsider_) == 0;
  }
  ~TestUsers() {
    vlm::test::Quiet("userdel " + member_);
    vlm::test::Quiet("userdel " + outsider_);
    vlm::test::Quiet("groupdel " + group_);
  }
  bool ok() const { return ok_; }
  const std::string& group() const { return group_; }
  const std::string& member() const { return member_; }
  const std::string& outsider() const { return outsider_; }

 private:
  std::string group_, member_, outsider_;
  bool ok_ = false;
};

std::unique_ptr<vlm::test::VethNamespaces> gNet;
std::unique_ptr<TestUsers> gUsers;
std::unique_ptr<vlm::test::TempDir> gDir;
std::string gInstalled, gOpen;  // the helper as installed (0750), and readable by all (0755)
int gOriginalNs = -1;
bool gReady = false;
std::string gWhyNot;

// The command line `command` run in the first namespace as `user` (supplementary groups from
// the group file), with nothing of this process's environment but `env`.
std::string AsUser(const std::string& user, const std::string& env, const std::string& command) {
  return "ip netns exec " + gNet->a() + " setpriv --reuid=" + user +
         " --regid=users --init-groups env -i " + env + " " + command;
}

class CaptureHelper : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!vlm::test::IsRoot()) return;
    for (const char* tool : {"setpriv", "setcap", "useradd", "iperf3", "tshark"})
      if (vlm::test::Quiet(std::string("command -v ") + tool) != 0) {
        gWhyNot = std::string(tool) + " is not installed";
        return;
      }
    gNet = std::make_unique<vlm::test::VethNamespaces>(
        vlm::test::VethNamespacesOptions{.prefixA = "vlmhlp1_",
                                         .prefixB = "vlmhlp2_",
                                         .ipv6 = false,
                                         .loopbackUpB = true,
                                         .links = {{.nameA = kVethA,
                                                    .nameB = kVethB,
                                                    .addressesA = {std::string(kAddrA) + "/24"},
                                                    .addressesB = {std::string(kAddrB) + "/24"}}}});
    if (!gNet->ok()) {
      gWhyNot = gNet->error();
      return;
    }
    gUsers = std::make_unique<TestUsers>();
    if (!gUsers->ok()) {
      gWhyNot = "cannot make the test's users";
      return;
    }
    gDir = std::make_unique<vlm::test::TempDir>();
    fs::permissions(gDir->path(), fs::perms(0755));
    fs::create_directories(gDir->path() / "installed");
    fs::create_directories(gDir->path() / "open");
    fs::create_directories(gDir->path() / "drop");
    fs::permissions(gDir->path() / "drop", fs::perms(01777));
    gInstalled = *gDir / "installed/velmora-capture";
    gOpen = *gDir / "open/velmora-capture";
    for (const auto& [copy, mode] : {std::pair{gInstalled, "0750"}, std::pair{gOpen, "0755"}}) {
      const std::string c = Quote(copy);
      if (vlm::test::Quiet("cp " + Quote(kHelper) + " " + c + " && chown root:" + gUsers->group() +
                           " " + c + " && chmod " + mode + " " + c +
                           " && setcap cap_net_raw,cap_net_admin=ep " + c) != 0) {
        gWhyNot = "cannot install a copy of the helper with capabilities";
        return;
      }
    }
    gOriginalNs = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int ns1 = open(("/var/run/netns/" + gNet->a()).c_str(), O_RDONLY | O_CLOEXEC);
    if (gOriginalNs < 0 || ns1 < 0 || setns(ns1, CLONE_NEWNET) != 0) {
      gWhyNot = "cannot enter the namespace";
      return;
    }
    close(ns1);
    for (int i = 0; i < 50; ++i) {
      if (vlm::test::Quiet("ping -c 1 -W 1 " + std::string(kAddrB)) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    gReady = true;
  }
  static void TearDownTestSuite() {
    if (gOriginalNs >= 0) {
      setns(gOriginalNs, CLONE_NEWNET);
      close(gOriginalNs);
      gOriginalNs = -1;
    }
    gDir.reset();
    gUsers.reset();
    gNet.reset();
  }
  void SetUp() override {
    if (!vlm::test::IsRoot()) GTEST_SKIP() << "needs root for namespaces, users and setcap";
    if (!gWhyNot.empty() && !gReady) GTEST_SKIP() << gWhyNot;
    ASSERT_TRUE(gReady);
    ASSERT_TRUE(fs::exists(kHelper)) << kHelper;
  }
};

// Pings across the link in the background while a test runs.
class Pinger {
 public:
  Pinger()
      : pid_(vlm::test::Spawn({"ping", "-q", "-i", "0.05", kAddrB}, {}, "/dev/null", "/dev/null")) {
  }
  ~Pinger() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_;
};

TEST_F(CaptureHelper, OutsidersAreRefusedAndAMemberCapturesWithAHostileEnvironment) {
  Pinger ping;
  const std::string sniff = Quote(kVelmora) + " sniff " + kVethA + " --seconds 2 --json";
  struct Case {
    const char* what;
    std::string user, helper, refusal;
  };
  // The package's mode keeps outsiders from running it at all; a helper installed readable by
  // all still refuses them itself.
  for (const Case& c : {Case{"installed 0750", gUsers->outsider(), gInstalled, "Permission denied"},
                        Case{"installed 0755", gUsers->outsider(), gOpen,
                             "not a member of the group \"" + gUsers->group() + "\""}}) {
    int status = 0;
    const std::string said =
        Capture(AsUser(c.user, "VLM_CAPTURE_HELPER=" + Quote(c.helper), sniff) + " 2>&1", &status);
    EXPECT_EQ(status, 1) << c.what << ": " << said;
    EXPECT_NE(said.find("velmora sniff: cannot capture on " + kVethA), std::string::npos)
        << c.what << ": " << said;
    EXPECT_NE(said.find(c.refusal), std::string::npos) << c.what << ": " << said;
  }
  int status = 0;
  const std::string direct = Capture(
      AsUser(gUsers->outsider(), "", Quote(gOpen) + " --interface " + kVethA) + " 2>&1", &status);
  EXPECT_EQ(status, 3) << direct;
  EXPECT_NE(direct.find("adduser USER " + gUsers->group()), std::string::npos) << direct;

  // The member, with a library to preload, Qt plugin paths and a PATH of the caller's choosing.
  const std::string marker = *gDir / "drop/marker";
  const std::string hostile =
      "LD_PRELOAD=" + std::string(VLM_PRELOAD_MARKER) + " LD_LIBRARY_PATH=" + *gDir / "drop" +
      " LD_AUDIT=" + std::string(VLM_PRELOAD_MARKER) + " QT_PLUGIN_PATH=" + *gDir / "drop" +
      " QT_QPA_PLATFORM_PLUGIN_PATH=" + *gDir / "drop" + " PATH=" + *gDir / "drop" +
      " VLM_PRELOAD_MARKER=" + marker;
  // The marker library works: a program without capabilities loads it.
  ASSERT_EQ(vlm::test::Quiet(AsUser(gUsers->member(), hostile, "/bin/true")), 0);
  ASSERT_TRUE(fs::exists(marker)) << "the marker library did not run in a plain program";
  fs::remove(marker);

  const std::string out = *gDir / "drop/member.pcapng";
  const std::string err = *gDir / "drop/member.err";
  const pid_t helper =
      vlm::test::Spawn({"sh", "-c",
                        AsUser(gUsers->member(), hostile,
                               Quote(gInstalled) + " --interface " + kVethA + " --snaplen 200")},
                       {}, out, err);
  ASSERT_GT(helper, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // The helper itself: the shell's grandchild (ip netns exec and setpriv exec in place).
  const std::string pidText =
      Capture("pgrep -u " + gUsers->member() + " -x velmora-capture | head -1");
  ASSERT_FALSE(pidText.empty()) << ReadFile(err);
  const pid_t helperPid = static_cast<pid_t>(std::stol(pidText));
  EXPECT_EQ(StatusField(helperPid, "CapEff"), "0000000000003000");
  EXPECT_EQ(StatusField(helperPid, "CapPrm"), "0000000000003000");
  EXPECT_EQ(StatusField(helperPid, "CapInh"), "0000000000000000");
  EXPECT_EQ(StatusField(helperPid, "CapAmb"), "0000000000000000");
  EXPECT_EQ(StatusField(helperPid, "NoNewPrivs"), "1");
  kill(helperPid, SIGTERM);
  waitpid(helper, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ReadFile(err);
  EXPECT_FALSE(fs::exists(marker)) << "the helper ran a library its caller's environment named";
  // What it wrote is pcapng that tshark reads: the pings, each cut to the snapshot.
  const std::string pings =
      Capture("tshark -r " + Quote(out) + " -Y icmp -T fields -e frame.cap_len 2>/dev/null");
  EXPECT_NE(pings.find("98\n"), std::string::npos) << pings << ReadFile(err);

  // And the command line of that member captures through it.
  const std::string cycles =
      Capture(AsUser(gUsers->member(), "VLM_CAPTURE_HELPER=" + Quote(gInstalled), sniff) + " 2>&1",
              &status);
  EXPECT_EQ(status, 0) << cycles;
  EXPECT_NE(cycles.find("\"protocol\":\"ICMP\""), std::string::npos) << cycles;
}

TEST_F(CaptureHelper, AHelperKilledMidStreamIsSaidOnceAndTheCaptureCanStartAgain) {
  Pinger ping;
  vlm::platform::LinuxPlatform os;
  const auto index = static_cast<int32_t>(if_nametoindex(kVethA.c_str()));
  TVLMSystemNetAdapter adapter(os, nullptr, index, kVethA);
  TQVNetSnifferHelper sniffer(os, kHelper, &adapter);
  sniffer.SetNPFName("\\Device\\NPF_" + kVethA);
  std::atomic<int> packets{0};
  sniffer.SetOnEventPacketReceived([&](const TQVRecPacket&) { ++packets; });
  ASSERT_TRUE(sniffer.InitSniffer()) << sniffer.LastError();
  for (int i = 0; i < 20 && packets < 4; ++i) sniffer.RunSniffing(nullptr);
  EXPECT_GE(packets.load(), 4);

  ASSERT_EQ(kill(sniffer.HelperPid(), SIGKILL), 0);
  for (int i = 0; i < 20 && sniffer.Initialized(); ++i) sniffer.RunSniffing(nullptr);
  EXPECT_FALSE(sniffer.Initialized());
  const std::string said = sniffer.LastError();
  EXPECT_EQ(said, "the capture helper stopped (killed by signal 9)");
  for (int i = 0; i < 3; ++i) sniffer.RunSniffing(nullptr);  // nothing more, nothing new
  EXPECT_EQ(sniffer.LastError(), said);

  const int before = packets;
  ASSERT_TRUE(sniffer.InitSniffer()) << sniffer.LastError();
  EXPECT_EQ(sniffer.LastError(), "");
  for (int i = 0; i < 20 && packets < before + 4; ++i) sniffer.RunSniffing(nullptr);
  EXPECT_GE(packets.load(), before + 4);
}

TEST_F(CaptureHelper, TheCommandLineSaysOnceThatItsHelperWasKilledAndFinishesItsCycles) {
  Pinger ping;
  const std::string out = *gDir / "drop/sniff.out";
  const std::string err = *gDir / "drop/sniff.err";
  const pid_t pid =
      vlm::test::Spawn({"sh", "-c",
                        AsUser(gUsers->member(), "VLM_CAPTURE_HELPER=" + Quote(gInstalled),
                               Quote(kVelmora) + " sniff " + kVethA + " --seconds 4")},
                       {}, out, err);
  ASSERT_GT(pid, 0);
  std::string helper;
  for (int i = 0; i < 50 && helper.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    helper = Capture("pgrep -u " + gUsers->member() + " -x velmora-capture | head -1");
  }
  ASSERT_FALSE(helper.empty()) << ReadFile(err);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  ASSERT_EQ(kill(static_cast<pid_t>(std::stol(helper)), SIGKILL), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string said = ReadFile(err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << said;
  const std::string line = "velmora sniff: capture on " + kVethA +
                           " stopped: the capture helper stopped (killed by signal 9)\n";
  EXPECT_EQ(said, line);
  const std::string cycles = ReadFile(out);
  EXPECT_NE(cycles.find("== cycle 4 "), std::string::npos) << cycles;
}

// The flood's rate: unbounded unless VLM_HELPER_FLOOD_RATE says otherwise (iperf3's -b; 0 is
// unbounded). On an idle machine a veth flood runs at 17-20 Gbit/s.
std::string FloodRate() {
  const char* rate = std::getenv("VLM_HELPER_FLOOD_RATE");
  return rate && *rate ? rate : "0";
}

// The desktop adapter of the first veth end, capturing through the helper as the detail window
// of a program without capabilities does.
std::unique_ptr<TVLMSystemNetAdapter> HelperAdapter(vlm::platform::Platform& os) {
  const auto index = static_cast<int32_t>(if_nametoindex(kVethA.c_str()));
  return std::make_unique<TVLMSystemNetAdapter>(
      os, nullptr, index, kVethA,
      [](TVLMSystemNetAdapter& owner, const TVLMRecAddressString& address, TVLMSnifferMode) {
        auto s = std::make_unique<TQVNetSnifferHelper>(owner.Os(), kHelper, &owner);
        s->SetHost(address.IpAddress);
        s->SetNPFName(owner.NPFName());
        return std::unique_ptr<TQVNetBaseSniffer>(std::move(s));
      });
}

// The sender's rate of an iperf3 client's report ("-f m"), in Mbit/s; "?" when not found.
std::string SenderRate(const std::string& report) {
  std::smatch m;
  static const std::regex sender(R"(([0-9.]+) Mbits/sec.*sender)");
  return std::regex_search(report, m, sender) ? m[1].str() : "?";
}

// The kernel's packet counters of an interface of this process's namespace, both directions.
uint64_t KernelPackets(const std::string& interfaceName) {
  std::istringstream in(ReadFile("/proc/self/net/dev"));
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto name = line.find_first_not_of(' ');
    if (line.substr(name, colon - name) != interfaceName) continue;
    std::istringstream fields(line.substr(colon + 1));
    uint64_t v[10] = {};
    for (auto& f : v) fields >> f;
    return v[1] + v[9];  // received and sent packets
  }
  ADD_FAILURE() << interfaceName << " is not in /proc/self/net/dev";
  return 0;
}

// An iperf3 server in the second namespace that serves one test and ends.
pid_t StartIperfServer() {
  const std::string log = *gDir / "drop/iperf3.server";
  const pid_t pid = vlm::test::Spawn(
      {"ip", "netns", "exec", gNet->b(), "iperf3", "-s", "-1", "-B", kAddrB}, {}, log, log);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return pid;
}

// iperf3 from the first namespace to a server in the second, read through the helper as the
// desktop reads it: the bytes the detail saw against the kernel's counters of the link. No
// detail cycle runs during the flood, so the pending records hold many GiB of one flow.
TEST_F(CaptureHelper, AFloodThroughTheHelperReachesTheKernelsBytes) {
  vlm::platform::LinuxPlatform os;
  const auto index = static_cast<int32_t>(if_nametoindex(kVethA.c_str()));
  const auto owned = HelperAdapter(os);
  TVLMSystemNetAdapter& adapter = *owned;
  ASSERT_EQ(adapter.ListSniffer().size(), 1u);
  const auto* helper = dynamic_cast<const TQVNetSnifferHelper*>(adapter.ListSniffer()[0].get());
  ASSERT_TRUE(helper && helper->Initialized()) << (helper ? helper->LastError() : "");
  adapter.SetActiveSniffing(true);
  auto all = [&] {
    uint64_t sum = 0;
    for (const auto& r : adapter.DetailTraffic().ListProcNetwork()) sum += r->TotalBandwidth();
    return sum;
  };
  auto kernel = [&] {
    vlm::platform::IfRow row;
    row.index = static_cast<uint32_t>(index);
    EXPECT_TRUE(os.ifEntry(row).ok());
    return row.inOctets64 + row.outOctets64;
  };
  const pid_t iperf = StartIperfServer();
  ASSERT_GT(iperf, 0);

  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) adapter.UpdateSniffer();
  });
  adapter.UpdateDetailTraffic();
  const uint64_t all0 = all(), kernel0 = kernel();
  int status = 0;
  const std::string client = Capture(
      "iperf3 -c " + std::string(kAddrB) + " -t 3 -b " + FloodRate() + " -f m 2>&1", &status);
  waitpid(iperf, nullptr, 0);
  stop = true;
  reader.join();
  ASSERT_EQ(status, 0) << client << ReadFile(*gDir / "drop/iperf3.server");
  const uint64_t kernelBytes = kernel() - kernel0;
  // What the helper's ring and the pipe still hold is read until the figure reaches the
  // kernel's or a second passes with nothing new (at most 60 s).
  uint64_t detailBytes = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (auto quiet = std::chrono::steady_clock::now();
       detailBytes < kernelBytes && std::chrono::steady_clock::now() < deadline &&
       std::chrono::steady_clock::now() - quiet < std::chrono::seconds(1);) {
    adapter.UpdateSniffer();
    adapter.UpdateDetailTraffic();
    if (const uint64_t now = all() - all0; now != detailBytes) {
      detailBytes = now;
      quiet = std::chrono::steady_clock::now();
    }
  }
  const uint64_t dropped = adapter.DroppedPackets();
  const double ratio = static_cast<double>(detailBytes) / static_cast<double>(kernelBytes);
  RecordProperty("kernel_bytes", std::to_string(kernelBytes));
  RecordProperty("detail_bytes", std::to_string(detailBytes));
  RecordProperty("dropped_packets", std::to_string(dropped));
  std::printf(
      "flood through the helper at %s Mbit/s: kernel %llu bytes, detail %llu bytes (%.4f), %llu "
      "packets dropped\n",
      SenderRate(client).c_str(), static_cast<unsigned long long>(kernelBytes),
      static_cast<unsigned long long>(detailBytes), ratio,
      static_cast<unsigned long long>(dropped));
  EXPECT_GE(kernelBytes, 100u << 20) << client;
  EXPECT_TRUE(helper->Initialized()) << helper->LastError();
  EXPECT_GE(ratio, 0.99) << dropped << " packets dropped by the kernel";
  EXPECT_LE(detailBytes, kernelBytes + 200);
}

// What cannot be kept is counted. The reader stops reading during a flood of small datagrams,
// the pipe fills and the helper waits on it, and the kernel's capture buffer (some 230,000 short
// frames) overflows: every packet of the link is then either one the reader saw or one the
// kernel dropped and the helper reported through its statistics, which the adapter's drop
// figure sums up.
TEST_F(CaptureHelper, PacketsTheKernelDropsWhileTheReaderIsLateAreCountedNotLost) {
  vlm::platform::LinuxPlatform os;
  const auto owned = HelperAdapter(os);
  TVLMSystemNetAdapter& adapter = *owned;
  ASSERT_EQ(adapter.ListSniffer().size(), 1u);
  const auto* helper = dynamic_cast<const TQVNetSnifferHelper*>(adapter.ListSniffer()[0].get());
  ASSERT_TRUE(helper && helper->Initialized()) << (helper ? helper->LastError() : "");
  const pid_t iperf = StartIperfServer();
  ASSERT_GT(iperf, 0);
  // Reads until neither figure moved for `quietMs` (at most 60 s), or `enough` says so.
  auto drain = [&](int quietMs, auto enough) {
    uint64_t seen = helper->PacketCount(), dropped = adapter.DroppedPackets();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (auto quiet = std::chrono::steady_clock::now();
         !enough(seen + dropped) && std::chrono::steady_clock::now() < deadline &&
         std::chrono::steady_clock::now() - quiet < std::chrono::milliseconds(quietMs);) {
      adapter.UpdateSniffer();
      const uint64_t s = helper->PacketCount(), d = adapter.DroppedPackets();
      if (s != seen || d != dropped) quiet = std::chrono::steady_clock::now();
      seen = s;
      dropped = d;
    }
  };
  drain(500, [](uint64_t) { return false; });  // the server's start, read
  const uint64_t seen0 = helper->PacketCount(), dropped0 = adapter.DroppedPackets();
  const uint64_t kernel0 = KernelPackets(kVethA);

  int status = 0;
  const std::string client =
      Capture("iperf3 -c " + std::string(kAddrB) + " -u -b 0 -l 16 -t 5 -f m 2>&1", &status);
  waitpid(iperf, nullptr, 0);
  ASSERT_EQ(status, 0) << client << ReadFile(*gDir / "drop/iperf3.server");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the control connection's end
  const uint64_t kernelPackets = KernelPackets(kVethA) - kernel0;
  drain(2000, [&](uint64_t total) { return total - seen0 - dropped0 >= kernelPackets; });

  const uint64_t seen = helper->PacketCount() - seen0;
  const uint64_t dropped = adapter.DroppedPackets() - dropped0;
  std::printf("late reader: kernel %llu packets, seen %llu, dropped %llu (%.4f accounted)\n",
              static_cast<unsigned long long>(kernelPackets), static_cast<unsigned long long>(seen),
              static_cast<unsigned long long>(dropped),
              static_cast<double>(seen + dropped) / static_cast<double>(kernelPackets));
  EXPECT_TRUE(helper->Initialized()) << helper->LastError();
  ASSERT_GT(dropped, 0u) << "the flood did not overflow the kernel's buffer (" << kernelPackets
                         << " packets); nothing was shown\n"
                         << client;
  EXPECT_GT(seen, 100000u) << "the reader saw what the buffer held";
  // Both figures count the same packets the link's counters do; the link also carries a few
  // frames the capture's filter leaves out (address resolution), hence the small slack.
  EXPECT_LE(seen + dropped, kernelPackets + 4);
  EXPECT_GE(seen + dropped + 16, kernelPackets);
}

}  // namespace

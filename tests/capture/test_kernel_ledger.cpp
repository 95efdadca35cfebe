// The kernel ledger on real sockets: namespaces joined by veth pairs, programs with executables
// of their own moving known traffic, and the interfaces' own counters as the reference. Also
// the names a cgroup path gives, on a table of the paths systemd and container engines make.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "capture/kernel/VLMCgroupNames.h"
#include "capture/kernel/VLMKernelApplications.h"
#include "capture/kernel/VLMKernelLedger.h"
#include "platform/linux/LinuxPlatform.h"
#include "tests/support/Command.h"
#include "tests/support/NetNamespaces.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using vlm::test::Capture;
using vlm::test::Quiet;

namespace {

TEST(CgroupNames, PathsNameTheirUnitContainerOrApp) {
  const std::string id(64, 'a');
  struct Case {
    std::string path, group, unit;
  } cases[] = {
      {"/", "", ""},
      {"/system.slice/nginx.service", "nginx.service", "nginx.service"},
      {"/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-firefox-4242.scope",
       "app-gnome-firefox-4242.scope", "app-gnome-firefox-4242.scope"},
      {"/user.slice/user-1000.slice/session-3.scope", "", ""},
      {"/system.slice/docker-" + id + ".scope", "docker aaaaaaaaaaaa", ""},
      {"/docker/" + id, "docker aaaaaaaaaaaa", ""},
      {"/machine.slice/libpod-" + id + ".scope/container", "podman aaaaaaaaaaaa", ""},
      {"/kubepods.slice/kubepods-pod1.slice/cri-containerd-" + id + ".scope",
       "containerd aaaaaaaaaaaa", ""},
      // systemd inside a container: the container names it, its unit is the inner one.
      {"/system.slice/docker-" + id + ".scope/system.slice/cron.service", "docker aaaaaaaaaaaa",
       "cron.service"},
      {"/user.slice/user-1000.slice/user@1000.service/app.slice/"
       "app-flatpak-org.mozilla.firefox-12345.scope",
       "flatpak org.mozilla.firefox", "app-flatpak-org.mozilla.firefox-12345.scope"},
      {"/system.slice/snap.lxd.daemon.service", "snap lxd", "snap.lxd.daemon.service"},
      // Not an id: a scope named like an engine's is only a scope.
      {"/system.slice/docker-compose.scope", "docker-compose.scope", "docker-compose.scope"},
  };
  for (const auto& c : cases) {
    const TVLMCgroupOwner owner = ParseCgroupPath(c.path);
    EXPECT_EQ(owner.Group(), c.group) << c.path;
    EXPECT_EQ(owner.Unit, c.unit) << c.path;
  }
  EXPECT_EQ(ParseCgroupPath("/system.slice/docker-" + id + ".scope").ContainerId, id);
}

TEST(CgroupNames, TheHierarchyIsFoundInTheMountTable) {
  const std::string v1 =
      "25 19 0:22 / /sys/fs/cgroup/cpu rw,nosuid - cgroup cgroup rw,cpu\n"
      "26 19 0:23 / /sys/fs/cgroup/unified rw,nosuid shared:9 - cgroup2 cgroup2 rw\n";
  const std::string unified = "30 19 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
  const std::string bound = "40 19 0:26 /system.slice /mnt/part rw - cgroup2 cgroup2 rw\n";
  const struct {
    std::string table, mount;
  } cases[] = {
      {v1, "/sys/fs/cgroup/unified"},    // beside the v1 controllers
      {v1 + unified, "/sys/fs/cgroup"},  // the unified place wins, whatever the order
      {unified + v1, "/sys/fs/cgroup"},
      {bound, ""},  // a sub-tree sees only part of the machine
      {bound + v1, "/sys/fs/cgroup/unified"},
      {"garbage without a separator\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::istringstream table(c.table);
    EXPECT_EQ(FindCgroup2Mount(table), c.mount) << c.table;
  }
}

// --- on the real kernel (root) ----------------------------------------------------------------

bool Sh(const std::string& command) {
  return Quiet(command) == 0;
}

// Moves the calling thread into the named network namespace; back into the first one when done.
class InNamespace {
 public:
  explicit InNamespace(const std::string& name)
      : home_(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)) {
    const int fd = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    ok_ = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) close(fd);
  }
  ~InNamespace() {
    if (home_ >= 0) {
      setns(home_, CLONE_NEWNET);
      close(home_);
    }
  }
  bool ok() const { return ok_; }

 private:
  int home_;
  bool ok_ = false;
};

uint64_t NetnsOf(const std::string& name) {
  InNamespace in(name);
  return in.ok() ? TVLMKernelLedger::CurrentNetns() : 0;
}

bool WaitForFile(const fs::path& path) {
  for (int i = 0; i < 200 && !fs::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return fs::exists(path);
}

// Sends argv[3] datagrams of argv[2] bytes to argv[6] (10.215.1.2 by default), port argv[1];
// when argv[4] is given, opens the socket first, says so in that file, waits for the file
// argv[5] before sending and stays a while after (a program that keeps its socket).
constexpr const char* kUdp =
    "import socket, sys, os, time\n"
    "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
    "if len(sys.argv) > 4 and sys.argv[4]:\n"
    "    s.bind(('0.0.0.0', 0))\n"
    "    open(sys.argv[4], 'w').close()\n"
    "    while not os.path.exists(sys.argv[5]): time.sleep(0.05)\n"
    "for i in range(int(sys.argv[3])):\n"
    "    s.sendto(b'u' * int(sys.argv[2]), (sys.argv[6] if len(sys.argv) > 6 else '10.215.1.2',"
    " int(sys.argv[1])))\n"
    "    if i % 500 == 499: time.sleep(0.01)\n"
    "if len(sys.argv) > 4 and sys.argv[4]: time.sleep(60)\n";
// Accepts connections on argv[1] and reads each to its end; says it listens in argv[2].
constexpr const char* kServer =
    "import socket, sys\n"
    "s = socket.socket()\n"
    "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
    "s.bind(('0.0.0.0', int(sys.argv[1])))\n"
    "s.listen(256)\n"
    "open(sys.argv[2], 'w').close()\n"
    "while True:\n"
    "    c, _ = s.accept()\n"
    "    while c.recv(65536): pass\n"
    "    c.close()\n";

struct Totals {
  uint64_t in = 0, out = 0;
};

// A veth pair between A and B with static neighbours and IPv6 off, so only the test's traffic
// crosses it; a third namespace C hangs off A by a veth of its own.
class KernelLedger : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vlm::test::IsRoot()) GTEST_SKIP() << "needs root to load BPF programs and make veths";
    if (!fs::exists("/usr/bin/python3") || !Sh("command -v iperf3"))
      GTEST_SKIP() << "needs /usr/bin/python3 and iperf3";
    net_ = std::make_unique<vlm::test::VethNamespaces>(
        vlm::test::VethNamespacesOptions{.prefixA = "vlmkl-a",
                                         .prefixB = "vlmkl-b",
                                         .ipv6 = false,
                                         .loopbackUpB = true,
                                         .links = {{.nameA = "ka1",
                                                    .nameB = "kb1",
                                                    .macA = "02:00:00:00:15:01",
                                                    .macB = "02:00:00:00:15:02",
                                                    .addressesA = {"10.215.1.1/24"},
                                                    .addressesB = {"10.215.1.2/24"},
                                                    .permanentNeighbours = true}}});
    ASSERT_TRUE(net_->ok()) << net_->error();
    c_ = std::make_unique<vlm::test::NetNamespace>("vlmkl-c", false);
    ASSERT_TRUE(c_->ok()) << c_->error();
    const std::string a = net_->a(), c = c_->name();
    cNetns_ = NetnsOf(c);
    ASSERT_TRUE(Sh("ip link add kc1 netns " + a + " type veth peer name kd1 netns " + c +
                   " && ip -n " + a + " addr add 10.215.3.1/24 dev kc1 && ip -n " + a +
                   " link set kc1 up && ip -n " + c + " addr add 10.215.3.2/24 dev kd1 && ip -n " +
                   c + " link set kd1 up"));
    for (const char* name : {"vlm_udp_flood", "vlm_early", "vlm_server", "vlm_container"})
      fs::copy_file("/usr/bin/python3", dir_ / name);
    fs::copy_file("/bin/bash", dir_ / "vlm_short");
  }

  std::string In(const std::string& ns, const std::string& command) {
    return "ip netns exec " + ns + " " + command;
  }
  std::string Py(const std::string& name, const char* code) {
    return (dir_ / name) + " -c \"" + Quote(code) + "\"";
  }
  static std::string Quote(const std::string& s) {
    std::string out;
    for (char ch : s) {
      if (ch == '"' || ch == '\\' || ch == '$' || ch == '`') out += '\\';
      out += ch;
    }
    return out;
  }
  uint64_t Counter(const std::string& dev, const char* which) {
    return std::stoull(
        Capture(In(net_->a(), "cat /sys/class/net/" + dev + "/statistics/" + which)));
  }

  // One cycle: every adapter's usages are added to `apps_` (by interface, then path).
  void Cycle(TVLMKernelApplications& ledger, uint32_t ifindex) {
    ledger.BeginCycle();
    for (const auto& u : ledger.Collect(ifindex, "ka1")) {
      apps_[u.Path].in += u.In;
      apps_[u.Path].out += u.Out;
      names_[u.Path] = u.Name;
      groups_[u.Name] = u.Group;
    }
    for (const auto& u : ledger.Local()) local_[u.Name] += u.Out;
    for (const auto& t : ledger.Traffic())
      // Only namespace C's: the ledger sees the whole machine, and other tests may run a
      // program of the same name in namespaces of their own at the same time.
      if (t.Owner && t.Owner->Comm == "vlm_container" && t.Netns == cNetns_) {
        container_.in += t.Rx.Bytes;
        container_.out += t.Tx.Bytes;
      }
  }
  Totals Named(const std::string& name) {
    Totals sum;
    for (const auto& [path, t] : apps_)
      if (names_[path] == name) sum.in += t.in, sum.out += t.out;
    return sum;
  }

  vlm::test::TempDir dir_;
  std::unique_ptr<vlm::test::VethNamespaces> net_;
  std::unique_ptr<vlm::test::NetNamespace> c_;
  std::map<std::string, Totals> apps_;
  std::map<std::string, std::string> names_;
  std::map<std::string, std::string> groups_;  // by program name
  std::map<std::string, uint64_t> local_;      // loopback bytes sent, by program name
  Totals container_;
  uint64_t cNetns_ = 0;  // namespace C's cookie
};

// The table of traffic: a TCP flood (GSO), a 64-byte UDP flood, 200 connections each by a
// program that exits at once, a server whose connections were accepted, a program in a third
// namespace, and a socket opened before the ledger started. Each program's bytes are its
// payload plus its headers; programs plus "Kernel" equal the adapter's counter to the byte.
TEST_F(KernelLedger, EveryProgramIsNamedAndTheSumIsTheAdaptersCounter) {
  const std::string a = net_->a(), b = net_->b(), c = c_->name();
  const std::string early = dir_ / "early", go = dir_ / "go", listening = dir_ / "listening";
  // Opened before the programs are attached: found by the owners iterator.
  pid_t earlyPid = vlm::test::Spawn(
      {"ip", "netns", "exec", a, dir_ / "vlm_early", "-c", kUdp, "9", "1000", "300", early, go}, {},
      dir_ / "early.out", dir_ / "early.err");
  ASSERT_TRUE(WaitForFile(early));
  pid_t serverPid = vlm::test::Spawn(
      {"ip", "netns", "exec", a, dir_ / "vlm_server", "-c", kServer, "5002", listening}, {},
      dir_ / "server.out", dir_ / "server.err");
  ASSERT_TRUE(WaitForFile(listening));
  pid_t iperfServer =
      vlm::test::Spawn({"ip", "netns", "exec", b, "iperf3", "-s", "-1", "-p", "5201"}, {},
                       dir_ / "iperf.out", dir_ / "iperf.err");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  InNamespace inA(a);
  ASSERT_TRUE(inA.ok());
  vlm::platform::LinuxPlatform os;
  std::string error;
  const uint64_t baseIn = Counter("ka1", "rx_bytes"), baseOut = Counter("ka1", "tx_bytes");
  auto ledger = TVLMKernelApplications::Open(os, error);
  ASSERT_TRUE(ledger) << error;
  ASSERT_TRUE(ledger->Ledger().FindsUncreatedOwners()) << "no kernel BTF here";
  const uint32_t ifindex = std::stoul(Capture(In(a, "cat /sys/class/net/ka1/ifindex")));

  EXPECT_TRUE(Sh(In(a, "iperf3 -c 10.215.1.2 -p 5201 -t 2 >/dev/null")));
  Cycle(*ledger, ifindex);
  EXPECT_TRUE(Sh(In(a, Py("vlm_udp_flood", kUdp) + " 9 64 20000")));
  Cycle(*ledger, ifindex);
  EXPECT_TRUE(Sh(In(b, "bash -c 'for i in $(seq 200); do " + (dir_ / "vlm_short") +
                           " -c \"echo hello >/dev/tcp/10.215.1.1/5002\"; done'")));
  std::ofstream(go).close();
  EXPECT_TRUE(Sh(In(c, Py("vlm_container", kUdp) + " 9 100 50 '' '' 10.215.3.1")));
  // The short-lived senders are in B: on A their bytes are the accepting server's.
  EXPECT_TRUE(
      Sh(In(a, "bash -c 'for i in $(seq 100); do " + (dir_ / "vlm_short") +
                   " -c \"echo hello >/dev/tcp/10.215.1.2/5201\" 2>/dev/null; done; true'")));
  // Between two local programs: on loopback, apart, never on the adapter (the sums below).
  EXPECT_TRUE(Sh(In(a, Py("vlm_container", kUdp) + " 9 200 40 '' '' 127.0.0.1")));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the early sender's datagrams
  Cycle(*ledger, ifindex);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Cycle(*ledger, ifindex);

  const uint64_t movedIn = Counter("ka1", "rx_bytes") - baseIn;
  const uint64_t movedOut = Counter("ka1", "tx_bytes") - baseOut;
  Totals all;
  for (const auto& [path, t] : apps_) {
    all.in += t.in, all.out += t.out;
    std::cout << "[ ledger   ] " << path << ": in " << t.in << " out " << t.out << "\n";
  }
  EXPECT_EQ(all.in, movedIn);
  EXPECT_EQ(all.out, movedOut);
  EXPECT_EQ(apps_.count("Unknown Process"), 0u);
  EXPECT_EQ(ledger->Ledger().FailedInserts(), 0u);

  // 64-byte datagrams: UDP, IPv4 and Ethernet headers on each, nothing else.
  EXPECT_EQ(Named("vlm_udp_flood").out, 20000u * (64 + 8 + 20 + 14));
  EXPECT_EQ(Named("vlm_early").out, 300u * (1000 + 8 + 20 + 14));
  // iperf3 sent for two seconds: at least a gigabyte's worth, and its headers per segment.
  const Totals iperf = Named("iperf3");
  EXPECT_GT(iperf.out, 100'000'000u);
  EXPECT_GT(iperf.in, 0u);
  // The accepting server received 200 connections of "hello\n" (6 bytes): SYN, data, FIN and
  // ACKs, every one with its own headers; the short-lived programs of A went to iperf3's port
  // (refused or not, each made a connection of its own).
  const Totals server = Named("vlm_server");
  EXPECT_GE(server.in, 200u * (6 + 14 + 20 + 20));
  EXPECT_LE(server.in, 200u * 6 * (14 + 20 + 40) + 200 * 6);
  EXPECT_GT(Named("vlm_short").out, 0u);
  EXPECT_EQ(local_["vlm_container"], 40u * (200 + 8 + 20 + 14));
  EXPECT_EQ(Named("vlm_container").out, 0u);
  // The third namespace's program is counted there, at layer 3: 50 datagrams of 100 bytes.
  EXPECT_EQ(container_.out, 50u * (100 + 8 + 20));
  EXPECT_NE(cNetns_, 0u);
  EXPECT_NE(cNetns_, TVLMKernelLedger::CurrentNetns());

  for (pid_t pid : {earlyPid, serverPid, iperfServer}) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// Programs in cgroups named as systemd and docker name them: each is grouped under its unit and
// its container, read from the cgroup the kernel recorded when the socket was made.
TEST_F(KernelLedger, ProgramsAreGroupedByTheirUnitAndContainer) {
  const std::string a = net_->a();
  InNamespace inA(a);
  ASSERT_TRUE(inA.ok());
  vlm::platform::LinuxPlatform os;
  std::string error;
  auto ledger = TVLMKernelApplications::Open(os, error);
  ASSERT_TRUE(ledger) << error;
  const fs::path base =
      fs::path(ledger->Ledger().CgroupRoot()) / ("vlmkl" + std::to_string(getpid()) + ".slice");
  const std::string id = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const fs::path unit = base / "vlm-backup.service", container = base / ("docker-" + id + ".scope");
  fs::create_directories(unit);
  fs::create_directories(container);
  // Removed however the test ends (the programs have ended by then: a cgroup must be empty).
  struct Removed {
    std::vector<fs::path> paths;
    ~Removed() {
      std::error_code ec;
      for (const auto& p : paths) fs::remove(p, ec);
    }
  } removed{{unit, container, base}};
  const uint32_t ifindex = std::stoul(Capture(In(a, "cat /sys/class/net/ka1/ifindex")));
  // Each program joins its cgroup before it makes its socket (exec keeps the cgroup).
  for (const auto& [cgroup, program] :
       {std::pair{unit, "vlm_udp_flood"}, std::pair{container, "vlm_container"}}) {
    const pid_t pid = vlm::test::Spawn(
        {"sh", "-c", "echo $$ > " + (cgroup / "cgroup.procs").string() + " && exec \"$@\"", "sh",
         "ip", "netns", "exec", a, dir_ / program, "-c", kUdp, "9", "100", "10"},
        {}, dir_ / "cg.out", dir_ / "cg.err");
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0) << Capture("cat " + (dir_ / "cg.err"));
  }
  Cycle(*ledger, ifindex);
  EXPECT_EQ(Named("vlm_udp_flood").out, 10u * (100 + 8 + 20 + 14));
  EXPECT_EQ(groups_["vlm_udp_flood"], "vlm-backup.service");
  EXPECT_EQ(groups_["vlm_container"], "docker 0123456789ab");
}

// A bridge in A whose two veths lead into two namespaces of this machine, as a container
// engine makes one: what A's program sends over it reaches local programs, so it is local
// traffic, counted once for the program and never among the bridge's programs. The veth ka1,
// whose peer is in B but which is no bridge's port, stays an adapter (the test above).
TEST_F(KernelLedger, ABridgeIntoOtherNamespacesCarriesLocalTraffic) {
  const std::string a = net_->a();
  vlm::test::NetNamespace e("vlmkl-e", false), f("vlmkl-f", false);
  ASSERT_TRUE(e.ok() && f.ok()) << e.error() << f.error();
  ASSERT_TRUE(Sh("ip -n " + a + " link add kbr type bridge && ip -n " + a +
                 " addr add 10.215.6.1/24 dev kbr && ip -n " + a + " link set kbr up"));
  int n = 2;
  for (const std::string& other : {e.name(), f.name()}) {
    const std::string port = "kp" + std::to_string(n), peer = "kq" + std::to_string(n);
    const std::string mac = "02:00:00:00:16:0" + std::to_string(n);
    const std::string address = "10.215.6." + std::to_string(n);
    ASSERT_TRUE(Sh("ip link add " + port + " netns " + a + " type veth peer name " + peer +
                   " netns " + other + " && ip -n " + other + " link set " + peer + " address " +
                   mac + " && ip -n " + other + " addr add " + address + "/24 dev " + peer +
                   " && ip -n " + other + " link set " + peer + " up && ip -n " + a + " link set " +
                   port + " master kbr up && ip -n " + a + " neigh add " + address + " lladdr " +
                   mac + " dev kbr nud permanent"));
    ++n;
  }
  InNamespace inA(a);
  ASSERT_TRUE(inA.ok());
  vlm::platform::LinuxPlatform os;
  const uint32_t bridge = std::stoul(Capture(In(a, "cat /sys/class/net/kbr/ifindex")));
  EXPECT_EQ(os.containerBridges(), std::vector<uint32_t>{bridge});
  std::string error;
  auto ledger = TVLMKernelApplications::Open(os, error);
  ASSERT_TRUE(ledger) << error;
  EXPECT_TRUE(Sh(In(a, Py("vlm_udp_flood", kUdp) + " 9 200 30 '' '' 10.215.6.2")));
  EXPECT_TRUE(Sh(In(a, Py("vlm_udp_flood", kUdp) + " 9 200 20 '' '' 10.215.6.3")));
  ledger->BeginCycle();
  uint64_t local = 0;
  for (const auto& u : ledger->Local())
    if (u.Name == "vlm_udp_flood") local += u.Out;
  EXPECT_EQ(local, 50u * (200 + 8 + 20 + 14));
  for (const auto& u : ledger->Collect(bridge, "kbr"))
    EXPECT_NE(u.Name, "vlm_udp_flood") << "local bytes on the bridge's programs";
}

// `velmora top` in namespace A while a program of its own sends there: the program is named
// with its rate, from the same maps, without any capture.
TEST_F(KernelLedger, TopNamesTheBusyProgramWithItsRate) {
  const std::string a = net_->a();
  // About 200 kB/s for four seconds: 400 datagrams of 1000 bytes, one every 10 ms or so.
  constexpr const char* kSlow =
      "import socket, time\n"
      "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
      "for i in range(800):\n"
      "    s.sendto(b'u' * 1000, ('10.215.1.2', 9))\n"
      "    time.sleep(0.005)\n";
  pid_t sender = vlm::test::Spawn({"ip", "netns", "exec", a, dir_ / "vlm_udp_flood", "-c", kSlow},
                                  {}, dir_ / "slow.out", dir_ / "slow.err");
  int status = 0;
  const std::string out = Capture(
      In(a, std::string(VLM_BIN_DIR) + "/velmora top --count 3 --json 2>" + (dir_ / "top.err")),
      &status);
  kill(sender, SIGKILL);
  waitpid(sender, nullptr, 0);
  EXPECT_EQ(status, 0) << Capture("cat " + (dir_ / "top.err"));
  // Three lines, one per second; the sender is in each with what it sent that second (its
  // datagrams, 1042 bytes each on the wire).
  std::istringstream lines(out);
  std::string line;
  int seconds = 0, named = 0;
  while (std::getline(lines, line)) {
    ++seconds;
    const size_t at = line.find("\"name\":\"vlm_udp_flood\"");
    if (at == std::string::npos) continue;
    ++named;
    const size_t tx = line.find("\"tx\":", at);
    ASSERT_NE(tx, std::string::npos) << line;
    const uint64_t rate = std::stoull(line.substr(tx + 5));
    EXPECT_EQ(rate % 1042, 0u) << line;
    EXPECT_GT(rate, 20u * 1042) << line;
    EXPECT_LT(rate, 200u * 1042) << line;
  }
  EXPECT_EQ(seconds, 3) << out;
  EXPECT_GE(named, 2) << out;
}

}  // namespace

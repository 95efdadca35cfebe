// VelmoraMeterSvc as a program: a real run stopped by SIGTERM, the systemd unit it installs,
// and (as root) a run inside network namespaces whose veth counters the recorded rows must
// match byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/database/DatabaseTestSupport.h"
#include "tests/support/Command.h"
#include "tests/support/NetNamespaces.h"

extern char** environ;

using vlm::testing::RawDb;
using vlm::testing::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kService = std::string(VLM_BIN_DIR) + "/VelmoraMeterSvc";
constexpr const char* kAll = "{ ALL CONNECTIONS }";

// A child process with its output in files; killed if the test ends before it does.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env,
        const std::string& out, const std::string& err) {
    std::vector<std::string> environment(env);
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The test itself may run with SIGTERM blocked or ignored by its parent; the child must not.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (posix_spawnp(&pid_, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  void signal(int sig) { kill(pid_, sig); }

  // The exit code once the process has ended, or nothing when it is still running after
  // `timeout` (or was killed by a signal). Waits on a pidfd: no polling loop.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(timeout.count()));
      close(fd);
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    pid_ = -1;
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }

 private:
  pid_t pid_ = -1;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a command line through the shell; its exit code and standard output.
std::pair<int, std::string> Shell(const std::string& command) {
  int status = -1;
  std::string output = vlm::test::Capture(command + " 2>&1", &status);
  return {status, output};
}

std::string DatabaseFile(const TempDir& common) {
  return common / "QuorvelDigital/VelmoraMeter/database/VelmoraMeter.sqlite";
}

// One column of an adapter's month row; 0 while there is none (or the file is not there yet).
int64_t Month(const TempDir& common, const std::string& adapter, const std::string& column) {
  if (!fs::exists(DatabaseFile(common))) return 0;
  try {
    RawDb raw(DatabaseFile(common));
    return raw.integer("SELECT r." + column +
                       " FROM vlm_dreport r JOIN vlm_dinterface i USING(id_dinterface) "
                       "WHERE i.interface_name='" +
                       adapter + "'");
  } catch (const std::exception&) {
    return 0;  // the service has not created the tables' copy yet
  }
}

// Waits until the service has recorded `passes` samples of `adapter`. Another process writes
// the file: there is nothing to wait on but the file, so look every 50 ms.
bool WaitForSamples(const TempDir& common, const std::string& adapter, int64_t passes,
                    std::chrono::seconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Month(common, adapter, "count_send_avg") >= passes) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(ServiceProgram, RecordsUntilSigtermAndExitsZero) {
  TempDir common, logs;
  Child service({kService}, {"VLM_COMMON_APPDATA=" + common.path().string()}, logs / "out",
                logs / "err");
  ASSERT_TRUE(service.started());
  ASSERT_TRUE(WaitForSamples(common, kAll, 2)) << ReadFile(logs / "err");
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(std::chrono::seconds(10)), std::optional<int>(0))
      << ReadFile(logs / "err");
  EXPECT_NE(ReadFile(logs / "err").find("recording into " + DatabaseFile(common)),
            std::string::npos);

  RawDb raw(DatabaseFile(common));
  EXPECT_GE(raw.integer("SELECT count(*) FROM vlm_dinterface"), 2);  // the pseudo adapter + 1
  EXPECT_EQ(raw.integer("SELECT count(*) FROM vlm_dinterface WHERE interface_name='lo'"), 0);
  EXPECT_GT(raw.integer("SELECT count(*) FROM vlm_dprocesslist"), 0);
  // Every registered adapter got its month row.
  EXPECT_EQ(raw.integer("SELECT count(*) FROM vlm_dreport"),
            raw.integer("SELECT count(*) FROM vlm_dinterface"));
}

TEST(ServiceProgram, InstallWritesAVerifiedUnitAndUninstallRemovesIt) {
  if (Shell("command -v systemctl").first != 0) GTEST_SKIP() << "systemctl is not installed";
  TempDir root, logs;
  const std::string env = "VLM_SYSTEMD_ROOT=" + root.path().string();
  const std::string unit = root / "etc/systemd/system/VLMServiceMain.service";

  {
    Child install({kService, "INSTALL"}, {env}, logs / "out", logs / "err");
    ASSERT_EQ(install.wait(std::chrono::seconds(30)), std::optional<int>(0))
        << ReadFile(logs / "err");
    // Offline, into a tree of its own: enabled there, nothing started.
    EXPECT_NE(
        ReadFile(logs / "out")
            .find("installed successfully (" + unit + "): enabled in " + root.path().string()),
        std::string::npos)
        << ReadFile(logs / "out");
  }
  const std::string text = ReadFile(unit);
  EXPECT_NE(text.find("Description=Velmora Meter Monitoring Service\n"), std::string::npos);
  EXPECT_NE(text.find("ExecStart=" + fs::canonical(kService).string() + "\n"), std::string::npos)
      << text;
  if (Shell("command -v systemd-analyze").first == 0) {
    auto [rc, output] = Shell("systemd-analyze verify " + unit);
    EXPECT_EQ(rc, 0) << output;
  }
  auto [rc, state] =
      Shell("systemctl --root=" + root.path().string() + " is-enabled VLMServiceMain.service");
  EXPECT_EQ(rc, 0) << state;
  EXPECT_EQ(state, "enabled\n");

  {
    Child uninstall({kService, "uninstall", "/SILENT"}, {env}, logs / "out", logs / "err");
    ASSERT_EQ(uninstall.wait(std::chrono::seconds(30)), std::optional<int>(0))
        << ReadFile(logs / "err");
    EXPECT_EQ(ReadFile(logs / "out"), "");  // SILENT: no confirmation
  }
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_FALSE(fs::exists(root / "etc/systemd/system/multi-user.target.wants"
                                 "/VLMServiceMain.service"));
  {
    Child again({kService, "UNINSTALL"}, {env}, logs / "out", logs / "err");
    EXPECT_EQ(again.wait(std::chrono::seconds(30)), std::optional<int>(1));
    EXPECT_NE(ReadFile(logs / "err").find("not installed"), std::string::npos);
  }
  {
    Child wrong({kService, "FROBNICATE"}, {env}, logs / "out", logs / "err");
    EXPECT_EQ(wrong.wait(std::chrono::seconds(30)), std::optional<int>(2));
  }
}

// --- inside network namespaces (root) -----------------------------------------------------------

// Two namespaces joined by two veth pairs, and one with nothing but loopback, made and removed
// by the test. IPv6 is off and the neighbours are static, so nothing crosses the links but the
// test's own traffic.
vlm::test::VethNamespacesOptions TwoPairs() {
  vlm::test::VethNamespacesOptions options{
      .prefixA = "vlmdb-a", .prefixB = "vlmdb-b", .ipv6 = false, .loopbackUpA = false};
  for (int pair = 1; pair <= 2; ++pair) {
    const std::string p = std::to_string(pair);
    options.links.push_back({.nameA = "va" + p,
                             .nameB = "vb" + p,
                             .macA = "02:00:00:00:0" + p + ":01",
                             .macB = "02:00:00:00:0" + p + ":02",
                             .addressesA = {"10.213." + p + ".1/24"},
                             .addressesB = {"10.213." + p + ".2/24"},
                             .permanentNeighbours = true});
  }
  return options;
}

class Namespaces {
 public:
  Namespaces()
      : net_(TwoPairs()),
        empty_("vlmdb-e", /*ipv6=*/false),
        a(net_.a()),
        b(net_.b()),
        empty(empty_.name()),
        ok(net_.ok() && empty_.ok()),
        error(net_.error() + empty_.error()) {}

  static bool Sh(const std::string& command) { return Shell(command).first == 0; }

  // The kernel's byte counter of an interface of namespace A.
  int64_t Counter(const std::string& dev, const std::string& which) const {
    auto [rc, out] =
        Shell("ip netns exec " + a + " cat /sys/class/net/" + dev + "/statistics/" + which);
    return rc == 0 ? std::stoll(out) : -1;
  }

 private:
  vlm::test::VethNamespaces net_;
  vlm::test::NetNamespace empty_;

 public:
  const std::string a, b, empty;
  const bool ok;
  const std::string error;
};

TEST(ServiceProgramInNamespaces, RowsMatchTheKernelCountersAndSurviveADeletedVeth) {
  if (!vlm::test::IsRoot())
    GTEST_SKIP() << "needs root to create network namespaces and veth pairs";
  if (!Namespaces::Sh("command -v ip") || !Namespaces::Sh("command -v ping"))
    GTEST_SKIP() << "needs iproute2 and ping";
  Namespaces ns;
  ASSERT_TRUE(ns.ok) << "could not set up the namespaces: " << ns.error;
  TempDir common, logs;

  // A namespace with nothing but loopback has no adapter: the service does not start.
  {
    Child failing({"ip", "netns", "exec", ns.empty, kService},
                  {"VLM_COMMON_APPDATA=" + common.path().string()}, logs / "out", logs / "err");
    EXPECT_EQ(failing.wait(std::chrono::seconds(30)), std::optional<int>(1));
    EXPECT_NE(ReadFile(logs / "err").find("could not start"), std::string::npos)
        << ReadFile(logs / "err");
  }

  Child service({"ip", "netns", "exec", ns.a, kService},
                {"VLM_COMMON_APPDATA=" + common.path().string()}, logs / "out", logs / "err");
  ASSERT_TRUE(service.started());
  const auto startedAt = std::chrono::steady_clock::now();
  // Two passes: the first (zero) samples are in; no traffic has moved since.
  ASSERT_TRUE(WaitForSamples(common, kAll, 2)) << ReadFile(logs / "err");
  ASSERT_TRUE(WaitForSamples(common, "va2", 2));
  const int64_t rx1 = ns.Counter("va1", "rx_bytes"), tx1 = ns.Counter("va1", "tx_bytes");
  const int64_t rx2 = ns.Counter("va2", "rx_bytes"), tx2 = ns.Counter("va2", "tx_bytes");

  // Known traffic both ways over both links.
  ASSERT_TRUE(Namespaces::Sh("ip netns exec " + ns.a + " ping -q -c 15 -i 0.2 -s 1200 10.213.1.2"));
  ASSERT_TRUE(Namespaces::Sh("ip netns exec " + ns.b + " ping -q -c 10 -i 0.2 -s 700 10.213.2.1"));
  // Two more passes after the last packet: every byte is in a committed sample.
  const int64_t passes = Month(common, kAll, "count_send_avg");
  ASSERT_TRUE(WaitForSamples(common, kAll, passes + 2));

  struct Expect {
    const char* adapter;
    int64_t received, sent;
  } expected[] = {
      {"va1", ns.Counter("va1", "rx_bytes") - rx1, ns.Counter("va1", "tx_bytes") - tx1},
      {"va2", ns.Counter("va2", "rx_bytes") - rx2, ns.Counter("va2", "tx_bytes") - tx2},
  };
  EXPECT_GT(expected[0].sent, 15 * 1200);
  for (const auto& e : expected) {
    EXPECT_EQ(Month(common, e.adapter, "bandwidth_receive"), e.received) << e.adapter;
    EXPECT_EQ(Month(common, e.adapter, "bandwidth_send"), e.sent) << e.adapter;
  }
  EXPECT_EQ(Month(common, kAll, "bandwidth_receive"), expected[0].received + expected[1].received);
  EXPECT_EQ(Month(common, kAll, "bandwidth_send"), expected[0].sent + expected[1].sent);

  // A veth goes away while the service runs: "All Connections" and the other veth go on.
  ASSERT_TRUE(Namespaces::Sh("ip -n " + ns.a + " link del va2"));
  const int64_t va2Samples = Month(common, "va2", "count_send_avg");
  const int64_t allBefore = Month(common, kAll, "bandwidth_send");
  const int64_t allPasses = Month(common, kAll, "count_send_avg");
  ASSERT_TRUE(Namespaces::Sh("ip netns exec " + ns.a + " ping -q -c 5 -i 0.2 -s 500 10.213.1.2"));
  ASSERT_TRUE(WaitForSamples(common, kAll, allPasses + 3)) << ReadFile(logs / "err");
  EXPECT_GT(Month(common, kAll, "bandwidth_send"), allBefore + 5 * 500);
  EXPECT_GE(Month(common, "va1", "count_send_avg"), allPasses + 3);
  EXPECT_LE(Month(common, "va2", "count_send_avg"), va2Samples + 1);

  // At least ten seconds of recording, then the stop request.
  std::this_thread::sleep_until(startedAt + std::chrono::seconds(10));
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(std::chrono::seconds(10)), std::optional<int>(0));
  const std::string err = ReadFile(logs / "err");
  EXPECT_NE(err.find("adapter va2"), std::string::npos) << err;
  // Reported once, not once a second.
  size_t reports = 0;
  for (size_t at = err.find("adapter va2"); at != std::string::npos;
       at = err.find("adapter va2", at + 1))
    ++reports;
  EXPECT_EQ(reports, 1u) << err;
}

}  // namespace

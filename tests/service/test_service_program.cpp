// VelmoraMeterSvc as a program: a real run stopped by SIGTERM, the systemd unit it installs,
// and (as root) a run inside network namespaces whose veth counters the recorded rows must
// match byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/database/DatabaseTestSupport.h"
#include "tests/support/Command.h"
#include "tests/support/NetNamespaces.h"
#include "tests/support/PgCluster.h"

using vlm::testing::RawDb;
using vlm::testing::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kService = std::string(VLM_BIN_DIR) + "/VelmoraMeterSvc";
const std::string kVelmoraProgram = std::string(VLM_BIN_DIR) + "/velmora";
constexpr const char* kAll = "{ ALL CONNECTIONS }";

// A child process with its output in files; killed if the test ends before it does.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env,
        const std::string& out, const std::string& err)
      : pid_(vlm::test::Spawn(args, env, out, err)) {}
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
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
    return RawDb(DatabaseFile(common)).month(adapter, column);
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

// The writer takes the waiting passes a few seconds at a time, so a count of passes reached says
// nothing of the seconds sampled since: reads until `read()` gives `want` or the time is up, and
// returns what it read last. A value past `want` never comes back, so too much still fails.
template <class Read>
int64_t Eventually(Read read, int64_t want,
                   std::chrono::seconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int64_t got = read();
  while (got != want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    got = read();
  }
  return got;
}

// One column of an adapter's month row once it holds `want`, or as it is after 30 s.
int64_t MonthReaching(const TempDir& common, const std::string& adapter, const std::string& column,
                      int64_t want) {
  return Eventually([&] { return Month(common, adapter, column); }, want);
}

TEST(ServiceProgram, RecordsUntilSigtermAndExitsZero) {
  TempDir common, logs;
  Child service({kService}, {"VLM_COMMON_APPDATA=" + common.path().string()}, logs / "out",
                logs / "err");
  ASSERT_TRUE(service.started());
  ASSERT_TRUE(WaitForSamples(common, kAll, 2)) << ReadFile(logs / "err");
  // Recording into its own file, the service has mapped neither the PostgreSQL client library
  // (a fleet loads it) nor Qt.
  const std::string maps = ReadFile("/proc/" + std::to_string(service.pid()) + "/maps");
  ASSERT_NE(maps.find("VelmoraMeterSvc"), std::string::npos);
  for (const char* library : {"libpq.so", "libQt6"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped:\n" << maps;
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(std::chrono::seconds(10)), std::optional<int>(0))
      << ReadFile(logs / "err");
  EXPECT_NE(ReadFile(logs / "err").find("recording into " + DatabaseFile(common)),
            std::string::npos);

  RawDb raw(DatabaseFile(common));
  EXPECT_GE(raw.integer("SELECT count(*) FROM vlm_dinterface"), 2);  // the pseudo adapter + 1
  EXPECT_EQ(raw.integer("SELECT count(*) FROM vlm_dinterface WHERE interface_name='lo'"), 0);
  // The process snapshot: in its own file, kept from other users.
  const fs::path processes =
      fs::path(DatabaseFile(common)).parent_path() / "VelmoraMeterProcesses.sqlite";
  EXPECT_GT(RawDb(processes.string()).integer("SELECT count(*) FROM vlm_dprocesslist"), 0);
  EXPECT_EQ(fs::status(processes).permissions() & fs::perms::others_read, fs::perms::none);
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
    // The box the unit puts the service in, scored the way systemd scores it, beside the unit
    // of a peer that records traffic too (Debian's vnstat), in the same run.
    auto exposure = [](const std::string& file) {
      const auto [code, report] =
          Shell("systemd-analyze security --offline=true " + file + " 2>&1");
      const auto at = report.rfind("Overall exposure level for ");
      const auto colon = at == std::string::npos ? at : report.find(": ", at);
      EXPECT_NE(colon, std::string::npos) << report;
      return colon == std::string::npos ? 10.0 : std::stod(report.substr(colon + 2));
    };
    const double ours = exposure(unit);
    // 2.5 with the capture's capabilities alone; CAP_BPF and CAP_PERFMON (the kernel ledger)
    // add 0.1 in systemd's weighting.
    EXPECT_LE(ours, 2.6);
    const std::string peer = "/lib/systemd/system/vnstat.service";
    if (fs::exists(peer)) {
      const double theirs = exposure(peer);
      EXPECT_LT(ours, theirs);
      std::printf("exposure: VLMServiceMain.service %.1f, vnstat.service %.1f\n", ours, theirs);
    } else {
      std::printf("exposure: VLMServiceMain.service %.1f (vnstat is not installed)\n", ours);
    }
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
  struct Expect {
    const char* adapter;
    int64_t received, sent;
  } expected[] = {
      {"va1", ns.Counter("va1", "rx_bytes") - rx1, ns.Counter("va1", "tx_bytes") - tx1},
      {"va2", ns.Counter("va2", "rx_bytes") - rx2, ns.Counter("va2", "tx_bytes") - tx2},
  };
  EXPECT_GT(expected[0].sent, 15 * 1200);
  for (const auto& e : expected) {
    EXPECT_EQ(MonthReaching(common, e.adapter, "bandwidth_receive", e.received), e.received)
        << e.adapter;
    EXPECT_EQ(MonthReaching(common, e.adapter, "bandwidth_send", e.sent), e.sent) << e.adapter;
  }
  const int64_t allReceived = expected[0].received + expected[1].received;
  const int64_t allSent = expected[0].sent + expected[1].sent;
  EXPECT_EQ(MonthReaching(common, kAll, "bandwidth_receive", allReceived), allReceived);
  EXPECT_EQ(MonthReaching(common, kAll, "bandwidth_send", allSent), allSent);

  // A veth goes away while the service runs: "All Connections" and the other veth go on.
  ASSERT_TRUE(Namespaces::Sh("ip -n " + ns.a + " link del va2"));
  const int64_t va2Samples = Month(common, "va2", "count_send_avg");
  const int64_t allBefore = Month(common, kAll, "bandwidth_send");
  const int64_t allPasses = Month(common, kAll, "count_send_avg");
  const int64_t va1Sent = ns.Counter("va1", "tx_bytes");
  ASSERT_TRUE(Namespaces::Sh("ip netns exec " + ns.a + " ping -q -c 5 -i 0.2 -s 500 10.213.1.2"));
  const int64_t allAfter = allBefore + ns.Counter("va1", "tx_bytes") - va1Sent;
  EXPECT_GT(allAfter, allBefore + 5 * 500);
  EXPECT_EQ(MonthReaching(common, kAll, "bandwidth_send", allAfter), allAfter);
  ASSERT_TRUE(WaitForSamples(common, kAll, allPasses + 3)) << ReadFile(logs / "err");
  EXPECT_GE(Month(common, "va1", "count_send_avg"), allPasses + 3);
  EXPECT_LE(Month(common, "va2", "count_send_avg"), va2Samples + 1);

  // At least ten seconds of recording, then the stop request.
  std::this_thread::sleep_until(startedAt + std::chrono::seconds(10));
  const int64_t va1Received = ns.Counter("va1", "rx_bytes") - rx1;
  const int64_t va1SentAll = ns.Counter("va1", "tx_bytes") - tx1;
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(std::chrono::seconds(10)), std::optional<int>(0));
  // Every tier of va1 holds what the kernel counted, as its month row does; the sum's tiers
  // hold what its month row holds (va2 left it half-way).
  RawDb raw(DatabaseFile(common));
  for (int tier = 1; tier <= 3; ++tier) {
    const auto tierSum = [&](const char* adapter, const char* column) {
      return raw.integer(std::string("SELECT SUM(t.") + column +
                         ") FROM vlm_dtier t JOIN vlm_dinterface i USING(id_dinterface) WHERE "
                         "t.tier = " +
                         std::to_string(tier) + " AND i.interface_name = '" + adapter + "'");
    };
    EXPECT_EQ(tierSum("va1", "bytes_receive"), va1Received) << tier;
    EXPECT_EQ(tierSum("va1", "bytes_send"), va1SentAll) << tier;
    EXPECT_EQ(tierSum(kAll, "bytes_send"), Month(common, kAll, "bandwidth_send")) << tier;
    EXPECT_EQ(tierSum("va2", "bytes_receive"), Month(common, "va2", "bandwidth_receive")) << tier;
  }
  const std::string err = ReadFile(logs / "err");
  EXPECT_NE(err.find("adapter va2"), std::string::npos) << err;
  // Reported once, not once a second.
  size_t reports = 0;
  for (size_t at = err.find("adapter va2"); at != std::string::npos;
       at = err.find("adapter va2", at + 1))
    ++reports;
  EXPECT_EQ(reports, 1u) << err;
}

// --- faults while the service runs (root) --------------------------------------------------------

// Another program in the database for `seconds`: by default one that holds the exclusive lock
// (as a backup tool or a careless script would), or, with `reader`, one that keeps a read
// transaction open (as a long report does). It creates `ready` once it is in.
std::vector<std::string> LockHolder(const std::string& database, const std::string& ready,
                                    int seconds, bool reader = false) {
  return {"/usr/bin/python3",
          "-c",
          "import sqlite3, sys, time\n"
          "c = sqlite3.connect(sys.argv[1], timeout=30, isolation_level=None)\n"
          "c.execute(sys.argv[4])\n"
          "c.execute('SELECT count(*) FROM vlm_dreport').fetchall()\n"
          "open(sys.argv[2], 'w').close()\n"
          "time.sleep(float(sys.argv[3]))\n"
          "c.execute('COMMIT')\n",
          database,
          ready,
          std::to_string(seconds),
          reader ? "BEGIN" : "BEGIN EXCLUSIVE"};
}

// Waits for a file another process makes (there is nothing else to wait on across processes).
bool WaitForFile(const std::string& path, std::chrono::seconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool WaitForText(const std::string& path, const std::string& text,
                 std::chrono::seconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

#define REQUIRE_NAMESPACES()                                                  \
  if (!vlm::test::IsRoot())                                                   \
    GTEST_SKIP() << "needs root to create network namespaces and veth pairs"; \
  if (!Namespaces::Sh("command -v ip") || !Namespaces::Sh("command -v ping")) \
  GTEST_SKIP() << "needs iproute2 and ping"

// Another process holds the database for ten seconds while traffic flows: every byte the kernel
// counted is recorded, each second as its own sample, and the per-second maximum stays that of a
// real second instead of the whole wait's.
TEST(ServiceProgramUnderFaults, ATenSecondLockLosesNothingAndInflatesNoMaximum) {
  REQUIRE_NAMESPACES();
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "needs /usr/bin/python3 to hold a lock";
  Namespaces ns;
  ASSERT_TRUE(ns.ok) << "could not set up the namespaces: " << ns.error;
  TempDir common, logs;
  Child service({"ip", "netns", "exec", ns.a, kService},
                {"VLM_COMMON_APPDATA=" + common.path().string()}, logs / "out", logs / "err");
  ASSERT_TRUE(WaitForSamples(common, "va1", 2)) << ReadFile(logs / "err");
  const int64_t rx = ns.Counter("va1", "rx_bytes"), tx = ns.Counter("va1", "tx_bytes");
  const int64_t samplesBefore = Month(common, "va1", "count_send_avg");

  Child holder(LockHolder(DatabaseFile(common), logs / "locked", 10), {}, logs / "hout",
               logs / "herr");
  ASSERT_TRUE(WaitForFile(logs / "locked")) << ReadFile(logs / "herr");
  const auto lockedAt = std::chrono::steady_clock::now();
  // Four 1000-byte pings a second, for the ten seconds of the lock.
  ASSERT_TRUE(
      Namespaces::Sh("ip netns exec " + ns.a + " ping -q -c 36 -i 0.25 -s 1000 10.213.1.2"));
  ASSERT_EQ(holder.wait(std::chrono::seconds(30)), std::optional<int>(0))
      << ReadFile(logs / "herr");
  const double lockedSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - lockedAt).count();

  // Two passes after the last packet (written once the lock is gone).
  const int64_t rxEnd = ns.Counter("va1", "rx_bytes"), txEnd = ns.Counter("va1", "tx_bytes");
  ASSERT_TRUE(
      WaitForSamples(common, "va1", samplesBefore + static_cast<int64_t>(lockedSeconds) + 2))
      << ReadFile(logs / "err");
  EXPECT_EQ(MonthReaching(common, "va1", "bandwidth_send", txEnd - tx), txEnd - tx);
  EXPECT_EQ(MonthReaching(common, "va1", "bandwidth_receive", rxEnd - rx), rxEnd - rx);
  // A real second holds four or five of these packets (1042 bytes each on the wire); the wait
  // recorded as one second would be forty.
  EXPECT_GT(Month(common, "va1", "rate_send_max"), 1042);
  EXPECT_LE(Month(common, "va1", "rate_send_max"), 6 * 1042);
  EXPECT_LE(Month(common, kAll, "rate_send_max"), 6 * 1042);
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(std::chrono::seconds(30)), std::optional<int>(0))
      << ReadFile(logs / "err");
}

// Another program holds the database from before the service starts, longer than any busy
// time-out: the service starts all the same, holds its lock file (a second service is refused),
// and once the database is free every byte the kernel counted meanwhile is recorded, each
// adapter registered once. An existing database (write-ahead log) and a fresh copy of the core
// file (rollback journal: the holder keeps even the connection out).
TEST(ServiceProgramUnderFaults, ALockHeldFromBeforeTheStartLosesNothing) {
  REQUIRE_NAMESPACES();
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "needs /usr/bin/python3 to hold a lock";
  Namespaces ns;
  ASSERT_TRUE(ns.ok) << "could not set up the namespaces: " << ns.error;
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "existing database" : "fresh database");
    TempDir common, logs;
    const std::vector<std::string> env = {"VLM_COMMON_APPDATA=" + common.path().string()};
    if (existing) {
      Child earlier({"ip", "netns", "exec", ns.a, kService}, env, logs / "out0", logs / "err0");
      ASSERT_TRUE(WaitForSamples(common, "va1", 2)) << ReadFile(logs / "err0");
      earlier.signal(SIGTERM);
      ASSERT_EQ(earlier.wait(std::chrono::seconds(30)), std::optional<int>(0));
    } else {
      fs::create_directories(fs::path(DatabaseFile(common)).parent_path());
      fs::copy_file(std::string(VLM_BIN_DIR) + "/../database/VelmoraMeter.sqlite",
                    DatabaseFile(common));
    }
    const int64_t sentBefore = Month(common, "va1", "bandwidth_send");

    Child holder(LockHolder(DatabaseFile(common), logs / "locked", 15), {}, logs / "hout",
                 logs / "herr");
    ASSERT_TRUE(WaitForFile(logs / "locked")) << ReadFile(logs / "herr");
    Child service({"ip", "netns", "exec", ns.a, kService}, env, logs / "out", logs / "err");
    // Started (its first pass is taken at once), then the second one, refused by the lock file.
    ASSERT_TRUE(WaitForText(logs / "err", existing ? "recording into" : "cannot be opened now"))
        << ReadFile(logs / "err");
    Child second({"ip", "netns", "exec", ns.a, kService}, env, logs / "out2", logs / "err2");
    const auto refused = second.wait(std::chrono::seconds(10));
    ASSERT_TRUE(refused.has_value()) << "the second service is still running";
    EXPECT_NE(*refused, 0);
    EXPECT_NE(ReadFile(logs / "err2").find("pid " + std::to_string(service.pid())),
              std::string::npos)
        << ReadFile(logs / "err2");

    const int64_t tx = ns.Counter("va1", "tx_bytes");
    ASSERT_TRUE(
        Namespaces::Sh("ip netns exec " + ns.a + " ping -q -c 12 -i 0.25 -s 1000 10.213.1.2"));
    ASSERT_EQ(holder.wait(std::chrono::seconds(30)), std::optional<int>(0))
        << ReadFile(logs / "herr");
    const int64_t sent = sentBefore + ns.Counter("va1", "tx_bytes") - tx;
    EXPECT_GT(sent, sentBefore + 12 * 1000);
    EXPECT_EQ(MonthReaching(common, "va1", "bandwidth_send", sent), sent) << ReadFile(logs / "err");
    RawDb raw(DatabaseFile(common));
    EXPECT_EQ(raw.integer("SELECT count(*) FROM vlm_dinterface"), 3);  // all, va1, va2: once each
    // The process snapshot: in its own file, kept from other users.
    const fs::path processes =
        fs::path(DatabaseFile(common)).parent_path() / "VelmoraMeterProcesses.sqlite";
    EXPECT_GT(RawDb(processes.string()).integer("SELECT count(*) FROM vlm_dprocesslist"), 0);
    EXPECT_EQ(fs::status(processes).permissions() & fs::perms::others_read, fs::perms::none);
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait(std::chrono::seconds(30)), std::optional<int>(0))
        << ReadFile(logs / "err");
  }
}

TEST(ServiceProgramUnderFaults, ASecondServiceIsRefusedAndTheFirstKeepsRecording) {
  REQUIRE_NAMESPACES();
  Namespaces ns;
  ASSERT_TRUE(ns.ok) << "could not set up the namespaces: " << ns.error;
  TempDir common, logs;
  const std::vector<std::string> env = {"VLM_COMMON_APPDATA=" + common.path().string()};
  Child first({"ip", "netns", "exec", ns.a, kService}, env, logs / "out", logs / "err");
  ASSERT_TRUE(WaitForSamples(common, kAll, 2)) << ReadFile(logs / "err");

  Child second({"ip", "netns", "exec", ns.a, kService}, env, logs / "out2", logs / "err2");
  const auto refused = second.wait(std::chrono::seconds(10));
  ASSERT_TRUE(refused.has_value()) << "the second service is still running";
  EXPECT_NE(*refused, 0);
  EXPECT_NE(ReadFile(logs / "err2").find("pid " + std::to_string(first.pid())), std::string::npos)
      << ReadFile(logs / "err2");

  // The first records on, alone: one sample per pass, not two.
  const int64_t samples = Month(common, kAll, "count_send_avg");
  ASSERT_TRUE(WaitForSamples(common, kAll, samples + 3)) << ReadFile(logs / "err");
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(std::chrono::seconds(30)), std::optional<int>(0));
}

// A spill file damaged in a way a length check cannot settle: a first record that claims more
// than the file holds, then 12 MiB of bytes that are no records. The start takes the file aside
// without trying every offset, and SIGTERM ends the service whether it comes during the start or
// after it. The bounds only catch a hang; the start's time is printed.
std::string DamagedSpill(size_t bytes) {
  auto put32 = [](std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
  };
  auto crc32 = [](std::string_view b) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char x : b) {
      c ^= x;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
  };
  std::string file(32 + 8 + bytes, '\0');
  file.replace(0, 8, "VLMSPILL");
  put32(file, 8, 1);    // version
  put32(file, 16, 32);  // nothing written yet
  put32(file, 24, crc32(std::string_view(file).substr(0, 24)));
  put32(file, 32, 15u << 20);  // longer than the rest of the file
  uint32_t x = 2463534242u;    // xorshift: the same bytes every run
  for (size_t i = 40; i < file.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    file[i] = static_cast<char>(x);
  }
  return file;
}

TEST(ServiceProgramUnderFaults, ADamagedTwelveMiBSpillFileNeitherHangsTheStartNorSigterm) {
  const std::string damaged = DamagedSpill(12u << 20);
  for (const bool duringStart : {true, false}) {
    SCOPED_TRACE(duringStart ? "SIGTERM at once" : "SIGTERM after the start");
    TempDir common, logs;
    const std::string spill = DatabaseFile(common) + ".spill";
    fs::create_directories(fs::path(spill).parent_path());
    std::ofstream(spill, std::ios::binary) << damaged;
    const auto spawned = std::chrono::steady_clock::now();
    Child service({kService}, {"VLM_COMMON_APPDATA=" + common.path().string()}, logs / "out",
                  logs / "err");
    ASSERT_TRUE(service.started());
    if (duringStart) {
      // The signal must come once the service has blocked it (before that it would simply kill
      // the process): while the spill file is open in the start, or once the start is done.
      auto inStart = [&] {
        std::error_code ec;
        for (const auto& fd :
             fs::directory_iterator("/proc/" + std::to_string(service.pid()) + "/fd", ec))
          if (fs::read_symlink(fd.path(), ec).string().rfind(spill, 0) == 0) return true;
        return ReadFile(logs / "err").find("recording into") != std::string::npos;
      };
      const auto deadline = spawned + std::chrono::seconds(60);
      while (!inStart() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      ASSERT_TRUE(WaitForText(logs / "err", "recording into", std::chrono::seconds(60)))
          << ReadFile(logs / "err");
      std::cout << "[   INFO   ] start with a damaged 12 MiB spill file: "
                << std::chrono::duration<double>(std::chrono::steady_clock::now() - spawned).count()
                << " s\n";
    }
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait(std::chrono::seconds(60)), std::optional<int>(0))
        << ReadFile(logs / "err");
    if (duringStart) continue;
    EXPECT_NE(ReadFile(logs / "err").find("moved to " + spill + ".damaged"), std::string::npos)
        << ReadFile(logs / "err");
    EXPECT_EQ(ReadFile(spill + ".damaged"), damaged) << "kept as it was";
  }
}

// A veth made after the start is recorded and counted in "All Connections"; a veth renamed while
// traffic crosses it keeps its row and its bytes; SIGTERM while the database is locked still
// writes every pass taken, then ends with status 0.
TEST(ServiceProgramUnderFaults, NewAndRenamedInterfacesAreFollowedAndSigtermWritesEveryPass) {
  REQUIRE_NAMESPACES();
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "needs /usr/bin/python3 to hold a lock";
  Namespaces ns;
  ASSERT_TRUE(ns.ok) << "could not set up the namespaces: " << ns.error;
  TempDir common, logs;
  Child service({"ip", "netns", "exec", ns.a, kService},
                {"VLM_COMMON_APPDATA=" + common.path().string()}, logs / "out", logs / "err");
  ASSERT_TRUE(WaitForSamples(common, "va1", 2)) << ReadFile(logs / "err");

  // A new pair after the start.
  ASSERT_TRUE(
      Namespaces::Sh("ip link add vc1 netns " + ns.a + " type veth peer name vd1 netns " + ns.b));
  ASSERT_TRUE(Namespaces::Sh("ip -n " + ns.a + " addr add 10.213.3.1/24 dev vc1 && ip -n " + ns.b +
                             " addr add 10.213.3.2/24 dev vd1 && ip -n " + ns.a +
                             " link set vc1 up && ip -n " + ns.b + " link set vd1 up"));
  ASSERT_TRUE(WaitForSamples(common, "vc1", 2)) << ReadFile(logs / "err");
  const int64_t vcTx = ns.Counter("vc1", "tx_bytes"), vaTx = ns.Counter("va1", "tx_bytes");
  const int64_t vbTx = ns.Counter("va2", "tx_bytes");
  const int64_t vcRow = Month(common, "vc1", "bandwidth_send");
  const int64_t vaRow = Month(common, "va1", "bandwidth_send");
  const int64_t vbRow = Month(common, "va2", "bandwidth_send");
  const int64_t allRow = Month(common, kAll, "bandwidth_send");

  ASSERT_TRUE(Namespaces::Sh("ip netns exec " + ns.a + " ping -q -c 8 -i 0.2 -s 900 10.213.3.2"));
  ASSERT_TRUE(Namespaces::Sh("ip netns exec " + ns.a + " ping -q -c 5 -i 0.2 -s 800 10.213.1.2"));
  // va1 becomes vr1 mid-run (a link is renamed while it is down), then carries more traffic.
  ASSERT_TRUE(Namespaces::Sh("ip -n " + ns.a + " link set va1 down && ip -n " + ns.a +
                             " link set va1 name vr1 && ip -n " + ns.a + " link set vr1 up"));
  ASSERT_TRUE(Namespaces::Sh("ip netns exec " + ns.a + " ping -q -c 5 -i 0.2 -s 700 10.213.1.2"));
  ASSERT_TRUE(WaitForSamples(common, "vr1", Month(common, "vr1", "count_send_avg") + 2))
      << ReadFile(logs / "err");

  // Traffic while another program holds the database, and the stop request during the lock.
  Child holder(LockHolder(DatabaseFile(common), logs / "locked", 4), {}, logs / "hout",
               logs / "herr");
  ASSERT_TRUE(WaitForFile(logs / "locked")) << ReadFile(logs / "herr");
  ASSERT_TRUE(Namespaces::Sh("ip netns exec " + ns.a + " ping -q -c 5 -i 0.2 -s 600 10.213.2.2"));
  // The database is locked, so nothing shows that a pass has been taken after the last packet:
  // give the worker's clock a period and a half.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(std::chrono::seconds(30)), std::optional<int>(0))
      << ReadFile(logs / "err");
  EXPECT_EQ(holder.wait(std::chrono::seconds(30)), std::optional<int>(0));

  const int64_t vc = ns.Counter("vc1", "tx_bytes") - vcTx;
  const int64_t va = ns.Counter("vr1", "tx_bytes") - vaTx;
  const int64_t vb = ns.Counter("va2", "tx_bytes") - vbTx;
  EXPECT_GT(vc, 8 * 900);
  EXPECT_EQ(Month(common, "vc1", "bandwidth_send") - vcRow, vc);
  EXPECT_EQ(Month(common, "vr1", "bandwidth_send") - vaRow, va);  // before and after the rename
  EXPECT_EQ(Month(common, "va2", "bandwidth_send") - vbRow, vb) << ReadFile(logs / "err");
  EXPECT_EQ(Month(common, kAll, "bandwidth_send") - allRow, vc + va + vb);
  RawDb raw(DatabaseFile(common));
  EXPECT_EQ(raw.integer("SELECT count(*) FROM vlm_dinterface WHERE interface_name='va1'"), 0);
}

// A small volume filled up while the service runs, then freed: the write-ahead log stays small,
// the passes of the full moment wait in memory, and recording resumes by itself with nothing lost.
TEST(ServiceProgramUnderFaults, AFullVolumeFreedAgainLosesNothing) {
  REQUIRE_NAMESPACES();
  Namespaces ns;
  ASSERT_TRUE(ns.ok) << "could not set up the namespaces: " << ns.error;
  TempDir common, logs;
  if (mount("tmpfs", common.path().c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs: " << std::strerror(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{common.path().string()};

  Child service({"ip", "netns", "exec", ns.a, kService},
                {"VLM_COMMON_APPDATA=" + common.path().string()}, logs / "out", logs / "err");
  ASSERT_TRUE(WaitForSamples(common, "va1", 2)) << ReadFile(logs / "err");
  const int64_t rx = ns.Counter("va1", "rx_bytes");
  const int64_t samplesBefore = Month(common, "va1", "count_receive_avg");
  const int64_t receivedBefore = Month(common, "va1", "bandwidth_receive");

  // A long read keeps the write-ahead log from starting over, so every pass now needs new log
  // space; then every free byte is taken.
  Child reader(LockHolder(DatabaseFile(common), logs / "reading", 12, /*reader=*/true), {},
               logs / "rout", logs / "rerr");
  ASSERT_TRUE(WaitForFile(logs / "reading")) << ReadFile(logs / "rerr");
  Namespaces::Sh("dd if=/dev/zero of=" + (common / "filler") + " bs=4k 2>/dev/null");
  const auto fullAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitForText(logs / "err", "full")) << ReadFile(logs / "err");
  ASSERT_TRUE(Namespaces::Sh("ip netns exec " + ns.b + " ping -q -c 10 -i 0.2 -s 1000 10.213.1.1"));
  EXPECT_EQ(reader.wait(std::chrono::seconds(30)), std::optional<int>(0));
  fs::remove(common / "filler");
  const double fullSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - fullAt).count();

  // Every pass of the full moment is written, and the ones after.
  ASSERT_TRUE(WaitForSamples(common, "va1", samplesBefore + static_cast<int64_t>(fullSeconds) + 2))
      << ReadFile(logs / "err");
  const int64_t received = receivedBefore + ns.Counter("va1", "rx_bytes") - rx;
  EXPECT_EQ(MonthReaching(common, "va1", "bandwidth_receive", received), received);
  // Once the log could start over it stays within the automatic checkpoint's 64 pages.
  EXPECT_LE(fs::file_size(DatabaseFile(common) + "-wal"), 32u + 64u * (4096 + 24))
      << "write-ahead log";
  EXPECT_NE(ReadFile(logs / "err").find("database: working again"), std::string::npos)
      << ReadFile(logs / "err");
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(std::chrono::seconds(30)), std::optional<int>(0))
      << ReadFile(logs / "err");
}

// --- the per-application history (root) ---------------------------------------------------------

// A program that sends `argv[2]` bytes to 10.213.1.2:`argv[1]` over one TCP connection, spread
// over three seconds, and keeps the connection a moment after: its socket is in the tables at
// the service's passes, as a real program's is.
constexpr const char* kSender =
    "import socket, sys, time\n"
    "port, left = int(sys.argv[1]), int(sys.argv[2])\n"
    "c = socket.create_connection(('10.213.1.2', port))\n"
    "chunk = max(1, left // 30)\n"
    "while left > 0:\n"
    "    n = min(left, chunk)\n"
    "    c.sendall(b'x' * n)\n"
    "    left -= n\n"
    "    time.sleep(0.1)\n"
    "time.sleep(1.5)\n"
    "c.shutdown(socket.SHUT_WR)\n"
    "c.recv(1)\n"
    "c.close()\n";
// Takes every connection to the port and reads it to its end.
constexpr const char* kSink =
    "import socket, sys, threading\n"
    "s = socket.socket()\n"
    "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
    "s.bind(('10.213.1.2', int(sys.argv[1])))\n"
    "s.listen()\n"
    "open(sys.argv[2], 'w').close()\n"
    "def drain(c):\n"
    "    while c.recv(65536):\n"
    "        pass\n"
    "    c.close()\n"
    "while True:\n"
    "    c, _ = s.accept()\n"
    "    threading.Thread(target=drain, args=(c,)).start()\n";

struct AppRow {
  int64_t received = 0, sent = 0;
};

// An application's (or bucket's) bytes on an adapter, all days.
AppRow Application(const TempDir& common, const std::string& adapter, const std::string& path) {
  RawDb raw(DatabaseFile(common));
  raw.exec("ATTACH DATABASE '" +
           (fs::path(DatabaseFile(common)).parent_path() / "VelmoraMeterApps.sqlite").string() +
           "' AS apps");
  const std::string where =
      " FROM apps.vlm_dapplication a JOIN vlm_dinterface i USING(id_dinterface) WHERE "
      "i.interface_name='" +
      adapter + "'" + (path.empty() ? "" : " AND a.application_path='" + path + "'");
  return {raw.integer("SELECT SUM(a.bandwidth_receive)" + where),
          raw.integer("SELECT SUM(a.bandwidth_send)" + where)};
}

// Two programs with executables of their own send known amounts over TCP while the service
// runs, and another process holds the database for ten seconds in the middle: each program's
// recorded bytes are what it sent plus its headers, and the programs plus the buckets make the
// adapter's row. The history is closed to an ordinary user, who is told so by `velmora apps`.
TEST(ServiceProgramApplications, TwoProgramsAreRecordedAndAddUpToTheAdapter) {
  REQUIRE_NAMESPACES();
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "needs /usr/bin/python3";
  Namespaces ns;
  ASSERT_TRUE(ns.ok) << "could not set up the namespaces: " << ns.error;
  TempDir common, logs, programs;
  const std::string one = programs / "vlm_sender_one", two = programs / "vlm_sender_two";
  fs::copy_file("/usr/bin/python3", one);
  fs::copy_file("/usr/bin/python3", two);
  const std::string env = "VLM_COMMON_APPDATA=" + common.path().string();
  Child service({"ip", "netns", "exec", ns.a, kService},
                {env, "VLM_SERVICE_CONF=" + (logs / "none.conf")}, logs / "out", logs / "err");
  ASSERT_TRUE(WaitForSamples(common, "va1", 2)) << ReadFile(logs / "err");
  Child sink(
      {"ip", "netns", "exec", ns.b, "/usr/bin/python3", "-c", kSink, "5001", logs / "listening"},
      {}, logs / "sout", logs / "serr");
  ASSERT_TRUE(WaitForFile(logs / "listening")) << ReadFile(logs / "serr");

  constexpr int64_t kOne = 3'000'000, kTwo = 7'000'000;
  Child holder(LockHolder(DatabaseFile(common), logs / "locked", 10), {}, logs / "hout",
               logs / "herr");
  ASSERT_TRUE(WaitForFile(logs / "locked")) << ReadFile(logs / "herr");
  Child first({"ip", "netns", "exec", ns.a, one, "-c", kSender, "5001", std::to_string(kOne)}, {},
              logs / "1out", logs / "1err");
  Child second({"ip", "netns", "exec", ns.a, two, "-c", kSender, "5001", std::to_string(kTwo)}, {},
               logs / "2out", logs / "2err");
  EXPECT_EQ(first.wait(std::chrono::seconds(60)), std::optional<int>(0)) << ReadFile(logs / "1err");
  EXPECT_EQ(second.wait(std::chrono::seconds(60)), std::optional<int>(0))
      << ReadFile(logs / "2err");
  ASSERT_EQ(holder.wait(std::chrono::seconds(30)), std::optional<int>(0))
      << ReadFile(logs / "herr");
  // Two passes after the last packet, then SIGTERM writes whatever still waits.
  ASSERT_TRUE(WaitForSamples(common, "va1", Month(common, "va1", "count_send_avg") + 2))
      << ReadFile(logs / "err");
  service.signal(SIGTERM);
  ASSERT_EQ(service.wait(std::chrono::seconds(30)), std::optional<int>(0))
      << ReadFile(logs / "err");

  // Each program's sent bytes: its payload, plus an Ethernet, IPv4 and TCP header (with
  // options) per segment; on a veth a segment carries at least a 1500-byte frame's payload.
  const auto overhead = [](int64_t payload) { return (payload / 1448 + 200) * (14 + 20 + 32); };
  const AppRow a = Application(common, "va1", one), b = Application(common, "va1", two);
  EXPECT_GE(a.sent, kOne);
  EXPECT_LE(a.sent, kOne + overhead(kOne));
  EXPECT_GE(b.sent, kTwo);
  EXPECT_LE(b.sent, kTwo + overhead(kTwo));
  EXPECT_GT(a.received, 0);  // the acknowledgements
  EXPECT_GT(b.received, 0);

  // Programs and buckets against the adapter's row, within 1 %.
  const AppRow all = Application(common, "va1", "");
  const int64_t adapterSent = Month(common, "va1", "bandwidth_send"),
                adapterReceived = Month(common, "va1", "bandwidth_receive");
  std::cout << "[ truth    ] va1 sent: applications+buckets " << all.sent << " / adapter "
            << adapterSent << "; received: " << all.received << " / " << adapterReceived << "\n";
  EXPECT_NEAR(static_cast<double>(all.sent), static_cast<double>(adapterSent), adapterSent * 0.01);
  EXPECT_NEAR(static_cast<double>(all.received), static_cast<double>(adapterReceived),
              adapterReceived * 0.01 + 200);

  // The history is root's and the group's; `velmora apps` shows it to root and tells anybody
  // else why not.
  // (Read before the command below: the last writer to close the file takes its write-ahead
  // log away, and the ordinary user's read further down needs the one `velmora` leaves.)
  const int64_t unknownSent = Application(common, "va1", "Unknown Process").sent;
  const std::string velmora = std::string(VLM_BIN_DIR) + "/velmora";
  auto [rc, json] = Shell(env + " " + velmora + " apps --json --adapter va1");
  EXPECT_EQ(rc, 0) << json;
  EXPECT_NE(json.find("\"name\": \"vlm_sender_two\""), std::string::npos) << json;
  // Counted per socket in the kernel where the programs load (root here): then nothing that
  // has an owner is unknown, and the day says so.
  const bool kernel = ReadFile(logs / "err").find("cannot count per socket") == std::string::npos;
  EXPECT_NE(json.find(std::string("\"method\": \"") + (kernel ? "kernel" : "capture") + "\""),
            std::string::npos)
      << json;
  if (kernel) {
    EXPECT_EQ(all.sent, adapterSent);
    EXPECT_EQ(all.received, adapterReceived);
    EXPECT_EQ(unknownSent, 0);
  }
  EXPECT_LT(json.find("vlm_sender_two"), json.find("vlm_sender_one")) << json;  // by total
  EXPECT_NE(json.find("\"sent\": " + std::to_string(b.sent)), std::string::npos) << json;
  if (Namespaces::Sh("command -v setpriv")) {
    fs::permissions(common.path(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);  // the test's folder is its own; the database's is not
    auto [denied, message] =
        Shell(env + " setpriv --reuid=65534 --regid=65534 --clear-groups " + velmora + " apps");
    EXPECT_NE(denied, 0);
    EXPECT_NE(message.find("readable only by root and the members of the group velmora"),
              std::string::npos)
        << message;
  }
}

// The line of a `velmora apps --json` list whose "name" is `name`; empty when there is none.
std::string JsonLine(const std::string& json, const std::string& list, const std::string& name) {
  const std::string opening = "\"" + list + "\": [";
  const size_t from = json.find(opening);
  if (from == std::string::npos || json.compare(from + opening.size(), 1, "]") == 0) return {};
  const size_t end = json.find("\n  ]", from);
  const size_t at = json.find("{\"name\": \"" + name + "\"", from);
  if (at == std::string::npos || at > end) return {};
  return json.substr(at, json.find('\n', at) - at);
}

int64_t JsonNumber(const std::string& line, const std::string& key) {
  const size_t at = line.find("\"" + key + "\": ");
  return at == std::string::npos ? -1 : std::stoll(line.substr(at + key.size() + 4));
}

// Programs in cgroups named as systemd, docker and podman name them, and one in a cgroup that
// names nothing, send known datagrams while the service runs; another sends to a program of
// its own machine over loopback. `velmora apps --group --json` reads each program's bytes
// under its unit or container (the one outside any as itself), exactly as many as it sent plus
// headers, and the loopback bytes apart, on no adapter.
TEST(ServiceProgramApplications, ProgramsAreRecordedUnderTheirUnitOrContainer) {
  REQUIRE_NAMESPACES();
  if (!fs::exists("/usr/bin/python3") || !Namespaces::Sh("command -v findmnt"))
    GTEST_SKIP() << "needs /usr/bin/python3 and findmnt";
  const std::string root =
      Shell("findmnt -n -t cgroup2 -o TARGET,FSROOT | awk '$2==\"/\"{print $1; exit}'").second;
  if (root.empty() || root == "\n") GTEST_SKIP() << "no cgroup2 hierarchy is mounted";
  Namespaces ns;
  ASSERT_TRUE(ns.ok) << "could not set up the namespaces: " << ns.error;
  ASSERT_TRUE(Namespaces::Sh("ip -n " + ns.a + " link set lo up"));
  TempDir common, logs, programs;
  const fs::path base =
      fs::path(root.substr(0, root.find('\n'))) / ("vlmsp" + std::to_string(getpid()) + ".slice");
  const std::string id = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    const char* program;
    std::string cgroup;  // below the test's slice
    const char* to;
    int datagrams;
    const char* list;   // where `velmora apps --group --json` has it
    std::string group;  // the row's name there
  };
  const Case cases[] = {
      {"vlm_unit", "vlm-backup.service", "10.213.1.2", 30, "applications", "vlm-backup.service"},
      {"vlm_docker", "docker-" + id + ".scope", "10.213.1.2", 20, "applications",
       "docker 0123456789ab"},
      {"vlm_podman", "machine.slice/libpod-" + std::string(id.rbegin(), id.rend()) + ".scope",
       "10.213.1.2", 15, "applications", "podman fedcba987654"},
      {"vlm_plain", "vlm-plain", "10.213.1.2", 10, "applications", "vlm_plain"},
      {"vlm_cache", "vlm-cache.service", "127.0.0.1", 25, "local", "vlm-cache.service"},
  };
  struct Removed {
    std::vector<fs::path> paths;
    ~Removed() {
      std::error_code ec;
      for (auto p = paths.rbegin(); p != paths.rend(); ++p) fs::remove(*p, ec);
    }
  } removed{{base, base / "machine.slice"}};
  for (const auto& c : cases) {
    fs::create_directories(base / c.cgroup);
    removed.paths.push_back(base / c.cgroup);
    fs::copy_file("/usr/bin/python3", programs / c.program);
  }

  const std::string env = "VLM_COMMON_APPDATA=" + common.path().string();
  // nsenter, not `ip netns exec`: that one mounts a sysfs of the namespace over /sys, and with
  // it goes the cgroup2 hierarchy mounted below /sys/fs/cgroup, where the names are read.
  Child service({"nsenter", "--net=/var/run/netns/" + ns.a, kService},
                {env, "VLM_SERVICE_CONF=" + (logs / "none.conf")}, logs / "out", logs / "err");
  ASSERT_TRUE(WaitForSamples(common, "va1", 2)) << ReadFile(logs / "err");
  if (ReadFile(logs / "err").find("cannot count per socket") != std::string::npos)
    GTEST_SKIP() << "the kernel ledger does not load here: " << ReadFile(logs / "err");
  constexpr int kSize = 300;
  constexpr const char* kSend =
      "import socket, sys\n"
      "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
      "for i in range(int(sys.argv[2])): s.sendto(b'g' * int(sys.argv[3]), (sys.argv[1], 9))\n";
  for (const auto& c : cases) {
    // The program joins its cgroup before it makes its socket (exec keeps the cgroup).
    Child program(
        {"sh", "-c", "echo $$ > \"$0\" && exec \"$@\"", (base / c.cgroup / "cgroup.procs").string(),
         "ip", "netns", "exec", ns.a, programs / c.program, "-c", kSend, c.to,
         std::to_string(c.datagrams), std::to_string(kSize)},
        {}, logs / "pout", logs / "perr");
    EXPECT_EQ(program.wait(std::chrono::seconds(30)), std::optional<int>(0))
        << c.program << ": " << ReadFile(logs / "perr");
  }
  ASSERT_TRUE(WaitForSamples(common, "va1", Month(common, "va1", "count_send_avg") + 2))
      << ReadFile(logs / "err");
  service.signal(SIGTERM);
  ASSERT_EQ(service.wait(std::chrono::seconds(30)), std::optional<int>(0))
      << ReadFile(logs / "err");

  auto [rc, json] = Shell(env + " " + kVelmoraProgram + " apps --group --json");
  ASSERT_EQ(rc, 0) << json;
  EXPECT_NE(json.find("\"grouped\": true"), std::string::npos) << json;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string line = JsonLine(json, c.list, c.group);
    ASSERT_FALSE(line.empty()) << json;
    // UDP, IPv4 and Ethernet headers on each datagram (loopback counts one too).
    EXPECT_EQ(JsonNumber(line, "sent"), int64_t{c.datagrams} * (kSize + 8 + 20 + 14)) << line;
    if (c.group == c.program) {
      EXPECT_NE(line.find("\"group\": null"), std::string::npos) << line;
    } else {
      EXPECT_NE(line.find("\"group\": \"" + c.group + "\""), std::string::npos) << line;
      EXPECT_NE(line.find("\"programs\": [\"" + std::string(c.program) + "\"]"), std::string::npos)
          << line;
    }
  }
  // Loopback bytes are on no adapter: the program is in no adapter's list.
  EXPECT_TRUE(JsonLine(json, "applications", "vlm-cache.service").empty()) << json;
  EXPECT_TRUE(JsonLine(json, "applications", "vlm_cache").empty()) << json;
}

// Without CAP_BPF (and CAP_SYS_ADMIN, which stands in for it) the kernel refuses the
// counting programs: the service says so once, counts by capture, and the day says which.
TEST(ServiceProgramApplications, WithoutBpfRightsTheCaptureCountsAndTheServiceSaysSoOnce) {
  REQUIRE_NAMESPACES();
  if (!Namespaces::Sh("command -v capsh")) GTEST_SKIP() << "needs capsh to drop capabilities";
  Namespaces ns;
  ASSERT_TRUE(ns.ok) << "could not set up the namespaces: " << ns.error;
  TempDir common, logs;
  const std::string env = "VLM_COMMON_APPDATA=" + common.path().string();
  Child service({"ip", "netns", "exec", ns.a, "capsh", "--drop=cap_bpf,cap_sys_admin,cap_perfmon",
                 "--", "-c", "exec " + kService},
                {env, "VLM_SERVICE_CONF=" + (logs / "none.conf")}, logs / "out", logs / "err");
  ASSERT_TRUE(WaitForSamples(common, "va1", 2)) << ReadFile(logs / "err");
  ASSERT_TRUE(Namespaces::Sh("ip netns exec " + ns.a + " ping -q -c 5 -i 0.2 -s 800 10.213.1.2"));
  ASSERT_TRUE(WaitForSamples(common, "va1", Month(common, "va1", "count_send_avg") + 2))
      << ReadFile(logs / "err");
  service.signal(SIGTERM);
  ASSERT_EQ(service.wait(std::chrono::seconds(30)), std::optional<int>(0))
      << ReadFile(logs / "err");
  const std::string said = ReadFile(logs / "err");
  const std::string message = "cannot count per socket in the kernel";
  const size_t first = said.find(message);
  ASSERT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find(message, first + 1), std::string::npos) << said;
  EXPECT_NE(said.find("CAP_BPF"), std::string::npos) << said;
  EXPECT_NE(said.find("counting programs' bytes by capture instead"), std::string::npos) << said;
  // The pings are the kernel's, the capture's "Kernel" bucket.
  EXPECT_GT(Application(common, "va1", "Kernel").sent, 5 * 800);
  auto [rc, json] = Shell(env + " " + kVelmoraProgram + " apps --json");
  EXPECT_EQ(rc, 0) << json;
  EXPECT_NE(json.find("\"method\": \"capture\""), std::string::npos) << json;
  EXPECT_EQ(json.find("\"method\": \"kernel\""), std::string::npos) << json;
}

// --- a fleet: two machines recording into one PostgreSQL server (root) --------------------------

const std::string kVelmora = std::string(VLM_BIN_DIR) + "/velmora";
const std::string kFleetSetup = std::string(VLM_FIXTURES_DIR) + "/../../scripts/fleet-setup";

// A fleet on a machine where libpq does not load (here: the loader finds an empty file of its
// name first): the service refuses to start and the report says why, both naming the library.
TEST(ServiceProgramInAFleet, WithoutTheClientLibraryTheServiceAndTheCliSayWhy) {
  TempDir common, logs;
  fs::create_directories(logs / "lib");
  std::ofstream(logs / "lib/libpq.so.5").close();
  const std::string conf =
      logs.write("database.conf", "protocol = postgresql\nhost = /nowhere\nmachine = m1\n");
  const std::vector<std::string> env = {"VLM_COMMON_APPDATA=" + common.path().string(),
                                        "VLM_DATABASE_CONF=" + conf,
                                        "LD_LIBRARY_PATH=" + (logs / "lib")};
  Child service({kService}, env, logs / "out", logs / "err");
  ASSERT_TRUE(service.started());
  EXPECT_EQ(service.wait(std::chrono::seconds(30)), std::optional<int>(1))
      << ReadFile(logs / "err");
  const std::string said = ReadFile(logs / "err");
  EXPECT_NE(said.find("could not start: the PostgreSQL client library libpq.so.5"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("file too short"), std::string::npos) << said;  // the loader's own reason

  std::string cli;
  for (const std::string& e : env) cli += e + " ";
  const auto [rc, report] = Shell(cli + kVelmora + " report");
  EXPECT_NE(rc, 0);
  EXPECT_NE(report.find("the PostgreSQL client library libpq.so.5 is not installed or does not "
                        "load"),
            std::string::npos)
      << report;
}

TEST(ServiceProgramInAFleet, TwoMachinesRecordWhatTheKernelCountedThroughA30SecondServerStop) {
  if (!vlm::test::IsRoot())
    GTEST_SKIP() << "needs root to create network namespaces and veth pairs";
  if (const std::string why = vlm::test::PgCluster::Unavailable(); !why.empty())
    GTEST_SKIP() << "no PostgreSQL: " << why;
  if (!Namespaces::Sh("command -v ip") || !Namespaces::Sh("command -v ping") ||
      !fs::exists("/usr/bin/python3"))
    GTEST_SKIP() << "needs iproute2, ping and /usr/bin/python3";
  Namespaces ns;
  ASSERT_TRUE(ns.ok) << "could not set up the namespaces: " << ns.error;
  vlm::test::PgCluster pg;
  ASSERT_TRUE(pg.ok()) << pg.error();
  TempDir common1, common2, logs;

  // Least privilege: a role per machine, a read-only report role.
  const auto [setupRc, setupOut] = Shell(kFleetSetup + " -h " + pg.socketDir() + " -p " +
                                         std::to_string(pg.port()) + " -d fleet m1 m2");
  ASSERT_EQ(setupRc, 0) << setupOut;
  const std::string conf1 = pg.writeConf(logs / "m1.conf", "fleet", "vlm_m1", "m1");
  const std::string conf2 = pg.writeConf(logs / "m2.conf", "fleet", "vlm_m2", "m2");
  const std::string confReport = pg.writeConf(logs / "report.conf", "fleet", "vlm_report", "m1");

  auto count = [&](const std::string& machine, const std::string& adapter,
                   const std::string& column) -> int64_t {
    const std::string out = pg.psql("SELECT r." + column + " FROM host_" + machine +
                                        ".vlm_dreport r JOIN host_" + machine +
                                        ".vlm_dinterface i USING (id_dinterface) WHERE "
                                        "i.interface_name = '" +
                                        adapter + "'",
                                    "postgres", "fleet");
    return out.empty() || out.find_first_not_of("0123456789") != std::string::npos
               ? 0
               : std::stoll(out);
  };
  auto waitFor = [&](const std::string& machine, int64_t passes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (count(machine, kAll, "count_send_avg") >= passes) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  };
  auto counterB = [&](const std::string& dev, const std::string& which) {
    auto [rc, out] =
        Shell("ip netns exec " + ns.b + " cat /sys/class/net/" + dev + "/statistics/" + which);
    return rc == 0 ? std::stoll(out) : int64_t{-1};
  };

  Child m1({"ip", "netns", "exec", ns.a, kService},
           {"VLM_COMMON_APPDATA=" + common1.path().string(), "VLM_DATABASE_CONF=" + conf1},
           logs / "out1", logs / "err1");
  Child m2({"ip", "netns", "exec", ns.b, kService},
           {"VLM_COMMON_APPDATA=" + common2.path().string(), "VLM_DATABASE_CONF=" + conf2},
           logs / "out2", logs / "err2");
  ASSERT_TRUE(waitFor("m1", 2)) << ReadFile(logs / "err1");
  ASSERT_TRUE(waitFor("m2", 2)) << ReadFile(logs / "err2");
  const int64_t rxA = ns.Counter("va1", "rx_bytes"), txA = ns.Counter("va1", "tx_bytes");
  const int64_t rxB = counterB("vb1", "rx_bytes"), txB = counterB("vb1", "tx_bytes");

  // A second service recording as m1 is refused; the first goes on.
  {
    Child second({"ip", "netns", "exec", ns.a, kService},
                 {"VLM_COMMON_APPDATA=" + common2.path().string(), "VLM_DATABASE_CONF=" + conf1},
                 logs / "out3", logs / "err3");
    EXPECT_EQ(second.wait(std::chrono::seconds(30)), std::optional<int>(1));
    EXPECT_NE(ReadFile(logs / "err3").find("already recording as machine m1"), std::string::npos)
        << ReadFile(logs / "err3");
  }
  // m1's role cannot touch m2's rows, nor make a schema; the report role cannot write.
  int rc = 0;
  const std::string denied =
      pg.psql("UPDATE host_m2.vlm_dreport SET bandwidth_send = 0", "vlm_m1", "fleet", &rc);
  EXPECT_NE(rc, 0);
  EXPECT_NE(denied.find("permission denied"), std::string::npos) << denied;
  EXPECT_NE(pg.psql("CREATE SCHEMA host_m3", "vlm_m1", "fleet", &rc).find("permission denied"),
            std::string::npos);
  EXPECT_NE(pg.psql("DELETE FROM host_m1.vlm_dreport", "vlm_report", "fleet", &rc)
                .find("read-only transaction"),
            std::string::npos);

  // Traffic both ways over the first link, and the server away for 30 s in the middle of it.
  Child ping({"ip", "netns", "exec", ns.a, "ping", "-q", "-c", "130", "-i", "0.3", "-s", "1000",
              "10.213.1.2"},
             {}, logs / "pout", logs / "perr");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_TRUE(pg.stop());
  std::this_thread::sleep_for(std::chrono::seconds(30));
  ASSERT_TRUE(pg.start());
  EXPECT_EQ(ping.wait(std::chrono::seconds(60)), std::optional<int>(0)) << ReadFile(logs / "perr");

  // Every pass of the outage is written, and the ones after the last packet.
  const int64_t receivedA = ns.Counter("va1", "rx_bytes") - rxA;
  const int64_t sentA = ns.Counter("va1", "tx_bytes") - txA;
  const int64_t receivedB = counterB("vb1", "rx_bytes") - rxB;
  const int64_t sentB = counterB("vb1", "tx_bytes") - txB;
  EXPECT_GT(sentA, 120 * 1000);
  const struct {
    const char *machine, *adapter;
    int64_t received, sent;
  } totals[] = {{"m1", "va1", receivedA, sentA}, {"m2", "vb1", receivedB, sentB}};
  for (const auto& t : totals) {
    const auto column = [&](const char* name) {
      return [&, name] { return count(t.machine, t.adapter, name); };
    };
    EXPECT_EQ(Eventually(column("bandwidth_receive"), t.received, std::chrono::seconds(60)),
              t.received)
        << t.machine;
    EXPECT_EQ(Eventually(column("bandwidth_send"), t.sent, std::chrono::seconds(60)), t.sent)
        << t.machine;
  }

  // The report across machines, as the report role reads it.
  const auto [reportRc, report] =
      Shell("VLM_DATABASE_CONF=" + confReport + " " + kVelmora +
            " report --all-hosts --json | /usr/bin/python3 -c 'import json,sys\n"
            "d = json.load(sys.stdin)\n"
            "for m in d[\"machines\"]:\n"
            "  for a in m[\"totals\"][\"adapters\"]:\n"
            "    print(m[\"machine\"], a[\"name\"], a[\"received\"], a[\"sent\"])\n"
            "print(\"fleet\", d[\"fleet_total\"][\"received\"], d[\"fleet_total\"][\"sent\"])'");
  ASSERT_EQ(reportRc, 0) << report;
  EXPECT_NE(report.find("m1 va1 " + std::to_string(receivedA) + " " + std::to_string(sentA)),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("m2 vb1 " + std::to_string(receivedB) + " " + std::to_string(sentB)),
            std::string::npos)
      << report;
  const auto [hostsRc, hosts] =
      Shell("VLM_DATABASE_CONF=" + confReport + " " + kVelmora + " hosts");
  EXPECT_EQ(hostsRc, 0) << hosts;
  EXPECT_NE(hosts.find("m1  newest month"), std::string::npos) << hosts;
  EXPECT_NE(hosts.find("m2  newest month"), std::string::npos) << hosts;
  EXPECT_NE(hosts.find("va1"), std::string::npos) << hosts;
  EXPECT_NE(ReadFile(logs / "err1").find("database: working again"), std::string::npos)
      << ReadFile(logs / "err1");

  m1.signal(SIGTERM);
  m2.signal(SIGTERM);
  EXPECT_EQ(m1.wait(std::chrono::seconds(30)), std::optional<int>(0)) << ReadFile(logs / "err1");
  EXPECT_EQ(m2.wait(std::chrono::seconds(30)), std::optional<int>(0)) << ReadFile(logs / "err2");
}

}  // namespace

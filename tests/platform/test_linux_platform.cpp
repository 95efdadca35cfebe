// The Linux backend against the running kernel, /proc and the file system, in the test's own
// network namespace (no root needed). Files that describe interfaces (sysfs, resolver state)
// come from scratch trees, so the results do not depend on how this machine is set up.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <thread>

#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/NetlinkSocket.h"
#include "platform/linux/ResidentPages.h"
#include "platform/linux/RouteQueries.h"
#include "platform/linux/parsers/ProcNetDev.h"
#include "tests/platform/FixtureFiles.h"
#include "tests/platform/TestSupport.h"

namespace vlm::platform {
namespace {

namespace fs = std::filesystem;
using test::EnvOverride;
using test::fixtureText;
using test::ManualClock;
using test::TempDir;

std::map<std::string, parsers::NetDevCounters> procNetDev() {
  std::map<std::string, parsers::NetDevCounters> byName;
  // thread-self: the counters of this thread's network namespace.
  for (auto& row : parsers::parseProcNetDev(test::fileText("/proc/thread-self/net/dev")))
    byName[row.name] = row;
  return byName;
}

IfRow loopbackRow(Platform& platform) {
  std::vector<IfRow> rows;
  EXPECT_TRUE(platform.ifTable(rows).ok());
  for (const auto& r : rows)
    if (r.name == "\\DEVICE\\TCPIP_lo") return r;
  ADD_FAILURE() << "no loopback row";
  return {};
}

TEST(LinuxInterfaceTable, RowsCarryTheKernelsCountersSortedByIndex) {
  LinuxPlatform os;
  auto before = procNetDev();
  std::vector<IfRow> rows;
  ASSERT_TRUE(os.ifTable(rows).ok());
  auto after = procNetDev();

  ASSERT_EQ(rows.size(), after.size());
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                             [](const IfRow& a, const IfRow& b) { return a.index < b.index; }));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(row.name.starts_with("\\DEVICE\\TCPIP_"));
    std::string name = row.name.substr(14);
    ASSERT_TRUE(before.contains(name) && after.contains(name));
    ASSERT_TRUE(row.hasOctets64);
    EXPECT_GE(row.inOctets64, before[name].rxBytes);
    EXPECT_LE(row.inOctets64, after[name].rxBytes);
    EXPECT_GE(row.outOctets64, before[name].txBytes);
    EXPECT_LE(row.outOctets64, after[name].txBytes);
    EXPECT_EQ(row.inOctets, static_cast<uint32_t>(row.inOctets64));
    EXPECT_EQ(row.outOctets, static_cast<uint32_t>(row.outOctets64));
    if (name == "lo") {
      EXPECT_EQ(row.type, 24u);
      EXPECT_EQ(row.mtu, 65536u);
    }
  }
}

TEST(LinuxInterfaceTable, EntryMatchesTheTableRowAndUnknownIndexesAreNotFound) {
  LinuxPlatform os;
  IfRow fromTable = loopbackRow(os);
  IfRow entry;
  entry.index = fromTable.index;
  ASSERT_TRUE(os.ifEntry(entry).ok());
  EXPECT_EQ(entry.name, fromTable.name);
  EXPECT_EQ(entry.index, fromTable.index);
  EXPECT_EQ(entry.type, fromTable.type);
  EXPECT_EQ(entry.mtu, fromTable.mtu);
  EXPECT_EQ(entry.physAddr, fromTable.physAddr);
  EXPECT_GE(entry.inOctets64, fromTable.inOctets64);

  std::vector<IfRow> rows;
  ASSERT_TRUE(os.ifTable(rows).ok());
  for (uint32_t missing : {0u, rows.back().index + 1000, 0x80000000u, 0xffffffffu}) {
    IfRow row;
    row.index = missing;
    Status status = os.ifEntry(row);
    EXPECT_EQ(status.code, kErrorNotFound) << missing;
    EXPECT_EQ(status.osError, ENODEV) << missing;
  }
}

// Speed and wireless need sysfs, which is too slow to read per interface every second: the
// details are read when an index is new and then only when the link changes (see the namespace
// tests for a change the kernel notifies) or a listing reads them afresh; time alone changes
// nothing.
TEST(LinuxInterfaceTable, SysfsDetailsAreReusedUntilTheLinkChanges) {
  LinuxPlatform os;
  uint32_t lo = loopbackRow(os).index;
  TempDir sys;
  sys.write("lo/ifindex", std::to_string(lo) + "\n");
  sys.write("lo/speed", "100\n");
  ManualClock clock;
  LinuxPlatform platform(LinuxPlatformPaths{.sysClassNet = sys.path().string()}, clock.function());
  auto speedNow = [&] {
    IfRow entry;
    entry.index = lo;
    EXPECT_TRUE(platform.ifEntry(entry).ok());
    EXPECT_EQ(loopbackRow(platform).speed, entry.speed);
    return entry.speed;
  };

  EXPECT_EQ(speedNow(), 100'000'000u);
  sys.write("lo/speed", "200\n");
  clock.now += std::chrono::hours(1);
  EXPECT_EQ(speedNow(), 100'000'000u) << "re-read while the link stayed the same";

  // An adapter listing reads sysfs afresh (whether or not it finds adapters), and the rows
  // follow at once.
  std::vector<AdapterInfo> adapters;
  platform.adaptersInfo(adapters);
  EXPECT_EQ(speedNow(), 200'000'000u);

  // sysfs that shows another namespace's interface under the same name is not believed.
  sys.write("lo/ifindex", std::to_string(lo + 1000) + "\n");
  platform.adaptersInfo(adapters);
  EXPECT_EQ(speedNow(), 0u);
}

// The rows of the counter path hold what a full link dump says about each link (the way the
// backend read them before it cached the links), with counters taken between two such dumps.
TEST(LinuxInterfaceTable, RowsAndEntriesHoldWhatALinkDumpSays) {
  TempDir noSysfs;  // speed 0 and not wireless for every interface, whatever this machine has
  LinuxPlatform platform(LinuxPlatformPaths{.sysClassNet = noSysfs.path().string()});
  int error = 0;
  NetlinkSocket socket(error);
  ASSERT_EQ(error, 0);
  std::vector<parsers::LinkMessage> before, after;
  ASSERT_EQ(dumpLinks(socket, before), 0);
  std::vector<IfRow> rows;
  ASSERT_TRUE(platform.ifTable(rows).ok());
  std::vector<IfRow> entries;
  for (const auto& row : rows) {
    IfRow entry;
    entry.index = row.index;
    ASSERT_TRUE(platform.ifEntry(entry).ok()) << row.name;
    entries.push_back(entry);
  }
  ASSERT_EQ(dumpLinks(socket, after), 0);

  // A link that is in both dumps existed all along and must be in the table; one that came
  // or went meanwhile (should this namespace be busy) proves nothing either way.
  std::map<uint32_t, parsers::LinkMessage> earlier, later;
  for (const auto& l : before) earlier[l.index] = l;
  for (const auto& l : after) later[l.index] = l;
  size_t throughout = 0;
  for (const auto& [index, link] : earlier) throughout += later.contains(index) ? 1 : 0;
  size_t compared = 0;
  for (const auto* list : {&rows, &entries})
    for (const auto& row : *list) {
      SCOPED_TRACE(row.name);
      if (!earlier.contains(row.index) || !later.contains(row.index)) continue;
      ++compared;
      IfRow expected = makeInterfaceRow(earlier[row.index], 0, false);
      EXPECT_EQ(row.name, expected.name);
      EXPECT_EQ(row.type, expected.type);
      EXPECT_EQ(row.mtu, expected.mtu);
      EXPECT_EQ(row.speed, 0u);
      EXPECT_EQ(row.physAddr, expected.physAddr);
      ASSERT_TRUE(row.hasOctets64);
      EXPECT_GE(row.inOctets64, earlier[row.index].rxBytes);
      EXPECT_LE(row.inOctets64, later[row.index].rxBytes);
      EXPECT_GE(row.outOctets64, earlier[row.index].txBytes);
      EXPECT_LE(row.outOctets64, later[row.index].txBytes);
      EXPECT_EQ(row.inOctets, static_cast<uint32_t>(row.inOctets64));
      EXPECT_EQ(row.outOctets, static_cast<uint32_t>(row.outOctets64));
    }
  EXPECT_EQ(compared, 2 * throughout);
}

// Inside a pass the kernel is asked once, at the first read; every other read of the same
// thread is served from that reading, except an index that is not in it. Other threads, and
// reads after the pass, ask the kernel again.
TEST(LinuxCounterPass, OneReadingServesTheWholePassOfItsThread) {
  LinuxPlatform platform;
  std::vector<IfRow> rows;
  ASSERT_TRUE(platform.ifTable(rows).ok());  // sockets opened, links cached
  ASSERT_FALSE(rows.empty());
  const uint32_t missing = rows.back().index + 1000;
  const auto start = platform.counterRequests();
  auto requestsSinceStart = [&] { return platform.counterRequests().requests - start.requests; };

  std::vector<IfRow> first;
  {
    CounterPass pass(platform);
    IfRow entry;
    entry.index = rows.front().index;
    ASSERT_TRUE(platform.ifEntry(entry).ok());  // the first read of the pass takes the reading
    EXPECT_EQ(requestsSinceStart(), 1u);
    ASSERT_TRUE(platform.ifTable(first).ok());
    for (int i = 0; i < 2; ++i) {
      CounterPass nested(platform);
      std::vector<IfRow> again;
      ASSERT_TRUE(platform.ifTable(again).ok());
      ASSERT_EQ(again.size(), first.size());
      for (size_t r = 0; r < first.size(); ++r) {
        IfRow one;
        one.index = first[r].index;
        ASSERT_TRUE(platform.ifEntry(one).ok());
        for (const IfRow* same : {&again[r], &one}) {
          EXPECT_EQ(same->name, first[r].name);
          EXPECT_EQ(same->inOctets64, first[r].inOctets64) << "the same reading";
          EXPECT_EQ(same->outOctets64, first[r].outOctets64);
        }
      }
    }
    EXPECT_EQ(requestsSinceStart(), 1u);

    // Another thread is not in this thread's pass.
    std::thread([&] {
      std::vector<IfRow> other;
      EXPECT_TRUE(platform.ifTable(other).ok());
    }).join();
    EXPECT_EQ(requestsSinceStart(), 2u);

    // An index the reading does not have is asked for on its own.
    IfRow unknown;
    unknown.index = missing;
    Status status = platform.ifEntry(unknown);
    EXPECT_EQ(status.code, kErrorNotFound);
    EXPECT_EQ(status.osError, ENODEV);
    EXPECT_EQ(requestsSinceStart(), 3u);
  }
  EXPECT_EQ(platform.counterRequests().linkDumps, start.linkDumps) << "the cache was enough";

  IfRow after;
  after.index = first.front().index;
  ASSERT_TRUE(platform.ifEntry(after).ok());
  EXPECT_EQ(requestsSinceStart(), 4u) << "after the pass every read asks the kernel";
  EXPECT_GE(after.inOctets64, first.front().inOctets64);
  std::vector<IfRow> table;
  ASSERT_TRUE(platform.ifTable(table).ok());
  EXPECT_EQ(requestsSinceStart(), 5u);
}

TEST(LinuxAdapterInfo, DnsServersFromResolvedLinkStateElseResolvConf) {
  LinuxPlatform os;
  uint32_t lo = loopbackRow(os).index;
  TempDir scratch;
  scratch.write("netif/" + std::to_string(lo), fixtureText("resolved/netif_4"));
  LinuxPlatformPaths paths;
  paths.resolvedNetif = scratch / "netif";
  paths.resolvConf = test::fixturePath("resolved/resolv.conf");
  LinuxPlatform withResolved(paths);
  std::optional<PerAdapterInfo> info;
  ASSERT_TRUE(withResolved.perAdapterInfo(lo, info).ok());
  ASSERT_TRUE(info);
  ASSERT_EQ(info->dnsServerList.size(), 3u);
  EXPECT_EQ(info->dnsServerList[0].ipAddress, "192.168.122.1");
  EXPECT_EQ(info->dnsServerList[2].ipAddress, "1.1.1.1");
  ASSERT_EQ(info->currentDnsServer.size(), 1u);
  EXPECT_EQ(info->currentDnsServer[0].ipAddress, "192.168.122.1");
  EXPECT_FALSE(info->autoconfigActive);  // 127.0.0.1 is no link-local address
  EXPECT_FALSE(info->autoconfigEnabled);

  paths.resolvedNetif = scratch / "no-resolved-here";
  LinuxPlatform withoutResolved(paths);
  ASSERT_TRUE(withoutResolved.perAdapterInfo(lo, info).ok());
  ASSERT_TRUE(info);
  std::vector<std::string> servers;
  for (const auto& node : info->dnsServerList) servers.push_back(node.ipAddress);
  EXPECT_EQ(servers, (std::vector<std::string>{"10.0.0.53", "10.0.0.54", "10.0.0.55"}));
  EXPECT_TRUE(info->currentDnsServer.empty());

  std::vector<IfRow> rows;
  ASSERT_TRUE(os.ifTable(rows).ok());
  info = PerAdapterInfo{};
  ASSERT_TRUE(withoutResolved.perAdapterInfo(rows.back().index + 1000, info).ok());
  EXPECT_FALSE(info) << "an unknown index has no per-adapter information";
}

TEST(LinuxProcesses, OwnProcessIsListedAndNamed) {
  LinuxPlatform os;
  std::vector<uint32_t> pids;
  ASSERT_TRUE(os.processIds(pids).ok());
  EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));
  EXPECT_EQ(std::adjacent_find(pids.begin(), pids.end()), pids.end());
  uint32_t self = static_cast<uint32_t>(getpid());
  EXPECT_TRUE(std::binary_search(pids.begin(), pids.end(), self));

  std::string exe = fs::canonical("/proc/self/exe").string();
  EXPECT_EQ(os.processImagePath(self), exe);
  EXPECT_EQ(os.modulePath(), exe);
  std::string name;
  ASSERT_TRUE(os.processBaseName(self, name).ok());
  EXPECT_EQ(name, fs::path(exe).filename().string());
}

TEST(LinuxProcesses, AProcessThatEndedCannotBeNamed) {
  LinuxPlatform os;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  std::string name = "untouched";
  Status status = os.processBaseName(static_cast<uint32_t>(child), name);
  EXPECT_EQ(status.code, kErrorInvalidParameter);
  EXPECT_EQ(status.osError, ESRCH);
  EXPECT_EQ(name, "untouched");
  EXPECT_EQ(os.processImagePath(static_cast<uint32_t>(child)), std::nullopt);
}

TEST(LinuxProcesses, ProcTreeWithKernelThreadsAndReplacedExecutables) {
  TempDir proc;
  proc.write("100/comm", "kworker/0:1\n");  // kernel thread: no exe link
  proc.write("200/comm", "thing\n");
  fs::create_symlink("/opt/tool/bin/thing (deleted)", proc / "200/exe");
  proc.write("self/comm", "x\n");
  proc.write("net/dev", "");
  proc.write("12ab/comm", "x\n");
  LinuxPlatform platform(LinuxPlatformPaths{.proc = proc.path().string()});

  std::vector<uint32_t> pids;
  ASSERT_TRUE(platform.processIds(pids).ok());
  EXPECT_EQ(pids, (std::vector<uint32_t>{100, 200}));
  std::string name;
  ASSERT_TRUE(platform.processBaseName(100, name).ok());
  EXPECT_EQ(name, "kworker/0:1");
  EXPECT_EQ(platform.processImagePath(100), std::nullopt);
  ASSERT_TRUE(platform.processBaseName(200, name).ok());
  EXPECT_EQ(name, "thing");
  EXPECT_EQ(platform.processImagePath(200), "/opt/tool/bin/thing");
  EXPECT_EQ(platform.processBaseName(300, name).code, kErrorInvalidParameter);

  LinuxPlatform noProc(LinuxPlatformPaths{.proc = proc / "missing"});
  Status status = noProc.processIds(pids);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.osError, ENOENT);
}

TEST(LinuxSystem, OsVersionIsTheRunningKernels) {
  LinuxPlatform os;
  OsVersion version;
  ASSERT_TRUE(os.osVersion(version));
  std::string release = test::fileText("/proc/sys/kernel/osrelease");
  while (!release.empty() && release.back() == '\n') release.pop_back();
  EXPECT_EQ(version.sysname, "Linux");
  EXPECT_EQ(version.release, release);
  EXPECT_GE(version.major, 3u);
  EXPECT_TRUE(
      release.starts_with(std::to_string(version.major) + "." + std::to_string(version.minor)))
      << release;
}

TEST(LinuxFolders, UserAndCommonApplicationDataFolders) {
  LinuxPlatform os;
  {
    EnvOverride xdg("XDG_CONFIG_HOME", "/srv/cfg");
    EXPECT_EQ(os.userAppDataFolder(), "/srv/cfg");
  }
  {
    EnvOverride xdg("XDG_CONFIG_HOME", "relative/cfg");  // invalid by the XDG rules
    EnvOverride home("HOME", "/home/tester");
    EXPECT_EQ(os.userAppDataFolder(), "/home/tester/.config");
  }
  {
    EnvOverride xdg("XDG_CONFIG_HOME", std::nullopt);
    EnvOverride home("HOME", std::nullopt);
    std::string folder = os.userAppDataFolder();
    EXPECT_TRUE(folder.ends_with("/.config")) << folder;
    EXPECT_TRUE(folder.starts_with("/")) << folder;
  }
  {
    EnvOverride common("VLM_COMMON_APPDATA", "/tmp/vlm-common");
    EXPECT_EQ(os.commonAppDataFolder(), "/tmp/vlm-common");
  }
  for (std::optional<std::string> unset :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    EnvOverride common("VLM_COMMON_APPDATA", unset);
    EXPECT_EQ(os.commonAppDataFolder(), "/var/lib");
  }
}

TEST(LinuxFiles, CopiesFilesAndFoldersAndMeasuresSizes) {
  LinuxPlatform os;
  TempDir dir;
  std::string a = dir.write("src/a.db", "0123456789");
  dir.write("src/b.txt", "");
  dir.write("src/sub/c.txt", "nested");
  EXPECT_EQ(os.fileSize(a), 10);
  EXPECT_EQ(os.fileSize(dir / "src/b.txt"), 0);
  EXPECT_EQ(os.fileSize(dir / "src"), -1);
  EXPECT_EQ(os.fileSize(dir / "nothing"), -1);

  ASSERT_TRUE(os.copyFile(a, dir / "copy.db"));
  EXPECT_EQ(test::fileText(dir / "copy.db"), "0123456789");
  dir.write("src/a.db", "new");
  ASSERT_TRUE(os.copyFile(a, dir / "copy.db")) << "an existing target is overwritten";
  EXPECT_EQ(os.fileSize(dir / "copy.db"), 3);
  EXPECT_FALSE(os.copyFile(dir / "nothing", dir / "copy2.db"));
  EXPECT_FALSE(os.copyFile(a, dir / "no/such/folder/a.db"));

  dir.write("deep/target/a.db", "old contents");
  ASSERT_TRUE(os.copyDir(dir / "src", dir / "deep/target"));
  EXPECT_EQ(os.fileSize(dir / "deep/target/a.db"), 3);
  EXPECT_EQ(os.fileSize(dir / "deep/target/b.txt"), 0);
  EXPECT_FALSE(fs::exists(dir / "deep/target/sub")) << "sub-folders are not copied";
  ASSERT_TRUE(os.copyDir(dir / "src", dir / "fresh/one/two"));
  EXPECT_EQ(os.fileSize(dir / "fresh/one/two/a.db"), 3);
  EXPECT_FALSE(os.copyDir(dir / "nothing", dir / "other"));
}

long statusKilobytes(const std::string& field) {
  const std::string status = test::fileText("/proc/self/status");
  const auto at = status.find(field + ":");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + field.size() + 1));
}

// The pages of code dropped come back as they are used: the process goes on (this test's code
// and the C library run after the drop) with fewer file pages resident than before.
TEST(ResidentPages, DropsFilePagesAndTheProcessGoesOn) {
  const long before = statusKilobytes("RssFile");
  ASSERT_GT(before, 0);
  DroppedPages dropped;
  std::string error;
  ASSERT_TRUE(dropFileBackedPages(dropped, error)) << error;
  EXPECT_GT(dropped.mappings, 0u);
  EXPECT_GT(dropped.bytes, 0u);
  const long after = statusKilobytes("RssFile");
  EXPECT_LT(after, before);
  std::string text = "still running";
  std::reverse(text.begin(), text.end());
  EXPECT_EQ(text, "gninnur llits");
}

}  // namespace
}  // namespace vlm::platform

// Recording that stays true under faults, on the fake machine with real SQLite files: passes
// that wait while the database is locked, the fold beyond the queue's bound, one service per
// database, a database file deleted or replaced under the service, and interfaces that appear
// or are renamed while it runs.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "database/VLMServiceDatabase.h"
#include "service/VLMRecordQueue.h"
#include "service/VLMServiceSystem.h"
#include "service/VLMTrafficWriter.h"
#include "tests/database/FakeMachineSupport.h"
#include "tests/support/FakeMachine.h"

using namespace vlm::testing;
using vlm::platform::fake::FakePlatform;
namespace fs = std::filesystem;

namespace {

constexpr const char* kAll = "{ ALL CONNECTIONS }";

TVLMRecordedPass Pass(int64_t month, std::vector<TVLMPassSample> samples,
                      std::vector<TVLMInterfaceChange> changes = {}) {
  TVLMRecordedPass pass;
  pass.Sampled = true;
  pass.Year = 2026;
  pass.Month = month;
  pass.Samples = std::move(samples);
  pass.Changes = std::move(changes);
  return pass;
}

// Beyond the bound the oldest passes fold into sums per adapter and month; their interface
// changes are kept in order; a pass handed back goes before what came meanwhile.
TEST(RecordQueue, FoldsTheOldestBeyondTheBoundAndKeepsOrder) {
  TVLMRecordQueue queue(2);
  TVLMInterfaceChange registerEth{TVLMInterfaceChange::Register, 1, "eth0", "NIC", 2, true};
  EXPECT_FALSE(queue.Push(Pass(3, {{1, 100, 10}}, {registerEth})));
  EXPECT_FALSE(queue.Push(Pass(3, {{1, 200, 20}})));
  EXPECT_TRUE(queue.Push(Pass(4, {{1, 400, 40}})));   // folding begins: told once
  EXPECT_FALSE(queue.Push(Pass(4, {{1, 800, 80}})));  // goes on quietly
  EXPECT_EQ(queue.PendingPasses(), 2u);
  EXPECT_EQ(queue.FoldedPasses(), 2u);

  TVLMBacklog backlog;
  queue.TakeAll(backlog);
  ASSERT_EQ(backlog.FoldedChanges.size(), 1u);
  EXPECT_EQ(backlog.FoldedChanges[0].Name, "eth0");
  ASSERT_EQ(backlog.Folds.size(), 1u);  // both folded passes were in March
  const TVLMFoldedSums& march = backlog.Folds.at(TVLMFoldKey{1, 2026, 3});
  EXPECT_EQ(march.Out, 300u);
  EXPECT_EQ(march.In, 30u);
  EXPECT_EQ(march.Count, 2u);
  EXPECT_EQ(backlog.FoldedPasses, 2u);
  ASSERT_EQ(backlog.Passes.size(), 2u);
  EXPECT_EQ(backlog.Passes.front().Samples[0].DataOut, 400u);

  // Not written: handed back while another pass arrived; the old ones stay first.
  queue.Push(Pass(4, {{1, 1600, 160}}));
  EXPECT_TRUE(queue.PutBack(std::move(backlog)) == false);  // still folding: not told again
  TVLMBacklog again;
  queue.TakeAll(again);
  EXPECT_EQ(again.Folds.at(TVLMFoldKey{1, 2026, 4}).Out, 400u);  // the overflow folded
  ASSERT_EQ(again.Passes.size(), 2u);
  EXPECT_EQ(again.Passes[0].Samples[0].DataOut, 800u);
  EXPECT_EQ(again.Passes[1].Samples[0].DataOut, 1600u);
  EXPECT_EQ(again.FoldedPasses, 3u);
}

class ServiceRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    PointFakeAt(common);
    AddAdapter(2, "eth0");
    AddAdapter(3, "wlan0");
  }

  static FakePlatform& fake() { return vlm::test::fake(); }

  void AddAdapter(uint32_t index, const std::string& name) {
    vlm::test::AddFakeAdapter(index, name);
  }

  // Moves an interface's counters on by `in` and `out` bytes.
  void Move(uint32_t index, uint64_t in, uint64_t out) {
    vlm::test::MoveFakeCounters(index, in, out);
  }

  int64_t Month(const std::string& adapter, const std::string& column) {
    return RawDb(DatabaseFile(common)).month(adapter, column);
  }

  // A service whose writer gives up on a locked file after 50 ms instead of 5 s.
  std::unique_ptr<TVLMServiceSystem> Start(size_t bound = 3600) {
    auto service =
        std::make_unique<TVLMServiceSystem>(fake(), errors, std::chrono::seconds(1), bound);
    EXPECT_TRUE(service->Database()->Connected()) << service->Database()->ConnectError();
    service->Database()->DBConnector()->SetBusyTimeout(50);
    return service;
  }

  TempDir common;
  std::ostringstream errors;
};

// Another program holds the write lock for several passes: each pass waits in memory and is
// written later as its own second; nothing is lost and no maximum grows from the wait.
TEST_F(ServiceRecording, PassesWaitOutALockEachAsItsOwnSecond) {
  auto service = Start();
  service->RunPass();  // first (zero) samples
  RawDb other(DatabaseFile(common));
  other.exec("BEGIN EXCLUSIVE");
  const uint64_t perSecond[] = {1000, 3000, 2000, 1500, 2500};
  for (uint64_t bytes : perSecond) {
    Move(2, bytes, bytes / 2);
    service->RunPass();
  }
  EXPECT_EQ(service->Writer()->Queue().PendingPasses(), 5u);
  EXPECT_NE(errors.str().find("database"), std::string::npos) << errors.str();
  other.exec("COMMIT");

  service->RunPass();  // the next pass writes everything that waited, in order
  EXPECT_EQ(service->Writer()->Queue().PendingPasses(), 0u);
  EXPECT_EQ(Month("eth0", "count_receive_avg"), 7);
  EXPECT_EQ(Month("eth0", "bandwidth_receive"), 10000);
  EXPECT_EQ(Month("eth0", "bandwidth_send"), 5000);
  EXPECT_EQ(Month("eth0", "rate_receive_max"), 3000);  // the real peak, not the wait's sum
  EXPECT_EQ(Month(kAll, "rate_receive_max"), 3000);
  EXPECT_EQ(Month("wlan0", "count_receive_avg"), 7);
  EXPECT_NE(errors.str().find("database: working again"), std::string::npos) << errors.str();
}

// The passes that waited go in together: one commit for a write's passes (and their finer
// history), a long backlog in pieces, and each pass still its own second.
TEST_F(ServiceRecording, WaitingPassesGoInWithOneCommitPerPiece) {
  const struct {
    int waiting;
    int commits;
  } cases[] = {{4, 1}, {70, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.waiting);
    TempDir folder;
    PointFakeAt(folder);  // a database of its own (the fake starts afresh)
    AddAdapter(2, "eth0");
    AddAdapter(3, "wlan0");
    auto service = Start();
    service->Database()->DBConnector()->SetBusyTimeout(1);
    service->RunPass();
    RawDb other(DatabaseFile(folder));
    other.exec("BEGIN EXCLUSIVE");
    for (int i = 0; i < c.waiting; ++i) {
      Move(2, 1000 + 10 * i, 0);
      service->RunPass();
    }
    other.exec("COMMIT");
    int commits = 0;
    sqlite3_commit_hook(
        service->Database()->DBConnector()->Handle(),
        [](void* count) {
          ++*static_cast<int*>(count);
          return 0;
        },
        &commits);
    service->RunPass();
    EXPECT_EQ(service->Writer()->Queue().PendingPasses(), 0u);
    EXPECT_EQ(commits, c.commits);
    EXPECT_EQ(RawDb(DatabaseFile(folder)).month("eth0", "count_receive_avg"), c.waiting + 2);
    EXPECT_EQ(RawDb(DatabaseFile(folder)).month("eth0", "rate_receive_max"),
              1000 + 10 * (c.waiting - 1));
    sqlite3_commit_hook(service->Database()->DBConnector()->Handle(), nullptr, nullptr);
  }
}

// Beyond the bound the oldest passes are folded: their bytes and counts are recorded, their
// maxima are not, and the user is told once.
TEST_F(ServiceRecording, BeyondTheBoundPassesFoldWithoutTouchingMaxima) {
  auto service = Start(/*bound=*/2);
  service->RunPass();
  RawDb other(DatabaseFile(common));
  other.exec("BEGIN EXCLUSIVE");
  const uint64_t perSecond[] = {9000, 100, 200, 300};  // the first two fold
  for (uint64_t bytes : perSecond) {
    Move(2, bytes, 0);
    service->RunPass();
  }
  other.exec("COMMIT");
  service->RunPass();
  EXPECT_EQ(Month("eth0", "bandwidth_receive"), 9600);
  EXPECT_EQ(Month("eth0", "count_receive_avg"), 6);
  EXPECT_EQ(Month("eth0", "rate_receive_avg"), 1600);
  EXPECT_EQ(Month("eth0", "rate_receive_max"), 300);  // the folded 9000 left it alone
  const std::string report = errors.str();
  const std::string told = "older seconds are now kept as monthly sums";
  ASSERT_NE(report.find(told), std::string::npos) << report;
  EXPECT_EQ(report.find(told, report.find(told) + 1), std::string::npos) << report;
}

TEST_F(ServiceRecording, ASecondServiceOnTheSameDatabaseIsRefused) {
  auto first = Start();
  try {
    TVLMServiceSystem second(vlm::test::fake(), errors);
    FAIL() << "a second service started";
  } catch (const EVLMServiceAlreadyRunning& e) {
    EXPECT_NE(std::string(e.what()).find("pid " + std::to_string(getpid())), std::string::npos)
        << e.what();
  }
  first->RunPass();
  first->RunPass();
  EXPECT_EQ(Month("eth0", "count_send_avg"), 2);
  first.reset();
  TVLMServiceSystem third(vlm::test::fake(), errors);  // the lock went with the first
  EXPECT_TRUE(third.Database()->Connected());
}

// The database file deleted, replaced by another traffic database, or replaced by a foreign
// file while the service runs: noticed before the next write, reported once, recording goes on.
TEST_F(ServiceRecording, ADeletedOrReplacedDatabaseFileIsNoticedAndRebuilt) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> fault;
    const char* reported;
    int64_t expectedCount;  // eth0's samples in the file afterwards
  };
  TempDir spare;
  const std::string foreignText = "not a database, but somebody's file\n";
  const Case table[] = {
      {"deleted", [](const std::string& path) { fs::remove(path); }, "was deleted", 2},
      {"replaced by a traffic database",
       [&](const std::string& path) {
         // A whole copy (the passes still in the write-ahead log included), as a backup tool
         // makes it: a copy of the main file alone would lack them, and the old file's log
         // must never make up for that.
         fs::remove(spare / "copy.sqlite");
         RawDb(path).exec("VACUUM INTO '" + (spare / "copy.sqlite") + "'");
         fs::rename(spare / "copy.sqlite", path);
       },
       "another traffic database", 5},
      {"replaced by a foreign file",
       [&](const std::string& path) {
         const std::string foreign = spare.write("foreign.txt", foreignText);
         fs::rename(foreign, path);
       },
       "moved to", 2},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    PointFakeAt(common);
    fs::remove_all(common.path() / "QuorvelDigital");
    errors.str("");
    AddAdapter(2, "eth0");
    auto service = Start();
    for (int i = 0; i < 3; ++i) service->RunPass();
    const std::string path = DatabaseFile(common);
    c.fault(path);
    service->RunPass();
    service->RunPass();
    EXPECT_EQ(Month("eth0", "count_send_avg"), c.expectedCount);
    EXPECT_EQ(Month(kAll, "count_send_avg"), c.expectedCount);
    const std::string report = errors.str();
    EXPECT_NE(report.find(c.reported), std::string::npos) << report;
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2) << report;  // event + working
    if (std::string(c.name) == "replaced by a foreign file") {
      std::ifstream in(path + ".foreign");
      std::stringstream kept;
      kept << in.rdbuf();
      EXPECT_EQ(kept.str(), foreignText);
    }
  }
}

// Each pass goes into the local calendar month it was taken in, across a month's end and when
// the clock is set back.
TEST_F(ServiceRecording, PassesGoIntoTheLocalMonthTheyWereTakenIn) {
  auto at = [](int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = 2027 - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
  };
  auto service = Start();
  for (auto taken : {at(1, 31, 23, 59, 58), at(1, 31, 23, 59, 59), at(2, 1, 0, 0, 0),
                     at(1, 31, 23, 59, 59), at(12, 31, 23, 59, 59), at(2, 28, 12, 0, 0)}) {
    fake().with([&](FakePlatform& f) { f.clock = taken; });
    service->RunPass();
  }
  auto samples = [&](int month) {
    return RawDb(DatabaseFile(common))
        .integer(
            "SELECT r.count_send_avg FROM vlm_dreport r JOIN vlm_dinterface i "
            "USING(id_dinterface) WHERE i.interface_name='eth0' AND report_year=2027 AND "
            "report_month=" +
            std::to_string(month));
  };
  EXPECT_EQ(samples(1), 3);
  EXPECT_EQ(samples(2), 2);
  EXPECT_EQ(samples(12), 1);
}

// An interface that appears after the start is recorded from its first pass and counted in
// "All Connections"; one renamed mid-run keeps its row and its bytes.
TEST_F(ServiceRecording, InterfacesThatAppearOrAreRenamedAreFollowed) {
  auto service = Start();
  service->RunPass();
  Move(2, 100, 10);
  service->RunPass();

  AddAdapter(7, "veth9");
  service->RunPass();  // veth9's first (zero) sample
  Move(7, 5000, 500);
  Move(2, 100, 10);
  service->RunPass();
  EXPECT_EQ(Month("veth9", "count_send_avg"), 2);
  EXPECT_EQ(Month("veth9", "bandwidth_receive"), 5000);
  EXPECT_EQ(Month(kAll, "bandwidth_receive"), 5200);

  // eth0 becomes lan0: same index, new name.
  fake().with([](FakePlatform& f) {
    f.row(2)->name = "\\DEVICE\\TCPIP_lan0";
    for (auto& a : f.adapters)
      if (a.index == 2) a.adapterName = "lan0";
  });
  Move(2, 700, 70);
  service->RunPass();
  EXPECT_EQ(Month("lan0", "bandwidth_receive"), 900);  // the bytes before and after
  EXPECT_EQ(Month("lan0", "count_send_avg"), 5);
  RawDb raw(DatabaseFile(common));
  EXPECT_EQ(raw.integer("SELECT count(*) FROM vlm_dinterface WHERE interface_name='eth0'"), 0);
  EXPECT_EQ(Month(kAll, "bandwidth_receive"), 5900);
  EXPECT_EQ(errors.str(), "");
}

// Two interfaces swap names (eth0 <-> wlan0, as a rename script or udev may do): both stay
// present in vlm_dinterface, each row with the index that now carries its name, and each row
// takes the bytes of the interface of its name from then on.
TEST_F(ServiceRecording, TwoInterfacesThatSwapNamesAreBothPresent) {
  auto service = Start();
  service->RunPass();
  fake().with([](FakePlatform& f) {
    for (auto& row : f.rows) {
      if (row.index == 2) row.name = "\\DEVICE\\TCPIP_wlan0";
      if (row.index == 3) row.name = "\\DEVICE\\TCPIP_eth0";
    }
    for (auto& a : f.adapters) a.adapterName = a.index == 2 ? "wlan0" : "eth0";
  });
  Move(2, 100, 10);
  Move(3, 3000, 300);
  service->RunPass();

  RawDb raw(DatabaseFile(common));
  for (const auto& [name, index] : {std::pair<std::string, int>{"eth0", 3}, {"wlan0", 2}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(
        raw.text("SELECT status_install FROM vlm_dinterface WHERE interface_name='" + name + "'"),
        "Y");
    EXPECT_EQ(raw.integer("SELECT interface_index FROM vlm_dinterface WHERE interface_name='" +
                          name + "'"),
              index);
  }
  EXPECT_EQ(raw.integer("SELECT count(*) FROM vlm_dinterface"), 3);  // with "All Connections"
  EXPECT_EQ(Month("eth0", "bandwidth_receive"), 3000);
  EXPECT_EQ(Month("wlan0", "bandwidth_receive"), 100);
}

}  // namespace

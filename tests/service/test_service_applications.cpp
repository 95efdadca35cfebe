// The per-application history on the fake machine with real SQLite files: the file's rights,
// a database of the previous release kept whole, application bytes that wait out a lock and a
// fold without inflating a peak, the roll-up of old days on an injected clock, the reading of
// totals, the settings file, and where an unowned flow goes.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "capture/VLMApplicationCapture.h"
#include "capture/VLMObjectDetailTraffic.h"
#include "core/VLMReportOnce.h"
#include "database/VLMApplicationHistory.h"
#include "database/VLMServiceDatabase.h"
#include "database/VLMTrafficSchema.h"
#include "service/VLMServiceSettings.h"
#include "service/VLMTrafficWriter.h"
#include "tests/database/FakeMachineSupport.h"
#include "tests/support/Command.h"

using namespace vlm::testing;
namespace fs = std::filesystem;

namespace {

class ApplicationHistory : public ::testing::Test {
 protected:
  void SetUp() override { PointFakeAt(common); }

  // The service's database with the history attached, and a writer on it.
  void Open(size_t bound = 3600, TVLMSpillOptions spill = {}) {
    database = std::make_unique<TVLMServiceDatabase>(vlm::test::fake(), nullptr);
    ASSERT_TRUE(database->Connected()) << database->ConnectError();
    std::string error;
    ASSERT_TRUE(database->AttachApplications(error)) << error;
    database->DBConnector()->SetBusyTimeout(50);
    writer = std::make_unique<TVLMTrafficWriter>(*database, log, bound, spill);
    writer->AddChange({TVLMInterfaceChange::Register, 0, "eth0", "NIC", 2, true});
    writer->AddChange({TVLMInterfaceChange::Register, 1, "wlan0", "Wi-Fi", 3, true});
    ASSERT_TRUE(writer->WriteBacklog());
  }

  // One pass at `when` carrying the given applications' bytes on eth0 (key 0).
  void Pass(std::chrono::system_clock::time_point when,
            const std::vector<TVLMApplicationSample>& apps) {
    writer->BeginPass(when);
    for (const auto& a : apps)
      if (a.Local)
        writer->AddLocalApplication(a.Path, a.Name, a.Group, a.In, a.Out);
      else
        writer->AddApplication(a.Key, a.Path, a.Name, a.In, a.Out, a.Group);
    writer->EndPass();
    writer->WriteBacklog();
  }

  int64_t Value(const std::string& sql) {
    RawDb raw(vlm::apps::PathBeside(DatabaseFile(common)));
    return raw.integer(sql);
  }

  std::vector<vlm::apps::TVLMApplicationTotal> Totals(vlm::apps::TVLMApplicationPeriod period,
                                                      const std::string& adapter = {}) {
    return vlm::apps::ReadTotals(*database->DBConnector(), period, adapter);
  }

  TempDir common;
  std::ostringstream errors;
  TVLMReportOnce log{errors, "test: ", true};
  std::unique_ptr<TVLMServiceDatabase> database;
  std::unique_ptr<TVLMTrafficWriter> writer;
};

// The file the history lives in is 0640 from its first moment, and stays so when the service
// finds it opened up; everything else of the database folder is untouched.
TEST_F(ApplicationHistory, TheFileIsReadableOnlyByOwnerAndGroup) {
  Open();
  const std::string path = database->ApplicationsPath();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  database.reset();
  writer.reset();
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  Open();
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A database of the previous release (no history) keeps every row: the history goes into its
// own file beside it, and the traffic database's schema and rows stay as they were.
TEST_F(ApplicationHistory, ADatabaseOfThePreviousReleaseKeepsEveryRow) {
  {
    auto old =
        std::make_unique<TVLMServiceDatabase>(vlm::test::fake(), nullptr);  // copies the core file
    ASSERT_TRUE(old->Connected());
  }
  {
    RawDb raw(DatabaseFile(common));
    raw.exec(
        "INSERT INTO vlm_dinterface VALUES(1,0,'All Connections','Y','{ ALL CONNECTIONS }');"
        "INSERT INTO vlm_dinterface VALUES(2,7,'NIC','N','eth9');"
        "INSERT INTO vlm_dreport VALUES(1,2,2024,5,10,20,3,4,1000,2000,3000,300,300);"
        "INSERT INTO vlm_dreport VALUES(2,1,2024,5,10,20,3,4,1000,2000,3000,300,300);"
        "INSERT INTO vlm_dprocesslist VALUES(1,42,'sshd','');");
  }
  Open();
  Pass(LocalTime(2026, 3, 15), {{0, "/usr/bin/curl", "curl", 500, 50, "", false}});
  database.reset();
  writer.reset();

  RawDb raw(DatabaseFile(common));
  EXPECT_EQ(raw.integer("PRAGMA user_version"), vlm::db::kTrafficSchemaVersion);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM vlm_dreport WHERE report_year=2024"), 2);
  EXPECT_EQ(raw.integer("SELECT bandwidth_total FROM vlm_dreport WHERE id_dreport=1"), 3000);
  EXPECT_EQ(raw.text("SELECT interface_name FROM vlm_dinterface WHERE id_dinterface=2"), "eth9");
  EXPECT_EQ(raw.integer("SELECT count(*) FROM vlm_dprocesslist"), 1);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_schema WHERE name LIKE '%application%'"), 0);
  EXPECT_EQ(Value("PRAGMA user_version"), vlm::apps::kSchemaVersion);
  EXPECT_EQ(Value("SELECT bandwidth_receive FROM vlm_dapplication"), 500);
}

// A history file of a version this program does not know is left alone, never written.
TEST_F(ApplicationHistory, ANewerHistoryFileIsRefusedUntouched) {
  {
    auto db = std::make_unique<TVLMServiceDatabase>(vlm::test::fake(), nullptr);
    ASSERT_TRUE(db->Connected());
  }
  const std::string path = vlm::apps::PathBeside(DatabaseFile(common));
  {
    RawDb raw(path, true);
    raw.exec("CREATE TABLE future(x); PRAGMA user_version=9;");
  }
  TVLMServiceDatabase db(vlm::test::fake(), nullptr);
  std::string error;
  EXPECT_FALSE(db.AttachApplications(error));
  EXPECT_NE(error.find("version 9"), std::string::npos) << error;
  EXPECT_EQ(db.Applications(), nullptr);
  RawDb raw(path);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_schema WHERE name='vlm_dapplication'"), 0);
}

// A history file of the previous version, as that release made it (written here by the sqlite3
// program, not by this code): kept as a copy beside it, then upgraded in place by adding tables
// only, so the rows and the columns an older build reads stay exactly as they were. Until the
// service upgrades it, readers find no groups and no local traffic, and say nothing wrong.
TEST_F(ApplicationHistory, APreviousVersionFileIsCopiedThenUpgradedByAddingTablesOnly) {
  {
    auto db = std::make_unique<TVLMServiceDatabase>(vlm::test::fake(), nullptr);
    ASSERT_TRUE(db->Connected());
  }
  const std::string path = vlm::apps::PathBeside(DatabaseFile(common));
  const std::string previous =
      "CREATE TABLE vlm_dapplication (id_dapplication INTEGER PRIMARY KEY NOT NULL,"
      " id_dinterface INTEGER NOT NULL, report_year INTEGER NOT NULL, report_month INTEGER NOT "
      "NULL, report_day INTEGER NOT NULL, application_path TEXT NOT NULL, application_name TEXT "
      "NOT NULL DEFAULT '', bandwidth_receive INTEGER NOT NULL DEFAULT 0, bandwidth_send INTEGER "
      "NOT NULL DEFAULT 0, rate_peak INTEGER NOT NULL DEFAULT 0);"
      "CREATE UNIQUE INDEX vlm_dapplication_day ON vlm_dapplication(id_dinterface, report_year,"
      " report_month, report_day, application_path);"
      "CREATE INDEX vlm_dapplication_date ON vlm_dapplication(report_year, report_month,"
      " report_day);"
      "CREATE TABLE vlm_dmethod (report_year INTEGER NOT NULL, report_month INTEGER NOT NULL,"
      " report_day INTEGER NOT NULL, method TEXT NOT NULL, PRIMARY KEY(report_year, report_month,"
      " report_day, method));"
      "INSERT INTO vlm_dapplication VALUES(1,2,2026,3,14,'/usr/bin/curl','curl',700,70,77);"
      "INSERT INTO vlm_dapplication VALUES(2,2,2026,3,14,'Kernel','Kernel',5,5,10);"
      "INSERT INTO vlm_dmethod VALUES(2026,3,14,'kernel');"
      "PRAGMA user_version=2;";
  ASSERT_EQ(vlm::test::Quiet("sqlite3 '" + path + "' \"" + previous + "\""), 0);
  ::chmod(path.c_str(), 0640);
  RawDb(DatabaseFile(common)).exec("INSERT INTO vlm_dinterface VALUES(2,2,'NIC','Y','eth0')");
  const std::string columns =
      "SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' ||"
      " ifnull(dflt_value, '-'), ', ') FROM pragma_table_info('"
      "vlm_dapplication')";
  const std::string before = RawDb(path).text(columns);

  {
    // Read as it is: no groups, no local traffic yet; every program is its own row.
    TVLMServiceDatabase reader(vlm::test::fake(), nullptr);
    bool unreadable = false;
    vlm::apps::AttachForReading(*reader.DBConnector(), path, unreadable);
    const auto grouped = vlm::apps::ReadGroupedTotals(*reader.DBConnector(), {2026, 3, 14});
    ASSERT_EQ(grouped.size(), 2u);
    EXPECT_EQ(grouped[0].Path, "/usr/bin/curl");
    EXPECT_TRUE(grouped[0].Group.empty());
    EXPECT_TRUE(vlm::apps::ReadLocal(*reader.DBConnector(), {2026, 3, 14}, false).empty());
  }

  Open();
  const std::string copy = path + ".version2";
  ASSERT_TRUE(fs::exists(copy));
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077 & ~0040, 0u) << std::oct << st.st_mode;  // no wider than 0640
  {
    RawDb kept(copy);
    EXPECT_EQ(kept.integer("PRAGMA user_version"), 2);
    EXPECT_EQ(kept.integer("SELECT SUM(bandwidth_receive) FROM vlm_dapplication"), 705);
    EXPECT_EQ(kept.integer("SELECT count(*) FROM sqlite_schema WHERE name='vlm_dlocal'"), 0);
  }
  EXPECT_EQ(Value("PRAGMA user_version"), 3);
  EXPECT_EQ(RawDb(path).text(columns), before);
  EXPECT_EQ(Value("SELECT count(*) FROM sqlite_schema WHERE name IN "
                  "('vlm_dapplication_group','vlm_dlocal')"),
            2);
  const auto day = Totals({2026, 3, 14});
  ASSERT_EQ(day.size(), 2u);
  EXPECT_EQ(day[0].Received, 700u);
  EXPECT_EQ(day[0].Peak, 77u);
  ASSERT_EQ(vlm::apps::ReadMethods(*database->DBConnector(), {2026, 3, 14}).size(), 1u);

  // Once upgraded, opening again makes no second copy.
  writer.reset();
  database.reset();
  Open();
  EXPECT_FALSE(fs::exists(path + ".2.version2"));
}

// Where the owner's unit or container is known, its bytes are recorded under it too: a program
// in two groups and outside any splits into those rows, grouped reads put each group's
// programs together, and the split survives a fold and the roll-up into months. Bytes between
// local programs are kept apart and never reach an adapter's rows.
TEST_F(ApplicationHistory, GroupsSplitTheirProgramsAndLocalBytesStayOffTheAdapters) {
  Open(/*bound=*/2);
  writer->SetApplicationKeepDays(2);
  const std::vector<TVLMApplicationSample> second = {
      {0, "/usr/bin/curl", "curl", 100, 10, "docker 0123456789ab", false},
      {0, "/usr/bin/curl", "curl", 50, 5, "", false},
      {0, "/usr/sbin/nginx", "nginx", 300, 30, "nginx.service", false},
      {0, "/usr/bin/wget", "wget", 20, 2, "nginx.service", false},
      {1, "/usr/sbin/nginx", "nginx", 7, 0, "nginx.service", false},
      {0, "/usr/bin/redis-server", "redis-server", 40, 40, "redis.service", true},
      {0, "/usr/bin/curl", "curl", 1, 2, "", true}};
  {
    RawDb other(DatabaseFile(common));
    other.exec("BEGIN EXCLUSIVE");
    for (int i = 0; i < 4; ++i) Pass(LocalTime(2026, 3, 15), second);
    EXPECT_EQ(writer->Queue().FoldedPasses(), 2u);
    other.exec("COMMIT");
  }
  Pass(LocalTime(2026, 3, 15), {});
  ASSERT_EQ(writer->Queue().PendingPasses(), 0u) << errors.str();

  const auto check = [&](const vlm::apps::TVLMApplicationPeriod& period) {
    // By program: local bytes are on no adapter.
    const auto programs = Totals(period);
    ASSERT_EQ(programs.size(), 3u);
    EXPECT_EQ(programs[0].Path, "/usr/sbin/nginx");
    EXPECT_EQ(programs[0].Received, 4u * 307);
    EXPECT_EQ(programs[1].Path, "/usr/bin/curl");
    EXPECT_EQ(programs[1].Received, 4u * 150);
    EXPECT_EQ(programs[1].Sent, 4u * 15);

    auto& connection = *database->DBConnector();
    const auto groups = vlm::apps::ReadGroupedTotals(connection, period);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].Name, "nginx.service");
    EXPECT_EQ(groups[0].Group, "nginx.service");
    EXPECT_EQ(groups[0].Received, 4u * 327);
    EXPECT_EQ(groups[0].Programs, (std::vector<std::string>{"nginx", "wget"}));
    EXPECT_EQ(groups[1].Name, "docker 0123456789ab");
    EXPECT_EQ(groups[1].Received, 4u * 100);
    EXPECT_EQ(groups[1].Sent, 4u * 10);
    EXPECT_EQ(groups[2].Path, "/usr/bin/curl");  // the part in no group stays the program's
    EXPECT_EQ(groups[2].Name, "curl");
    EXPECT_TRUE(groups[2].Group.empty());
    EXPECT_EQ(groups[2].Received, 4u * 50);
    const auto wlan = vlm::apps::ReadGroupedTotals(connection, period, "wlan0");
    ASSERT_EQ(wlan.size(), 1u);
    EXPECT_EQ(wlan[0].Received, 4u * 7);

    const auto local = vlm::apps::ReadLocal(connection, period, false);
    ASSERT_EQ(local.size(), 2u);
    EXPECT_EQ(local[0].Name, "redis-server");
    EXPECT_EQ(local[0].Received, 4u * 40);
    EXPECT_EQ(local[1].Sent, 4u * 2);
    const auto localGroups = vlm::apps::ReadLocal(connection, period, true);
    ASSERT_EQ(localGroups.size(), 2u);
    EXPECT_EQ(localGroups[0].Name, "redis.service");
    EXPECT_EQ(localGroups[1].Name, "curl");
  };
  {
    SCOPED_TRACE("the day");
    check({2026, 3, 15});
  }
  // Two days on, the 15th rolls up into March's row; the month reads the same.
  Pass(LocalTime(2026, 3, 18), {});
  EXPECT_EQ(Value("SELECT count(*) FROM vlm_dapplication_group WHERE report_day>0"), 0);
  EXPECT_EQ(Value("SELECT count(*) FROM vlm_dlocal WHERE report_day>0"), 0);
  {
    SCOPED_TRACE("the month, rolled up");
    check({2026, 3, 0});
  }
}

// Passes that wait out a lock keep each second's application bytes as their own: the totals
// are exact and the peak is the real busiest second, not the wait's sum. Beyond the queue's
// bound the folded seconds still count their bytes but never a peak.
TEST_F(ApplicationHistory, BytesWaitOutALockAndAFoldWithoutRaisingThePeak) {
  Open(/*bound=*/3);
  const auto t = LocalTime(2026, 3, 15);
  {
    RawDb other(DatabaseFile(common));
    other.exec("BEGIN EXCLUSIVE");
    const uint64_t seconds[] = {100, 900, 300, 200, 400, 600};
    for (uint64_t b : seconds)
      Pass(t, {{0, "/usr/bin/a", "a", b, b / 10, "", false},
               {1, "Kernel", "Kernel", 7, 0, "", false}});
    EXPECT_EQ(writer->Queue().FoldedPasses(), 3u);
    other.exec("COMMIT");
  }
  Pass(t, {});
  EXPECT_EQ(writer->Queue().PendingPasses(), 0u) << errors.str();
  const auto all = Totals({2026, 3, 15});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Path, "/usr/bin/a");
  EXPECT_EQ(all[0].Received, 2500u);
  EXPECT_EQ(all[0].Sent, 250u);
  // 100, 900 and 300 were folded; of the whole seconds 600 + 60 is the busiest.
  EXPECT_EQ(all[0].Peak, 660u);
  EXPECT_EQ(all[1].Received, 42u);
  EXPECT_EQ(Totals({2026, 3, 15}, "wlan0").size(), 1u);
  EXPECT_TRUE(Totals({2026, 3, 16}).empty());
}

// The traffic database (write-ahead log) and the history (rollback journal) commit one after the
// other, each on its own. On a full disk with room for the history's journal but not for its
// new pages, the history's commit fails after the traffic database's went through: the retry
// must not write the adapters' bytes again, whether the pass waited in memory or was read back
// from the spill file (which would give it whole again). Every second's bytes are recorded once
// in each file.
TEST_F(ApplicationHistory, AFullDiskThatStopsTheHistorysCommitCountsNoPassTwice) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  for (const bool spilled : {false, true}) {
    SCOPED_TRACE(spilled ? "passes read back from the spill file" : "passes in memory");
    const fs::path folder = fs::path(DatabaseFile(common)).parent_path();
    fs::create_directories(folder);
    ASSERT_EQ(mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=2m,mode=0755"), 0)
        << std::strerror(errno);
    struct TUnmount {
      std::string path;
      ~TUnmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{folder.string()};
    TVLMSpillOptions spill;
    if (spilled) {
      spill.Path = common / "spill/db.spill";  // not on the full disk
      spill.After = 1;
    }
    Open(3600, spill);
    const auto t = LocalTime(2026, 3, 15);
    int64_t out = 0, in = 0, passes = 0, appIn = 0, paths = 0;
    // A pass of eth0 with `bytes` sent, half of it received, a quarter by one program;
    // `newPaths` more programs with long paths make the history's file grow.
    auto pass = [&](uint32_t bytes, int newPaths = 0) {
      writer->BeginPass(t);
      writer->AddSample(0, bytes, bytes / 2);
      writer->AddApplication(0, "/usr/bin/a", "a", bytes / 4, 1);
      for (int i = 0; i < newPaths; ++i)
        writer->AddApplication(0, "/opt/" + std::to_string(paths++) + std::string(900, 'p'), "p", 1,
                               0);
      writer->EndPass();
      out += bytes;
      in += bytes / 2;
      appIn += bytes / 4;
      ++passes;
      return writer->WriteBacklog();
    };
    // Enough passes that the write-ahead log has room for those to come once it starts over, so
    // that the traffic database can still commit on the full disk.
    for (uint32_t i = 0; i < 40; ++i) ASSERT_TRUE(pass(1000 + i)) << errors.str();
    database->Checkpoint();
    ASSERT_TRUE(pass(7)) << errors.str();

    const uint32_t full[] = {50000, 60000, 70000};
    if (spilled) {
      // Another program holds the database meanwhile: all but the last go to the spill file.
      RawDb other(DatabaseFile(common));
      other.exec("BEGIN EXCLUSIVE");
      for (uint32_t bytes : full) EXPECT_FALSE(pass(bytes, 100)) << "locked";
      EXPECT_EQ(writer->SpilledPasses(), 2u);
      other.exec("COMMIT");
    }
    // Every byte taken but 64 KiB: the journal fits, 100 new rows of 900-byte paths do not.
    {
      std::ofstream fill(folder / "filler", std::ios::binary);
      const std::string block(4096, 'x');
      while (fill.write(block.data(), block.size()) && fill.flush()) {
      }
    }
    fs::resize_file(folder / "filler", fs::file_size(folder / "filler") - (64 << 10));
    if (spilled) {
      EXPECT_FALSE(writer->WriteBacklog()) << "refused";
    } else {
      for (uint32_t bytes : full) EXPECT_FALSE(pass(bytes, 100)) << "refused";
    }
    EXPECT_FALSE(writer->WriteBacklog()) << "still refused";
    fs::remove(folder / "filler");
    ASSERT_TRUE(pass(11)) << errors.str();
    if (spilled) {
      EXPECT_EQ(writer->SpilledPasses(), 0u);
    }

    RawDb raw(DatabaseFile(common));
    const std::string eth0 =
        " FROM vlm_dreport r JOIN vlm_dinterface i USING(id_dinterface) WHERE "
        "i.interface_name='eth0'";
    EXPECT_EQ(raw.integer("SELECT r.bandwidth_send" + eth0), out);
    EXPECT_EQ(raw.integer("SELECT r.bandwidth_receive" + eth0), in);
    EXPECT_EQ(raw.integer("SELECT r.count_send_avg" + eth0), passes);
    EXPECT_EQ(raw.integer("SELECT r.rate_send_max" + eth0), 70000);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM vlm_dinterface"), 2);
    EXPECT_EQ(Value("SELECT bandwidth_receive FROM vlm_dapplication WHERE application_name='a'"),
              appIn);
    EXPECT_EQ(Value("SELECT bandwidth_send FROM vlm_dapplication WHERE application_name='a'"),
              passes);
    EXPECT_EQ(Value("SELECT count(*) FROM vlm_dapplication WHERE application_name='p'"), paths);
    writer.reset();
    database.reset();
    errors.str("");
  }
}

// Days older than the setting roll up into their month's row, once a day, at the first pass;
// a day folded in after its month was rolled up joins the month's row. Nothing is dropped.
TEST_F(ApplicationHistory, OldDaysRollUpIntoMonthsOnTheInjectedClock) {
  Open();
  writer->SetApplicationKeepDays(30);
  Pass(LocalTime(2026, 1, 10), {{0, "/bin/x", "x", 100, 1, "", false}});
  Pass(LocalTime(2026, 1, 20),
       {{0, "/bin/x", "x", 200, 2, "", false}, {0, "/bin/y", "y", 5, 5, "", false}});
  Pass(LocalTime(2026, 2, 5), {{0, "/bin/x", "x", 400, 4, "", false}});
  EXPECT_EQ(Value("SELECT count(*) FROM vlm_dapplication WHERE report_day=0"), 0);

  // 2026-03-01 keeps 30 days: everything before 2026-01-30 rolls up.
  Pass(LocalTime(2026, 3, 1), {{0, "/bin/x", "x", 800, 8, "", false}});
  EXPECT_EQ(Value("SELECT count(*) FROM vlm_dapplication WHERE report_year=2026 AND "
                  "report_month=1 AND report_day>0"),
            0);
  EXPECT_EQ(Value("SELECT bandwidth_receive FROM vlm_dapplication WHERE report_month=1 AND "
                  "report_day=0 AND application_path='/bin/x'"),
            300);
  EXPECT_EQ(Value("SELECT rate_peak FROM vlm_dapplication WHERE report_month=1 AND "
                  "report_day=0 AND application_path='/bin/x'"),
            202);
  EXPECT_EQ(Value("SELECT count(*) FROM vlm_dapplication WHERE report_month=2 AND report_day=5"),
            1);

  // A late January day (a fold written late) rolls into the same month row the next day.
  Pass(LocalTime(2026, 1, 25), {{0, "/bin/x", "x", 1000, 0, "", false}});
  Pass(LocalTime(2026, 3, 2), {});
  EXPECT_EQ(Value("SELECT bandwidth_receive FROM vlm_dapplication WHERE report_month=1 AND "
                  "report_day=0 AND application_path='/bin/x'"),
            1300);
  EXPECT_EQ(Value("SELECT SUM(bandwidth_receive) FROM vlm_dapplication"), 2505);

  // The month and the year read the rolled-up rows and the day rows alike.
  const auto january = Totals({2026, 1, 0});
  ASSERT_EQ(january.size(), 2u);
  EXPECT_EQ(january[0].Received, 1300u);
  const auto year = Totals({2026, 0, 0});
  ASSERT_EQ(year.size(), 2u);
  EXPECT_EQ(year[0].Received, 2500u);
  EXPECT_EQ(year[0].Sent, 15u);
  EXPECT_EQ(vlm::apps::ReadYears(*database->DBConnector()), std::vector<int>{2026});
}

// One flow that brings more than 4 GiB in one cycle (a pass that came late on a fast link) is
// counted whole: its record's 32-bit size goes on in further records instead of wrapping.
TEST(ApplicationCapture, AFlowPast4GiBInOneCycleLosesNoByte) {
  vlm::platform::fake::FakePlatform os;
  TVLMApplicationCapture capture(os);
  TQVRecPacket packet;
  packet.strPacketType = "TCP";
  packet.strLocalAddress = "10.0.0.1";
  packet.intLocalPort = 40000;
  packet.strRemoteAddress = "10.0.0.2";
  packet.intRemotePort = 443;
  packet.LinkIfIndex = 7;
  packet.flagSent = true;
  packet.wrdPacketSize = 0xF0000000u;
  for (int i = 0; i < 3; ++i) capture.OnPacket(packet);
  packet.flagSent = false;  // the other way, same flow
  packet.wrdPacketSize = 1000;
  capture.OnPacket(packet);
  capture.BeginCycle();
  uint64_t in = 0, out = 0;
  for (const auto& usage : capture.Collect(7, "eth7")) in += usage.In, out += usage.Out;
  EXPECT_EQ(in + out, 3ull * 0xF0000000u + 1000);
  // A record keeps the direction of the flow's first packet in the cycle.
  EXPECT_EQ(in, 0u);
}

TEST(ServiceSettings, ParsesTheFileAndReportsWhatItDoesNotUnderstand) {
  struct Case {
    const char* text;
    bool applications;
    int days;
    size_t problems;
  };
  const Case cases[] = {
      {"", true, 400, 0},
      {"applications = off\n", false, 400, 0},
      {"# comment\n  Applications=OFF  # trailing\napplication_days = 30\n", false, 30, 0},
      {"applications = maybe\napplication_days = -3\nfoo = 1\nno equals sign\n", true, 400, 4},
      {"application_days = 12x\napplications = on", true, 400, 1},
  };
  for (const Case& c : cases) {
    const auto s = TVLMServiceSettings::Parse(c.text);
    EXPECT_EQ(s.Applications, c.applications) << c.text;
    EXPECT_EQ(s.ApplicationDays, c.days) << c.text;
    EXPECT_EQ(s.Problems.size(), c.problems) << c.text;
  }
}

TEST(ServiceSettings, TierRetentionInDaysWithNoneAndAll) {
  struct Case {
    const char* text;
    int five, hours, days;
    size_t problems;
  };
  const Case cases[] = {
      {"", 14, 365, 3650, 0},
      {"keep_five_minutes = 2\nKEEP_HOURS = 0\nkeep_days = -1\n", 2, 0, -1, 0},
      {"keep_five_minutes = -2\nkeep_hours = 1y\nkeep_days =\n", 14, 365, 3650, 3},
  };
  for (const Case& c : cases) {
    const auto s = TVLMServiceSettings::Parse(c.text);
    EXPECT_EQ(s.Tiers.FiveMinuteDays, c.five) << c.text;
    EXPECT_EQ(s.Tiers.HourDays, c.hours) << c.text;
    EXPECT_EQ(s.Tiers.DayDays, c.days) << c.text;
    EXPECT_EQ(s.Problems.size(), c.problems) << c.text;
  }
}

// Where an activity row goes: its program; "Unknown Process" for an owner whose executable
// cannot be read or a socket with no owner; "Forwarded" for traffic neither from nor for this
// machine; "Kernel" for ICMP and the like on this machine.
TEST(ApplicationClassification, RowsGoToTheirProgramOrABucket) {
  TVLMLocalAddresses local;
  uint32_t own = 0, mask = 0;
  ASSERT_TRUE(TextToIPv4("10.0.0.1", own));
  ASSERT_TRUE(TextToIPv4("255.255.255.0", mask));
  local.Add(own, mask);
  struct Case {
    uint32_t pid;
    const char* path;
    const char* protocol;
    const char* from;
    const char* to;
    const char* expected;
  };
  const Case cases[] = {
      {77, "/usr/bin/curl", "TCP", "10.0.0.1", "10.0.0.2", "/usr/bin/curl"},
      {77, "", "TCP", "10.0.0.1", "10.0.0.2", "Unknown Process"},
      {0, "", "TCP", "10.0.0.2", "10.0.0.1", "Unknown Process"},
      {0, "", "UDP", "10.0.0.2", "224.0.0.251", "Unknown Process"},
      {0, "", "ICMP", "10.0.0.2", "10.0.0.1", "Kernel"},
      {0, "", "ICMP", "10.0.0.2", "10.0.0.255", "Kernel"},
      {0, "", "TCP", "10.0.0.2", "192.168.9.9", "Forwarded"},
      {0, "", "ICMP", "172.16.0.1", "192.168.9.9", "Forwarded"},
      // IPv6 without an owner: neighbour discovery and closed sockets, never "Forwarded".
      {0, "", "ICMP", "fe80::1", "ff02::1:ff00:2", "Kernel"},
      {0, "", "TCP", "2001:db8::2", "2001:db8::1", "Unknown Process"},
  };
  for (const Case& c : cases) {
    TVLMObjectDetailTraffic row;
    row.SetPID(c.pid);
    row.SetPathFile(c.path);
    row.SetProgramName(c.pid ? "curl" : "Unknown Process");
    row.SetProtocol(c.protocol);
    row.SetLocalAddress(c.from);
    row.SetRemoteAddress(c.to);
    row.SetRxSpeed(10);
    row.SetTxSpeed(3);
    const TVLMApplicationUsage usage = ClassifyActivity(row, local);
    EXPECT_EQ(usage.Path, c.expected) << c.protocol << " " << c.from << " -> " << c.to;
    EXPECT_EQ(usage.In, 10u);
    EXPECT_EQ(usage.Out, 3u);
  }
}

}  // namespace

// The service's recording of adapters, processes and monthly traffic rows, on real files, with
// the fake machine's clock and process list.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "database/VLMDatabaseSystem.h"
#include "database/VLMServiceDatabase.h"
#include "tests/database/FakeMachineSupport.h"
#include "tests/support/FakeMachine.h"

using namespace vlm::testing;
namespace fs = std::filesystem;

namespace {

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    PointFakeAt(common);
    db = std::make_unique<TVLMServiceDatabase>(vlm::test::fake(), nullptr);
    ASSERT_TRUE(db->Connected()) << db->ConnectError();
    raw = std::make_unique<RawDb>(DatabaseFile(common));
  }

  // One column of an adapter's month row.
  int64_t Month(const std::string& adapter, const std::string& column, int year = 2026,
                int month = 3) {
    return raw->integer("SELECT r." + column +
                        " FROM vlm_dreport r JOIN vlm_dinterface i USING(id_dinterface) "
                        "WHERE i.interface_name='" +
                        adapter + "' AND report_year=" + std::to_string(year) +
                        " AND report_month=" + std::to_string(month));
  }
  int64_t Rows(const std::string& table) { return raw->integer("SELECT count(*) FROM " + table); }
  RawDb Processes() { return RawDb(vlm::processes::PathBeside(DatabaseFile(common))); }

  TempDir common;
  std::unique_ptr<TVLMServiceDatabase> db;
  std::unique_ptr<RawDb> raw;
};

TEST_F(Recording, FirstSampleCreatesTheMonthRowWithZerosAndCountOne) {
  db->UpdateNetInterface("eth0", 2, "Intel NIC", true);
  db->UpdateNetTraffic("eth0", 0, 0);
  ASSERT_EQ(Rows("vlm_dreport"), 1);
  EXPECT_EQ(raw->integer("SELECT id_dreport FROM vlm_dreport"), 1);
  EXPECT_EQ(raw->integer("SELECT id_dinterface FROM vlm_dreport"), 1);
  for (const char* column :
       {"rate_send_max", "rate_receive_max", "rate_send_avg", "rate_receive_avg", "bandwidth_send",
        "bandwidth_receive", "bandwidth_total"})
    EXPECT_EQ(Month("eth0", column), 0) << column;
  EXPECT_EQ(Month("eth0", "count_send_avg"), 1);
  EXPECT_EQ(Month("eth0", "count_receive_avg"), 1);
  // Stored as integers, not as texts.
  EXPECT_EQ(raw->text("SELECT typeof(report_month) FROM vlm_dreport"), "integer");
}

TEST_F(Recording, MaximaAveragesAndTotals) {
  db->UpdateNetInterface("eth0", 2, "NIC", true);
  // A month row as the service left it: 10,000 bytes sent in 4 samples, maximum 4,000.
  raw->exec(
      "INSERT INTO vlm_dreport VALUES(1, 1, 2026, 3, 4000, 900, 2500, 225, 10000, 900, 10900, 4, "
      "4)");
  struct Step {
    uint32_t out, in;
    int64_t sent, received, sendCount, sendAvg, receiveAvg, sendMax, receiveMax;
  } steps[] = {
      // 10,000 + 500 over 5 samples: average 2,100; the maximum stays.
      {500, 100, 10500, 1000, 5, 2100, 200, 4000, 900},
      // Equal to the stored maximum: unchanged. Zero traffic still counts as a sample.
      {4000, 0, 14500, 1000, 6, 2416, 166, 4000, 900},
      // Above it: raised. The largest 32-bit sample is taken without sign.
      {4294967295u, 901, 4294981795, 1901, 7, 613568827, 271, 4294967295, 901},
  };
  for (const auto& s : steps) {
    db->UpdateNetTraffic("eth0", s.out, s.in);
    EXPECT_EQ(Month("eth0", "bandwidth_send"), s.sent) << s.out;
    EXPECT_EQ(Month("eth0", "bandwidth_receive"), s.received) << s.out;
    EXPECT_EQ(Month("eth0", "bandwidth_total"), s.sent + s.received) << s.out;
    EXPECT_EQ(Month("eth0", "count_send_avg"), s.sendCount) << s.out;
    EXPECT_EQ(Month("eth0", "count_receive_avg"), s.sendCount) << s.out;
    EXPECT_EQ(Month("eth0", "rate_send_avg"), s.sendAvg) << s.out;
    EXPECT_EQ(Month("eth0", "rate_receive_avg"), s.receiveAvg) << s.out;
    EXPECT_EQ(Month("eth0", "rate_send_max"), s.sendMax) << s.out;
    EXPECT_EQ(Month("eth0", "rate_receive_max"), s.receiveMax) << s.out;
  }
  EXPECT_EQ(Rows("vlm_dreport"), 1);
}

TEST_F(Recording, ChangeOfMonthAndOfYearStartsNewRows) {
  db->UpdateNetInterface("eth0", 2, "NIC", true);
  auto& fake = vlm::test::fake();
  struct Sample {
    std::chrono::system_clock::time_point when;
    uint32_t out;
  } samples[] = {
      {LocalTime(2025, 11, 30, 23, 59, 59), 100},
      {LocalTime(2025, 12, 1, 0, 0, 0), 200},  // midnight: the next month
      {LocalTime(2025, 12, 31, 23, 59, 59), 300},
      {LocalTime(2026, 1, 1, 0, 0, 0), 400},  // after December: month 1 of the next year
      {LocalTime(2026, 1, 1, 0, 0, 1), 500},
  };
  for (const auto& s : samples) {
    fake.clock = s.when;
    db->UpdateNetTraffic("eth0", s.out, 0);
  }
  EXPECT_EQ(Rows("vlm_dreport"), 3);
  EXPECT_EQ(Month("eth0", "bandwidth_send", 2025, 11), 100);
  EXPECT_EQ(Month("eth0", "bandwidth_send", 2025, 12), 500);
  EXPECT_EQ(Month("eth0", "count_send_avg", 2025, 12), 2);
  EXPECT_EQ(Month("eth0", "bandwidth_send", 2026, 1), 900);
  // Keys run on across the months.
  EXPECT_EQ(raw->integer("SELECT id_dreport FROM vlm_dreport WHERE report_year=2026"), 3);
}

TEST_F(Recording, RegisteringAgainKeepsKeyAndDescription) {
  db->UpdateNetInterface("{ ALL CONNECTIONS }", 0, "All Connections", true);
  db->UpdateNetInterface("eth0", 2, "Intel NIC", true);
  db->UpdateNetTraffic("eth0", 10, 20);

  // The service restarts: a new object on the same file, the adapter now at index 5 and gone.
  db.reset();
  db = std::make_unique<TVLMServiceDatabase>(vlm::test::fake(), nullptr);
  db->UpdateNetInterface("eth0", 5, "Another description", false);
  EXPECT_EQ(Rows("vlm_dinterface"), 2);
  EXPECT_EQ(raw->integer("SELECT id_dinterface FROM vlm_dinterface WHERE interface_name='eth0'"),
            2);
  EXPECT_EQ(raw->text("SELECT description FROM vlm_dinterface WHERE id_dinterface=2"), "Intel NIC");
  EXPECT_EQ(raw->integer("SELECT interface_index FROM vlm_dinterface WHERE id_dinterface=2"), 5);
  EXPECT_EQ(raw->text("SELECT status_install FROM vlm_dinterface WHERE id_dinterface=2"), "N");
  db->UpdateNetInterface("eth0", 5, "", true);
  EXPECT_EQ(raw->text("SELECT status_install FROM vlm_dinterface WHERE id_dinterface=2"), "Y");

  // The month's row goes on.
  db->UpdateNetTraffic("eth0", 1, 2);
  EXPECT_EQ(Month("eth0", "count_send_avg"), 2);
  EXPECT_EQ(Month("eth0", "bandwidth_total"), 33);
}

TEST_F(Recording, NamesWithQuotesAreRecordedIntact) {
  const std::string name = R"(br"0'; DROP TABLE vlm_dreport; --)";
  const std::string description = R"(Dave's "fast" NIC)";
  db->UpdateNetInterface(name, 7, description, true);
  db->UpdateNetTraffic(name, 11, 22);
  db->UpdateNetTraffic(name, 33, 44);
  EXPECT_EQ(raw->text("SELECT interface_name FROM vlm_dinterface"), name);
  EXPECT_EQ(raw->text("SELECT description FROM vlm_dinterface"), description);
  EXPECT_EQ(raw->integer("SELECT bandwidth_total FROM vlm_dreport"), 110);

  auto& fake = vlm::test::fake();
  fake.processes[1] = {"/sbin/init", "init"};
  fake.processes[42] = {"/opt/x/it's \"odd\"", R"(it's "odd")"};
  fake.processes[43] = {"/usr/bin/plain", "plain"};
  db->DBProcessFetchOSProcess();
  EXPECT_EQ(Processes().text("SELECT process_name FROM vlm_dprocesslist WHERE pid=42"),
            R"(it's "odd")");
}

TEST_F(Recording, ProcessSnapshotIsReplacedWithKeysFromOne) {
  auto& fake = vlm::test::fake();
  for (uint32_t pid : {1u, 5u, 9u, 12u})
    fake.processes[pid] = {"/bin/p", "p" + std::to_string(pid)};
  // Rows an earlier version left in the table everybody may read go with the first snapshot.
  raw->exec("INSERT INTO vlm_dprocesslist VALUES(1,7,'old','')");
  db->DBProcessFetchOSProcess();
  EXPECT_EQ(Processes().integer("SELECT count(*) FROM vlm_dprocesslist"), 4);
  EXPECT_EQ(Rows("vlm_dprocesslist"), 0);
  EXPECT_EQ(db->ProcessSnapshotError(), "");

  fake.processes.clear();
  fake.processes[300] = {"/usr/sbin/sshd", "sshd"};
  fake.processes[301] = {"/usr/bin/bash", "bash"};
  db->DBProcessFetchOSProcess();
  EXPECT_EQ(Processes().integer("SELECT count(*) FROM vlm_dprocesslist"), 2);
  EXPECT_EQ(Processes().integer("SELECT min(id_dprocesslist) FROM vlm_dprocesslist"), 1);
  EXPECT_EQ(Processes().integer("SELECT id_dprocesslist FROM vlm_dprocesslist WHERE pid=301"), 2);
  EXPECT_EQ(Processes().text("SELECT process_name FROM vlm_dprocesslist WHERE pid=300"), "sshd");
  EXPECT_EQ(Processes().text("SELECT username FROM vlm_dprocesslist WHERE pid=300"), "");
  // Only its owner and group may read it; a reader that may finds the names there.
  EXPECT_EQ(fs::status(db->ProcessSnapshotPath()).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_EQ(vlm::processes::Lookup(db->ProcessSnapshotPath(), 301),
            std::optional<std::string>("bash"));
  EXPECT_EQ(vlm::processes::Lookup(db->ProcessSnapshotPath(), 999), std::optional<std::string>(""));
  EXPECT_EQ(vlm::processes::Lookup(db->ProcessSnapshotPath() + ".none", 301), std::nullopt);

  // A process list that cannot be read leaves the snapshot empty.
  fake.processIdsStatus = {vlm::platform::kErrorNotSupported, 0};
  db->DBProcessFetchOSProcess();
  EXPECT_EQ(Processes().integer("SELECT count(*) FROM vlm_dprocesslist"), 0);

  // A snapshot file that cannot be written (a planted link) is told and holds nothing back.
  fs::remove(db->ProcessSnapshotPath());
  fs::create_symlink(DatabaseFile(common), db->ProcessSnapshotPath());
  db->DBProcessFetchOSProcess();
  EXPECT_NE(db->ProcessSnapshotError().find("symbolic link"), std::string::npos)
      << db->ProcessSnapshotError();
  db->UpdateNetInterface("eth0", 2, "", true);
  EXPECT_EQ(Rows("vlm_dinterface"), 1);
}

TEST_F(Recording, UnregisteredAdapterIsNotRecorded) {
  db->UpdateNetTraffic("never-registered", 100, 100);
  EXPECT_EQ(Rows("vlm_dreport"), 0);
}

TEST_F(Recording, OnePassIsOneTransaction) {
  for (int i = 0; i < 3; ++i) db->UpdateNetInterface("a" + std::to_string(i), i + 1, "", true);
  db->BeginPass();
  EXPECT_TRUE(db->InPass());
  for (int i = 0; i < 3; ++i) db->UpdateNetTraffic("a" + std::to_string(i), 1, 1);
  // Another connection sees nothing of the pass until it is committed...
  EXPECT_EQ(Rows("vlm_dreport"), 0);
  db->EndPass();
  EXPECT_FALSE(db->InPass());
  // ... and then all of it.
  EXPECT_EQ(Rows("vlm_dreport"), 3);
}

TEST_F(Recording, AnotherWriterHoldingTheLockBrieflyCostsNoSample) {
  db->UpdateNetInterface("eth0", 2, "", true);
  std::promise<void> locked;
  std::thread holder([&] {
    RawDb other(DatabaseFile(common));
    other.exec("BEGIN IMMEDIATE");
    other.exec("UPDATE vlm_dinterface SET description='busy'");
    locked.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the other write's length
    other.exec("COMMIT");
  });
  locked.get_future().wait();
  db->BeginPass();  // waits for the other writer within the busy time-out
  db->UpdateNetTraffic("eth0", 1234, 5678);
  db->EndPass();
  holder.join();
  EXPECT_EQ(Month("eth0", "bandwidth_total"), 6912);
  EXPECT_EQ(raw->text("SELECT description FROM vlm_dinterface"), "busy");
}

TEST_F(Recording, ReadersDoNotHoldUpTheCommit) {
  // With the write-ahead log a reader in the middle of a read keeps its snapshot and the
  // pass commits all the same.
  db->UpdateNetInterface("eth0", 2, "", true);
  RawDb reader(DatabaseFile(common));
  reader.exec("BEGIN");
  EXPECT_EQ(reader.integer("SELECT count(*) FROM vlm_dreport"), 0);
  db->BeginPass();
  db->UpdateNetTraffic("eth0", 100, 0);
  db->EndPass();
  EXPECT_EQ(reader.integer("SELECT count(*) FROM vlm_dreport"), 0);  // its snapshot
  reader.exec("COMMIT");
  EXPECT_EQ(reader.integer("SELECT count(*) FROM vlm_dreport"), 1);
}

TEST_F(Recording, ACommitThatFindsTheFileBusyGoesOutWithTheNextPass) {
  // Where the file is in rollback-journal mode (a file system without shared memory), a
  // reader does hold up the commit.
  db->DBConnector()->ExecuteDirect("PRAGMA journal_mode=DELETE");
  db->UpdateNetInterface("eth0", 2, "", true);
  db->DBConnector()->SetBusyTimeout(50);
  db->BeginPass();
  db->UpdateNetTraffic("eth0", 100, 0);
  {
    RawDb reader(DatabaseFile(common));
    reader.exec("BEGIN");
    EXPECT_EQ(reader.integer("SELECT count(*) FROM vlm_dreport"), 0);
    try {
      db->EndPass();
      ADD_FAILURE() << "expected the commit to find the file busy";
    } catch (const EQVDatabaseError& e) {
      EXPECT_EQ(e.Code(), SQLITE_BUSY);
    }
    EXPECT_TRUE(db->InPass());  // the pass's samples are still there
    reader.exec("COMMIT");
  }
  db->BeginPass();  // joins the open transaction
  db->UpdateNetTraffic("eth0", 200, 0);
  db->EndPass();
  EXPECT_EQ(Month("eth0", "bandwidth_send"), 300);
  EXPECT_EQ(Month("eth0", "count_send_avg"), 2);
}

TEST_F(Recording, DatabaseErrorsPropagateAndLeaveTheRestOfThePass) {
  db->UpdateNetInterface("eth0", 2, "", true);
  db->UpdateNetInterface("eth1", 3, "", true);
  raw->exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON vlm_dreport WHEN NEW.id_dinterface = 1 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  db->UpdateNetTraffic("eth0", 1, 1);  // insert: allowed
  db->UpdateNetTraffic("eth1", 1, 1);
  db->BeginPass();
  EXPECT_THROW(db->UpdateNetTraffic("eth0", 5, 5), EQVDatabaseError);
  db->UpdateNetTraffic("eth1", 5, 5);
  db->EndPass();
  EXPECT_EQ(Month("eth0", "bandwidth_total"), 2);
  EXPECT_EQ(Month("eth1", "bandwidth_total"), 12);
}

// The desktop reads the report rows through its read-only connection while the service
// writes pass after pass: neither side ever fails.
TEST_F(Recording, ReaderAndWriterNeverFailEachOther) {
  constexpr int kAdapters = 10;
  for (int i = 0; i < kAdapters; ++i)
    db->UpdateNetInterface("a" + std::to_string(i), i + 1, "", true);
  TVLMDatabaseSystem desktop(vlm::test::fake(), nullptr);
  ASSERT_TRUE(desktop.Connected());

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::string readerError;
  std::thread reader([&] {
    try {
      while (!done) {
        TQVDBReadOnlyQuery q(*desktop.DBConnector());
        q.SetSQL(
            "SELECT report_year, SUM(bandwidth_total) AS total FROM vlm_dreport GROUP BY "
            "report_year");
        q.Open();
        while (!q.Eof()) q.Next();
        ++reads;
      }
    } catch (const std::exception& e) {
      readerError = e.what();
    }
  });
  constexpr int kPasses = 200;
  for (int pass = 0; pass < kPasses; ++pass) {
    db->BeginPass();
    for (int i = 0; i < kAdapters; ++i) db->UpdateNetTraffic("a" + std::to_string(i), 1, 1);
    db->EndPass();
  }
  done = true;
  reader.join();
  EXPECT_EQ(readerError, "");
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(raw->integer("SELECT SUM(count_send_avg) FROM vlm_dreport"), kAdapters * kPasses);
}

}  // namespace

// The desktop runs as an ordinary user and reads, read-only, what the service (root) wrote
// into a folder the user cannot write to: with the write-ahead log that works only while the
// log files stay in place, whether or not the service is running.
TEST(RecordingAsRoot, AnUnprivilegedReaderOpensTheServicesDatabase) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to write as one user and read as another";
  TempDir common;
  PointFakeAt(common);
  auto db = std::make_unique<TVLMServiceDatabase>(vlm::test::fake(), nullptr);
  ASSERT_TRUE(db->Connected());
  db->UpdateNetInterface("eth0", 2, "", true);
  db->UpdateNetTraffic("eth0", 1, 1);
  // The folders as an installation has them: everyone may read, only root may write.
  for (fs::path p = fs::path(DatabaseFile(common)).parent_path();; p = p.parent_path()) {
    fs::permissions(p, fs::perms(0755));
    if (p == common.path()) break;
  }

  auto readAsNobody = [&] {
    pid_t child = fork();
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
      try {
        TQVDBConnection ro;
        ro.Protocol = "sqlite-3";
        ro.Database = DatabaseFile(common);
        ro.ReadOnly = true;
        ro.Connect();
        TQVDBReadOnlyQuery q(ro);
        q.SetSQL("SELECT count(*) AS n FROM vlm_dreport");
        q.Open();
        _exit(q.FieldByName("n").AsInteger() == 1 ? 0 : 11);
      } catch (...) {
        _exit(12);
      }
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(readAsNobody(), 0) << "while the service runs";
  db.reset();
  EXPECT_EQ(readAsNobody(), 0) << "after the service has stopped";
}

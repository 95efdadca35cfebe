// The service's files under faults, on the fake machine with real SQLite files: a database that
// another program holds from before the start, a database swapped in by rename while the
// service records, and a traffic database or a per-application history damaged in place. The
// samples fed to the fake counters are the reference the rows must match.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "core/VLMReportOnce.h"
#include "database/VLMApplicationHistory.h"
#include "database/VLMServiceDatabase.h"
#include "service/VLMServiceSystem.h"
#include "service/VLMTrafficWriter.h"
#include "tests/database/FakeMachineSupport.h"
#include "tests/support/FakeMachine.h"

using namespace vlm::testing;
using vlm::platform::fake::FakePlatform;
namespace fs = std::filesystem;

namespace {

constexpr const char* kAll = "{ ALL CONNECTIONS }";
const std::string kCoreFile = std::string(VLM_BIN_DIR) + "/../database/VelmoraMeter.sqlite";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes `bytes` bytes of noise over `path` from `offset` on, in place (the file keeps its
// inode, as a failing disk or a stray write would leave it).
void Scribble(const std::string& path, std::streamoff offset, size_t bytes) {
  std::mt19937 noise(27);
  std::string garbage(bytes, '\0');
  for (auto& c : garbage) c = static_cast<char>(noise());
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file.is_open()) << path;
  file.seekp(offset);
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ServiceFileFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    PointFakeAt(common);
    AddAdapter(2, "eth0");
  }

  static FakePlatform& fake() { return vlm::test::fake(); }

  // A machine with eth0 alone and no data folder yet, for the next row of a table.
  void StartOver() {
    PointFakeAt(common);
    AddAdapter(2, "eth0");
    fs::remove_all(common.path() / "QuorvelDigital");
    errors.str("");
  }

  void AddAdapter(uint32_t index, const std::string& name) {
    vlm::test::AddFakeAdapter(index, name);
  }

  void Move(uint32_t index, uint64_t in, uint64_t out) {
    vlm::test::MoveFakeCounters(index, in, out);
  }

  // A service whose writer gives up on a locked file after 50 ms instead of 5 s.
  std::unique_ptr<TVLMServiceSystem> Start(
      const TVLMServiceSettings& settings = TVLMServiceSettings::AdaptersOnly()) {
    auto service = std::make_unique<TVLMServiceSystem>(fake(), errors, std::chrono::seconds(1),
                                                       3600, settings);
    service->Database()->DBConnector()->SetBusyTimeout(50);
    return service;
  }

  int64_t Month(const std::string& adapter, const std::string& column) {
    return RawDb(DatabaseFile(common)).month(adapter, column);
  }

  TempDir common;
  std::ostringstream errors;
};

// Another program holds the database from before the start: the service starts all the same,
// holds its lock file (a second service is refused), and once the database is free again every
// pass sampled meanwhile is in, each adapter registered once. An existing database (write-ahead
// log: readers pass, the writer waits) and a fresh copy of the core file (rollback journal: the
// holder keeps even the connection out).
TEST_F(ServiceFileFaults, ADatabaseLockedFromBeforeTheStartLosesNothing) {
  struct Case {
    const char* name;
    bool existing;
  };
  for (const Case c : {Case{"existing database", true}, Case{"fresh database", false}}) {
    SCOPED_TRACE(c.name);
    StartOver();
    const std::string path = DatabaseFile(common);
    int64_t before = 0;
    if (c.existing) {
      auto earlier = Start();
      earlier->RunPass();
      Move(2, 700, 70);
      earlier->RunPass();
      before = 700;
    } else {
      fs::create_directories(fs::path(path).parent_path());
      fs::copy_file(kCoreFile, path);
    }
    AddAdapter(5, "wlan0");  // new since the last run: registered under the lock

    RawDb holder(path);
    holder.exec("BEGIN EXCLUSIVE");
    std::unique_ptr<TVLMServiceSystem> service;
    EXPECT_NO_THROW(service = Start()) << errors.str();
    if (!service) continue;
    EXPECT_THROW(TVLMServiceSystem second(fake(), errors), EVLMServiceAlreadyRunning);

    uint64_t in = 0, out = 0;
    const int passes = 6;
    for (int i = 0; i < passes; ++i) {
      Move(2, 1000 * (i + 1), 100);
      Move(5, 50, 5 * (i + 1));
      service->RunPass();
      if (i > 0) in += 1000 * (i + 1), out += 100;  // the first pass takes the start's counters
    }
    holder.exec("COMMIT");
    service->RunPass();  // writes everything that waited
    EXPECT_EQ(service->Writer()->Queue().PendingPasses(), 0u) << errors.str();
    ASSERT_TRUE(service->Database()->Connected()) << errors.str();

    EXPECT_EQ(Month("eth0", "bandwidth_receive"), before + static_cast<int64_t>(in))
        << errors.str();
    EXPECT_EQ(Month("eth0", "bandwidth_send"), (c.existing ? 70 : 0) + static_cast<int64_t>(out));
    EXPECT_EQ(Month("eth0", "count_receive_avg"), passes + 1 + (c.existing ? 2 : 0));
    EXPECT_EQ(Month("eth0", "rate_receive_max"), 6000);  // one real second, not the wait's sum
    EXPECT_EQ(Month("wlan0", "bandwidth_send"), 5 * (2 + 3 + 4 + 5 + 6));
    EXPECT_EQ(Month("wlan0", "count_send_avg"), passes + 1);
    EXPECT_EQ(Month(kAll, "bandwidth_receive"),
              Month("eth0", "bandwidth_receive") + 50 * (passes - 1));
    RawDb raw(path);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM vlm_dinterface"), 3);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM vlm_dinterface WHERE interface_name='wlan0'"), 1);
    service.reset();
  }
}

// The database swapped for another file by rename while the service records (how a backup is
// put back), with a reader holding the old file so that its write-ahead log cannot be copied
// into it at the close. The old file's log and index stay at the path; they must never be
// played into the file that took its place. Another traffic database keeps every row and is
// recorded into; anything else is moved aside untouched and a new database is made.
TEST_F(ServiceFileFaults, ADatabaseSwappedInByRenameIsNeverOverwritten) {
  TempDir spare;
  const std::string garbage(64 * 1024, 'x');
  struct Case {
    const char* name;
    std::function<std::string()> make;  // the file to swap in
    bool traffic;
  };
  const Case table[] = {
      {"another traffic database",
       [&] {
         const std::string other = spare / "other.sqlite";
         fs::copy_file(kCoreFile, other, fs::copy_options::overwrite_existing);
         RawDb raw(other);
         raw.exec(
             "INSERT INTO vlm_dinterface VALUES(1,9,'Backup NIC','N','eth9');"
             "INSERT INTO vlm_dreport VALUES(1,1,2026,3,9000,9000,5000,5000,50000000,40000000,"
             "90000000,10000,8000);");
         return other;
       },
       true},
      {"a file that is not a database", [&] { return spare.write("garbage.sqlite", garbage); },
       false},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    StartOver();
    const std::string path = DatabaseFile(common);
    auto service = Start();
    for (int i = 0; i < 4; ++i) {
      Move(2, 1000, 100);
      service->RunPass();
    }
    {
      RawDb reader(path);  // a report that reads the old file across the swap
      reader.exec("BEGIN");
      ASSERT_GT(reader.integer("SELECT count(*) FROM vlm_dreport"), 0);
      fs::rename(c.make(), path);
      Move(2, 3000, 300);
      service->RunPass();
      Move(2, 5000, 500);
      service->RunPass();
      reader.exec("COMMIT");
    }
    Move(2, 7000, 700);
    service->RunPass();
    service.reset();

    RawDb raw(path);
    EXPECT_EQ(raw.text("PRAGMA quick_check"), "ok");
    if (c.traffic) {
      EXPECT_EQ(Month("eth9", "bandwidth_send"), 50000000) << errors.str();
      EXPECT_EQ(Month("eth9", "count_send_avg"), 10000);
      EXPECT_NE(errors.str().find("another traffic database"), std::string::npos) << errors.str();
    } else {
      EXPECT_TRUE(ReadAll(path + ".foreign") == garbage) << errors.str();
      EXPECT_NE(errors.str().find("not a traffic database"), std::string::npos) << errors.str();
    }
    // What was sampled after the swap went into the file now at the path, and only that.
    EXPECT_EQ(Month("eth0", "bandwidth_receive"), 3000 + 5000 + 7000) << errors.str();
    EXPECT_EQ(Month("eth0", "count_receive_avg"), 3);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM vlm_dinterface WHERE interface_name='eth0'"), 1);
  }
}

// The traffic database damaged in place: found by the check at the start (garbage over its
// inner pages, or over its header so that it does not open at all) or by the daily check (at
// the first pass of a new day). The damaged file is kept aside as it was, a new database is
// made, the user is told once, and the passes go on into the new file.
TEST_F(ServiceFileFaults, ADamagedTrafficDatabaseIsKeptAsideAndANewOneStarted) {
  struct Case {
    const char* name;
    std::streamoff from;  // where the garbage begins
    bool running;         // damaged while the service runs, else before its start
  };
  const Case table[] = {
      {"inner pages, before the start", 4096, false},
      {"header, before the start", 0, false},
      {"inner pages, while running", 4096, true},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    PointFakeAt(common);
    AddAdapter(2, "eth0");
    fs::remove_all(common.path() / "QuorvelDigital");
    const std::string path = DatabaseFile(common);
    auto service = Start();
    for (int i = 0; i < 3; ++i) {
      Move(2, 1000, 100);
      service->RunPass();
    }
    if (c.running) {
      // As the automatic checkpoint does: the pages go into the file, and the log starts over
      // with the next pass. The garbage then lies under pages the log no longer covers.
      service->Database()->Checkpoint();
      service->RunPass();
    } else {
      service.reset();
    }
    const size_t size = fs::file_size(path);
    Scribble(path, c.from, size - static_cast<size_t>(c.from));
    const std::string damaged = ReadAll(path);
    errors.str("");
    if (c.running)
      fake().with([](FakePlatform& f) { f.clock = LocalTime(2026, 3, 16, 0, 0, 1); });
    else
      service = Start();
    Move(2, 2000, 200);
    service->RunPass();
    Move(2, 4000, 400);
    service->RunPass();
    const auto stopped = service->Writer()->Queue().PendingPasses();
    service.reset();

    EXPECT_EQ(stopped, 0u) << errors.str();
    ASSERT_TRUE(fs::exists(path + ".damaged")) << errors.str();
    if (!c.running) {
      EXPECT_TRUE(ReadAll(path + ".damaged") == damaged);
    }
    RawDb raw(path);
    EXPECT_EQ(raw.text("PRAGMA quick_check"), "ok");
    // The passes after the damage are in the new file (the first one of a start is a zero).
    EXPECT_EQ(Month("eth0", "bandwidth_receive"), c.running ? 6000 : 4000) << errors.str();
    // Said once, on one line that names the file and where it went.
    EXPECT_EQ(Count(errors.str(), "\n"), 1u) << errors.str();
    EXPECT_NE(errors.str().find(path + " is damaged"), std::string::npos) << errors.str();
    EXPECT_NE(errors.str().find(path + ".damaged"), std::string::npos) << errors.str();
  }
}

// The per-application history damaged in place while the service records: the adapters keep
// recording every pass, the damaged file is moved aside, a new history takes the applications'
// bytes from then on, and the message names the file (not "the database").
TEST_F(ServiceFileFaults, ADamagedHistoryIsSetAsideAndTheAdaptersGoOn) {
  TVLMServiceDatabase database(fake(), nullptr);
  ASSERT_TRUE(database.Connected()) << database.ConnectError();
  std::string error;
  ASSERT_TRUE(database.AttachApplications(error)) << error;
  database.DBConnector()->SetBusyTimeout(50);
  TVLMReportOnce log(errors, "test: ", true);
  TVLMTrafficWriter writer(database, log);
  writer.AddChange({TVLMInterfaceChange::Register, 0, "eth0", "NIC", 2, true});
  auto pass = [&](int day, uint32_t in, uint32_t out) {
    writer.BeginPass(LocalTime(2026, 3, day));
    writer.AddSample(0, out, in);
    writer.AddApplication(0, "/usr/bin/curl", "curl", in, out);
    writer.EndPass();
    return writer.WriteBacklog();
  };
  ASSERT_TRUE(pass(15, 1000, 100));
  ASSERT_TRUE(pass(15, 2000, 200));
  const std::string history = database.ApplicationsPath();
  Scribble(history, 0, fs::file_size(history));
  const std::string damaged = ReadAll(history);

  EXPECT_TRUE(pass(15, 4000, 400)) << errors.str();
  EXPECT_TRUE(pass(15, 8000, 800)) << errors.str();
  EXPECT_EQ(writer.Queue().PendingPasses(), 0u);

  RawDb raw(DatabaseFile(common));
  EXPECT_EQ(raw.month("eth0", "bandwidth_receive"), 15000);
  EXPECT_EQ(raw.month("eth0", "count_receive_avg"), 4);
  EXPECT_TRUE(ReadAll(history + ".damaged") == damaged);
  RawDb apps(history);
  EXPECT_EQ(apps.integer("SELECT sum(bandwidth_receive) FROM vlm_dapplication"), 12000);
  const std::string report = errors.str();
  EXPECT_EQ(Count(report, "\n"), 1u) << report;
  EXPECT_NE(report.find(history + " is damaged"), std::string::npos) << report;
  EXPECT_EQ(report.find("test: database"), std::string::npos) << report;
}

// A history found damaged when the service starts is set aside the same way, and the new one is
// attached: the service records the applications from its first pass.
TEST_F(ServiceFileFaults, AHistoryDamagedBeforeTheStartIsSetAside) {
  const std::string history = vlm::apps::PathBeside(DatabaseFile(common));
  fs::create_directories(fs::path(history).parent_path());
  std::ofstream(history, std::ios::binary) << std::string(8192, 'g');
  TVLMServiceSettings settings;  // the history on
  auto service = Start(settings);
  EXPECT_NE(service->Database()->Applications(), nullptr) << errors.str();
  EXPECT_TRUE(ReadAll(history + ".damaged") == std::string(8192, 'g'));
  EXPECT_EQ(RawDb(history).integer("PRAGMA user_version"), vlm::apps::kSchemaVersion);
  EXPECT_NE(errors.str().find(history + " is damaged"), std::string::npos) << errors.str();
}

}  // namespace

// Each file the service makes, planted first as a symbolic link to a file the planter could not
// write (what a user who can add names to the data folder would do): nothing is written through
// the link, and what the service says names the reason.
TEST_F(ServiceFileFaults, PlantedLinksAreNeverWrittenThrough) {
  TempDir elsewhere;
  const std::string kept = "somebody else's file\n";
  const std::string victim = elsewhere.write("victim", kept);
  const std::string base = DatabaseFile(common);
  // Each case plants one link and returns what the service said about it.
  struct Case {
    const char* name;
    std::string planted;
    std::function<std::string()> run;
  };
  const Case table[] = {
      {"lock file", base + ".lock",
       [&] {
         try {
           Start();
         } catch (const std::exception& e) {
           return std::string(e.what());
         }
         return std::string("started");
       }},
      {"database file", base,
       [&] {
         auto service = Start();
         Move(2, 1000, 100);
         service->RunPass();
         service->RunPass();
         // The link went aside as it was; the passes went into a database of our own.
         EXPECT_TRUE(fs::is_symlink(base + ".damaged"));
         EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(base)));
         EXPECT_TRUE(service->Database()->Connected());
         return service->Database()->ConnectError() + errors.str();
       }},
      {"spill file", base + ".spill",
       [&] {
         auto service = Start();
         service->RunPass();
         return errors.str();
       }},
      {"per-application history", vlm::apps::PathBeside(base),
       [&] {
         TVLMServiceDatabase database(fake(), nullptr);
         std::string error;
         EXPECT_FALSE(database.AttachApplications(error));
         return error;
       }},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    StartOver();
    fs::create_directories(fs::path(base).parent_path());
    fs::create_symlink(victim, c.planted);
    const std::string said = c.run();
    EXPECT_NE(said.find("symbolic link"), std::string::npos) << said;
    EXPECT_EQ(ReadAll(victim), kept);
  }

  // The database deleted, and a link planted under the name the new copy is made under: the
  // copy never goes through it, and the new database is a file of its own.
  StartOver();
  fs::create_directories(fs::path(base).parent_path());
  fs::create_symlink(victim, base + ".copy-" + std::to_string(::getpid()));
  {
    auto service = Start();
    Move(2, 1000, 100);
    service->RunPass();
    EXPECT_TRUE(service->Database()->Connected()) << errors.str();
  }
  EXPECT_EQ(ReadAll(victim), kept);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(base)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(base + ".copy-" + std::to_string(::getpid()))));
}

// A data folder that another user could change is refused before anything is made in it, with
// a message saying why and what to do.
TEST_F(ServiceFileFaults, AFolderOthersCanChangeIsRefused) {
  TempDir elsewhere;
  const fs::path product = common.path() / "QuorvelDigital" / "VelmoraMeter";
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* said;
    bool needsRoot;
  };
  const Case table[] = {
      {"writable by everybody", [&] { fs::permissions(product, fs::perms(0777)); },
       "writable by other users", false},
      {"writable by its group", [&] { fs::permissions(product, fs::perms(0775)); }, "chmod go-w",
       false},
      {"the database folder a link",
       [&] { fs::create_directory_symlink(elsewhere.path(), product / "database"); },
       "symbolic link", false},
      {"owned by another user", [&] { ASSERT_EQ(::chown(product.c_str(), 65534, 65534), 0); },
       "belongs to user 65534", true},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;
    StartOver();
    fs::create_directories(product);
    fs::permissions(product, fs::perms(0755));
    c.make();
    try {
      Start();
      ADD_FAILURE() << "the service started";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(DatabaseFile(common))));
  }
}

// The write queue's spill file, on real files: every entry kind through the file and back, torn
// and damaged files, the order of spilled and waiting passes, a restart that finds the passes of
// the run before, and the service on a real database locked (SQLite) or stopped (PostgreSQL)
// for longer than its memory bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <sstream>
#include <thread>

#include "core/VLMReportOnce.h"
#include "database/VLMServiceDatabase.h"
#include "provider/VLMDatabaseConf.h"
#include "service/VLMServiceSystem.h"
#include "service/VLMSpillFile.h"
#include "service/VLMTrafficWriter.h"
#include "tests/database/FakeMachineSupport.h"
#include "tests/support/PgCluster.h"

using namespace vlm::testing;
using vlm::platform::fake::FakePlatform;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kLimit = 1 << 20;

TVLMInterfaceChange Register(uint32_t key, const std::string& name, int32_t index) {
  return {TVLMInterfaceChange::Register, key, name, "veth (" + name + ")", index, true};
}

TVLMRecordedPass Sampled(int64_t day, std::vector<TVLMPassSample> samples,
                         std::vector<TVLMInterfaceChange> changes = {}) {
  TVLMRecordedPass pass;
  pass.Sampled = true;
  pass.Year = 2026;
  pass.Month = 3;
  pass.Day = day;
  pass.RollUpBefore = 20250212;
  pass.Samples = std::move(samples);
  pass.Changes = std::move(changes);
  return pass;
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Overwrite(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Everything read back from the file, one entry after the other, as one backlog; with
// `Consume` each entry is marked written.
TVLMBacklog ReadBack(TVLMSpillFile& file, bool Consume = false) {
  TVLMBacklog all;
  std::vector<TVLMSpillEntry> entries;
  std::string error;
  for (;;) {
    EXPECT_TRUE(file.Read(Consume ? 2 : 1000, entries, error)) << error;
    if (entries.empty()) break;
    for (auto& e : entries) {
      TVLMBacklog& b = e.Backlog;
      all.FoldedChanges.insert(all.FoldedChanges.end(), b.FoldedChanges.begin(),
                               b.FoldedChanges.end());
      all.Folds.insert(b.Folds.begin(), b.Folds.end());
      all.ApplicationFolds.insert(b.ApplicationFolds.begin(), b.ApplicationFolds.end());
      all.FoldedPasses += b.FoldedPasses;
      all.Passes.insert(all.Passes.end(), b.Passes.begin(), b.Passes.end());
      if (Consume) {
        EXPECT_TRUE(file.Consume(e, error)) << error;
      }
    }
    if (!Consume) break;
  }
  return all;
}

// --- the file ------------------------------------------------------------------------------------

// Whatever a queued entry holds comes back from the file as it went in: samples, every kind of
// interface change, applications, folds; texts with quotes, UTF-8 and nothing; extreme numbers.
TEST(SpillFile, EveryEntryKindComesBackAsItWent) {
  TVLMRecordedPass full =
      Sampled(31, {{0, 0, 0}, {1, std::numeric_limits<uint32_t>::max(), 7}, {0x7fffffff, 12, 13}},
              {Register(4, "it's \"eth0\"", 2),
               {TVLMInterfaceChange::Rename, 4, "lan-ü", "", 9, true},
               {TVLMInterfaceChange::Status, 4, "", "", -1, false}});
  full.Applications = {
      {1, "/usr/bin/curl", "curl", std::numeric_limits<uint64_t>::max(), 5, "", false},
      {0, "Forwarded", "", 0, 0, "", false},
      {1, "/usr/bin/curl", "curl", 7, 8, "docker 0123456789ab", false},
      {0, "/usr/bin/redis-server", "redis-server", 3, 4, "redis.service", true}};
  TVLMRecordedPass changesAlone;
  changesAlone.Changes = {Register(9, "", 0)};

  TVLMBacklog folds;
  folds.FoldedChanges = {Register(2, "wlan0", 3)};
  folds.Folds[TVLMFoldKey{2, 2026, 3}] = {100, 200, 3};
  folds.Folds[TVLMFoldKey{0, 2025, 12}] = {std::numeric_limits<uint64_t>::max(), 0, 1};
  folds.ApplicationFolds[TVLMApplicationFoldKey{2, 2026, 3, 14, "/opt/x y/z", "", false}] = {
      "z", 10, 20};
  folds.ApplicationFolds[TVLMApplicationFoldKey{2, 2026, 3, 14, "/opt/x y/z", "nginx.service",
                                                false}] = {"z", 1, 2};
  folds.ApplicationFolds[TVLMApplicationFoldKey{0, 2026, 3, 14, "[sh]", "", true}] = {"sh", 3, 4};
  folds.FoldedPasses = 4;

  struct Case {
    const char* name;
    TVLMBacklog backlog;
    uint64_t passes;
  };
  std::vector<Case> cases(4);
  cases[0] = {"a pass with samples, changes of every kind and applications", {}, 1};
  cases[0].backlog.Passes = {full};
  cases[1] = {"interface changes queued on their own", {}, 0};
  cases[1].backlog.Passes = {changesAlone};
  cases[2] = {"folded sums of adapters and applications with their changes", folds, 4};
  cases[3] = {"folds and then the passes after them", folds, 6};
  cases[3].backlog.Passes = {full, changesAlone, Sampled(1, {{2, 5, 6}})};

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "db.spill";
    TVLMSpillFile file(path, "store", kLimit);
    EXPECT_EQ(file.Open(), "");  // nothing there yet
    TVLMBacklog going = c.backlog;
    std::string error;
    ASSERT_TRUE(file.Append(going, {}, error)) << error;
    EXPECT_TRUE(going.Empty());
    EXPECT_EQ(file.UnreadPasses(), c.passes);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(ReadBack(file), c.backlog);
    EXPECT_EQ(ReadBack(file), c.backlog);  // not written yet: read again from the same place
    ReadBack(file, /*Consume=*/true);
    EXPECT_FALSE(file.Unread());
    EXPECT_FALSE(fs::exists(path)) << "a file whose every entry was written is removed";
  }
}

// A later run reads an earlier run's passes under keys of its own, with the adapters' names as
// they stood where the earlier reading stopped (a rename before that point included).
TEST(SpillFile, AnEarlierRunsPassesComeBackUnderNewKeysWithTheNamesAtTheMark) {
  TempDir dir;
  const std::string path = dir / "db.spill";
  {
    TVLMSpillFile first(path, "store", kLimit);
    TVLMBacklog backlog;
    backlog.Passes = {Sampled(1, {{0, 10, 1}, {1, 20, 2}}),
                      Sampled(1, {{0, 30, 3}}, {{TVLMInterfaceChange::Rename, 0, "lan0", "", 7}}),
                      Sampled(1, {{0, 40, 4}, {1, 50, 5}})};
    std::string error;
    ASSERT_TRUE(first.Append(backlog, {Register(0, "eth0", 2), Register(1, "wlan0", 3)}, error))
        << error;
  }
  {
    TVLMSpillFile second(path, "store", kLimit);
    EXPECT_NE(second.Open().find("found 3 passes"), std::string::npos);
    std::vector<TVLMSpillEntry> entries;
    std::string error;
    ASSERT_TRUE(second.Read(3, entries, error)) << error;
    ASSERT_EQ(entries.size(), 3u);  // the run's adapters, then two passes
    const auto& roster = entries[0].Backlog.FoldedChanges;
    ASSERT_EQ(roster.size(), 2u);
    EXPECT_EQ(roster[0].Name, "eth0");
    EXPECT_GE(roster[0].Key, TVLMSpillFile::kFirstForeignKey);
    EXPECT_NE(roster[0].Key, roster[1].Key);
    const auto& pass = entries[1].Backlog.Passes.at(0);
    EXPECT_EQ(pass.Samples[0].Key, roster[0].Key);
    EXPECT_EQ(pass.Samples[1].Key, roster[1].Key);
    EXPECT_EQ(entries[2].Backlog.Passes.at(0).Changes.at(0).Key, roster[0].Key);
    for (const auto& e : entries) ASSERT_TRUE(second.Consume(e, error)) << error;
    // The service stops here, one pass still to write.
  }
  TVLMSpillFile third(path, "store", kLimit);
  EXPECT_NE(third.Open().find("found 1 passes"), std::string::npos);
  TVLMBacklog rest = ReadBack(third);
  ASSERT_EQ(rest.FoldedChanges.size(), 2u);
  std::map<std::string, uint32_t> keyOf;
  for (const auto& c : rest.FoldedChanges) {
    EXPECT_EQ(c.Kind, TVLMInterfaceChange::Register);
    keyOf[c.Name] = c.Key;
  }
  ASSERT_EQ(keyOf.count("lan0"), 1u) << "the rename before the mark is kept";
  ASSERT_EQ(keyOf.count("wlan0"), 1u);
  ASSERT_EQ(rest.Passes.size(), 1u);
  EXPECT_EQ(rest.Passes[0].Samples,
            (std::vector<TVLMPassSample>{{keyOf["lan0"], 40, 4}, {keyOf["wlan0"], 50, 5}}));
}

// A record cut short at the end (a crash or a full disk while it was appended) is dropped
// alone and the file goes on after the last whole one; damage anywhere else, a foreign or newer
// file moves the whole file aside untouched, and nothing of it is read.
TEST(SpillFile, ATornLastRecordIsDroppedAloneAndADamagedFileIsMovedAside) {
  struct Case {
    const char* name;
    std::function<void(std::string&, const std::vector<size_t>&)> damage;  // ends of records
    size_t kept;  // passes still read; -1: moved aside
  };
  constexpr size_t kAside = static_cast<size_t>(-1);
  const std::vector<Case> cases = {
      {"the last record cut short", [](std::string& b, auto& e) { b.resize(e[3] - 5); }, 2},
      {"only part of the last record's head", [](std::string& b, auto& e) { b.resize(e[2] + 3); },
       2},
      {"a wrong byte in the last record", [](std::string& b, auto& e) { b[e[3] - 2] ^= 0x10; }, 2},
      {"zeros after the last record", [](std::string& b, auto&) { b.append(4096, '\0'); }, 3},
      {"a wrong byte in a record in the middle",
       [](std::string& b, auto& e) { b[e[1] + 12] ^= 0x10; }, kAside},
      {"a wrong length in a record in the middle", [](std::string& b, auto& e) { b[e[1]] = 0x7f; },
       kAside},
      // Past the end of the file: the torn last record, unless a whole one follows inside it.
      {"a length in the middle past the end", [](std::string& b, auto& e) { b[e[1] + 2] = 0x70; },
       kAside},
      {"the last record's length past the end", [](std::string& b, auto& e) { b[e[2] + 2] = 0x70; },
       2},
      {"the mark moved without its checksum", [](std::string& b, auto&) { b[16] = 0x40; }, kAside},
      {"not a spill file", [](std::string& b, auto&) { b[0] = 'X'; }, kAside},
      {"a newer version", [](std::string& b, auto&) { b[8] = 2; }, kAside},
  };
  const std::vector<TVLMRecordedPass> passes = {Sampled(1, {{0, 1, 1}}), Sampled(2, {{0, 2, 2}}),
                                                Sampled(3, {{0, 3, 3}})};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "db.spill";
    std::vector<size_t> ends;  // the run's record, then each pass's
    {
      TVLMSpillFile file(path, "store", kLimit);
      std::string error;
      TVLMBacklog none;
      none.Passes = {passes[0]};
      ASSERT_TRUE(file.Append(none, {Register(0, "eth0", 2)}, error)) << error;
      ends.push_back(0);  // filled below
      ends.push_back(fs::file_size(path));
      for (size_t i = 1; i < passes.size(); ++i) {
        TVLMBacklog one;
        one.Passes = {passes[i]};
        ASSERT_TRUE(file.Append(one, {}, error)) << error;
        ends.push_back(fs::file_size(path));
      }
    }
    std::string bytes = Contents(path);
    c.damage(bytes, ends);
    Overwrite(path, bytes);

    TVLMSpillFile again(path, "store", kLimit);
    const std::string message = again.Open();
    if (c.kept == kAside) {
      EXPECT_NE(message.find("moved to " + path + ".damaged"), std::string::npos) << message;
      EXPECT_FALSE(fs::exists(path));
      EXPECT_EQ(Contents(path + ".damaged"), bytes) << "kept as it was";
      EXPECT_FALSE(again.Unread());
      continue;
    }
    EXPECT_NE(message.find("found " + std::to_string(c.kept) + " passes"), std::string::npos)
        << message;
    // The file goes on after the last whole record: a pass appended now is read back too.
    TVLMBacklog later;
    later.Passes = {Sampled(9, {{0, 9, 9}})};
    std::string error;
    ASSERT_TRUE(again.Append(later, {Register(0, "eth0", 2)}, error)) << error;
    TVLMBacklog read = ReadBack(again);
    ASSERT_EQ(read.Passes.size(), c.kept + 1);
    for (size_t i = 0; i < c.kept; ++i) EXPECT_EQ(read.Passes[i].Day, passes[i].Day);
    EXPECT_EQ(read.Passes.back().Day, 9);
  }
}

// The file takes no more than its limit; what it did not take stays with the caller, and the
// file still reads back whole.
TEST(SpillFile, AFullFileKeepsWhatItTookAndRefusesTheRest) {
  TempDir dir;
  const std::string path = dir / "db.spill";
  TVLMSpillFile file(path, "store", 400);
  TVLMBacklog backlog;
  for (int64_t day = 1; day <= 20; ++day) backlog.Passes.push_back(Sampled(day, {{0, 1, 1}}));
  std::string error;
  EXPECT_FALSE(file.Append(backlog, {}, error));
  EXPECT_NE(error.find("limit of 400 bytes"), std::string::npos) << error;
  ASSERT_FALSE(backlog.Passes.empty());
  EXPECT_LE(fs::file_size(path), 400u);
  const TVLMBacklog read = ReadBack(file);
  ASSERT_EQ(read.Passes.size() + backlog.Passes.size(), 20u);
  EXPECT_EQ(backlog.Passes.front().Day, static_cast<int64_t>(read.Passes.size()) + 1);
}

// A file belongs to a store by its identity: the same database file or fleet machine, however
// the settings spell the server (files of the earlier release name it with its address), is
// read; another store's file is moved aside.
TEST(SpillFile, AFileIsReadForItsStoreHoweverTheServerWasSpelled) {
  const std::string fleet = "PostgreSQL database \"fleet\" as machine m1";
  struct Case {
    const char* written;
    std::string reader;
    bool read;
  };
  const Case cases[] = {
      {"PostgreSQL database \"fleet\" on /run/pg/, schema host_m1", fleet, true},
      {"PostgreSQL database \"fleet\" on db.example, schema host_m1", fleet, true},
      {"PostgreSQL database \"fleet\" on db.example, schema host_m2", fleet, false},
      {"PostgreSQL database \"other\" on db.example, schema host_m1", fleet, false},
      {"/var/lib//QuorvelDigital/./db.sqlite", "SQLite file /var/lib/QuorvelDigital/db.sqlite",
       true},
      {"/var/lib/other.sqlite", "SQLite file /var/lib/QuorvelDigital/db.sqlite", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    TempDir dir;
    const std::string path = dir / "db.spill";
    {
      TVLMSpillFile earlier(path, c.written, kLimit);
      TVLMBacklog backlog;
      backlog.Passes = {Sampled(1, {{0, 1, 1}})};
      std::string error;
      ASSERT_TRUE(earlier.Append(backlog, {Register(0, "eth0", 2)}, error)) << error;
    }
    TVLMSpillFile file(path, c.reader, kLimit);
    const std::string message = file.Open();
    EXPECT_EQ(file.Unread(), c.read) << message;
    EXPECT_EQ(fs::exists(path + ".damaged"), !c.read) << message;
  }
}

// A file whose every entry was written but whose name cannot be removed (its folder immutable,
// or read-only for an ordinary user) says so, and the next start finds nothing in it to write
// again.
TEST(SpillFile, AFileThatCannotBeRemovedGivesNoEntryTwice) {
  TempDir dir;
  const std::string path = dir / "db.spill";
  struct TLocked {
    std::string folder;
    bool immutable = false;
    void Set(bool on) {
      if (geteuid() != 0) {
        ::chmod(folder.c_str(), on ? 0555 : 0755);
        return;
      }
      vlm::platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      int flags = 0;
      if (!fd.valid() || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return;
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      immutable = ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0 && on;
    }
    ~TLocked() { Set(false); }
  } locked{dir.path().string()};
  {
    TVLMSpillFile file(path, "store", kLimit);
    TVLMBacklog backlog;
    backlog.Passes = {Sampled(1, {{0, 1, 1}}), Sampled(2, {{0, 2, 2}})};
    std::string error;
    ASSERT_TRUE(file.Append(backlog, {Register(0, "eth0", 2)}, error)) << error;
    std::vector<TVLMSpillEntry> entries;
    ASSERT_TRUE(file.Read(10, entries, error)) << error;
    ASSERT_EQ(entries.size(), 3u);  // the run's adapters, then the two passes
    ASSERT_TRUE(file.Consume(entries[0], error)) << error;
    ASSERT_TRUE(file.Consume(entries[1], error)) << error;
    locked.Set(true);
    if (geteuid() == 0) {
      ASSERT_TRUE(locked.immutable) << "cannot make the folder immutable";
    }
    EXPECT_FALSE(file.Consume(entries[2], error));
    EXPECT_NE(error.find("cannot remove the spill file " + path), std::string::npos) << error;
    EXPECT_FALSE(file.Unread());
  }
  ASSERT_TRUE(fs::exists(path));
  locked.Set(false);
  TVLMSpillFile again(path, "store", kLimit);
  EXPECT_EQ(again.Open(), "");
  EXPECT_FALSE(again.Unread());
  EXPECT_TRUE(ReadBack(again).Empty());
  EXPECT_FALSE(fs::exists(path));
}

// --- the writer on a real SQLite file ------------------------------------------------------------

class SpillWriting : public ::testing::Test {
 protected:
  void SetUp() override { PointFakeAt(common); }

  std::unique_ptr<TVLMTrafficWriter> Writer(TVLMServiceDatabase& database, size_t after,
                                            size_t bound = 3600,
                                            uint64_t limit = TVLMSpillOptions::kDefaultLimit) {
    TVLMSpillOptions spill;
    spill.Path = SpillPath();
    spill.After = after;
    spill.Limit = limit;
    return std::make_unique<TVLMTrafficWriter>(database, log, bound, spill);
  }
  std::unique_ptr<TVLMServiceDatabase> Database() {
    auto database = std::make_unique<TVLMServiceDatabase>(vlm::test::fake(), nullptr);
    EXPECT_TRUE(database->Connected()) << database->ConnectError();
    database->DBConnector()->SetBusyTimeout(50);
    return database;
  }
  void Pass(TVLMTrafficWriter& writer, std::vector<TVLMPassSample> samples,
            std::vector<TVLMInterfaceChange> changes = {}) {
    writer.BeginPass(LocalTime(2026, 3, 15));
    for (auto& c : changes) writer.AddChange(std::move(c));
    for (const auto& s : samples) writer.AddSample(s.Key, s.DataOut, s.DataIn);
    writer.EndPass();
    if (!writer.Running()) writer.WriteBacklog();
  }
  int64_t Month(const std::string& adapter, const std::string& column) {
    return RawDb(DatabaseFile(common)).month(adapter, column);
  }
  std::string SpillPath() const { return DatabaseFile(common) + ".spill"; }

  TempDir common;
  std::ostringstream errors;
  TVLMReportOnce log{errors, "test: ", true};
};

// Spilled passes go in before those that waited in memory, oldest first: an interface renamed
// onto an older adapter's name during the wait records the seconds before the rename in its
// old row and those after in the other.
TEST_F(SpillWriting, SpilledPassesAreWrittenBeforeTheWaitingOnesOldestFirst) {
  auto database = Database();
  auto writer = Writer(*database, /*after=*/2);
  writer->AddChange(Register(0, "eth0", 2));
  writer->AddChange(Register(1, "old0", 5));
  ASSERT_TRUE(writer->WriteBacklog());

  RawDb other(DatabaseFile(common));
  other.exec("BEGIN EXCLUSIVE");
  Pass(*writer, {{0, 100, 1}});
  Pass(*writer, {{0, 200, 2}});
  Pass(*writer, {{0, 400, 4}}, {{TVLMInterfaceChange::Rename, 0, "old0", "", 2}});
  for (uint32_t out : {800u, 1600u, 3200u}) Pass(*writer, {{0, out, 8}});
  EXPECT_EQ(writer->SpilledPasses(), 4u);
  EXPECT_EQ(writer->Queue().PendingPasses(), 2u);
  ASSERT_TRUE(fs::exists(SpillPath()));
  other.exec("COMMIT");

  ASSERT_TRUE(writer->WriteBacklog());
  EXPECT_EQ(Month("eth0", "bandwidth_send"), 300);
  EXPECT_EQ(Month("eth0", "count_send_avg"), 2);
  EXPECT_EQ(Month("old0", "bandwidth_send"), 6000);
  EXPECT_EQ(Month("old0", "count_send_avg"), 4);
  EXPECT_EQ(Month("old0", "rate_send_max"), 3200);
  EXPECT_FALSE(fs::exists(SpillPath()));
  EXPECT_EQ(writer->SpilledPasses(), 0u);
}

// A writer whose database stays locked is stopped: what it could not write within its patience
// goes to the spill file. The next writer on the folder (numbering its adapters differently)
// writes those passes first, each as its own second: the totals are exact and the per-second
// maximum is the real one.
TEST_F(SpillWriting, ARestartWritesThePassesTheStoppedRunKeptEachAsItsOwnSecond) {
  const uint32_t perSecond[] = {1000, 3000, 2000, 1500, 2500};
  {
    auto database = Database();
    auto writer = Writer(*database, /*after=*/2);
    writer->AddChange(Register(0, "eth0", 2));
    writer->AddChange(Register(1, "wlan0", 3));
    Pass(*writer, {{0, 10, 1}, {1, 0, 0}});
    RawDb other(DatabaseFile(common));
    other.exec("BEGIN EXCLUSIVE");
    writer->Start();
    for (uint32_t out : perSecond) Pass(*writer, {{0, out, out / 10}, {1, 5, 5}});
    writer->Stop(std::chrono::milliseconds(300));
    EXPECT_EQ(writer->SpilledPasses(), 5u);
    EXPECT_NE(errors.str().find("did not take are kept in " + SpillPath()), std::string::npos)
        << errors.str();
    other.exec("COMMIT");
  }
  ASSERT_TRUE(fs::exists(SpillPath()));

  auto database = Database();
  auto writer = Writer(*database, /*after=*/2);
  EXPECT_NE(errors.str().find("found 5 passes kept in " + SpillPath()), std::string::npos)
      << errors.str();
  writer->AddChange(Register(0, "wlan0", 3));
  writer->AddChange(Register(1, "eth0", 2));
  Pass(*writer, {{1, 700, 7}, {0, 5, 5}});
  EXPECT_FALSE(fs::exists(SpillPath()));
  EXPECT_EQ(Month("eth0", "bandwidth_send"), 10 + 10000 + 700);
  EXPECT_EQ(Month("eth0", "bandwidth_receive"), 1 + 1000 + 7);
  EXPECT_EQ(Month("eth0", "count_send_avg"), 7);
  EXPECT_EQ(Month("eth0", "rate_send_max"), 3000);  // each second on its own
  EXPECT_EQ(Month("wlan0", "bandwidth_send"), 30);
  EXPECT_EQ(Month("wlan0", "count_send_avg"), 7);
  EXPECT_EQ(RawDb(DatabaseFile(common)).integer("SELECT count(*) FROM vlm_dinterface"), 2);
}

// A stop while a long spill file is being read back does not wait for the end of it: what was
// not written yet stays in the file, with the passes still in memory after it, and the next
// start writes them all, none twice.
TEST_F(SpillWriting, AStopDuringALongReadBackKeepsTheRestForTheNextStart) {
  constexpr uint32_t kPasses = 3000;
  uint64_t sum = 0;
  auto database = Database();
  {
    TVLMSpillFile earlier(SpillPath(), database->StoreName(), TVLMSpillOptions::kDefaultLimit);
    TVLMBacklog backlog;
    for (uint32_t i = 0; i < kPasses; ++i) {
      backlog.Passes.push_back(Sampled(15, {{7, i % 100, 1}}));
      sum += i % 100;
    }
    std::string error;
    ASSERT_TRUE(earlier.Append(backlog, {Register(7, "eth0", 2)}, error)) << error;
  }
  {
    auto writer = Writer(*database, 300);
    writer->AddChange(Register(0, "eth0", 2));
    writer->Start();
    Pass(*writer, {{0, 5, 0}});  // hands the read-back to the writer's thread
    writer->Stop(std::chrono::milliseconds(100));
    // Whatever was written by then is no longer counted as waiting.
    EXPECT_EQ(writer->SpilledPasses() + writer->PassesWritten(), kPasses + 1);
  }
  auto writer = Writer(*database, 300);
  ASSERT_TRUE(writer->WriteBacklog());
  EXPECT_FALSE(fs::exists(SpillPath()));
  EXPECT_EQ(Month("eth0", "count_send_avg"), kPasses + 1);
  EXPECT_EQ(Month("eth0", "bandwidth_send"), static_cast<int64_t>(sum + 5));
  EXPECT_EQ(Month("eth0", "rate_send_max"), 99);
}

// A spill file that can take no more (its limit, or a full disk: a one-page tmpfs, as root):
// the passes wait in memory and fold at the queue's bound, and each is said once. The spilled
// seconds and those still in memory are written on their own, the folded ones as sums that
// leave the maximum alone.
TEST_F(SpillWriting, AFullSpillFileFallsBackToTheFoldInMemory) {
  struct Case {
    const char* name;
    bool fullDisk;
    const char* told;
  };
  const Case cases[] = {{"its limit", false, "has reached its limit"},
                        {"a full disk", true, "No space left on device"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir small;
    struct TUnmount {
      std::string path;
      ~TUnmount() {
        if (!path.empty()) umount2(path.c_str(), MNT_DETACH);
      }
    } unmount;
    TVLMSpillOptions spill;
    spill.Path = SpillPath();
    spill.After = 1;
    spill.Limit = 4096;  // the run's record and a few passes, as on the one-page disk
    if (c.fullDisk) {
      if (geteuid() != 0) {
        std::cout << "[  SKIPPED ] a full disk: needs root to mount a small tmpfs\n";
        continue;
      }
      ASSERT_EQ(mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=4k"), 0)
          << std::strerror(errno);
      unmount.path = small.path().string();
      spill.Path = small / "db.spill";
      spill.Limit = TVLMSpillOptions::kDefaultLimit;
    }
    fs::remove_all(common / "QuorvelDigital");  // a database of its own for each case
    auto database = Database();
    auto writer = std::make_unique<TVLMTrafficWriter>(*database, log, /*Bound=*/3, spill);
    writer->AddChange(Register(0, "eth0", 2));
    ASSERT_TRUE(writer->WriteBacklog());
    RawDb other(DatabaseFile(common));
    other.exec("BEGIN EXCLUSIVE");
    // The first go to the file until it is full, the last three stay in memory, those between
    // fold (the peak among them). Each pass carries a program with a long path, so that a few
    // fill a page.
    const uint32_t perSecond[] = {10, 20, 30, 40, 50, 60, 9000, 80, 90, 100};
    for (uint32_t out : perSecond) {
      writer->BeginPass(LocalTime(2026, 3, 15));
      writer->AddSample(0, out, 0);
      writer->AddApplication(0, "/opt/" + std::string(1000, 'x'), "x", 1, 1);
      writer->EndPass();
      writer->WriteBacklog();
    }
    const uint64_t spilled = writer->SpilledPasses();
    EXPECT_GE(spilled, 1u);
    EXPECT_LT(spilled, 7u);
    EXPECT_EQ(writer->Queue().FoldedPasses(), 7 - spilled);
    other.exec("COMMIT");
    ASSERT_TRUE(writer->WriteBacklog());
    EXPECT_EQ(Month("eth0", "bandwidth_send"), 9480);
    EXPECT_EQ(Month("eth0", "count_send_avg"), 10);
    EXPECT_EQ(Month("eth0", "rate_send_max"), 100);  // the folded 9000 is no second's peak
    EXPECT_FALSE(fs::exists(spill.Path));
    const std::string report = errors.str();
    for (const std::string& told :
         {std::string(c.told), std::string("older seconds are now kept as monthly sums")}) {
      const size_t at = report.find(told);
      ASSERT_NE(at, std::string::npos) << report;
      EXPECT_EQ(report.find(told, at + 1), std::string::npos) << "said once: " << report;
    }
    writer.reset();
    database.reset();
    errors.str("");
  }
}

// --- the service on a real store -----------------------------------------------------------------

class SpillService : public ::testing::Test {
 protected:
  void SetUp() override {
    PointFakeAt(common);
    vlm::test::AddFakeAdapter(2, "eth0");
  }
  void TearDown() override { unsetenv(vlm::provider::kDatabaseConfEnv); }
  static FakePlatform& fake() { return vlm::test::fake(); }
  void Move(uint64_t in, uint64_t out) { vlm::test::MoveFakeCounters(2, in, out); }
  // Records as machine m1 into the database "fleet" of the test's own server, through a
  // database.conf that this test names; gives that file's path.
  std::string UseFleet(vlm::test::PgCluster& cluster) {
    cluster.psql("CREATE DATABASE fleet");
    const std::string conf = cluster.writeConf(common / "database.conf", "fleet", "postgres", "m1");
    setenv(vlm::provider::kDatabaseConfEnv, conf.c_str(), 1);
    return conf;
  }
  // eth0's month row on the server: received bytes, samples and the per-second maximum.
  static std::string FleetEth0(vlm::test::PgCluster& cluster) {
    return cluster.psql(
        "SELECT r.bandwidth_receive || '|' || r.count_receive_avg || '|' || r.rate_receive_max "
        "FROM host_m1.vlm_dreport r JOIN host_m1.vlm_dinterface i USING(id_dinterface) WHERE "
        "i.interface_name='eth0'",
        "postgres", "fleet");
  }
  std::unique_ptr<TVLMServiceSystem> Start(size_t spillAfter) {
    return std::make_unique<TVLMServiceSystem>(fake(), errors, std::chrono::seconds(1), 3600,
                                               TVLMServiceSettings::AdaptersOnly(), spillAfter);
  }
  // Twelve passes with these bytes in, their sum and their peak.
  static constexpr uint64_t kIn[12] = {500, 9000, 20, 0, 4000, 70, 800, 1, 6000, 300, 50, 2};
  static constexpr uint64_t kSum = 20743;

  TempDir common;
  std::ostringstream errors;
};

// SQLite locked by another program for longer than the memory bound: the passes go to the file
// beside the database and are all written, each as its own second, once the lock is gone.
TEST_F(SpillService, ASQLiteLockLongerThanTheMemoryBoundLosesAndMergesNothing) {
  auto service = Start(/*spillAfter=*/3);
  ASSERT_TRUE(service->Database()->Connected()) << service->Database()->ConnectError();
  service->Database()->DBConnector()->SetBusyTimeout(50);
  service->RunPass();
  RawDb other(DatabaseFile(common));
  other.exec("BEGIN EXCLUSIVE");
  for (uint64_t in : kIn) {
    Move(in, in / 2);
    service->RunPass();
  }
  EXPECT_EQ(service->Writer()->SpilledPasses(), 9u);
  EXPECT_EQ(service->Writer()->Queue().PendingPasses(), 3u);
  other.exec("COMMIT");
  service->RunPass();
  EXPECT_EQ(service->Writer()->SpilledPasses(), 0u);
  EXPECT_FALSE(fs::exists(DatabaseFile(common) + ".spill"));

  RawDb db(DatabaseFile(common));
  const std::string eth0 =
      " FROM vlm_dreport r JOIN vlm_dinterface i USING(id_dinterface) WHERE "
      "i.interface_name='eth0'";
  EXPECT_EQ(db.integer("SELECT r.bandwidth_receive" + eth0), static_cast<int64_t>(kSum));
  EXPECT_EQ(db.integer("SELECT r.count_receive_avg" + eth0), 14);
  EXPECT_EQ(db.integer("SELECT r.rate_receive_max" + eth0), 9000);
  EXPECT_EQ(errors.str().find("monthly sums"), std::string::npos) << errors.str();
}

// PostgreSQL stopped for longer than the memory bound, then started: every second is written
// as its own, the passes that outlasted memory by way of the spill file.
TEST_F(SpillService, APostgreSqlOutageLongerThanTheMemoryBoundLosesAndMergesNothing) {
  if (const std::string why = vlm::test::PgCluster::Unavailable(); !why.empty())
    GTEST_SKIP() << "no PostgreSQL: " << why;
  vlm::test::PgCluster cluster;
  ASSERT_TRUE(cluster.ok()) << cluster.error();
  const std::string conf = UseFleet(cluster);

  auto service = Start(/*spillAfter=*/3);
  ASSERT_TRUE(service->Database()->Fleet());
  ASSERT_TRUE(service->Database()->Connected()) << service->Database()->ConnectError();
  service->RunPass();
  ASSERT_TRUE(cluster.stop());
  for (uint64_t in : kIn) {
    Move(in, in / 2);
    service->RunPass();
  }
  EXPECT_EQ(service->Writer()->SpilledPasses(), 9u);
  // In the data folder, where the database file would be.
  const std::string spill = fs::path(DatabaseFile(common)).parent_path() / "fleet.spill";
  ASSERT_TRUE(fs::exists(spill));
  ASSERT_TRUE(cluster.start());
  service->RunPass();
  EXPECT_EQ(service->Writer()->SpilledPasses(), 0u);
  EXPECT_FALSE(fs::exists(spill));
  EXPECT_EQ(FleetEth0(cluster), std::to_string(kSum) + "|14|9000");
}

// The server's address respelled in database.conf while passes wait in the spill file (here a
// trailing slash on the socket folder; a name for the same address is the same case): the next
// start writes them into the same machine's schema instead of taking the file for another
// store's.
TEST_F(SpillService, AServerAddressRespelledDuringAnOutageKeepsTheSpilledPasses) {
  if (const std::string why = vlm::test::PgCluster::Unavailable(); !why.empty())
    GTEST_SKIP() << "no PostgreSQL: " << why;
  vlm::test::PgCluster cluster;
  ASSERT_TRUE(cluster.ok()) << cluster.error();
  const std::string conf = UseFleet(cluster);
  const std::string spill = fs::path(DatabaseFile(common)).parent_path() / "fleet.spill";

  auto service = Start(/*spillAfter=*/3);
  ASSERT_TRUE(service->Database()->Connected()) << service->Database()->ConnectError();
  const std::string oldName = service->Database()->StoreName();
  service->RunPass();
  ASSERT_TRUE(cluster.stop());
  for (uint64_t in : kIn) {
    Move(in, in / 2);
    service->RunPass();
  }
  service.reset();  // the passes still in memory join the file
  ASSERT_TRUE(fs::exists(spill));

  // The same server, spelled with a trailing slash.
  std::string settings = Contents(conf);
  const size_t host = settings.find("host = ");
  ASSERT_NE(host, std::string::npos);
  settings.insert(settings.find('\n', host), "/");
  Overwrite(conf, settings);
  ASSERT_TRUE(cluster.start());
  service = Start(/*spillAfter=*/3);
  ASSERT_TRUE(service->Database()->Connected()) << service->Database()->ConnectError();
  EXPECT_NE(service->Database()->StoreName(), oldName) << "the setting is spelled anew";
  service->RunPass();
  EXPECT_FALSE(fs::exists(spill));
  EXPECT_FALSE(fs::exists(spill + ".damaged")) << errors.str();
  EXPECT_EQ(FleetEth0(cluster), std::to_string(kSum) + "|14|9000") << errors.str();
}

}  // namespace

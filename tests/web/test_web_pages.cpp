// The web report of `velmora serve` in a real headless Chromium (check_pages.py, through
// ChromeDriver): every page at 1280x800 and 390x844 without a console error, its figures equal
// to `velmora ... --json` on a database written here by the recorders the service itself uses,
// and in a fleet the machine chooser switching machines. Screenshots go to screenshots/ in this
// test's build folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QvorShareLib/LibUtils/QvorDatabaseConnection.h"
#include "database/VLMApplicationHistory.h"
#include "database/VLMPgConnection.h"
#include "database/VLMPgRecorder.h"
#include "database/VLMRecordingStatements.h"
#include "database/VLMReportData.h"
#include "tests/support/Command.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace vlm::test;

namespace {

constexpr int64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;

// What the page needs to run here; empty when it can.
std::string BrowserMissing() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromedriver"})
    if (!fs::exists(path)) return std::string(path) + " is not installed";
  if (Quiet("/usr/bin/python3 -c 'import selenium'") != 0) return "python3-selenium is missing";
  return {};
}

// The present calendar in UTC (the tests run with TZ=UTC).
struct Now {
  int64_t Utc = 0, Midnight = 0;
  int Year = 0, Month = 0, Day = 0;
  Now() {
    Utc = static_cast<int64_t>(std::time(nullptr));
    Midnight = Utc - Utc % 86400;
    const std::time_t t = static_cast<std::time_t>(Utc);
    std::tm tm{};
    gmtime_r(&t, &tm);
    Year = tm.tm_year + 1900;
    Month = tm.tm_mon + 1;
    Day = tm.tm_mday;
  }
  // A month of this year other than this one, and last year.
  int OtherMonth() const { return Month == 1 ? 2 : 1; }
};

// One machine's traffic, written through any recorder: two adapters (one with a description
// that markup would misread) and "All Connections" as their sum, in this month, another month
// of this year and two earlier years; day rows for today and yesterday and hour rows for the
// last three hours. `Scale` makes the machines of a fleet differ.
void Record(TVLMRecorder& Recorder, const Now& now, int64_t Scale) {
  const int32_t eth = Recorder.RegisterInterface("eth0", 2, "Intel \"Gigabit\" <NIC> & co", true);
  const int32_t wlan = Recorder.RegisterInterface("wlan0", 3, "Wireless <b>LAN</b>", true);
  const int32_t all =
      Recorder.RegisterInterface(std::string(kVLMAllConnectionsName), 0, "All Connections", true);
  struct Month {
    int Year, Month;
    int64_t EthIn, EthOut, WlanIn, WlanOut;
  };
  const Month months[] = {
      {now.Year, now.Month, 5 * kGiB + 123, 700 * kMiB, 300 * kKiB, 20 * kKiB},
      {now.Year, now.OtherMonth(), 40 * kMiB, 3 * kMiB, 1500, 700},
      {now.Year - 1, 6, 2 * kGiB, kGiB / 2, 512, 100},
      {now.Year - 2, 11, 9 * kMiB, kMiB, 0, 0},
  };
  for (const Month& m : months) {
    Recorder.AddFold({eth, m.Year, m.Month}, m.EthOut * Scale, m.EthIn * Scale, 60);
    Recorder.AddFold({wlan, m.Year, m.Month}, m.WlanOut * Scale, m.WlanIn * Scale, 60);
    Recorder.AddFold({all, m.Year, m.Month}, (m.EthOut + m.WlanOut) * Scale,
                     (m.EthIn + m.WlanIn) * Scale, 60);
  }
  const auto tier = [&](int32_t id, TVLMTier t, int64_t start, uint64_t in, uint64_t out) {
    Recorder.AddTier({id, static_cast<int32_t>(t), start, 0, in * Scale, out * Scale, 0, 0});
  };
  for (const int64_t day : {now.Midnight - 86400, now.Midnight}) {
    tier(eth, TVLMTier::Day, day, 2 * kGiB, 100 * kMiB);
    tier(wlan, TVLMTier::Day, day, 1000, 10);
    tier(all, TVLMTier::Day, day, 2 * kGiB + 1000, 100 * kMiB + 10);
  }
  for (int h = 0; h < 3; ++h) {
    const int64_t hour = now.Utc - now.Utc % 3600 - h * 3600;
    tier(eth, TVLMTier::Hour, hour, (h + 1) * 10 * kMiB, (h + 1) * kMiB);
    tier(all, TVLMTier::Hour, hour, (h + 1) * 10 * kMiB, (h + 1) * kMiB);
  }
}

class WebPages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = BrowserMissing(); !why.empty()) GTEST_SKIP() << why;
    fs::create_directories(kScreenshots);
    plans = tmp.path() / "plans.conf";
    std::ofstream(plans) << "[plan home]\nadapters = eth0\ncycle = 1\nquota = 50 GB\n";
  }
  void TearDown() override { StopServer(); }

  // The machine's own SQLite file, where the programs look for it under `common`, and the
  // per-application history beside it.
  void WriteSqliteStore(const Now& now) {
    const fs::path file = tmp.path() / "QuorvelDigital/VelmoraMeter/database/VelmoraMeter.sqlite";
    fs::create_directories(file.parent_path());
    ASSERT_EQ(ExitCode("sqlite3 -bail '" + file.string() +
                       "' < '" VLM_SOURCE_DIR "/database/schema.sql'"),
              0);
    TQVDBConnection connection;
    connection.Protocol = "sqlite";
    connection.Database = file.string();
    connection.Connect();
    vlm::apps::AttachForWriting(connection, vlm::apps::PathBeside(file.string()));
    {
      TVLMRecordingStatements recorder(connection);
      vlm::apps::TVLMApplicationStatements apps(connection);
      recorder.Begin();
      Record(recorder, now, 1);
      const int32_t eth = recorder.FindInterface("eth0");
      const vlm::apps::TVLMDay today{now.Year, now.Month, now.Day};
      // Twelve programs today (the page shows ten), one with a path that markup would misread.
      for (int i = 1; i <= 11; ++i)
        apps.AddDay(eth, today, "/usr/bin/prog" + std::to_string(i), "prog" + std::to_string(i),
                    i * 1000 * kKiB, i * 10 * kKiB, i * kKiB);
      apps.AddDay(eth, today, "/opt/it's \"odd\" <b>&amp;</b>/tool", "tool <img src=x>", 6 * kGiB,
                  kMiB, 50 * kMiB);
      // Another month of the year: only the year's top ten holds it.
      apps.AddDay(eth, {now.Year, now.OtherMonth(), 1}, "/usr/bin/backup", "backup", 20 * kGiB,
                  kGiB, kMiB);
      recorder.Commit();
    }
    env = {"VLM_COMMON_APPDATA=" + tmp.path().string(), "VLM_PLANS_CONF=" + plans.string()};
  }

  // Starts the server over the store of `env` on a free loopback port; false when it does not
  // come up. It says where it listens ("listening on http://127.0.0.1:PORT/") on its output.
  bool StartServer() {
    const std::string log = (tmp.path() / "server.log").string();
    server = Spawn({VLM_BIN_DIR "/velmora", "serve", "--listen", "127.0.0.1:0"}, env, log, log);
    if (server <= 0) return false;
    const std::string said = "listening on ";
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(log);
      for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(said + "http://");
        if (at != std::string::npos) {
          url = line.substr(at + said.size());
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void StopServer() {
    if (server <= 0) return;
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    server = -1;
  }

  // check_pages.py's report (one line per failed check); `status` gets its exit code.
  std::string CheckPages(const std::string& extra, int* status) {
    std::string command;
    for (const std::string& e : env) command += "'" + e + "' ";
    return Capture("env " + command +
                       "/usr/bin/python3 '" VLM_SOURCE_DIR "/tests/web/check_pages.py' --url '" +
                       url + "' --velmora '" VLM_BIN_DIR "/velmora' --out '" + kScreenshots + "' " +
                       extra + " 2>&1",
                   status);
  }

  const std::string kScreenshots = VLM_WEB_SCREENSHOTS;
  TempDir tmp;
  fs::path plans;
  std::vector<std::string> env;
  pid_t server = -1;
  std::string url;
};

TEST_F(WebPages, ShowTheMachinesOwnStoreAsTheCommandLineReportsIt) {
  const Now now;
  WriteSqliteStore(now);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(StartServer());
  int status = -1;
  const std::string report = CheckPages("", &status);
  EXPECT_EQ(status, 0) << report;
  // The pages were drawn, at both sizes.
  for (const char* shot : {"general-1280x800.png", "applications-390x844.png"})
    EXPECT_GT(fs::file_size(fs::path(kScreenshots) / shot), 10000u) << shot;
}

// A machine whose service has not recorded yet: every page loads, and says so.
TEST_F(WebPages, ShowAStoreWithNothingRecorded) {
  const fs::path file = tmp.path() / "QuorvelDigital/VelmoraMeter/database/VelmoraMeter.sqlite";
  fs::create_directories(file.parent_path());
  ASSERT_EQ(
      ExitCode("sqlite3 -bail '" + file.string() + "' < '" VLM_SOURCE_DIR "/database/schema.sql'"),
      0);
  env = {"VLM_COMMON_APPDATA=" + tmp.path().string(), "VLM_PLANS_CONF=" + plans.string()};
  ASSERT_TRUE(StartServer());
  int status = -1;
  const std::string report = CheckPages("--prefix empty", &status);
  EXPECT_EQ(status, 0) << report;
}

TEST_F(WebPages, MachineChooserSwitchesMachinesOfAFleet) {
  if (const std::string why = PgCluster::Unavailable(); !why.empty())
    GTEST_SKIP() << "no PostgreSQL: " << why;
  PgCluster pg;
  ASSERT_TRUE(pg.ok()) << pg.error();
  pg.psql("CREATE DATABASE fleet");
  TVLMPgSettings settings;
  settings.Host = pg.socketDir();
  settings.Port = std::to_string(pg.port());
  settings.Database = "fleet";
  settings.User = "postgres";
  const Now now;
  int64_t scale = 1;
  for (const char* machine : {"m1", "m2"}) {
    TVLMPgConnection connection;
    connection.Connect(settings);
    TVLMPgRecorder recorder(connection, machine);
    ASSERT_TRUE(recorder.LockMachine());
    recorder.Open();
    recorder.Begin();
    Record(recorder, now, scale);
    recorder.Commit();
    scale = 7;  // m2's figures are seven times m1's
  }
  env = {"VLM_COMMON_APPDATA=" + tmp.path().string(), "VLM_PLANS_CONF=" + plans.string(),
         "VLM_DATABASE_CONF=" +
             pg.writeConf((tmp.path() / "database.conf").string(), "fleet", "postgres", "m1")};
  ASSERT_TRUE(StartServer());
  int status = -1;
  const std::string report = CheckPages("--fleet m2", &status);
  EXPECT_EQ(status, 0) << report;
  EXPECT_TRUE(fs::exists(fs::path(kScreenshots) / "m2-fleet-390x844.png"));
}

}  // namespace

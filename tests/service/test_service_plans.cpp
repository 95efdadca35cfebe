// VelmoraMeterSvc with a plans file: a plan over two adapters whose cycle starts on the 15th at
// 06:00 is over its first threshold in the database the test wrote; the running service
// announces it on its error stream and in the plan state, and after a restart not again.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "database/VLMPlanFigures.h"
#include "database/VLMPlanState.h"
#include "platform/TimeZone.h"
#include "tests/support/Command.h"
#include "tests/support/TempDir.h"

namespace {

const std::string kService = std::string(VLM_BIN_DIR) + "/VelmoraMeterSvc";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The service as a child process, stopped with SIGTERM (killed if the test fails first).
class Service {
 public:
  Service(const std::vector<std::string>& env, const std::string& err)
      : pid_(vlm::test::Spawn({kService}, env, err + ".out", err)) {}
  ~Service() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  int stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

// Another process writes the file: look every 50 ms until `ready` or 30 s.
template <class Ready>
bool Within30s(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ready();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(ServicePlans, AnnouncesAThresholdOnceAcrossARestart) {
  if (vlm::test::ExitCode("command -v sqlite3 >/dev/null") != 0)
    GTEST_SKIP() << "the sqlite3 command line is not installed";
  vlm::test::TempDir common, logs;
  const std::string folder = common / "QuorvelDigital/VelmoraMeter";
  const std::string database = folder + "/database/VelmoraMeter.sqlite";

  // The cycle from the 15th 06:00 Berlin (a day later in its first hour, so the row fits).
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const vlm::platform::TimeZone berlin = vlm::platform::TimeZone::Load("Europe/Berlin");
  TVLMPlan plan;
  plan.CycleDay = 15;
  plan.CycleHour = 6;
  if (now - VLMPlanCycleAt(plan, berlin, now).BeginUtc < 2 * 3600) plan.CycleDay = 16;
  const TVLMPlanCycle cycle = VLMPlanCycleAt(plan, berlin, now);
  // 30 GB received on wwan0 and 12 GB sent on usb0 of 50 GB: 84 %.
  std::ostringstream sql;
  sql << "INSERT INTO vlm_dinterface VALUES (90, 90, 'wwan', 'N', 'wwan0'),"
         " (91, 91, 'usb', 'N', 'usb0');\n"
      << "INSERT INTO vlm_dtier VALUES (90, 2, " << cycle.BeginUtc - 3600 << ", 3600, 0, 0, 0, 0),"
      << " (90, 2, " << cycle.BeginUtc << ", 3600, 30000000000, 0, 0, 0),"
      << " (91, 2, " << cycle.BeginUtc + 3600 << ", 3600, 0, 12000000000, 0, 0);\n";
  ASSERT_EQ(vlm::test::ExitCode("mkdir -p '" + folder + "/database' && sqlite3 -bail '" + database +
                                "' < '" VLM_SOURCE_DIR "/database/schema.sql'"),
            0);
  const std::string rows = logs.write("rows.sql", sql.str());
  ASSERT_EQ(vlm::test::ExitCode("sqlite3 -bail '" + database + "' < '" + rows + "'"), 0);
  const std::string plans =
      logs.write("plans.conf",
                 "[plan mobile]\nadapters = wwan0, usb0\ncycle = " + std::to_string(plan.CycleDay) +
                     " 06:00 Europe/Berlin\nquota = 50 GB\nwarn = 80%, 95%\n");
  const std::vector<std::string> env = {"VLM_COMMON_APPDATA=" + common.path().string(),
                                        "VLM_PLANS_CONF=" + plans, "TZ=UTC"};
  const std::string state = folder + "/" + std::string(kVLMPlanStateFileName);
  const std::string announcement = "Plan 'mobile': 80 % of 50 GB used, ";

  {
    Service service(env, logs / "err1");
    ASSERT_TRUE(service.started());
    EXPECT_TRUE(Within30s([&] { return Count(ReadFile(logs / "err1"), announcement) == 1; }))
        << ReadFile(logs / "err1");
    EXPECT_EQ(service.stop(), 0) << ReadFile(logs / "err1");
  }
  TVLMPlanState read = VLMReadPlanState(state);
  ASSERT_EQ(read.Plans.size(), 1u) << ReadFile(logs / "err1");
  EXPECT_EQ(read.Plans[0].Used, 42000000000u);
  EXPECT_EQ(read.Plans[0].CycleBegin, cycle.BeginUtc);
  ASSERT_EQ(read.Alerts.size(), 1u);
  EXPECT_EQ(read.Alerts[0].Threshold, 80);
  struct stat st {};
  ASSERT_EQ(stat(state.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // the users' trays read it

  // Started again: it checks (the state's time moves on) without announcing again.
  const int64_t firstCheck = read.Plans[0].Checked;
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a later second to see
  {
    Service service(env, logs / "err2");
    ASSERT_TRUE(service.started());
    EXPECT_TRUE(Within30s([&] {
      const TVLMPlanState s = VLMReadPlanState(state);
      return !s.Plans.empty() && s.Plans[0].Checked > firstCheck;
    }));
    EXPECT_EQ(service.stop(), 0);
  }
  EXPECT_EQ(Count(ReadFile(logs / "err2"), "Plan 'mobile'"), 0u) << ReadFile(logs / "err2");
  EXPECT_EQ(VLMReadPlanState(state).Alerts.size(), 1u);
}

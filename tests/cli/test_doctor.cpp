// `velmora doctor`: each piece present and missing, as facts handed to the diagnosis (most of
// those states cannot be made on a test machine), and the program itself on this machine.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cli/DoctorChecks.h"

using namespace vlm::cli;

namespace {

// Everything in order: the service recording into the local file, every right present.
DoctorFacts Healthy() {
  // This is the baseline each case changes by one field, so every other check stays healthy.
  DoctorFacts f;
  f.user = "ada";
  f.servicePid = 321;
  f.secondsSinceLastWrite = 1;
  f.store = "/var/lib/QuorvelDigital/VelmoraMeter/database/VelmoraMeter.sqlite";
  f.historyPath = "/var/lib/QuorvelDigital/VelmoraMeter/database/VelmoraMeterApps.sqlite";
  f.historyExists = true;
  f.historyReadable = true;
  f.helperPath = "/usr/libexec/velmora-meter/velmora-capture";
  f.helperPresent = true;
  f.helperExecutable = true;
  f.cgroup2Path = "/sys/fs/cgroup/unified";
  f.kernelKnowsCapBpf = true;
  f.graphicalSession = true;
  f.trayHost = true;
  return f;
}

// The function throws instead of returning a placeholder, so a check absent from the result stops
// the case with its name.
const DoctorCheck& Find(const std::vector<DoctorCheck>& checks, const std::string& name) {
  for (const auto& c : checks)
    if (c.name == name) return c;
  throw std::runtime_error("no check " + name);
}

}  // namespace

TEST(Doctor, AHealthyMachineIsAllOk) {
  const auto checks = Diagnose(Healthy());
  for (const auto& c : checks) {
    // On a healthy machine, every check is either Ok or NotApplicable and carries no remedy text.
    EXPECT_TRUE(c.state == DoctorState::Ok || c.state == DoctorState::NotApplicable) << c.name;
    EXPECT_EQ(c.fix, "") << c.name;
  }
  // `fleet` is left at its default here, and that gives the fleet check NotApplicable.
  EXPECT_EQ(Find(checks, "fleet").state, DoctorState::NotApplicable);
  EXPECT_EQ(DoctorExitCode(checks), 0);
  EXPECT_NE(DoctorText(checks).find("All is well."), std::string::npos);
}

// One piece missing at a time: the check that names it, its state, a word of the explanation
// and of the fix; and the exit status follows.
TEST(Doctor, EachMissingPieceIsNamedWithItsFix) {
  // `change` edits a healthy set of facts. An empty `fix` means the check must carry no remedy
  // text.
  struct Case {
    const char* name;
    std::function<void(DoctorFacts&)> change;
    const char* check;
    DoctorState state;
    const char* detail;
    const char* fix;  // empty: none expected
  };
  const Case table[] = {
      {"service stopped", [](DoctorFacts& f) { f.servicePid.reset(); }, "service",
       DoctorState::Failed, "not running", "systemctl enable --now VLMServiceMain"},
      {"last write 10 min ago", [](DoctorFacts& f) { f.secondsSinceLastWrite = 600; }, "recording",
       DoctorState::Degraded, "10 min ago", "journalctl -u VLMServiceMain"},
      {"stale and stopped",
       [](DoctorFacts& f) {
         // 3 × 86400 s is three days. Together with the stopped service, this turns the recording
         // check from Degraded (600 s, "10 min ago") into Failed.
         f.secondsSinceLastWrite = 3 * 86400;
         f.servicePid.reset();
       },
       "recording", DoctorState::Failed, "3 days ago", "journalctl"},
      {"no database yet",
       [](DoctorFacts& f) {
         // With no last write and a store that cannot be opened, the recording check reports that
         // no database exists.
         f.secondsSinceLastWrite.reset();
         f.storeError = "unable to open database file";
       },
       "recording", DoctorState::Failed, "no traffic database", "restart VLMServiceMain"},
      {"database unreadable", [](DoctorFacts& f) { f.storeError = "permission denied"; },
       "database", DoctorState::Failed, "ada cannot read", "chmod 0644"},
      {"history for the group only", [](DoctorFacts& f) { f.historyReadable = false; }, "history",
       DoctorState::Degraded, "group velmora", "adduser ada velmora"},
      {"no history", [](DoctorFacts& f) { f.historyExists = false; }, "history",
       DoctorState::NotApplicable, "applications = off", ""},
      {"helper missing",
       [](DoctorFacts& f) {
         f.helperPresent = false;
         f.helperExecutable = false;
       },
       "capture", DoctorState::Degraded, "missing", "reinstall"},
      {"not in the capture group", [](DoctorFacts& f) { f.helperExecutable = false; }, "capture",
       DoctorState::Degraded, "velmora-capture", "adduser ada velmora-capture"},
      {"root needs no helper",
       [](DoctorFacts& f) {
         // When the process can capture by itself, the capture check is Ok even with the helper
         // absent.
         f.processCanCapture = true;
         f.helperPresent = false;
       },
       "capture", DoctorState::Ok, "itself", ""},
      {"no cgroup2", [](DoctorFacts& f) { f.cgroup2Path.clear(); }, "bpf", DoctorState::Degraded,
       "no cgroup2", "mount -t cgroup2"},
      {"old kernel", [](DoctorFacts& f) { f.kernelKnowsCapBpf = false; }, "bpf",
       DoctorState::Degraded, "no CAP_BPF", "5.8"},
      {"no tray host", [](DoctorFacts& f) { f.trayHost = false; }, "tray", DoctorState::Degraded,
       "no tray host", "system tray"},
      {"tray host unknown", [](DoctorFacts& f) { f.trayHost.reset(); }, "tray",
       DoctorState::Degraded, "could not be told", "VLMTray"},
      {"no display",
       [](DoctorFacts& f) {
         // With no graphical session, an unknown tray host gives NotApplicable, whereas an unknown
         // tray host alone gives Degraded.
         f.graphicalSession = false;
         f.trayHost.reset();
       },
       "tray", DoctorState::NotApplicable, "no graphical session", ""},
      {"fleet reachable",
       [](DoctorFacts& f) {
         f.fleet = true;
         f.store = "PostgreSQL database \"traffic\" on db1";
       },
       "fleet", DoctorState::Ok, "db1", ""},
      {"fleet unreachable",
       [](DoctorFacts& f) {
         f.fleet = true;
         f.storeError = "connection refused";
       },
       "fleet", DoctorState::Failed, "connection refused", "database.conf"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    DoctorFacts facts = Healthy();
    c.change(facts);
    const auto checks = Diagnose(facts);
    const DoctorCheck& check = Find(checks, c.check);
    EXPECT_EQ(check.state, c.state) << DoctorStateWord(check.state);
    EXPECT_NE(check.detail.find(c.detail), std::string::npos) << check.detail;
    // The test `*c.fix` is true for a non-empty C string.
    if (*c.fix) {
      EXPECT_NE(check.fix.find(c.fix), std::string::npos) << check.fix;
    } else {
      EXPECT_EQ(check.fix, "");
    }
    const bool bad = c.state == DoctorState::Degraded || c.state == DoctorState::Failed;
    // Every other check stays healthy, so the exit status depends on the changed check alone: 1
    // for Degraded or Failed, 0 otherwise.
    EXPECT_EQ(DoctorExitCode(checks), bad ? 1 : 0);
    // The text shows the fix under its check; JSON carries the same.
    if (*c.fix) {
      // The plain text shows the remedy after the prefix "fix: ".
      EXPECT_NE(DoctorText(checks).find("fix: " + check.fix), std::string::npos);
    }
    // The JSON's top-level `ok` value must agree with the exit status.
    EXPECT_NE(DoctorJson(checks).find(std::string("\"ok\":") + (bad ? "false" : "true")),
              std::string::npos);
  }
}

TEST(Doctor, JsonEscapesWhatItQuotes) {
  DoctorFacts facts = Healthy();
  facts.servicePid.reset();
  // The quote in the user name reaches the history check's remedy text, which names the user.
  facts.user = "a\"b";
  facts.historyReadable = false;
  const std::string json = DoctorJson(Diagnose(facts));
  EXPECT_NE(json.find("\"name\":\"service\",\"state\":\"failed\""), std::string::npos) << json;
  EXPECT_NE(json.find("adduser a\\\"b velmora"), std::string::npos) << json;
  // The raw `a"b` must appear nowhere in the JSON. That proves each quoted value is escaped, not
  // just the one checked above.
  EXPECT_EQ(json.find("a\"b"), std::string::npos) << json;
}

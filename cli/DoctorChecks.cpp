/*
 * Turns the gathered DoctorFacts into eight checks, each with a state, a line saying what was
 * found and, where something can be done, a fix, and renders them as aligned text or as JSON. Each
 * check function reads only the facts and builds its own DoctorCheck, and Diagnose calls them in
 * the order they are shown. DoctorExitCode folds the states into 0 or 1, and both renderers call
 * it, so the closing verdict and the JSON "ok" always agree with the exit status. Nothing on the
 * machine is touched here, so any combination of facts can be tried by filling in a DoctorFacts by
 * hand.
 */
#include "cli/DoctorChecks.h"

#include "cli/JsonText.h"

namespace vlm::cli {

namespace {

// Each unit is used from twice the next smaller one, so a changed unit never shows 1, and integer
// division truncates: 119 gives "119 s ago", 150 gives "2 min ago", 7199 gives "119 min ago", 7200
// gives "2 h ago", 172800 gives "2 days ago".
std::string Age(int64_t seconds) {
  if (seconds < 120) return std::to_string(seconds) + " s ago";
  if (seconds < 2 * 3600) return std::to_string(seconds / 60) + " min ago";
  if (seconds < 2 * 86400) return std::to_string(seconds / 3600) + " h ago";
  return std::to_string(seconds / 86400) + " days ago";
}

// The service counts as running exactly when a pid was found; its value is only shown.
DoctorCheck Service(const DoctorFacts& f) {
  if (f.servicePid)
    return {
        "service", DoctorState::Ok,
        "the monitoring service VelmoraMeterSvc runs (pid " + std::to_string(*f.servicePid) + ")",
        ""};
  return {"service", DoctorState::Failed, "the monitoring service VelmoraMeterSvc is not running",
          "start it: systemctl enable --now VLMServiceMain (see journalctl -u VLMServiceMain "
          "for why it stopped)"};
}

// In a fleet only whether the store opened decides, and the age of the last write is not looked
// at; for the local file a missing age means there is no file at all.
DoctorCheck Recording(const DoctorFacts& f) {
  if (f.fleet) {
    if (!f.storeError.empty())
      return {"recording", DoctorState::Failed,
              "the fleet store cannot be reached: " + f.storeError,
              "check /etc/velmora-meter/database.conf and that the PostgreSQL server is up and "
              "lets this machine in"};
    return {"recording", DoctorState::Ok, "recording into the " + f.store, ""};
  }
  if (!f.secondsSinceLastWrite)
    return {"recording", DoctorState::Failed, "there is no traffic database at " + f.store,
            "the service makes it when it starts: systemctl restart VLMServiceMain"};
  // A last write stamped later than now is clamped to 0, so it counts as fresh and prints "0 s
  // ago".
  const int64_t age = *f.secondsSinceLastWrite < 0 ? 0 : *f.secondsSinceLastWrite;
  if (age <= kRecordingStaleSeconds)
    return {"recording", DoctorState::Ok, "the last pass was written " + Age(age), ""};
  // A stale file is Degraded while the service still runs, since it lives but does not write, and
  // Failed when no service runs either.
  return {"recording", f.servicePid ? DoctorState::Degraded : DoctorState::Failed,
          "the last pass was written " + Age(age) + " into " + f.store,
          "see journalctl -u VLMServiceMain for what keeps the service from writing"};
}

// The order matters: an empty storeError is Ok for both kinds of store; a fleet error points at
// the configuration; a missing file repeats what Recording found and offers no fix; otherwise the
// file exists but this user cannot open it, so the fix is its permissions.
DoctorCheck Database(const DoctorFacts& f) {
  if (f.storeError.empty())
    return {"database", DoctorState::Ok, f.user + " can read the " + f.store, ""};
  if (f.fleet)
    return {"database", DoctorState::Failed,
            "the reports cannot open the " + f.store + ": " + f.storeError,
            "check /etc/velmora-meter/database.conf (the report role and its password file)"};
  if (!f.secondsSinceLastWrite)
    return {"database", DoctorState::Failed, "no traffic database to read: " + f.storeError, ""};
  return {"database", DoctorState::Failed,
          f.user + " cannot read the traffic database: " + f.storeError,
          "it must be readable by everybody: chmod 0644 " + f.store};
}

// A missing history is NotApplicable because the service may be told not to keep one; an existing
// but unreadable one is only Degraded.
DoctorCheck History(const DoctorFacts& f) {
  if (!f.historyExists)
    return {"history", DoctorState::NotApplicable,
            "no per-application history at " + f.historyPath +
                " (\"applications = off\" in /etc/velmora-meter/service.conf, or not made yet)",
            ""};
  if (f.historyReadable)
    return {"history", DoctorState::Ok, f.user + " can read the per-application history", ""};
  return {"history", DoctorState::Degraded,
          f.user +
              " cannot read the per-application history (only root and the group velmora "
              "may)",
          "adduser " + f.user + " velmora, then log in again"};
}

// Tried in order: rights of this process win, then whether the helper exists, then whether this
// user may run it; only the two Degraded answers carry a fix.
DoctorCheck Capture(const DoctorFacts& f) {
  if (f.processCanCapture)
    return {"capture", DoctorState::Ok, "this process may capture packets itself", ""};
  if (!f.helperPresent)
    return {"capture", DoctorState::Degraded,
            "the capture helper is missing (" + f.helperPath +
                "): the detail and sniffing windows and `velmora sniff` cannot capture",
            "reinstall the package velmora-meter"};
  if (f.helperExecutable)
    return {"capture", DoctorState::Ok, f.user + " may run the capture helper " + f.helperPath, ""};
  return {"capture", DoctorState::Degraded,
          f.user + " may not run the capture helper " + f.helperPath +
              " (only the group velmora-capture may)",
          "adduser " + f.user + " velmora-capture, then log in again"};
}

// When cgroup2 is missing and the kernel also lacks CAP_BPF, only the missing cgroup2 is reported.
DoctorCheck Bpf(const DoctorFacts& f) {
  if (f.cgroup2Path.empty())
    return {"bpf", DoctorState::Degraded,
            "no cgroup2 hierarchy is mounted: traffic cannot be counted per program in the kernel",
            "mount one: mount -t cgroup2 none /sys/fs/cgroup/unified (or boot with "
            "systemd.unified_cgroup_hierarchy=1)"};
  if (!f.kernelKnowsCapBpf)
    return {"bpf", DoctorState::Degraded,
            "cgroup2 at " + f.cgroup2Path + ", but this kernel has no CAP_BPF (before 5.8)",
            "a kernel of 5.8 or later"};
  return {"bpf", DoctorState::Ok,
          "cgroup2 at " + f.cgroup2Path + "; the kernel knows CAP_BPF and CAP_PERFMON", ""};
}

// An unanswered question (trayHost empty) and a known missing tray host are both Degraded; only a
// session without DISPLAY is NotApplicable.
DoctorCheck Tray(const DoctorFacts& f) {
  if (!f.graphicalSession)
    return {"tray", DoctorState::NotApplicable, "no graphical session (DISPLAY is not set)", ""};
  if (!f.trayHost)
    return {"tray", DoctorState::Degraded, "whether this session has a tray host could not be told",
            "run VLMTray and look for its icon"};
  if (*f.trayHost) return {"tray", DoctorState::Ok, "this session has a tray host", ""};
  return {"tray", DoctorState::Degraded,
          "this session has no tray host: VLMTray cannot show its icon",
          "add a system tray (notification area) to the panel, or use the meter's own window"};
}

// Reads the same storeError as Database and Recording, so an unreachable fleet server fails those
// three checks at once.
DoctorCheck Fleet(const DoctorFacts& f) {
  if (!f.fleet)
    return {"fleet", DoctorState::NotApplicable,
            "no fleet store configured (recording into the local file)", ""};
  if (f.storeError.empty())
    return {"fleet", DoctorState::Ok, "the PostgreSQL server answers: " + f.store, ""};
  return {"fleet", DoctorState::Failed, "the PostgreSQL server cannot be reached: " + f.storeError,
          "check the server, the network and /etc/velmora-meter/database.conf"};
}

}  // namespace

// This order is both the screen order and the JSON array order; the list always holds eight
// checks.
std::vector<DoctorCheck> Diagnose(const DoctorFacts& facts) {
  return {Service(facts), Recording(facts), Database(facts), History(facts),
          Capture(facts), Bpf(facts),       Tray(facts),     Fleet(facts)};
}

// NotApplicable counts as fine, like Ok; an empty list gives 0.
int DoctorExitCode(const std::vector<DoctorCheck>& checks) {
  for (const auto& c : checks)
    if (c.state == DoctorState::Degraded || c.state == DoctorState::Failed) return 1;
  return 0;
}

// NotApplicable leaves the switch to share the final return, which also answers "n/a" for any
// value outside the enumerators.
const char* DoctorStateWord(DoctorState state) {
  switch (state) {
    case DoctorState::Ok:
      return "ok";
    case DoctorState::Degraded:
      return "degraded";
    case DoctorState::Failed:
      return "failed";
    case DoctorState::NotApplicable:
      break;
  }
  return "n/a";
}

// The state word is padded or cut to 9 characters and the name to 10, so each detail starts at
// column 19; the fix line is indented by the same 19 spaces so it sits under the detail.
std::string DoctorText(const std::vector<DoctorCheck>& checks) {
  std::string out;
  for (const auto& c : checks) {
    std::string word = DoctorStateWord(c.state);
    word.resize(9, ' ');
    std::string name = c.name;
    name.resize(10, ' ');
    out += word + name + c.detail + "\n";
    if (!c.fix.empty()) out += std::string(19, ' ') + "fix: " + c.fix + "\n";
  }
  out += DoctorExitCode(checks) == 0 ? "All is well.\n" : "Something needs attention (above).\n";
  return out;
}

// Written as one line ending in a newline; "fix" is always present, the empty string when nothing
// is to be done.
std::string DoctorJson(const std::vector<DoctorCheck>& checks) {
  std::string out = "{\"ok\":";
  out += DoctorExitCode(checks) == 0 ? "true" : "false";
  out += ",\"checks\":[";
  bool first = true;
  for (const auto& c : checks) {
    if (!first) out += ",";
    first = false;
    out += "{\"name\":";
    AppendJsonString(out, c.name);
    out += ",\"state\":";
    AppendJsonString(out, DoctorStateWord(c.state));
    out += ",\"detail\":";
    AppendJsonString(out, c.detail);
    out += ",\"fix\":";
    AppendJsonString(out, c.fix);
    out += "}";
  }
  return out + "]}\n";
}

}  // namespace vlm::cli

// What `velmora doctor` finds out, and what it makes of it. The facts are gathered from the
// machine (doctor.cpp); turning them into checks, each with a plain explanation and the way to
// fix it, is a pure function, so that every state can be tried without making it for real.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vlm::cli {

struct DoctorFacts {
  std::string user;  // the user running the command (name, else uid)

  // The service: a running VelmoraMeterSvc process, and the last write into the database.
  std::optional<int> servicePid;
  std::optional<int64_t> secondsSinceLastWrite;  // none: no database file

  // The store. A fleet records on a PostgreSQL server instead of the file.
  bool fleet = false;
  std::string store;        // the file, or the server's database as the reports name it
  std::string storeError;   // why it could not be opened for reading; empty when it could
  std::string historyPath;  // the per-application history
  bool historyExists = false;
  bool historyReadable = false;

  // Capture: through the helper, unless this process holds the rights itself.
  bool processCanCapture = false;
  std::string helperPath;
  bool helperPresent = false;
  bool helperExecutable = false;  // by this user

  // The kernel ledger's needs.
  std::string cgroup2Path;  // empty: no cgroup2 hierarchy mounted
  bool kernelKnowsCapBpf = false;

  // The tray: no graphical session at all, or whether a tray host answers there.
  bool graphicalSession = false;
  std::optional<bool> trayHost;  // none: could not be asked
};

enum class DoctorState { Ok, Degraded, Failed, NotApplicable };

struct DoctorCheck {
  std::string name;  // short and fixed: "service", "recording", ...
  DoctorState state = DoctorState::Ok;
  std::string detail;  // what was found
  std::string fix;     // what to do; empty when nothing is to be done
};

// The checks, in the order they are shown.
std::vector<DoctorCheck> Diagnose(const DoctorFacts& facts);
// 0 when nothing is degraded or failed, else 1.
int DoctorExitCode(const std::vector<DoctorCheck>& checks);
// "ok", "degraded", "failed", "n/a".
const char* DoctorStateWord(DoctorState state);

// One screen of text, and the same as JSON.
std::string DoctorText(const std::vector<DoctorCheck>& checks);
std::string DoctorJson(const std::vector<DoctorCheck>& checks);

// How old the last write may be while the service still counts as recording: it writes every
// second, and a busy database may hold its passes back for a while.
inline constexpr int64_t kRecordingStaleSeconds = 120;

}  // namespace vlm::cli

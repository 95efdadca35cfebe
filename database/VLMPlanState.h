// The plan state the service leaves for the users' tray companions: each plan's figures at the
// last check and the thresholds announced in its current cycle. One text file, world-readable,
// in the service's data folder (written whole to a temporary file and renamed over the old one,
// so a reader never sees half of it). Kept across restarts: a threshold announced once in a
// cycle is not announced again after the service restarts.
//
//     velmora-plan-state 1
//     plan <TAB> NAME <TAB> CYCLE_BEGIN <TAB> CYCLE_END <TAB> USED <TAB> QUOTA|- <TAB> FORECAST
//     <TAB> CHECKED alert <TAB> NAME <TAB> CYCLE_BEGIN <TAB> THRESHOLD <TAB> ANNOUNCED <TAB> TEXT
//
// Instants are Unix seconds; plan names hold no white space (the plans file's rule).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TVLMPlanStateEntry {
  std::string Name;
  int64_t CycleBegin = 0, CycleEnd = 0;
  uint64_t Used = 0;
  std::optional<uint64_t> Quota;
  uint64_t Forecast = 0;
  int64_t Checked = 0;
  bool operator==(const TVLMPlanStateEntry&) const = default;
};

struct TVLMPlanAlert {
  std::string Name;
  int64_t CycleBegin = 0;
  int Threshold = 0;
  int64_t Announced = 0;
  std::string Text;
  bool operator==(const TVLMPlanAlert&) const = default;
};

struct TVLMPlanState {
  std::vector<TVLMPlanStateEntry> Plans;
  std::vector<TVLMPlanAlert> Alerts;

  bool WasAnnounced(const std::string& Name, int64_t CycleBegin, int Threshold) const;
  // The plan whose counted bytes are the largest share of its quota (plans with a quota only).
  const TVLMPlanStateEntry* Nearest() const;
};

inline constexpr std::string_view kVLMPlanStateFileName = "plan-state";

std::string VLMPlanStateText(const TVLMPlanState& State);
// Lines it cannot read are skipped (a state from a newer build, a damaged line): the worst
// outcome is a threshold announced a second time.
TVLMPlanState VLMParsePlanState(std::string_view Text);

// Reads `Path` (an empty state when there is none); writes it atomically with mode 0644.
TVLMPlanState VLMReadPlanState(const std::string& Path);
// Raises std::runtime_error saying why when it cannot be written.
void VLMWritePlanState(const std::string& Path, const TVLMPlanState& State);

namespace vlm::platform {
class Platform;
}
// The state file in the service's data folder (beside the database folder).
std::string VLMPlanStatePath(vlm::platform::Platform& Os);

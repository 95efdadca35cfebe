// The machine's processes when the service last started (pid and program name), kept in a file
// of its own beside the traffic database, readable only by root and the group "velmora".
//
// Why not in the traffic database, where its table (vlm_dprocesslist) is: that file is readable
// by every user (the meter reads it), and a list of every process defeats a /proc mounted with
// hidepid. The table stays in the traffic database with the same columns, kept empty by the
// service; readers that may read the snapshot file look it up there (TVLMDatabaseSystem).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vlm::processes {

inline constexpr const char* kFileName = "VelmoraMeterProcesses.sqlite";

// The snapshot file that goes with the traffic database at `DatabasePath` (same folder).
std::string PathBeside(const std::string& DatabasePath);

// Replaces the snapshot in the file at `Path` with `Processes` (keys from 1, in the given
// order). The file is made when missing (never through a link), 0640 and given the group
// "velmora" where it exists. Raises std::runtime_error saying why it could not.
void Replace(const std::string& Path,
             const std::vector<std::pair<uint32_t, std::string>>& Processes);

// The program name of `Pid` in the snapshot: empty when the snapshot has no such process, none
// when the file cannot be read by this user (or does not exist).
std::optional<std::string> Lookup(const std::string& Path, uint32_t Pid);

}  // namespace vlm::processes

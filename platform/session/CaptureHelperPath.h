// Where the capture helper is: the one small program that holds the capture capabilities. The
// desktop windows, `velmora sniff` and `velmora doctor` start it (or look for it) through this.
#pragma once

#include <functional>
#include <string>

namespace vlm::platform {

// The helper's file name, the same in a build folder and installed.
inline constexpr const char* kCaptureHelperName = "velmora-capture";
// Where the package installs it (root:velmora-capture, 0750, cap_net_raw,cap_net_admin=ep).
inline constexpr const char* kInstalledCaptureHelper = "/usr/libexec/velmora-meter/velmora-capture";
// The group whose members may run it.
inline constexpr const char* kCaptureGroup = "velmora-capture";
// Names another helper, for tests only; obeyed only by an unprivileged process (see below).
inline constexpr const char* kCaptureHelperEnv = "VLM_CAPTURE_HELPER";

// What the choice depends on, passed in so that the rule can be checked without a build folder.
struct CaptureHelperLookup {
  std::string programFolder;  // the folder of the running program (its real path)
  std::string override;       // the value of VLM_CAPTURE_HELPER, empty when unset
  // A process that runs with more rights than the user who started it (set-id, file
  // capabilities) or as root must not let the environment choose what it executes.
  bool privileged = true;
  std::function<bool(const std::string&)> isFile;  // true when a regular file is at that path
};

// The helper to start:
//  1. the override, when the process is not privileged and the override is an absolute path;
//  2. `<program folder>/velmora-capture` when the program runs from a build folder (the folder
//     above it holds CMakeCache.txt) and the helper was built there;
//  3. otherwise the installed path.
std::string ResolveCaptureHelper(const CaptureHelperLookup& lookup);

// The same for this process: its real executable's folder, its environment, its rights.
std::string CaptureHelperPath();

// True when this process runs with more rights than a plain user process of its real user:
// root, set-id or file capabilities (the kernel's AT_SECURE), or any effective capability.
bool ProcessIsPrivileged();

}  // namespace vlm::platform

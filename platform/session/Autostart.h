// Start at log-on for every user of the machine: an XDG autostart entry
// (/etc/xdg/autostart/<name>.desktop) that starts the given program.
//
// Writing there needs root; like the machine-wide registration it stands for, a failure is not
// an error of the meter: both calls report it by their result and the caller may ignore it.
// $VLM_AUTOSTART_DIR redirects the folder (tests and unprivileged runs).
#pragma once

#include <string>

namespace vlm::platform {

// $VLM_AUTOSTART_DIR when set and not empty, else /etc/xdg/autostart.
std::string AutostartFolder();

// Writes (or rewrites) `<AutostartFolder()>/<name>.desktop` so that it runs `program`; the file is
// replaced as a whole. False when it could not be written.
bool RegisterAutostart(const std::string& name, const std::string& program);
// Removes that file. False when it existed and could not be removed.
bool UnregisterAutostart(const std::string& name);

}  // namespace vlm::platform

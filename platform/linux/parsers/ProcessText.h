// Texts read from /proc/<pid>/.
#pragma once

#include <string>
#include <string_view>

namespace vlm::platform::parsers {

// The target of /proc/<pid>/exe without the " (deleted)" mark the kernel appends when the
// executable was replaced or removed after the process started (package upgrades do that).
std::string exeLinkPath(std::string_view target);

// The file name of a path ("/usr/bin/ssh" -> "ssh").
std::string pathBaseName(std::string_view path);

// /proc/<pid>/comm without its trailing newline.
std::string commName(std::string_view text);

// Whether a /proc entry name is a process id (all digits).
bool isPidName(std::string_view name);

}  // namespace vlm::platform::parsers

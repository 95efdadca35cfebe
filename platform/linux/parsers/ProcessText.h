// Texts read from /proc/<pid>/.
#pragma once

#include <cstdint>
#include <optional>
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

// The namespace's inode number in the target of a /proc/<pid>/ns/<kind> link, e.g.
// "net:[4026531840]" for kind "net"; nullopt for anything else.
std::optional<uint64_t> namespaceLinkInode(std::string_view target, std::string_view kind);

}  // namespace vlm::platform::parsers

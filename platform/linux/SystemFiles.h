// Thin readers of the small text files and links under /proc, /sys, /run and /var/lib.
// They only fetch bytes; what the bytes mean is up to the parsers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vlm::platform {

// The whole file, at most `limit` bytes (/proc and /sys report sizes that mean nothing, so the
// file is read until its end). nullopt with `error` set when it cannot be opened or read.
std::optional<std::string> readSmallFile(const std::string& path, int* error = nullptr,
                                         size_t limit = 1 << 20);

// The target of a symbolic link; nullopt with `error` set when it cannot be read.
std::optional<std::string> readSymlink(const std::string& path, int* error = nullptr);

// Modification time in seconds since 1970-01-01 UTC, 0 when the file cannot be looked at.
int64_t fileModificationTime(const std::string& path);

bool pathExists(const std::string& path);

}  // namespace vlm::platform

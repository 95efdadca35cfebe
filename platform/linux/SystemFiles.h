// Thin readers of the small text files and links under /proc, /sys, /run and /var/lib.
// They only fetch bytes; what the bytes mean is up to the parsers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vlm::platform {

// The whole file, at most `limit` bytes (/proc and /sys report sizes that mean nothing, so the
// file is read until its end). nullopt with `error` set when it cannot be opened or read.
std::optional<std::string> readSmallFile(const std::string& path, int* error = nullptr,
                                         size_t limit = 1 << 20);

// A sysfs attribute: one read, as sysfs hands a whole attribute (at most a page) to the first
// read from its start; nothing when it cannot be opened or read.
std::optional<std::string> readSysfsAttribute(const std::string& path);

// The target of a symbolic link; nullopt with `error` set when it cannot be read.
std::optional<std::string> readSymlink(const std::string& path, int* error = nullptr);

// The same three with `path` relative to the open folder `dirFd` (AT_FDCWD: the working
// folder). Looking up a name inside an open folder skips the walk down every folder above it,
// which in sysfs is most of the cost of each of the hundreds of lookups of a listing.
std::optional<std::string> readSysfsAttributeAt(int dirFd, const std::string& path);
std::optional<std::string> readSymlinkAt(int dirFd, const std::string& path, int* error = nullptr);
bool pathExistsAt(int dirFd, const std::string& path);

// The names in the folder `path` ("." and ".." left out), sorted; empty when it cannot be read.
std::vector<std::string> folderNames(const std::string& path);

// Modification time in seconds since 1970-01-01 UTC, 0 when the file cannot be looked at.
int64_t fileModificationTime(const std::string& path);

bool pathExists(const std::string& path);

// The network namespace the calling thread is in, as the inode number that
// /proc/thread-self/ns/net links to (/proc/self/... would name the main thread's). Threads in
// the same namespace get the same id. An id is unique while something keeps its namespace
// alive, a socket in it for instance; once the namespace is gone its number may be reused.
// (All namespaces live on the one nsfs file system, so the inode number alone tells them apart.)
struct NetworkNamespaceId {
  uint64_t inode = 0;
  auto operator<=>(const NetworkNamespaceId&) const = default;
};
// nullopt when /proc cannot tell (not mounted). Reading the link costs about half of a stat()
// of it, which resolves the link to the namespace's file.
std::optional<NetworkNamespaceId> threadNetworkNamespace();

}  // namespace vlm::platform

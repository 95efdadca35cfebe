/*
 * Opens, reads and stats files by path or relative to an open folder descriptor, and turns each
 * failure into nullopt, 0, false or an empty list. The plain-path functions pass AT_FDCWD to their
 * -At twins, so both kinds share one code path. Descriptors are held in UniqueFd and opened with
 * O_CLOEXEC, and the read loops retry a read that a signal interrupts (EINTR).
 */
#include "platform/linux/SystemFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/linux/UniqueFd.h"
#include "platform/linux/parsers/ProcessText.h"

namespace vlm::platform {

std::optional<std::string> readSmallFile(const std::string& path, int* error, size_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (error) *error = errno;
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  // The loop stops once `limit` bytes are in hand or at end of file, so the last read can
  // overshoot. For example, limit 10000 collects 4096, then 8192, then 12288 bytes, and the resize
  // below cuts that back to 10000.
  while (text.size() < limit) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = errno;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  if (text.size() > limit) text.resize(limit);
  // Success clears `error`, so a value left from an earlier failure does not linger.
  if (error) *error = 0;
  return text;
}

std::optional<std::string> readSysfsAttribute(const std::string& path) {
  return readSysfsAttributeAt(AT_FDCWD, path);
}

std::optional<std::string> readSysfsAttributeAt(int dirFd, const std::string& path) {
  UniqueFd fd(::openat(dirFd, path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  char buffer[4096];
  ssize_t n;
  // One read, repeated only while a signal interrupts it; the bytes come back as read, with
  // nothing trimmed.
  do n = ::read(fd.get(), buffer, sizeof buffer);
  while (n < 0 && errno == EINTR);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

std::optional<std::string> readSymlink(const std::string& path, int* error) {
  return readSymlinkAt(AT_FDCWD, path, error);
}

std::optional<std::string> readSymlinkAt(int dirFd, const std::string& path, int* error) {
  // Most targets (sysfs places, /proc links) fit the first buffer, on the stack.
  char first[256];
  ssize_t n = ::readlinkat(dirFd, path.c_str(), first, sizeof first);
  if (n < 0) {
    if (error) *error = errno;
    return std::nullopt;
  }
  // readlinkat adds no NUL and truncates silently, so only a count below the buffer size proves
  // the whole target arrived.
  if (static_cast<size_t>(n) < sizeof first) {
    if (error) *error = 0;
    return std::string(first, static_cast<size_t>(n));
  }
  // A result that fills the buffer may have been cut: try again with more room.
  std::vector<char> buffer(sizeof first * 4);
  for (;;) {
    n = ::readlinkat(dirFd, path.c_str(), buffer.data(), buffer.size());
    if (n < 0) {
      if (error) *error = errno;
      return std::nullopt;
    }
    if (static_cast<size_t>(n) < buffer.size()) {
      if (error) *error = 0;
      return std::string(buffer.data(), static_cast<size_t>(n));
    }
    // Sizes go 1024, 4096, 16384, 65536; a target that still fills 65536 bytes is reported as
    // ENAMETOOLONG.
    if (buffer.size() >= 65536) {
      if (error) *error = ENAMETOOLONG;
      return std::nullopt;
    }
    buffer.resize(buffer.size() * 4);
  }
}

int64_t fileModificationTime(const std::string& path) {
  struct stat st {};
  // A failed stat gives 0, the same value as an unknown time; only whole seconds are kept.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

bool pathExists(const std::string& path) {
  return pathExistsAt(AT_FDCWD, path);
}

bool pathExistsAt(int dirFd, const std::string& path) {
  struct stat st {};
  return ::fstatat(dirFd, path.c_str(), &st, 0) == 0;
}

std::vector<std::string> folderNames(const std::string& path) {
  std::vector<std::string> names;
  DIR* folder = ::opendir(path.c_str());
  if (!folder) return names;
  // readdir order depends on the file system, hence the sort below.
  while (const dirent* entry = ::readdir(folder))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  ::closedir(folder);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<NetworkNamespaceId> threadNetworkNamespace() {
  char target[64];
  ssize_t n = ::readlink("/proc/thread-self/ns/net", target, sizeof target);
  // A count equal to the buffer size may be a cut target, so it is refused rather than parsed.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return std::nullopt;
  auto inode = parsers::namespaceLinkInode(std::string_view(target, static_cast<size_t>(n)), "net");
  if (!inode) return std::nullopt;
  return NetworkNamespaceId{*inode};
}

}  // namespace vlm::platform

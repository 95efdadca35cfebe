#include "platform/linux/SystemFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
  if (error) *error = 0;
  return text;
}

std::optional<std::string> readSysfsAttribute(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  char buffer[4096];
  ssize_t n;
  do n = ::read(fd.get(), buffer, sizeof buffer);
  while (n < 0 && errno == EINTR);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

std::optional<std::string> readSymlink(const std::string& path, int* error) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) {
      if (error) *error = errno;
      return std::nullopt;
    }
    // A result that fills the buffer may have been cut: try again with more room.
    if (static_cast<size_t>(n) < buffer.size()) {
      if (error) *error = 0;
      return std::string(buffer.data(), static_cast<size_t>(n));
    }
    if (buffer.size() >= 65536) {
      if (error) *error = ENAMETOOLONG;
      return std::nullopt;
    }
    buffer.resize(buffer.size() * 4);
  }
}

int64_t fileModificationTime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<NetworkNamespaceId> threadNetworkNamespace() {
  char target[64];
  ssize_t n = ::readlink("/proc/thread-self/ns/net", target, sizeof target);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return std::nullopt;
  auto inode = parsers::namespaceLinkInode(std::string_view(target, static_cast<size_t>(n)), "net");
  if (!inode) return std::nullopt;
  return NetworkNamespaceId{*inode};
}

}  // namespace vlm::platform

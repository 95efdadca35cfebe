#include "platform/session/SingleInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/files/SafeFiles.h"

namespace vlm::platform {

namespace {

// A folder only this user can enter: made 0700 when missing; an existing one must be a real
// folder of this user (a link or another user's folder is refused, since whoever made it can
// swap the lock and socket in it), and is closed to others again if it was opened up.
bool MakePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return false;
  return (st.st_mode & 077) == 0 || ::chmod(path.c_str(), 0700) == 0;
}

}  // namespace

std::string SingleInstanceLock::RuntimeFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return runtime;
  // Without a session's runtime folder (su, cron, a bare X session) the lock and the hand-over
  // socket would sit in the shared temporary folder, where any user can make them first and
  // receive our requests. A folder of our own there instead, named by uid; should someone else
  // hold that name, one in the user's cache folder.
  const std::string user = std::to_string(::geteuid());
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  const std::string shared = (ec ? std::string("/tmp") : temp.string()) + "/velmora-meter-" + user;
  if (MakePrivateFolder(shared)) return shared;
  std::string cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg && xdg[0] == '/')
    cache = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    cache = std::string(home) + "/.cache";
  if (!cache.empty()) {
    ::mkdir(cache.c_str(), 0700);
    const std::string own = cache + "/velmora-meter-runtime-" + user;
    if (MakePrivateFolder(own)) return own;
  }
  // Nowhere safe: the lock in the taken folder is then refused or not ours, never followed.
  return shared;
}

SingleInstanceLock::SingleInstanceLock(const std::string& name)
    : SingleInstanceLock(RuntimeFolder(), name) {}

SingleInstanceLock::SingleInstanceLock(const std::string& folder, const std::string& name)
    : path_(folder + "/" + name) {
  Acquire();
}

void SingleInstanceLock::Acquire() {
  // O_CLOEXEC (in the helper): a program the meter starts (its tray companion) must not
  // inherit the lock; no link followed: the name may sit in a folder others can write.
  std::string error;
  fd_ = OpenSafeFile(path_, O_RDWR, FileCreation::IfMissing, 0600, error);
  if (!fd_.valid()) {
    osError_ = errno;
    result_ = Result::Unavailable;
    return;
  }
  if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
    result_ = Result::Acquired;
    return;
  }
  osError_ = errno;
  result_ = osError_ == EWOULDBLOCK ? Result::HeldByAnother : Result::Unavailable;
  fd_.reset();
}

namespace {

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

template <typename T>
bool Number(std::string_view text, T& value, int base) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool SingleInstanceLock::LockListHolds(std::string_view locks, dev_t device, ino_t inode) {
  // A line reads "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10952886 0 EOF": the kernel prints the
  // device's major and minor in hex and the inode in decimal. A process waiting for the lock is
  // listed as "1: -> FLOCK ..." and does not hold it.
  while (!locks.empty()) {
    const size_t end = locks.find('\n');
    const std::string_view line = locks.substr(0, end);
    locks = end == std::string_view::npos ? std::string_view() : locks.substr(end + 1);
    const std::vector<std::string_view> f = Fields(line);
    if (f.size() < 6 || f[1] != "FLOCK") continue;
    const std::string_view id = f[5];
    const size_t c1 = id.find(':');
    const size_t c2 = id.find(':', c1 == std::string_view::npos ? c1 : c1 + 1);
    if (c1 == std::string_view::npos || c2 == std::string_view::npos) continue;
    unsigned major = 0, minor = 0;
    unsigned long long ino = 0;
    if (!Number(id.substr(0, c1), major, 16) ||
        !Number(id.substr(c1 + 1, c2 - c1 - 1), minor, 16) || !Number(id.substr(c2 + 1), ino, 10))
      continue;
    if (major == ::major(device) && minor == ::minor(device) && ino == inode) return true;
  }
  return false;
}

bool SingleInstanceLock::IsHeld(const std::string& folder, const std::string& name) {
  struct stat st {};
  if (::stat((folder + "/" + name).c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  std::ifstream in("/proc/locks");
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  return LockListHolds(text.str(), st.st_dev, st.st_ino);
}

}  // namespace vlm::platform

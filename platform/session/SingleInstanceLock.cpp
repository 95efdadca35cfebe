#include "platform/session/SingleInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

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

}  // namespace vlm::platform

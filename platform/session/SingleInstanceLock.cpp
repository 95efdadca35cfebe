#include "platform/session/SingleInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace vlm::platform {

std::string SingleInstanceLock::RuntimeFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return runtime;
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : temp.string();
}

SingleInstanceLock::SingleInstanceLock(const std::string& name)
    : SingleInstanceLock(RuntimeFolder(), name) {}

SingleInstanceLock::SingleInstanceLock(const std::string& folder, const std::string& name)
    : path_(folder + "/" + name) {
  Acquire();
}

void SingleInstanceLock::Acquire() {
  // O_CLOEXEC: a program the meter starts (its tray companion) must not inherit the lock.
  fd_.reset(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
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

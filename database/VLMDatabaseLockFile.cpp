#include "database/VLMDatabaseLockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

bool TVLMDatabaseLockFile::Acquire(const std::string& DatabasePath, pid_t& HolderPid,
                                   std::string& Error) {
  Release();
  HolderPid = 0;
  const std::string path = LockPath(DatabasePath);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    Error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n > 0) HolderPid = static_cast<pid_t>(std::atol(text));
    close(fd);
    Error = error == EWOULDBLOCK ? "locked by another process"
                                 : "cannot lock " + path + ": " + std::strerror(error);
    return false;
  }
  // Ours now: the pid of the holder, for whoever is refused.
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // The lock itself holds; only the courtesy text is missing.
  }
  FFd = fd;
  return true;
}

void TVLMDatabaseLockFile::Release() {
  if (FFd < 0) return;
  close(FFd);  // drops the lock
  FFd = -1;
}

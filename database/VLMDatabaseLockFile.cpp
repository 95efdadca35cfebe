#include "database/VLMDatabaseLockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files/SafeFiles.h"

bool TVLMDatabaseLockFile::Acquire(const std::string& DatabasePath, pid_t& HolderPid,
                                   std::string& Error) {
  Release();
  HolderPid = 0;
  const std::string path = LockPath(DatabasePath);
  // Never through a link planted under the lock's name: the pid is written into this file.
  // Readable by nobody else: flock needs only a read-only descriptor, and a user holding a
  // shared lock on it would keep the service from starting.
  std::string openError;
  const int fd = vlm::platform::OpenSafeFile(path, O_RDWR, vlm::platform::FileCreation::IfMissing,
                                             0600, openError)
                     .release();
  if (fd < 0) {
    Error = openError;
    return false;
  }
  ::fchmod(fd, 0600);  // a lock file of an earlier version was readable by all
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n > 0) HolderPid = static_cast<pid_t>(std::atol(text));
    close(fd);
    Error =
        error == EWOULDBLOCK ? kHeldByAnother : "cannot lock " + path + ": " + std::strerror(error);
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

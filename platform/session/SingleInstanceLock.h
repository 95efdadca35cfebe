// The desktop meter's single-instance lock: an exclusive flock on a file named after the program
// in the user's runtime folder (RuntimeFolder()).
//
// flock belongs to the open file, not to the process's memory: the kernel drops it when the
// holder ends however it ends (crash, kill), so a stale lock file never blocks a new start. The
// file itself stays; only the lock on it counts.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

#include "platform/linux/UniqueFd.h"

namespace vlm::platform {

class SingleInstanceLock {
 public:
  enum class Result {
    Acquired,       // this is the only instance
    HeldByAnother,  // another instance holds the lock
    Unavailable,    // the lock file could not be made or locked (the program goes on)
  };

  // Tries to take the lock on `<RuntimeFolder()>/<name>` without waiting.
  explicit SingleInstanceLock(const std::string& name);
  // Same, in `folder`.
  SingleInstanceLock(const std::string& folder, const std::string& name);

  Result result() const { return result_; }
  const std::string& path() const { return path_; }
  int osError() const { return osError_; }

  // $XDG_RUNTIME_DIR when set and not empty; else a folder only this user can enter (mode 0700,
  // owner checked), made when missing: "<temporary folder>/velmora-meter-<uid>", or
  // "<cache folder>/velmora-meter-runtime-<uid>" when another user holds that name.
  static std::string RuntimeFolder();

  // Whether a process holds the lock on `<folder>/<name>`, asked without taking it (not even
  // for a moment: a probe with flock could make a starting holder believe another one runs).
  // Only a file of this user counts: a lock file that belongs to someone else is never this
  // user's instance. False when the file is missing or the kernel's lock list cannot be read.
  static bool IsHeld(const std::string& folder, const std::string& name);
  // Whether the kernel's lock list (the text of /proc/locks) has an flock on the file `device`
  // / `inode`. Waiters ("->" lines) and POSIX record locks do not count.
  static bool LockListHolds(std::string_view locks, dev_t device, ino_t inode);

 private:
  void Acquire();

  std::string path_;
  UniqueFd fd_;  // held for the object's life: the lock lives as long as it is open
  Result result_ = Result::Unavailable;
  int osError_ = 0;
};

}  // namespace vlm::platform

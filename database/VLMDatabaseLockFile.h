// One recording service per database: an exclusive lock on "<database>.lock", held for as long
// as the service runs. Two services writing the same file would count every byte twice.
//
// The lock is flock(2) on an open descriptor, so the kernel drops it when the holder ends,
// however it ends (a crash leaves no stale lock behind); the file itself stays and is reused.
// The holder writes its pid into the file, so that a refused second service can say who holds it.
#pragma once

#include <sys/types.h>
#include <string>

class TVLMDatabaseLockFile {
 public:
  // Takes the lock beside `DatabasePath` without waiting. False when it could not: `HolderPid`
  // is then the pid written by the holder (0 when unknown) and `Error` says why.
  // `Error` is kHeldByAnother exactly when another process holds the lock.
  bool Acquire(const std::string& DatabasePath, pid_t& HolderPid, std::string& Error);
  static constexpr const char* kHeldByAnother = "locked by another process";
  // Gives the lock up (also done by the destructor).
  void Release();
  ~TVLMDatabaseLockFile() { Release(); }

  TVLMDatabaseLockFile() = default;
  TVLMDatabaseLockFile(const TVLMDatabaseLockFile&) = delete;
  TVLMDatabaseLockFile& operator=(const TVLMDatabaseLockFile&) = delete;

  bool Held() const { return FFd >= 0; }
  static std::string LockPath(const std::string& DatabasePath) { return DatabasePath + ".lock"; }

 private:
  int FFd = -1;
};

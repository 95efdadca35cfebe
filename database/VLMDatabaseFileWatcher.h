// Notices when the database file that a connection has open is deleted or replaced under it.
//
// SQLite keeps writing into the file it opened. Once that file has been unlinked (deleted, or
// another file renamed over it), every row written goes into a file nobody can see, and is gone
// when the connection closes. The watcher remembers the identity (device and inode) of the file
// at the path when the connection was made and compares it with what the path holds now: one
// fstatat(2) relative to the open folder, cheap enough to do before every write.
//
// The write-ahead log and its index ("-wal", "-shm") are found by the database's path, not by
// its inode: after a rename over the file they are still the old file's, yet any connection
// to the new file would take them up and play the old file's pages into it. So the watcher
// also remembers the logs it last saw beside its file; once the file has changed, those (and
// only those) are removed, after the old connection is closed and before the new file is
// looked at.
#pragma once

#include <sys/types.h>

#include <string>

// What a look into a database file found.
enum class TVLMDatabaseIntegrity {
  Sound,
  Damaged,  // the engine reads garbage: not a database, or pages the integrity check refuses
  Unknown,  // not looked at now (locked by another program, not there)
};

enum class TVLMDatabaseFileState {
  Same,      // the path still holds the file the connection has open
  Missing,   // nothing at the path
  Replaced,  // another file at the path
};

class TVLMDatabaseFileWatcher {
 public:
  // Remembers the file at `Path` now. False when there is none.
  bool Watch(const std::string& Path);
  // Also notes the logs beside the file while it is the same one.
  TVLMDatabaseFileState Check();
  // Removes the logs last seen beside the watched file when they are still at its path. Call it
  // once the file has changed and no connection of this process has the old file open.
  void RemoveOwnLogs();
  ~TVLMDatabaseFileWatcher();
  TVLMDatabaseFileWatcher() = default;
  TVLMDatabaseFileWatcher(const TVLMDatabaseFileWatcher&) = delete;
  TVLMDatabaseFileWatcher& operator=(const TVLMDatabaseFileWatcher&) = delete;
  const std::string& Path() const { return FPath; }

  // Whether the file at `Path` is a traffic database (an SQLite file with the recording
  // tables), as opposed to a foreign file that must not be written into.
  static bool IsTrafficDatabase(const std::string& Path);
  // Runs the engine's quick integrity check over the file at `Path` on a connection of its own
  // (the writer's connection may hold good copies of pages that are garbage on the disk).
  // `Problem` says what is wrong when it is damaged. Waits at most `BusyTimeoutMs` for a lock.
  static TVLMDatabaseIntegrity Integrity(const std::string& Path, std::string& Problem,
                                         int BusyTimeoutMs);

 private:
  std::string FPath;
  std::string FName;  // the file's name in its folder
  int FFolder = -1;   // the folder, open, so a check walks one name instead of the whole path
  bool FWatching = false;
  dev_t FDevice = 0;
  ino_t FInode = 0;
  // The logs beside the file at the last look (0/0: none).
  struct TIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
  };
  TIdentity FLogs[2];
  void NoteLogs();
};

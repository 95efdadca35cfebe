// Notices when the database file that a connection has open is deleted or replaced under it.
//
// SQLite keeps writing into the file it opened. Once that file has been unlinked (deleted, or
// another file renamed over it), every row written goes into a file nobody can see, and is gone
// when the connection closes. The watcher remembers the identity (device and inode) of the file
// at the path when the connection was made and compares it with what the path holds now: one
// fstatat(2) relative to the open folder, cheap enough to do before every write.
#pragma once

#include <sys/types.h>

#include <string>

enum class TVLMDatabaseFileState {
  Same,      // the path still holds the file the connection has open
  Missing,   // nothing at the path
  Replaced,  // another file at the path
};

class TVLMDatabaseFileWatcher {
 public:
  // Remembers the file at `Path` now. False when there is none.
  bool Watch(const std::string& Path);
  TVLMDatabaseFileState Check() const;
  ~TVLMDatabaseFileWatcher();
  TVLMDatabaseFileWatcher() = default;
  TVLMDatabaseFileWatcher(const TVLMDatabaseFileWatcher&) = delete;
  TVLMDatabaseFileWatcher& operator=(const TVLMDatabaseFileWatcher&) = delete;
  const std::string& Path() const { return FPath; }

  // Whether the file at `Path` is a traffic database (an SQLite file with the recording
  // tables), as opposed to a foreign file that must not be written into.
  static bool IsTrafficDatabase(const std::string& Path);

 private:
  std::string FPath;
  std::string FName;  // the file's name in its folder
  int FFolder = -1;   // the folder, open, so a check walks one name instead of the whole path
  bool FWatching = false;
  dev_t FDevice = 0;
  ino_t FInode = 0;
};

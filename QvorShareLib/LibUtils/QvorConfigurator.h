// Base of a program's configurator: finds the user's application-data folder and gives its
// descendants safe file steps (read whole, write through a temporary file, move a bad file
// aside). What is stored and where below that folder is the descendant's business.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Platform.h"

// A settings file could not be read or written; carries the OS error.
class EQVConfigFileError : public std::system_error {
 public:
  EQVConfigFileError(int osError, const std::string& what);
};

// The last step of a save: puts the finished temporary file in place of the settings file.
// The default renames it over the old one (rename(2) replaces atomically within one folder).
// Tests hand in a step that fails, to show the old file survives.
using TQVReplaceFile =
    std::function<void(const std::filesystem::path& From, const std::filesystem::path& To)>;

class TQVConfigurator {
 public:
  // `Os` gives the user's configuration folder. `ObjParent` is the owner (the program's root
  // object); the configurator never uses it.
  TQVConfigurator(vlm::platform::Platform& Os, void* ObjParent, TQVReplaceFile ReplaceFile = {});
  virtual ~TQVConfigurator();

  TQVConfigurator(const TQVConfigurator&) = delete;
  TQVConfigurator& operator=(const TQVConfigurator&) = delete;

  // The virtual operations in their slot order.
  virtual void CreateDefaultConfiguration();  // base: ApplyDefaultConfiguration
  virtual void ClearConfiguration() {}
  virtual void ApplyDefaultConfiguration() {}
  virtual void InitConfiguration();  // base: ClearConfiguration, then LoadConfiguration
  virtual void LocateConfigFolder();
  virtual void LoadConfiguration();  // base: LocateConfigFolder
  // Base: LocateConfigFolder. True when a settings file was written; the base writes none.
  virtual bool SaveConfiguration();

  void* Parent() const { return FParent; }
  const std::string& PathConfig() const { return FPathConfig; }
  const std::string& DirSep() const { return FDirectorySeparator; }
  const std::string& DirectoryConfig() const { return FDirectoryConfig; }
  void SetDirectoryConfig(const std::string& Value) { FDirectoryConfig = Value; }

 protected:
  // Runs the construction steps (LocateConfigFolder, InitConfiguration). A C++ base constructor
  // cannot reach the overrides of its descendants, so the most derived constructor calls this.
  void Start();

  // The whole content of `Path`; raises EQVConfigFileError when it cannot be read or is larger
  // than `MaxSize` bytes.
  static std::vector<uint8_t> ReadWholeFile(const std::string& Path, size_t MaxSize);

  // Writes `Bytes` to a new temporary file in the folder of `Path`, then replaces `Path` with it.
  // The old file stays whole until the replacement; a failure removes the temporary file and
  // raises (EQVConfigFileError, or what the replace step raised). A new file is readable by its
  // owner only (0600); a file that exists keeps the mode it has.
  void WriteFileReplacing(const std::string& Path, std::span<const uint8_t> Bytes) const;

  // QVMoveAside: the file goes to the first free name, an earlier one is never replaced.
  static std::string MoveAside(const std::string& Path, const std::string& Suffix);

  vlm::platform::Platform& FOs;
  void* FParent;
  std::string FPathConfig;
  std::string FDirectorySeparator;
  std::string FDirectoryConfig;  // nothing in the program assigns it: empty

 private:
  TQVReplaceFile FReplaceFile;
};

// The desktop meter's configurator: owns the settings record and keeps it in the
// password-enveloped file "config.vmx" below the user's application-data folder
// (<appdata>/QuorvelDigital/VelmoraMeter/config/config.vmx).
//
// Used on the GUI thread only; the record's fields are plain data the windows read and write
// in place. Nothing reaches the disk before SaveConfiguration.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "QvorShareLib/LibUtils/QvorConfigurator.h"
#include "config/VLMRecVelmoraConfig.h"

// The settings password: the environment variable VLM_SETTINGS_PASSWORD when it is set and not
// empty, else the built-in one, so that files saved before the variable existed still open.
inline constexpr const char* kVLMSettingsPasswordVariable = "VLM_SETTINGS_PASSWORD";
inline constexpr const char* kVLMDefaultSettingsPassword = "KopiSusuXY-NewLayout8351";
std::string VLMSettingsPassword();

class TVLMSystemConfigurator;
using TVLMNotifyEvent = std::function<void(TVLMSystemConfigurator& Sender)>;
using TVLMNotifyMessageEvent =
    std::function<void(TVLMSystemConfigurator& Sender, const std::string& Message)>;

struct TVLMConfiguratorOptions {
  // Size of the whole virtual desktop; the default window position is derived from it.
  int VirtualScreenWidth = 0;
  int VirtualScreenHeight = 0;
  // Unset: VLMSettingsPassword().
  std::optional<std::string> Password;
  // Raised when the settings file cannot be read or kept and the defaults take its place; the
  // message is meant for the user as it is. Given here because the first load runs in the
  // constructor.
  TVLMNotifyMessageEvent OnConfigFileRejected;
  // Seam for tests: the final step of a save (see TQVReplaceFile). Unset: rename.
  TQVReplaceFile ReplaceFile;
};

class TVLMSystemConfigurator : public TQVConfigurator {
 public:
  // Finds the folder and loads the settings file, creating it with the defaults when it is
  // missing. On return `Configuration` holds the stored settings.
  TVLMSystemConfigurator(vlm::platform::Platform& Os, void* ObjParent,
                         TVLMConfiguratorOptions Options);
  // Saves nothing.
  ~TVLMSystemConfigurator() override = default;

  void CreateDefaultConfiguration() override;  // fills the defaults and saves them
  void InitConfiguration() override;
  void LoadConfiguration() override;
  // Writes the fields this configurator's record changed since the file was last read or
  // written, merged over what the file holds now: a change another program made meanwhile (the
  // command line) is kept. A file that exists but cannot be read is kept aside as
  // "config.vmx.bad" first and the whole record is written. On return the record holds what was
  // written. Raises EQVEnvelopeError or a file error when the file cannot be written; returns
  // false without writing when the settings folder cannot be made.
  bool SaveConfiguration() override;

  // Takes in what another program wrote to the file: every field the file changed since it was
  // last read or written replaces the record's; the record's own unsaved changes to other fields
  // stay. A file that is missing or cannot be read changes nothing (it is dealt with on the next
  // save or start). True when the record changed.
  bool ReloadConfiguration();

  // True when some used slot of NetInterfaceIndexes holds `intIndex`; -1 is never found.
  bool FindAdapterByIndex(int32_t intIndex) const;
  // Number of used slots.
  int GetCountAdapterActive() const;
  // Removes the first slot holding `intIndex`, closes the gap and saves; does nothing (and does
  // not save) when the index is not listed.
  void CloseAdapter(int32_t intIndex);

  void DoUpdWinAfterConfigChanged();
  void DoSaveConfigBeforeTerminate();

  const TVLMNotifyEvent& OnUpdWinAfterConfigChanged() const { return FOnUpdWinAfterConfigChanged; }
  void SetOnUpdWinAfterConfigChanged(TVLMNotifyEvent Handler) {
    FOnUpdWinAfterConfigChanged = std::move(Handler);
  }
  const TVLMNotifyEvent& OnSaveConfigBeforeTerminate() const {
    return FOnSaveConfigBeforeTerminate;
  }
  void SetOnSaveConfigBeforeTerminate(TVLMNotifyEvent Handler) {
    FOnSaveConfigBeforeTerminate = std::move(Handler);
  }
  const TVLMNotifyMessageEvent& OnConfigFileRejected() const { return FOnConfigFileRejected; }
  void SetOnConfigFileRejected(TVLMNotifyMessageEvent Handler) {
    FOnConfigFileRejected = std::move(Handler);
  }

  const std::string& PathDataApplication() const { return FPathDataApplication; }
  const std::string& PathConfigFile() const { return FPathConfigFile; }
  // The message of the last rejected settings file (empty when none was rejected), for a caller
  // that was not listening while the configurator was being built.
  const std::string& LastRejectMessage() const { return FLastRejectMessage; }

  void SetVirtualScreenSize(int Width, int Height) {
    FVirtualScreenWidth = Width;
    FVirtualScreenHeight = Height;
  }

  TVLMRecVelmoraConfig Configuration;  // all zero until the first load

  // Plaintext beyond this many bytes is ignored; a shorter one is rejected.
  static constexpr size_t kRecordSize = VLMConfigLayout::kSize;
  // A settings envelope is a few hundred bytes; anything far larger is not one.
  static constexpr size_t kMaxFileSize = 64 * 1024;

 protected:
  void ReadConfigFile();
  bool WriteConfigFile();

 private:
  // "<data>/config/", made with its parents; empty when it cannot be made.
  std::string MakeConfigFolder() const;
  // Keeps the unreadable file aside as "config.vmx.bad" (a later one as "config.vmx.2.bad", ...:
  // an earlier rejected file is never replaced), falls back to the defaults and tells the user.
  void RejectConfigFile(const std::string& Problem, const std::string& Detail);
  // The settings cannot be kept at all (no usable folder, the file cannot be written): the
  // defaults in memory, and the user is told why.
  void UseDefaultsInMemory(const std::string& Problem);
  enum class TFileState { Missing, Unreadable, Read };
  // The record the settings file holds now, quietly: nothing is moved or reported.
  TFileState ReadFileRecord(TVLMRecVelmoraConfig& Record) const;

  std::string FPathDataApplication;
  std::string FPathConfigFile;
  std::string FPassword;
  int FVirtualScreenWidth;
  int FVirtualScreenHeight;
  std::string FLastRejectMessage;
  // The record as the file held it when this configurator last read or wrote it: what the
  // record differs from it in are the changes made here.
  TVLMRecVelmoraConfig FOnDisk;
  TVLMNotifyEvent FOnUpdWinAfterConfigChanged;
  TVLMNotifyEvent FOnSaveConfigBeforeTerminate;
  TVLMNotifyMessageEvent FOnConfigFileRejected;
};

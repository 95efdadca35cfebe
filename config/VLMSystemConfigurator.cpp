#include "config/VLMSystemConfigurator.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "QvorShareLib/LibUtils/QvorConfiguratorEnvelope.h"
#include "config/VLMDecrypt.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kVendorFolder = "QuorvelDigital";
constexpr const char* kProductFolder = "VelmoraMeter";
constexpr const char* kConfigFolder = "config";
constexpr const char* kConfigFile = "config.vmx";
constexpr const char* kBadSuffix = ".bad";
}  // namespace

std::string VLMSettingsPassword() {
  const char* value = std::getenv(kVLMSettingsPasswordVariable);
  return value && *value ? std::string(value) : std::string(kVLMDefaultSettingsPassword);
}

TVLMSystemConfigurator::TVLMSystemConfigurator(vlm::platform::Platform& Os, void* ObjParent,
                                               TVLMConfiguratorOptions Options)
    : TQVConfigurator(Os, ObjParent, std::move(Options.ReplaceFile)),
      FPassword(Options.Password ? *Options.Password : VLMSettingsPassword()),
      FVirtualScreenWidth(Options.VirtualScreenWidth),
      FVirtualScreenHeight(Options.VirtualScreenHeight),
      FOnConfigFileRejected(std::move(Options.OnConfigFileRejected)) {
  Start();
}

void TVLMSystemConfigurator::CreateDefaultConfiguration() {
  Configuration = VLMDefaultConfiguration(FVirtualScreenWidth, FVirtualScreenHeight);
  WriteConfigFile();
}

void TVLMSystemConfigurator::InitConfiguration() {
  // Built once: later folder lookups do not move the file.
  FPathDataApplication = FPathConfig + kVendorFolder + FDirectorySeparator + kProductFolder;
  TQVConfigurator::InitConfiguration();
}

void TVLMSystemConfigurator::LoadConfiguration() {
  TQVConfigurator::LoadConfiguration();
  ReadConfigFile();
}

bool TVLMSystemConfigurator::SaveConfiguration() {
  TQVConfigurator::SaveConfiguration();
  return WriteConfigFile();
}

std::string TVLMSystemConfigurator::MakeConfigFolder() const {
  std::string folder =
      FPathDataApplication + FDirectorySeparator + kConfigFolder + FDirectorySeparator;
  std::error_code ec;
  fs::create_directories(folder, ec);
  return fs::is_directory(folder, ec) ? folder : std::string();
}

void TVLMSystemConfigurator::ReadConfigFile() {
  const std::string folder = MakeConfigFolder();
  if (folder.empty()) {
    // An all-zero record is no setting anyone chose (black on black, every option off): the
    // defaults stand in, for this run only.
    UseDefaultsInMemory("its settings folder " + FPathDataApplication + FDirectorySeparator +
                        kConfigFolder +
                        " cannot be used (it cannot be created, or something "
                        "that is not a folder is in its place)");
    return;
  }
  FPathConfigFile = folder + kConfigFile;

  std::error_code ec;
  // A path that cannot even be examined is treated as present, so that the read below reports
  // it instead of the defaults being written over it.
  if (!fs::exists(FPathConfigFile, ec) && !ec) {
    try {
      CreateDefaultConfiguration();
    } catch (const std::exception& e) {
      UseDefaultsInMemory("it cannot write its settings file " + FPathConfigFile + " (" + e.what() +
                          ")");
      return;
    }
  }

  std::vector<uint8_t> plaintext;
  try {
    std::vector<uint8_t> envelope = ReadWholeFile(FPathConfigFile, kMaxFileSize);
    if (envelope.empty()) {
      RejectConfigFile("the file is empty", "");
      return;
    }
    TVLMDecrypt decrypt(FPassword);
    plaintext = decrypt.Open(envelope);
  } catch (const EQVEnvelopeError& e) {
    RejectConfigFile("the file is damaged or was saved with another settings password", e.what());
    return;
  } catch (const EQVConfigFileError& e) {
    RejectConfigFile("the file cannot be read", e.what());
    return;
  }
  // A short record would leave the settings half-filled (on a first start all zero: black
  // colours, no position, every slot listing "All Connections"); it is as unusable as a damaged
  // file and handled the same way.
  if (plaintext.size() < kRecordSize) {
    RejectConfigFile(
        "the settings in the file are incomplete",
        std::to_string(plaintext.size()) + " of " + std::to_string(kRecordSize) + " bytes");
    return;
  }
  Configuration =
      VLMConfigFromImage(std::span<const uint8_t, kRecordSize>(plaintext.data(), kRecordSize));
  FOnDisk = Configuration;
}

TVLMSystemConfigurator::TFileState TVLMSystemConfigurator::ReadFileRecord(
    TVLMRecVelmoraConfig& Record) const {
  std::error_code ec;
  if (FPathConfigFile.empty() || (!fs::exists(FPathConfigFile, ec) && !ec))
    return TFileState::Missing;
  try {
    const std::vector<uint8_t> envelope = ReadWholeFile(FPathConfigFile, kMaxFileSize);
    if (envelope.empty()) return TFileState::Unreadable;
    const std::vector<uint8_t> plaintext = TVLMDecrypt(FPassword).Open(envelope);
    if (plaintext.size() < kRecordSize) return TFileState::Unreadable;
    Record =
        VLMConfigFromImage(std::span<const uint8_t, kRecordSize>(plaintext.data(), kRecordSize));
    return TFileState::Read;
  } catch (const EQVEnvelopeError&) {
    return TFileState::Unreadable;
  } catch (const EQVConfigFileError&) {
    return TFileState::Unreadable;
  }
}

bool TVLMSystemConfigurator::ReloadConfiguration() {
  TVLMRecVelmoraConfig disk;
  if (ReadFileRecord(disk) != TFileState::Read || disk == FOnDisk) return false;
  // The file's changes are the newer ones: they win over an unsaved change here to the same
  // field.
  const TVLMRecVelmoraConfig merged = VLMMergeConfig(FOnDisk, disk, Configuration);
  FOnDisk = disk;
  if (merged == Configuration) return false;
  Configuration = merged;
  return true;
}

bool TVLMSystemConfigurator::WriteConfigFile() {
  const TVLMRecVelmoraConfig copy = Configuration;
  const std::string folder = MakeConfigFolder();
  if (folder.empty()) return false;
  FPathConfigFile = folder + kConfigFile;
  TVLMRecVelmoraConfig record = copy;
  TVLMRecVelmoraConfig disk;
  switch (ReadFileRecord(disk)) {
    case TFileState::Read:
      // Only what was changed here; the rest as the file holds it now.
      record = VLMMergeConfig(FOnDisk, copy, disk);
      break;
    case TFileState::Unreadable:
      // Never write over a file nobody can read any more: it may be the user's only copy.
      if (MoveAside(FPathConfigFile, kBadSuffix).empty())
        throw EQVConfigFileError(errno ? errno : EIO, "cannot keep the unreadable settings file " +
                                                          FPathConfigFile +
                                                          " aside; nothing was saved");
      break;
    case TFileState::Missing:
      break;
  }
  const TVLMConfigImage image = VLMConfigToImage(record);
  const std::vector<uint8_t> envelope = TQVEnvelope::Seal(image, FPassword);
  WriteFileReplacing(FPathConfigFile, envelope);
  Configuration = record;
  FOnDisk = record;
  return true;
}

void TVLMSystemConfigurator::RejectConfigFile(const std::string& Problem,
                                              const std::string& Detail) {
  const std::string path = FPathConfigFile;
  std::string message = "Velmora Meter could not read its settings file " + path + ": " + Problem;
  if (!Detail.empty()) message += " (" + Detail + ")";
  message += ".";
  if (const std::string aside = MoveAside(path, kBadSuffix); !aside.empty()) {
    message += " The file was kept as " + aside;
    try {
      CreateDefaultConfiguration();
      message += " and the default settings are used and saved.";
    } catch (const std::exception& e) {
      Configuration = VLMDefaultConfiguration(FVirtualScreenWidth, FVirtualScreenHeight);
      message += std::string(
                     " and the default settings are used for this run; they could not "
                     "be saved (") +
                 e.what() + ").";
    }
  } else {
    // It could not be kept aside: leave it where it is rather than write over the only copy.
    Configuration = VLMDefaultConfiguration(FVirtualScreenWidth, FVirtualScreenHeight);
    message += " The file was left in place and the default settings are used for this run.";
  }
  FLastRejectMessage = message;
  if (FOnConfigFileRejected) FOnConfigFileRejected(*this, message);
}

void TVLMSystemConfigurator::UseDefaultsInMemory(const std::string& Problem) {
  Configuration = VLMDefaultConfiguration(FVirtualScreenWidth, FVirtualScreenHeight);
  const std::string message = "Velmora Meter cannot keep its settings: " + Problem +
                              ". The default settings are used for this run; changes cannot be "
                              "saved until the folder can be written.";
  FLastRejectMessage = message;
  if (FOnConfigFileRejected) FOnConfigFileRejected(*this, message);
}

bool TVLMSystemConfigurator::FindAdapterByIndex(int32_t intIndex) const {
  for (int32_t v : Configuration.NetInterfaceIndexes)
    if (v >= 0 && v == intIndex) return true;
  return false;
}

int TVLMSystemConfigurator::GetCountAdapterActive() const {
  int count = 0;
  for (int32_t v : Configuration.NetInterfaceIndexes)
    if (v >= 0) ++count;
  return count;
}

void TVLMSystemConfigurator::CloseAdapter(int32_t intIndex) {
  if (!FindAdapterByIndex(intIndex)) return;
  auto& slots = Configuration.NetInterfaceIndexes;
  for (auto& v : slots)
    if (v == intIndex) {
      v = kVLMEmptySlot;  // only the first: a later duplicate stays
      break;
    }
  // One forward pass: each empty slot takes its successor, which moves every later entry one
  // place forward in order and leaves the last slot empty.
  for (int i = 0; i < kVLMAdapterSlots - 1; ++i)
    if (slots[i] == kVLMEmptySlot) {
      slots[i] = slots[i + 1];
      slots[i + 1] = kVLMEmptySlot;
    }
  SaveConfiguration();
}

void TVLMSystemConfigurator::DoUpdWinAfterConfigChanged() {
  if (FOnUpdWinAfterConfigChanged) FOnUpdWinAfterConfigChanged(*this);
}

void TVLMSystemConfigurator::DoSaveConfigBeforeTerminate() {
  if (FOnSaveConfigBeforeTerminate) FOnSaveConfigBeforeTerminate(*this);
}

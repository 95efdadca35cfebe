#include "QvorShareLib/LibUtils/QvorConfigurator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>

#include "QvorShareLib/LibUtils/QvorLibFileAside.h"
#include "platform/Platform.h"
#include "platform/files/SafeFiles.h"

namespace fs = std::filesystem;

EQVConfigFileError::EQVConfigFileError(int osError, const std::string& what)
    : std::system_error(osError, std::generic_category(), what) {}

TQVConfigurator::TQVConfigurator(vlm::platform::Platform& Os, void* ObjParent,
                                 TQVReplaceFile ReplaceFile)
    : FOs(Os), FParent(ObjParent), FDirectorySeparator("/"), FReplaceFile(std::move(ReplaceFile)) {
  if (!FReplaceFile)
    FReplaceFile = [](const fs::path& from, const fs::path& to) { fs::rename(from, to); };
}

TQVConfigurator::~TQVConfigurator() {
  ClearConfiguration();
}

void TQVConfigurator::Start() {
  LocateConfigFolder();
  InitConfiguration();
}

void TQVConfigurator::CreateDefaultConfiguration() {
  ApplyDefaultConfiguration();
}

void TQVConfigurator::InitConfiguration() {
  ClearConfiguration();
  LoadConfiguration();
}

void TQVConfigurator::LocateConfigFolder() {
  std::string appData = FOs.userAppDataFolder();
  // No answer at all is the "folder unknown" case: the path stays as it was (empty on a new
  // object), so the data folder ends up relative to the current directory rather than at the
  // root of the file system.
  if (appData.empty()) return;
  while (appData.size() > 1 && appData.back() == '/') appData.pop_back();
  FPathConfig = appData + FDirectorySeparator + FDirectoryConfig;
  std::error_code ec;
  if (!fs::is_directory(FPathConfig, ec)) fs::create_directory(FPathConfig, ec);  // one level
}

void TQVConfigurator::LoadConfiguration() {
  LocateConfigFolder();
}

bool TQVConfigurator::SaveConfiguration() {
  LocateConfigFolder();
  return false;
}

std::vector<uint8_t> TQVConfigurator::ReadWholeFile(const std::string& Path, size_t MaxSize) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) throw EQVConfigFileError(errno, "cannot open " + Path);
  std::vector<uint8_t> bytes;
  char buf[4096];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buf, buf + in.gcount());
    if (bytes.size() > MaxSize) throw EQVConfigFileError(EFBIG, Path + " is too large");
  }
  if (in.bad()) throw EQVConfigFileError(errno ? errno : EIO, "cannot read " + Path);
  return bytes;
}

namespace {

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using TQVFile = std::unique_ptr<std::FILE, FileClose>;

// Creates a file of a new name beside `target` ("config.vmx.tmp-1a2b3c4d"). Exclusive creation,
// so that two programs saving at once never write into the same temporary file. The file is
// made 0600 (settings are nobody else's business); when `target` exists, the new file takes its
// mode, so that a mode the user chose survives the save.
TQVFile CreateTemporary(const std::string& target, std::string& name) {
  std::random_device seed;
  std::mt19937 random(seed());
  struct stat existing {};
  const bool haveTarget = stat(target.c_str(), &existing) == 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".tmp-%08x", static_cast<unsigned>(random()));
    name = target + suffix;
    errno = 0;
    std::string error;
    const int fd =
        vlm::platform::OpenSafeFile(name, O_WRONLY, vlm::platform::FileCreation::New, 0600, error)
            .release();
    if (fd >= 0) {
      if (haveTarget) fchmod(fd, existing.st_mode & 07777);
      TQVFile file(fdopen(fd, "wb"));
      if (file) return file;
      const int error = errno;
      close(fd);
      unlink(name.c_str());
      errno = error;
      break;
    }
    if (errno != EEXIST) break;
  }
  throw EQVConfigFileError(errno ? errno : EEXIST,
                           "cannot create a temporary file beside " + target);
}

}  // namespace

void TQVConfigurator::WriteFileReplacing(const std::string& Path,
                                         std::span<const uint8_t> Bytes) const {
  std::string temporary;
  TQVFile file = CreateTemporary(Path, temporary);
  auto discard = [&] {
    std::error_code ignored;
    fs::remove(temporary, ignored);
  };

  errno = 0;
  bool written = std::fwrite(Bytes.data(), 1, Bytes.size(), file.get()) == Bytes.size() &&
                 std::fflush(file.get()) == 0;
  int error = errno;
  if (std::fclose(file.release()) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    discard();
    throw EQVConfigFileError(error ? error : EIO, "cannot write " + temporary);
  }

  try {
    FReplaceFile(temporary, Path);
  } catch (...) {
    discard();
    throw;
  }
}

std::string TQVConfigurator::MoveAside(const std::string& Path, const std::string& Suffix) {
  return QVMoveAside(Path, Suffix);
}

// Shared set-up of the desktop meter's benchmarks.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/fake/FakePlatform.h"

namespace vlm::bench {

// The fake machine of the desktop benchmarks: settings and per-machine folders inside `folder`,
// the build's program folder (provider and core database), `adapters` adapters "bench0", ...
// with interface indexes from 10, and the autostart entry kept in `folder` too.
inline void FakeDesktopMachine(vlm::platform::fake::FakePlatform& fake, const std::string& folder,
                               int adapters) {
  fake.with([&](auto& f) {
    f.userFolder = folder + "/user";
    f.commonFolder = folder + "/common";
    f.module = std::string(VLM_BIN_DIR) + "/VelmoraMeter";
    for (int i = 0; i < adapters; ++i) {
      vlm::platform::AdapterInfo info;
      info.index = static_cast<uint32_t>(10 + i);
      info.adapterName = "bench" + std::to_string(i);
      info.description = "veth (" + info.adapterName + ")";
      f.adapters.push_back(info);
    }
  });
  std::filesystem::create_directories(folder + "/user");
  setenv("VLM_AUTOSTART_DIR", folder.c_str(), 1);
}

// A private temporary folder, removed with everything in it.
class UiTempFolder {
 public:
  UiTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vlm-bench-ui-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~UiTempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  UiTempFolder(const UiTempFolder&) = delete;
  UiTempFolder& operator=(const UiTempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vlm::bench

// Shared set-up of the desktop meter's benchmarks.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace vlm::bench {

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

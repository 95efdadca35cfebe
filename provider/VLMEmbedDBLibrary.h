// Loading the connection-settings provider at run time.
//
// `TVLMEmbedDBLibrary` loads `libVLMEmbedDB.so` from a folder (platform/loader's SharedLibrary
// owns the handle) and looks up the provider's four entry points by their fixed export names. A
// missing file, a library that does not load or an export it lacks is not an error: the entry point
// is simply null and the program runs without a database.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/loader/SharedLibrary.h"
#include "provider/VLMEmbedDBTypes.h"
#include "provider/VLMUtf16.h"

namespace vlm::provider {

class TVLMEmbedDBLibrary {
 public:
  // Loads the provider from `folder` (with or without a trailing '/'). Returns null when the
  // file does not exist or does not load.
  static std::unique_ptr<TVLMEmbedDBLibrary> Load(const std::string& folder);

  TVLMGetDBConfigByID FuncGetDBConfigByID = nullptr;
  TVLMGetDBConfigByUID FuncGetDBConfigByUID = nullptr;
  TVLMGetDBProperties FuncGetDBProperties1 = nullptr;
  TVLMGetDBProperties FuncGetDBProperties2 = nullptr;

  // The value of a setting through the by-key entry point; empty when it is missing.
  std::string GetDBConfigByUID(std::string_view key) const;

 private:
  explicit TVLMEmbedDBLibrary(std::unique_ptr<vlm::platform::SharedLibrary> library);
  std::unique_ptr<vlm::platform::SharedLibrary> FLibrary;
};

}  // namespace vlm::provider

#include "provider/VLMEmbedDBLibrary.h"

#include <filesystem>

namespace vlm::provider {

std::unique_ptr<TVLMEmbedDBLibrary> TVLMEmbedDBLibrary::Load(const std::string& folder) {
  std::filesystem::path path = std::filesystem::path(folder) / kLibraryFileName;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  // Never unloaded: the provider brings the shared C++ library into programs that carry their
  // own static copy, and each unload of it leaks that library's exception-handling pool
  // (72 KB), once per database object (`velmora serve` makes one per request).
  auto library = std::make_unique<vlm::platform::SharedLibrary>(path.string(), true);
  if (!library->loaded()) return nullptr;
  return std::unique_ptr<TVLMEmbedDBLibrary>(new TVLMEmbedDBLibrary(std::move(library)));
}

TVLMEmbedDBLibrary::TVLMEmbedDBLibrary(std::unique_ptr<vlm::platform::SharedLibrary> library)
    : FLibrary(std::move(library)) {
  FuncGetDBConfigByID =
      reinterpret_cast<TVLMGetDBConfigByID>(FLibrary->symbol(kExportGetDBConfigByID));
  FuncGetDBConfigByUID =
      reinterpret_cast<TVLMGetDBConfigByUID>(FLibrary->symbol(kExportGetDBConfigByUID));
  FuncGetDBProperties1 =
      reinterpret_cast<TVLMGetDBProperties>(FLibrary->symbol(kExportGetDBProperties1));
  FuncGetDBProperties2 =
      reinterpret_cast<TVLMGetDBProperties>(FLibrary->symbol(kExportGetDBProperties2));
}

std::string TVLMEmbedDBLibrary::GetDBConfigByUID(std::string_view key) const {
  if (!FuncGetDBConfigByUID) return {};
  std::u16string wideKey = Utf8ToUtf16(key);
  const char16_t* value = FuncGetDBConfigByUID(wideKey.c_str());
  if (!value) return {};
  return Utf16ToUtf8(value);
}

}  // namespace vlm::provider

// Loading the connection-settings provider at run time.
//
// `TVLMSharedLibrary` owns one dlopen handle (closed in its destructor); `TVLMEmbedDBLibrary`
// loads `libVLMEmbedDB.so` from a folder and looks up the provider's four entry points by their
// fixed export names. A missing file, a library that does not load or an export it lacks is not
// an error: the entry point is simply null and the program runs without a database.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "provider/VLMEmbedDBTypes.h"

namespace vlm::provider {

class TVLMSharedLibrary {
 public:
  // Loads `path`; check Loaded() afterwards (LastError() tells why it did not load).
  explicit TVLMSharedLibrary(const std::string& path);
  ~TVLMSharedLibrary();
  TVLMSharedLibrary(const TVLMSharedLibrary&) = delete;
  TVLMSharedLibrary& operator=(const TVLMSharedLibrary&) = delete;

  bool Loaded() const { return FHandle != nullptr; }
  const std::string& LastError() const { return FError; }
  // The address of an exported symbol, or null.
  void* Symbol(const char* name) const;

 private:
  void* FHandle = nullptr;
  std::string FError;
};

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
  explicit TVLMEmbedDBLibrary(std::unique_ptr<TVLMSharedLibrary> library);
  std::unique_ptr<TVLMSharedLibrary> FLibrary;
};

// UTF-8 <-> UTF-16 for the strings that cross the provider boundary. Invalid input is replaced
// by U+FFFD rather than rejected: a setting is a name, not something to be strict about.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace vlm::provider

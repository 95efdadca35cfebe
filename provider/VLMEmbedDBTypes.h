// The contract between the programs and the connection-settings provider `libVLMEmbedDB.so`:
// the library's file name, its four export names, their entry-point types and the setting keys.
// Strings cross the boundary as NUL-terminated UTF-16 (`char16_t`). The library owns every
// string it returns; the caller copies it at once and never frees or keeps the pointer.
#pragma once

#include <cstdint>

extern "C" {
using TVLMGetDBConfigByID = const char16_t* (*)(uint16_t WrdID);
using TVLMGetDBConfigByUID = const char16_t* (*)(const char16_t* PStrUID);
using TVLMGetDBProperties = const char16_t* (*)();
}

namespace vlm::provider {

inline constexpr const char* kLibraryFileName = "libVLMEmbedDB.so";

inline constexpr const char* kExportGetDBConfigByID = "Func1677F45F19674EACCB94EB9F92A57377";
inline constexpr const char* kExportGetDBConfigByUID = "Func45CE5E530855AF5875F5271A56203C27";
inline constexpr const char* kExportGetDBProperties1 = "Func964294913C83D03A8FF91BAF444A23CA";
inline constexpr const char* kExportGetDBProperties2 = "Func03DC41976ABB81C507AB1ACBD4743A16";

inline constexpr const char* kKeySchemaName = "DB_SCHEMA_NAME";
inline constexpr const char* kKeyProtocol = "DB_PROTOCOL";
inline constexpr const char* kKeyHostname = "DB_HOSTNAME";
inline constexpr const char* kKeyUsername = "DB_USERNAME";
inline constexpr const char* kKeyPassword = "DB_PASSWORD";
inline constexpr const char* kKeyProperties1 = "DB_PROPERTIES1";
inline constexpr const char* kKeyProperties2 = "DB_PROPERTIES2";
// Our own key beside the fixed ones: why a database.conf was refused, empty when it was not.
inline constexpr const char* kKeyConfigError = "DB_CONFIG_ERROR";

}  // namespace vlm::provider

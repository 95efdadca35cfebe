// The connection-settings provider. By default the settings are fixed when the library is built:
// VLM_PROVIDER_SCHEMA_NAME and VLM_PROVIDER_PROTOCOL name the database file and its driver;
// the other values are empty unless the build defines them (tests build variants).
//
// A database.conf that names PostgreSQL (VLMDatabaseConf.h) replaces them: DB_PROTOCOL
// "postgresql", DB_SCHEMA_NAME the database, DB_HOSTNAME and DB_USERNAME as written,
// DB_PASSWORD only from a file no other user can read, DB_PROPERTIES1 the other libpq settings
// as "key=value" lines, DB_PROPERTIES2 the machine name. DB_CONFIG_ERROR says why a file was
// refused (empty otherwise). The file is read afresh at every call, so a program that changes
// it (or VLM_DATABASE_CONF) and loads its settings again sees the change.
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include "provider/VLMDatabaseConf.h"
#include "provider/VLMEmbedDBTypes.h"
#include "provider/VLMUtf16.h"

#ifndef VLM_PROVIDER_SCHEMA_NAME
#error "VLM_PROVIDER_SCHEMA_NAME must name the database file"
#endif
#ifndef VLM_PROVIDER_PROTOCOL
#define VLM_PROVIDER_PROTOCOL u"sqlite-3"
#endif
#ifndef VLM_PROVIDER_HOSTNAME
#define VLM_PROVIDER_HOSTNAME u""
#endif
#ifndef VLM_PROVIDER_USERNAME
#define VLM_PROVIDER_USERNAME u""
#endif
#ifndef VLM_PROVIDER_PASSWORD
#define VLM_PROVIDER_PASSWORD u""
#endif

namespace {

struct Setting {
  std::u16string_view key;
  const char16_t* value;
};

// In the order of their numeric identifiers (the by-identifier entry point).
constexpr Setting kSettings[] = {
    {u"DB_SCHEMA_NAME", VLM_PROVIDER_SCHEMA_NAME},
    {u"DB_PROTOCOL", VLM_PROVIDER_PROTOCOL},
    {u"DB_HOSTNAME", VLM_PROVIDER_HOSTNAME},
    {u"DB_USERNAME", VLM_PROVIDER_USERNAME},
    {u"DB_PASSWORD", VLM_PROVIDER_PASSWORD},
    {u"DB_PROPERTIES1", u""},
    {u"DB_PROPERTIES2", u""},
};

constexpr const char16_t* kEmpty = u"";

// The value of `key` when a database.conf decides it; null when the built-in value stands. The
// string lives in a per-thread slot of its key until the next call for the same key.
const char16_t* FromDatabaseConf(std::u16string_view key) {
  using namespace vlm::provider;
  const TVLMDatabaseConf conf = VLMReadDatabaseConf();
  std::string value;
  if (key == u"DB_CONFIG_ERROR") {
    value = conf.Error;
  } else if (!conf.Error.empty()) {
    return kEmpty;  // a refused file selects no store
  } else if (!conf.Fleet()) {
    return nullptr;
  } else if (key == u"DB_PROTOCOL") {
    value = conf.Protocol;
  } else if (key == u"DB_SCHEMA_NAME") {
    value = conf.Database;
  } else if (key == u"DB_HOSTNAME") {
    value = conf.Host;
  } else if (key == u"DB_USERNAME") {
    value = conf.User;
  } else if (key == u"DB_PASSWORD") {
    value = conf.Password;
  } else if (key == u"DB_PROPERTIES1") {
    value = VLMConnectionProperties(conf);
  } else if (key == u"DB_PROPERTIES2") {
    value = conf.Machine;
  } else {
    return nullptr;
  }
  // The caller gets a pointer that stays valid: every distinct value is kept once, for as long
  // as the library is loaded (a handful of settings). Not a thread_local: a thread-local object
  // with a destructor pins the library in memory until its thread ends, so a program that
  // reads its settings at the start and closes the library would keep it mapped all day.
  static std::mutex lock;
  static std::set<std::u16string> values;
  std::lock_guard guard(lock);
  return values.insert(Utf8ToUtf16(value)).first->c_str();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const char16_t* Func1677F45F19674EACCB94EB9F92A57377(
    uint16_t WrdID) {
  if (WrdID >= std::size(kSettings)) return kEmpty;
  return kSettings[WrdID].value;
}

__attribute__((visibility("default"))) const char16_t* Func45CE5E530855AF5875F5271A56203C27(
    const char16_t* PStrUID) {
  if (!PStrUID) return kEmpty;
  std::u16string_view key(PStrUID);
  if (const char16_t* value = FromDatabaseConf(key)) return value;
  for (const auto& s : kSettings)
    if (s.key == key) return s.value;
  return kEmpty;
}

__attribute__((visibility("default"))) const char16_t* Func964294913C83D03A8FF91BAF444A23CA() {
  return kSettings[5].value;
}

__attribute__((visibility("default"))) const char16_t* Func03DC41976ABB81C507AB1ACBD4743A16() {
  return kSettings[6].value;
}

}  // extern "C"

// The entry points must match the types the programs call them through.
static_assert(std::is_same_v<decltype(&Func1677F45F19674EACCB94EB9F92A57377), TVLMGetDBConfigByID>);
static_assert(
    std::is_same_v<decltype(&Func45CE5E530855AF5875F5271A56203C27), TVLMGetDBConfigByUID>);
static_assert(std::is_same_v<decltype(&Func964294913C83D03A8FF91BAF444A23CA), TVLMGetDBProperties>);
static_assert(std::is_same_v<decltype(&Func03DC41976ABB81C507AB1ACBD4743A16), TVLMGetDBProperties>);

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"

#include <arpa/inet.h>
#include <langinfo.h>
#include <locale.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "QvorShareLib/LibUtils/QvorLibNumberText.h"

namespace platform = vlm::platform;

namespace {

std::string OSErrorMessage(int osError) {
  // A failing call that left no errno behind still has to say something useful.
  if (osError == 0) return "A call to an OS function failed";
  return "System error " + std::to_string(osError) + ": " +
         std::generic_category().message(osError);
}

std::string FormatMessage(std::string_view Pattern, std::string_view FunctionName) {
  std::string text(Pattern);
  auto pos = text.find("%s");
  if (pos != std::string::npos) text.replace(pos, 2, FunctionName);
  return text;
}

}  // namespace

EOSError::EOSError(int osError)
    : std::system_error(osError, std::generic_category()), FMessage(OSErrorMessage(osError)) {}

const char* EOSError::what() const noexcept {
  return FMessage.what();
}

void RaiseIpHlpError(std::string_view FunctionName, uint32_t ErrorCode, int osError) {
  switch (ErrorCode) {
    case platform::kErrorNotSupported:
      throw EIpHlpError(FormatMessage(kMsgNotSupported, FunctionName));
    case platform::kErrorInvalidParameter:
      throw EIpHlpError(FormatMessage(kMsgInvalidParameter, FunctionName));
    case platform::kErrorNoData:
      throw EIpHlpError(FormatMessage(kMsgNoData, FunctionName));
    default:
      // Any other code says nothing the user can act on; the errno behind it does.
      throw EOSError(osError);
  }
}

// The platform sizes its own results, so the "ask for the size, allocate, ask again" dance of
// a fixed-buffer interface collapses into one call. What stays is the contract the callers
// rely on: the output is reset first, stays null when there is nothing to read, and every
// failure raises.

void ReadIfTable(platform::Platform& Os, std::unique_ptr<MIB_IFTABLE>& Table, uint32_t& Size,
                 bool Order) {
  Table.reset();
  Size = 0;
  std::vector<MIB_IFROW> rows;
  auto status = Os.ifTable(rows);
  if (!status.ok()) RaiseIpHlpError("GetIfTable", status.code, status.osError);
  if (rows.empty()) return;
  // The platform hands the table out sorted by index; Order only asks for what it already is.
  (void)Order;
  Table = std::make_unique<MIB_IFTABLE>();
  Table->dwNumEntries = static_cast<uint32_t>(rows.size());
  Table->table = std::move(rows);
  Size = Table->dwNumEntries;
}

void ReadIfEntry(platform::Platform& Os, MIB_IFROW& Row) {
  auto status = Os.ifEntry(Row);
  if (!status.ok()) RaiseIpHlpError("GetIfEntry", status.code, status.osError);
}

void ReadAdaptersInfo(platform::Platform& Os, std::unique_ptr<IP_ADAPTER_INFO_LIST>& Info,
                      uint32_t& Size) {
  Info.reset();
  Size = 0;
  std::vector<IP_ADAPTER_INFO> entries;
  auto status = Os.adaptersInfo(entries);
  // The misspelt name is part of the message users and scripts already know.
  if (!status.ok()) RaiseIpHlpError("GetAdapaterInfo", status.code, status.osError);
  if (entries.empty()) return;
  Info = std::make_unique<IP_ADAPTER_INFO_LIST>();
  Info->entries = std::move(entries);
  Size = static_cast<uint32_t>(Info->entries.size());
}

void ReadPerAdapterInfo(platform::Platform& Os, uint32_t IfIndex,
                        std::unique_ptr<IP_PER_ADAPTER_INFO>& Info, uint32_t& Size) {
  Info.reset();
  Size = 0;
  std::optional<IP_PER_ADAPTER_INFO> found;
  auto status = Os.perAdapterInfo(IfIndex, found);
  if (!status.ok()) RaiseIpHlpError("GetPerAdapterInfo", status.code, status.osError);
  if (!found) return;
  Info = std::make_unique<IP_PER_ADAPTER_INFO>(std::move(*found));
  Size = 1;
}

// --- texts ---------------------------------------------------------------------------------

std::string BytesToHexText(const uint8_t* Data, int32_t Length) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  if (Data == nullptr || Length <= 0) return text;
  text.reserve(static_cast<size_t>(Length) * 3);
  for (int32_t i = 0; i < Length; ++i) {
    if (i > 0) text += '-';
    text += kDigits[Data[i] >> 4];
    text += kDigits[Data[i] & 0x0F];
  }
  return text;
}

namespace {

constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};

}  // namespace

// "dddd, mmmm d, yyyy hh:nn:ss AM/PM" in local time. The names are English on purpose: the
// texts sit beside other English texts of the meter, whatever the user's locale.
std::string UnixTimeToText(int32_t Seconds) {
  if (Seconds == 0) return {};
  const std::time_t t = Seconds;
  std::tm local{};
  // localtime_r, unlike localtime, keeps no shared buffer, so worker threads may call this.
  if (localtime_r(&t, &local) == nullptr) return {};
  int hour12 = local.tm_hour % 12;
  if (hour12 == 0) hour12 = 12;
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%s, %s %d, %04d %02d:%02d:%02d %s",
                kDayNames[local.tm_wday], kMonthNames[local.tm_mon], local.tm_mday,
                local.tm_year + 1900, hour12, local.tm_min, local.tm_sec,
                local.tm_hour < 12 ? "AM" : "PM");
  return buffer;
}

// --- format settings -----------------------------------------------------------------------

namespace {

// One locale handle per read; freelocale on every path.
class TLocaleHandle {
 public:
  explicit TLocaleHandle(const char* name) : FLocale(newlocale(LC_NUMERIC_MASK, name, nullptr)) {}
  ~TLocaleHandle() {
    if (FLocale != nullptr) freelocale(FLocale);
  }
  TLocaleHandle(const TLocaleHandle&) = delete;
  TLocaleHandle& operator=(const TLocaleHandle&) = delete;
  locale_t get() const { return FLocale; }

 private:
  locale_t FLocale;
};

// A one-byte separator as it is; the no-break spaces that several locales group with become a
// plain blank (a char cannot hold them); anything else keeps the English fallback.
char SeparatorOf(const char* text, char fallback) {
  if (text == nullptr || text[0] == '\0') return fallback;
  if (text[1] == '\0') return text[0];
  const std::string_view s(text);
  if (s == "\xC2\xA0" || s == "\xE2\x80\xAF") return ' ';
  return fallback;
}

TFormatSettings& SettingsStorage() {
  // Initialised once, thread-safely, on first use.
  static TFormatSettings settings = ReadFormatSettings("");
  return settings;
}

}  // namespace

TFormatSettings ReadFormatSettings(const char* LocaleName) {
  TFormatSettings settings;
  TLocaleHandle locale(LocaleName != nullptr ? LocaleName : "");
  if (locale.get() == nullptr) return settings;
  settings.DecimalSeparator =
      SeparatorOf(nl_langinfo_l(RADIXCHAR, locale.get()), settings.DecimalSeparator);
  settings.ThousandSeparator =
      SeparatorOf(nl_langinfo_l(THOUSEP, locale.get()), settings.ThousandSeparator);
  // A locale whose separators coincide would make texts unreadable; keep English then.
  if (settings.DecimalSeparator == settings.ThousandSeparator) settings = TFormatSettings{};
  return settings;
}

const TFormatSettings& FormatSettings() {
  return SettingsStorage();
}

void SetFormatSettings(const TFormatSettings& Settings) {
  SettingsStorage() = Settings;
}

// --- rates and sizes -----------------------------------------------------------------------

namespace {

constexpr int64_t kKilo = 1024;
constexpr int64_t kMega = 1024 * 1024;
constexpr int64_t kGiga = 1024 * 1024 * 1024;
constexpr int64_t kTera = kGiga * 1024;

std::string Grouped(int64_t Value, int64_t Divisor) {
  return qvlib::FormatQuotient(Value, Divisor, qvlib::TNumberPattern::Grouped, FormatSettings());
}

}  // namespace

std::string FormatBytesPerSecond(uint32_t V) {
  if (V < kKilo) return Grouped(V, 1) + " Bps";
  if (V < kMega) return Grouped(V, kKilo) + " KBps";
  if (V < kGiga) return Grouped(V, kMega) + " MBps";
  return {};
}

std::string FormatBitsPerSecond(uint32_t V) {
  if (V < 1000) return Grouped(V, 1) + " bps";
  if (V < 1000000) return Grouped(V, 1000) + " Kbps";
  if (V < 1000000000) return Grouped(V, 1000000) + " Mbps";
  return {};
}

namespace {

// The steps of a byte count; signed, so every negative value stays in bytes. A year of a busy
// link passes 2^40 bytes: from there on the count is shown in TB, since "14,548.05 GB" reads
// badly and the reports' columns are sized for four integer digits.
void ByteCountStep(int64_t V, int64_t& Divisor, const char*& Unit) {
  if (V < kKilo) {
    Divisor = 1;
    Unit = "B";
  } else if (V < kMega) {
    Divisor = kKilo;
    Unit = "KB";
  } else if (V < kGiga) {
    Divisor = kMega;
    Unit = "MB";
  } else if (V < kTera) {
    Divisor = kGiga;
    Unit = "GB";
  } else {
    Divisor = kTera;
    Unit = "TB";
  }
}

}  // namespace

std::string FormatByteCount(int64_t V) {
  int64_t divisor = 1;
  const char* unit = "";
  ByteCountStep(V, divisor, unit);
  return Grouped(V, divisor) + " " + unit;
}

void SplitByteCount(int64_t V, std::string& Number, std::string& Unit) {
  Unit.clear();
  int64_t divisor = 1;
  const char* unit = "";
  ByteCountStep(V, divisor, unit);
  Number = Grouped(V, divisor);
  Unit = unit;
}

// --- addresses, ports, processes -----------------------------------------------------------

std::string MacToText(const TMacAddr& Mac) {
  char buffer[18];
  std::snprintf(buffer, sizeof buffer, "%2.2x-%2.2x-%2.2x-%2.2x-%2.2x-%2.2x", Mac[0], Mac[1],
                Mac[2], Mac[3], Mac[4], Mac[5]);
  return buffer;
}

std::string GetProcessImageName(platform::Platform& Os, uint32_t Pid) {
  // Linux has no pseudo processes: id 0 is "no owner known", and 4 is an ordinary process.
  if (Pid == 0) return {};
  return Os.processImagePath(Pid).value_or(std::string());
}

std::string IPv4ToText(uint32_t Address) {
  // Built by hand rather than with inet_ntoa, whose static buffer worker threads would share.
  uint8_t octets[4];
  std::memcpy(octets, &Address, sizeof octets);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
  return buffer;
}

namespace {

// The value of an octet text: its leading decimal digits, 0 when it has none. Whatever
// follows them (a sign, blanks, a fifth dotted part) is ignored; the value saturates
// above 255 so that long digit runs still fail the range check.
uint32_t OctetValue(std::string_view Text) {
  uint32_t value = 0;
  for (char c : Text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 255) return 256;
  }
  return value;
}

}  // namespace

bool TextToIPv4(std::string_view Text, uint32_t& Address) {
  Address = 0;
  if (Text.size() < 7) return false;
  uint8_t octets[4] = {};
  bool nonZero = false;
  std::string_view rest = Text;
  for (int i = 0; i < 4; ++i) {
    std::string_view part = rest;
    if (i < 3) {
      const size_t dot = rest.find('.');
      if (dot == std::string_view::npos) return false;
      part = rest.substr(0, dot);
      rest.remove_prefix(dot + 1);
    }
    const uint32_t value = OctetValue(part);
    if (value > 255) return false;
    if (value > 0) nonZero = true;
    octets[i] = static_cast<uint8_t>(value);
  }
  // 0.0.0.0 is a valid "any" address; a zero first octet in front of anything else is not.
  if (octets[0] == 0 && nonZero) return false;
  std::memcpy(&Address, octets, sizeof octets);
  return true;
}

uint16_t NetToHostPort(uint16_t Port) {
  return ntohs(Port);
}

// --- process functions of the service --------------------------------------------------------

namespace {

// The errno-like code a failed process call reports; the status code when no errno came with it.
uint32_t ErrorCodeOf(const platform::Status& status) {
  return status.osError != 0 ? static_cast<uint32_t>(status.osError) : status.code;
}

}  // namespace

bool ReadOSVersion(platform::Platform& Os, platform::OsVersion& Version) {
  // Asked twice before giving up, as a transient failure of the first read is not fatal.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Version = platform::OsVersion{};
    if (Os.osVersion(Version)) return true;
  }
  Version = platform::OsVersion{};
  return false;
}

uint32_t ReadProcessIdList(platform::Platform& Os, TPIDList& List) {
  platform::OsVersion version;
  if (!ReadOSVersion(Os, version)) return 0;
  TPIDList ids;
  const auto status = Os.processIds(ids);
  if (!status.ok()) return ErrorCodeOf(status);
  List = std::move(ids);
  return 0;
}

uint32_t ReadProcessBaseName(platform::Platform& Os, uint32_t Pid, std::string& Name) {
  std::string name;
  const auto status = Os.processBaseName(Pid, name);
  if (!status.ok()) return ErrorCodeOf(status);
  // The text ends at the first NUL and holds at most 260 bytes, cut on a character boundary.
  name = name.substr(0, name.find('\0'));
  constexpr size_t kMaxName = 260;
  if (name.size() > kMaxName) {
    size_t cut = kMaxName;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  Name = std::move(name);
  return 0;
}

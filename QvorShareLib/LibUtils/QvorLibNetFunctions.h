// Network information functions: thin wrappers of the platform's listing calls that turn every
// failure into one exception type, and the small text conversions the meter shows.
// The functions keep no state and may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/Platform.h"

// Raised by the listing wrappers for the three codes that have a message of their own.
class EIpHlpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised for every other failure code, carrying the OS error (errno) behind it.
// code().value() is that errno; 0 when the failing call left none behind.
class EOSError : public std::system_error {
 public:
  explicit EOSError(int osError);
  const char* what() const noexcept override;

 private:
  std::runtime_error FMessage;  // shares its text on copy, so copying never throws
};

// Rows and tables as the wrappers hand them out. A null table means "nothing to read".
using MIB_IFROW = vlm::platform::IfRow;
struct MIB_IFTABLE {
  uint32_t dwNumEntries = 0;
  std::vector<MIB_IFROW> table;
};
using IP_ADAPTER_INFO = vlm::platform::AdapterInfo;
struct IP_ADAPTER_INFO_LIST {
  std::vector<IP_ADAPTER_INFO> entries;  // in listing order
};
using IP_PER_ADAPTER_INFO = vlm::platform::PerAdapterInfo;

using TMacAddr = std::array<uint8_t, 6>;
using TPIDList = std::vector<uint32_t>;

// Messages of EIpHlpError; "%s" stands for the function name.
inline constexpr std::string_view kMsgNotSupported =
    "Function %s is not supported by the operating system.";
inline constexpr std::string_view kMsgInvalidParameter = "Function %s. Invalid parameter";
inline constexpr std::string_view kMsgNoData =
    "Function %s. No adapter information exists for the local computer.";

// Codes 50, 87 and 232 raise EIpHlpError with their message; any other code raises EOSError
// for `osError`.
[[noreturn]] void RaiseIpHlpError(std::string_view FunctionName, uint32_t ErrorCode, int osError);

// Listing wrappers, asking `Os`. `Size` receives the number of entries read. On failure they
// raise.
void ReadIfTable(vlm::platform::Platform& Os, std::unique_ptr<MIB_IFTABLE>& Table, uint32_t& Size,
                 bool Order);
void ReadIfEntry(vlm::platform::Platform& Os, MIB_IFROW& Row);  // Row.index filled by the caller
void ReadAdaptersInfo(vlm::platform::Platform& Os, std::unique_ptr<IP_ADAPTER_INFO_LIST>& Info,
                      uint32_t& Size);
void ReadPerAdapterInfo(vlm::platform::Platform& Os, uint32_t IfIndex,
                        std::unique_ptr<IP_PER_ADAPTER_INFO>& Info, uint32_t& Size);

// Texts. The separators are those of the process's format settings (see below).
std::string FormatBytesPerSecond(uint32_t V);
std::string FormatBitsPerSecond(uint32_t V);
std::string FormatByteCount(int64_t V);
void SplitByteCount(int64_t V, std::string& Number, std::string& Unit);
std::string BytesToHexText(const uint8_t* Data, int32_t Length);
std::string UnixTimeToText(int32_t Seconds);
std::string GetProcessImageName(vlm::platform::Platform& Os, uint32_t Pid);
std::string IPv4ToText(uint32_t Address);  // network order
bool TextToIPv4(std::string_view Text, uint32_t& Address);
uint16_t NetToHostPort(uint16_t Port);
std::string MacToText(const TMacAddr& Mac);

// Process functions of the service.
bool ReadOSVersion(vlm::platform::Platform& Os, vlm::platform::OsVersion& Version);
uint32_t ReadProcessIdList(vlm::platform::Platform& Os, TPIDList& List);
uint32_t ReadProcessBaseName(vlm::platform::Platform& Os, uint32_t Pid, std::string& Name);

// The decimal and thousands separators the number texts use. They are read once from the
// user's locale (LC_NUMERIC); the C/POSIX locale, which has no grouping, gives the English
// ones. Tests pin them with SetFormatSettings.
struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
};
const TFormatSettings& FormatSettings();
// Replaces the process's settings. Not synchronised with the formatting functions: call it
// before other threads format (programs never call it; tests pin English with it).
void SetFormatSettings(const TFormatSettings& Settings);
// The separators of the named locale's LC_NUMERIC category ("" = the user's, from the
// environment). A locale that cannot be loaded, or that has no grouping, keeps the English
// separator; a non-ASCII blank (no-break or narrow no-break space) becomes ' ', any other
// separator longer than one byte keeps the English one.
TFormatSettings ReadFormatSettings(const char* LocaleName);

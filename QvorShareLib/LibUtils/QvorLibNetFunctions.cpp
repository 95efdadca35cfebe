#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"

#include <cstdio>
#include <ctime>
#include <string>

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

void ReadIfTable(std::unique_ptr<MIB_IFTABLE>& Table, uint32_t& Size, bool Order) {
  Table.reset();
  Size = 0;
  std::vector<MIB_IFROW> rows;
  auto status = platform::os().ifTable(rows);
  if (!status.ok()) RaiseIpHlpError("GetIfTable", status.code, status.osError);
  if (rows.empty()) return;
  // The platform hands the table out sorted by index; Order only asks for what it already is.
  (void)Order;
  Table = std::make_unique<MIB_IFTABLE>();
  Table->dwNumEntries = static_cast<uint32_t>(rows.size());
  Table->table = std::move(rows);
  Size = Table->dwNumEntries;
}

void ReadIfEntry(MIB_IFROW& Row) {
  auto status = platform::os().ifEntry(Row);
  if (!status.ok()) RaiseIpHlpError("GetIfEntry", status.code, status.osError);
}

void ReadAdaptersInfo(std::unique_ptr<IP_ADAPTER_INFO_LIST>& Info, uint32_t& Size) {
  Info.reset();
  Size = 0;
  std::vector<IP_ADAPTER_INFO> entries;
  auto status = platform::os().adaptersInfo(entries);
  // The misspelt name is part of the message users and scripts already know.
  if (!status.ok()) RaiseIpHlpError("GetAdapaterInfo", status.code, status.osError);
  if (entries.empty()) return;
  Info = std::make_unique<IP_ADAPTER_INFO_LIST>();
  Info->entries = std::move(entries);
  Size = static_cast<uint32_t>(Info->entries.size());
}

void ReadPerAdapterInfo(uint32_t IfIndex, std::unique_ptr<IP_PER_ADAPTER_INFO>& Info,
                        uint32_t& Size) {
  Info.reset();
  Size = 0;
  std::optional<IP_PER_ADAPTER_INFO> found;
  auto status = platform::os().perAdapterInfo(IfIndex, found);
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

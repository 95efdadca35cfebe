// What the report queries hand to their users (the report window, `velmora report` and the
// spreadsheet export): plain rows of numbers and texts, no controls.
//
// Directions: "Rx" is what an adapter received and "Tx" what it sent, in every column of every
// report. Byte counts are the exact 64-bit sums of the monthly rows; a month without a row
// counts 0.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The captions of the twelve months, January first.
inline constexpr std::array<std::string_view, 12> kVLMMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// The interface name under which the service records "All Connections".
inline constexpr std::string_view kVLMAllConnectionsName = "{ ALL CONNECTIONS }";

struct TVLMBandwidth {
  int64_t Receive = 0;  // bytes received ("Rx", "Download")
  int64_t Send = 0;     // bytes sent ("Tx", "Upload")
  int64_t Total = 0;    // as recorded: sent + received
  bool operator==(const TVLMBandwidth&) const = default;
};

// One adapter's bytes in one year, as the yearly list, the pie and the summary show them.
struct TVLMInterfaceTotal {
  int32_t IdInterface = 0;  // the adapter's key in the database
  int32_t InterfaceIndex =
      0;  // its index when the service last registered it; 0 = "All Connections"
  std::string InterfaceName;  // the adapter's interface name ("eth0")
  std::string Description;
  TVLMBandwidth Bytes;
};

// One year of one adapter.
struct TVLMYearBandwidth {
  int Year = 0;
  TVLMBandwidth Bytes;
};

// Twelve months of one adapter, January first.
using TVLMMonthlyBandwidth = std::array<TVLMBandwidth, 12>;

// An adapter the desktop can choose: who it is to the user and how its rows are found.
struct TVLMReportAdapter {
  std::string Description;
  std::string InterfaceName;
};

// One adapter's part of the month-by-month export table of one year.
struct TVLMAdapterMonths {
  std::string Description;
  TVLMMonthlyBandwidth Months;
};

// An adapter the database knows (`vlm_dinterface`).
struct TVLMKnownInterface {
  int32_t IdInterface = 0;
  int32_t InterfaceIndex = 0;
  std::string InterfaceName;
  std::string Description;
};

// The "All Connections" row of a year's totals: the first row whose index is 0 (a row without
// an adapter row reads as 0 as well); null when there is none.
inline const TVLMInterfaceTotal* VLMAllConnectionsTotal(
    const std::vector<TVLMInterfaceTotal>& Rows) {
  for (const TVLMInterfaceTotal& row : Rows)
    if (row.InterfaceIndex == 0) return &row;
  return nullptr;
}

// The finer history's tiers (vlm_dtier.tier).
enum class TVLMTier : int { FiveMinutes = 1, Hour = 2, Day = 3 };

// One period of one adapter in a tier. A five-minute period starts at a UTC multiple of 300 s,
// an hour at the start of the local hour, a day at local midnight; StartUtc is that moment.
struct TVLMTierRow {
  std::string Adapter;    // interface name
  int64_t StartUtc = 0;   // Unix seconds
  int32_t UtcOffset = 0;  // local offset at StartUtc, seconds
  uint64_t Received = 0, Sent = 0;
  uint64_t ReceivedPeak = 0, SentPeak = 0;  // bytes/s, highest one-second sample
};

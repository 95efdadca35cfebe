// The text conversions of the network information functions.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"

namespace {

// Each byte becomes two upper-case hex digits, with dashes only between bytes; a count of zero or
// less, or a null pointer, gives the empty string.
TEST(BytesToHexText, UpperCaseBytesJoinedByDashes) {
  const uint8_t mac[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  EXPECT_EQ(BytesToHexText(mac, 6), "00-1A-2B-3C-4D-5E");
  const uint8_t two[] = {0x0A, 0x0B};
  EXPECT_EQ(BytesToHexText(two, 2), "0A-0B");
  EXPECT_EQ(BytesToHexText(two, 1), "0A");
  EXPECT_EQ(BytesToHexText(two, 0), "");
  EXPECT_EQ(BytesToHexText(two, -1), "");
  EXPECT_EQ(BytesToHexText(nullptr, 4), "");
}

// Sets TZ for one scope; localtime_r only rereads it after tzset().
class ScopedTimeZone {
 public:
  // Remembers the current TZ so the destructor can restore it; tzset makes the new zone apply at
  // once to later localtime calls.
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) FOld = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    // An empty FOld stands for TZ having been unset, so TZ is removed again rather than set to an
    // empty value.
    if (FOld.empty())
      unsetenv("TZ");
    else
      setenv("TZ", FOld.c_str(), 1);
    tzset();
  }

 private:
  std::string FOld;
};

TEST(UnixTimeToText, TwelveHourClockWithEnglishNamesInLocalTime) {
  // UTC0 makes local time equal UTC, so each expected text is the plain UTC calendar time of its
  // seconds.
  ScopedTimeZone utc("UTC0");
  const struct {
    int32_t seconds;
    const char* text;
  } cases[] = {
      {0, ""},
      {1551819623, "Tuesday, March 5, 2019 09:00:23 PM"},
      {1551744000, "Tuesday, March 5, 2019 12:00:00 AM"},  // midnight is 12 AM
      {1551787200, "Tuesday, March 5, 2019 12:00:00 PM"},  // noon is 12 PM
      {1551787199, "Tuesday, March 5, 2019 11:59:59 AM"},
      {-86400, "Wednesday, December 31, 1969 12:00:00 AM"},
      {2147483647, "Tuesday, January 19, 2038 03:14:07 AM"},
  };
  // Zero gives the empty string instead of the epoch date, while -86400, one day before it, is
  // still formatted; 2147483647 is the last second an int32_t can hold.
  for (const auto& c : cases) EXPECT_EQ(UnixTimeToText(c.seconds), c.text) << c.seconds;
}

TEST(UnixTimeToText, FollowsTheMachinesTimeZone) {
  // Eastern time with its summer rule: 1551819623 is 21:00:23 UTC, and five hours behind in
  // March's winter time it becomes 04:00:23 PM.
  ScopedTimeZone eastern("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(UnixTimeToText(1551819623), "Tuesday, March 5, 2019 04:00:23 PM");
  // In summer time the offset is one hour less.
  EXPECT_EQ(UnixTimeToText(1562342400), "Friday, July 5, 2019 12:00:00 PM");
}

}  // namespace

namespace {

// The number texts, with the English separators pinned.
class NumberTexts : public ::testing::Test {
 protected:
  // SetUp and TearDown both pin '.' as the decimal and ',' as the thousands separator, so the
  // expected texts hold here and a test that changes them leaves nothing behind for the next.
  void SetUp() override { SetFormatSettings(TFormatSettings{'.', ','}); }
  void TearDown() override { SetFormatSettings(TFormatSettings{'.', ','}); }
};

TEST_F(NumberTexts, BytesPerSecondStepsAtPowersOf1024) {
  const struct {
    uint32_t value;
    const char* text;
  } cases[] = {
      {0, "0.00 Bps"},
      {1023, "1,023.00 Bps"},
      {1024, "1.00 KBps"},
      {1536, "1.50 KBps"},
      {1152, "1.13 KBps"},  // 1.125: halves round away from zero
      {1048575, "1,024.00 KBps"},
      {1048576, "1.00 MBps"},
      {1073741823, "1,024.00 MBps"},
      {1073741824, ""},
      {4294967295u, ""},
  };
  // Each step divides by 1024 and prints two decimals: 1152 / 1024 = 1.125 gives 1.13, and 1048575
  // / 1024 = 1023.999 rounds up to 1,024.00 KBps without moving on to MBps; from 1073741824 upward
  // the result is empty.
  for (const auto& c : cases) EXPECT_EQ(FormatBytesPerSecond(c.value), c.text) << c.value;
}

TEST_F(NumberTexts, BitsPerSecondStepsAtPowersOf1000) {
  const struct {
    uint32_t value;
    const char* text;
  } cases[] = {
      {0, "0.00 bps"},
      {999, "999.00 bps"},
      {1000, "1.00 Kbps"},
      {1005, "1.01 Kbps"},  // the decimal quotient 1.005, not its binary neighbour below
      {999994, "999.99 Kbps"},
      {999995, "1,000.00 Kbps"},
      {1000000, "1.00 Mbps"},
      {123456789, "123.46 Mbps"},
      {999999999, "1,000.00 Mbps"},
      {1000000000, ""},
      {4294967295u, ""},
  };
  // Steps divide by 1000: 999995 / 1000 = 999.995 rounds to 1,000.00 Kbps, and 123456789 / 1000000
  // = 123.456789 gives 123.46 Mbps; 1000000000 and above give an empty text.
  for (const auto& c : cases) EXPECT_EQ(FormatBitsPerSecond(c.value), c.text) << c.value;
}

TEST_F(NumberTexts, ByteCountsAreSignedAndStepUpToTB) {
  const struct {
    int64_t value;
    const char* number;
    const char* unit;
  } cases[] = {
      {0, "0.00", "B"},
      {-5, "-5.00", "B"},
      {-1073741824, "-1,073,741,824.00", "B"},
      {INT64_MIN, "-9,223,372,036,854,775,808.00", "B"},
      {1023, "1,023.00", "B"},
      {1024, "1.00", "KB"},
      {1536, "1.50", "KB"},
      {1048575, "1,024.00", "KB"},
      {1048576, "1.00", "MB"},
      {1073741823, "1,024.00", "MB"},
      {1073741824, "1.00", "GB"},
      {(int64_t{1} << 40) - 1, "1,024.00", "GB"},
      {int64_t{1} << 40, "1.00", "TB"},
      {int64_t{5} << 40, "5.00", "TB"},
      {15620841698755LL, "14.21", "TB"},  // a year of a busy link, once "14,548.04 GB"
      {INT64_MAX, "8,388,608.00", "TB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // FormatByteCount joins number and unit with one space, and SplitByteCount hands the same two
    // parts out separately, overwriting both "stale" values. Negative values stay in bytes
    // whatever their size, and TB is the largest unit: 15620841698755 / 2^40 = 14.207 gives 14.21
    // TB.
    EXPECT_EQ(FormatByteCount(c.value), std::string(c.number) + " " + c.unit);
    std::string number = "stale", unit = "stale";
    SplitByteCount(c.value, number, unit);
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(unit, c.unit);
  }
}

TEST_F(NumberTexts, SeparatorsComeFromTheFormatSettings) {
  SetFormatSettings(TFormatSettings{',', '.'});
  // With ',' as the decimal and '.' as the thousands separator, 1048575 bytes per second is
  // 1023.999 KBps, printed 1.024,00; 5000 << 30 bytes is 5000 GB, which is 4.88 TB, printed 4,88.
  EXPECT_EQ(FormatBytesPerSecond(1048575), "1.024,00 KBps");
  EXPECT_EQ(FormatByteCount(int64_t{5} << 30), "5,00 GB");
  EXPECT_EQ(FormatByteCount(int64_t{5000} << 30), "4,88 TB");
  EXPECT_EQ(FormatByteCount(int64_t{1023} << 20), "1.023,00 MB");
  SetFormatSettings(TFormatSettings{',', ' '});
  EXPECT_EQ(FormatBitsPerSecond(999999999), "1 000,00 Mbps");
}

TEST(FormatSettings, CLocaleAndUnknownLocalesGiveEnglishSeparators) {
  // The C and POSIX names, C.UTF-8 and a locale that does not exist must all fall back to '.' and
  // ','.
  for (const char* name : {"C", "POSIX", "C.UTF-8", "xx_NO_SUCH_LOCALE"}) {
    SCOPED_TRACE(name);
    const auto settings = ReadFormatSettings(name);
    EXPECT_EQ(settings.DecimalSeparator, '.');
    EXPECT_EQ(settings.ThousandSeparator, ',');
  }
}

TEST(MacToText, LowerCaseBytesJoinedByDashes) {
  // Unlike BytesToHexText, the hex digits here are lower case.
  EXPECT_EQ(MacToText(TMacAddr{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}), "00-1a-2b-3c-4d-5e");
  EXPECT_EQ(MacToText(TMacAddr{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "ff-ff-ff-ff-ff-ff");
}

// Lays the four bytes out in memory order, so a is the lowest-addressed byte of the result
// whatever the host's byte order; these tests express every address this way.
uint32_t FromBytes(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t bytes[4] = {a, b, c, d};
  uint32_t value;
  std::memcpy(&value, bytes, 4);
  return value;
}

TEST(TextToIPv4, AcceptsFourOctetsAndRefusesTheRest) {
  const struct {
    const char* text;
    bool ok;
    uint32_t address;
  } cases[] = {
      {"192.168.1.10", true, FromBytes(0xC0, 0xA8, 0x01, 0x0A)},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"0.0.0.0", true, 0},
      {"11..22.3", true, FromBytes(11, 0, 22, 3)},  // an empty octet counts as 0
      {"1.2.3.4.5", true, FromBytes(1, 2, 3, 4)},   // the rest after the fourth octet's digits
      {"1.2.3", false, 0},                          // too short
      {"1.2.3.", false, 0},                         // too short
      {"1.2.3.4", true, FromBytes(1, 2, 3, 4)},
      {"10.20.30", false, 0},  // long enough, but a dot is missing
      {"256.1.1.1", false, 0},
      {"1.1.1.256", false, 0},
      {"1.1.1.99999999999999", false, 0},
      {"0.1.2.3", false, 0},  // a zero first octet only in 0.0.0.0
      {"0.0.0.1", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The address starts at a marker value so the test sees it written either way: to the parsed
    // address on success and to 0 on refusal.
    uint32_t address = 0xDEADBEEF;
    EXPECT_EQ(TextToIPv4(c.text, address), c.ok);
    EXPECT_EQ(address, c.address);
  }
}

TEST(IPv4ToText, FirstOctetIsTheLowestAddressedByte) {
  EXPECT_EQ(IPv4ToText(FromBytes(192, 168, 1, 10)), "192.168.1.10");
  EXPECT_EQ(IPv4ToText(0), "0.0.0.0");
  EXPECT_EQ(IPv4ToText(0xFFFFFFFF), "255.255.255.255");
  // Parsing and then printing gives back the same text for these ordinary addresses.
  for (const char* text : {"10.0.0.1", "172.16.254.3", "1.2.3.4"}) {
    uint32_t address = 0;
    ASSERT_TRUE(TextToIPv4(text, address));
    EXPECT_EQ(IPv4ToText(address), text);
  }
}

TEST(NetToHostPort, SwapsFromNetworkOrder) {
  // Network order puts the high byte first: 0x01 * 256 + 0xBB = 256 + 187 = 443.
  const uint8_t wire[2] = {0x01, 0xBB};  // 443 as it travels
  uint16_t port;
  std::memcpy(&port, wire, 2);
  EXPECT_EQ(NetToHostPort(port), 443);
}

}  // namespace

// The text conversions of the network information functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"

namespace {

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
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) FOld = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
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
  for (const auto& c : cases) EXPECT_EQ(UnixTimeToText(c.seconds), c.text) << c.seconds;
}

TEST(UnixTimeToText, FollowsTheMachinesTimeZone) {
  ScopedTimeZone eastern("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(UnixTimeToText(1551819623), "Tuesday, March 5, 2019 04:00:23 PM");
  // In summer time the offset is one hour less.
  EXPECT_EQ(UnixTimeToText(1562342400), "Friday, July 5, 2019 12:00:00 PM");
}

}  // namespace

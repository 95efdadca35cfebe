// The period arithmetic on its own: calendar days, ISO weeks at the turn of a year, starts with
// the offset they were recorded in, several adapters added up.
#include <gtest/gtest.h>

#include "database/VLMPeriodReport.h"

namespace {

TEST(PeriodReport, DatesWeeksAndStarts) {
  const struct {
    int y, m, d;
    const char* week;
  } days[] = {
      {1970, 1, 1, "1970-W01"},   {2020, 12, 31, "2020-W53"}, {2021, 1, 3, "2020-W53"},
      {2021, 1, 4, "2021-W01"},   {2024, 12, 30, "2025-W01"}, {2024, 2, 29, "2024-W09"},
      {1969, 12, 28, "1969-W52"}, {2026, 12, 13, "2026-W50"},
  };
  for (const auto& c : days) {
    const int64_t day = VLMDaysFromCivil(c.y, c.m, c.d);
    int y = 0, m = 0, d = 0;
    VLMCivilFromDays(day, y, m, d);
    EXPECT_EQ(std::tie(y, m, d), std::tie(c.y, c.m, c.d)) << c.week;
    EXPECT_EQ(VLMIsoWeek(day), c.week) << c.y << "-" << c.m << "-" << c.d;
  }
  EXPECT_EQ(VLMDaysFromCivil(2026, 12, 13), 20800);

  // West of Greenwich, and a zone a quarter of an hour off; a start before 1970.
  EXPECT_EQ(VLMIsoTime(1765584000, -5 * 3600), "2025-12-12T19:00:00-05:00");
  EXPECT_EQ(VLMIsoTime(1765584000, 5 * 3600 + 45 * 60), "2025-12-13T05:45:00+05:45");
  EXPECT_EQ(VLMIsoTime(-1, 0), "1969-12-31T23:59:59+00:00");
  EXPECT_EQ(VLMLocalDay(1765584000, -5 * 3600), VLMDaysFromCivil(2025, 12, 12));
}

TEST(PeriodReport, SumsWeeksAndTop) {
  // Two adapters' day rows (Thu, Fri of one week; Mon of the next); a's peaks.
  const int64_t thu = VLMDaysFromCivil(2025, 3, 27) * 86400 - 3600;
  const std::vector<TVLMTierRow> rows = {
      {"a", thu, 3600, 10, 1, 9, 1},
      {"a", thu + 86400, 3600, 20, 2, 8, 2},
      {"a", thu + 4 * 86400 - 3600, 7200, 40, 4, 7, 3},
      {"b", thu + 86400, 3600, 100, 0, 50, 0},
  };
  const std::vector<TVLMPeriodRow> sum = VLMSumTierRows(rows, 2);
  ASSERT_EQ(sum.size(), 3u);
  EXPECT_EQ(sum[1].Received, 120u);
  EXPECT_FALSE(sum[1].ReceivedPeak);  // the busiest seconds of two adapters need not coincide

  const std::vector<TVLMPeriodRow> one = VLMSumTierRows({rows[0], rows[1], rows[2]}, 1);
  const std::vector<TVLMPeriodRow> weeks = VLMWeeksFromDays(one);
  ASSERT_EQ(weeks.size(), 2u);
  EXPECT_EQ(VLMIsoTime(weeks[0].StartUtc, weeks[0].UtcOffset), "2025-03-24T00:00:00+01:00");
  EXPECT_EQ(weeks[0].Received, 30u);
  EXPECT_EQ(weeks[0].ReceivedPeak, 9u);
  EXPECT_EQ(weeks[0].SentPeak, 2u);
  EXPECT_EQ(VLMIsoTime(weeks[1].StartUtc, weeks[1].UtcOffset), "2025-03-31T00:00:00+02:00");

  const std::vector<TVLMPeriodRow> top = VLMTopRows(sum, 2);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].Received, 120u);
  EXPECT_EQ(top[1].Received, 40u);

  // Chart slots: each row in its day, zeros elsewhere, rows outside left out.
  const std::vector<TVLMPeriodRow> slots = VLMDaySlots(one, VLMDaysFromCivil(2025, 3, 28), 3);
  EXPECT_EQ(slots[0].Received, 20u);
  EXPECT_EQ(slots[1].Received, 0u);
  EXPECT_EQ(slots[2].Received, 0u);
}

}  // namespace

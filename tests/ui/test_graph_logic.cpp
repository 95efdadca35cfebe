// The arithmetic of the graph frames and window settings.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "ui/VLMGraphLogic.h"

TEST(GraphLogic, ScopeTopLeavesTwentyPercentHeadroomAndNeverZero) {
  struct Case {
    uint32_t peak;
    uint64_t top;
  } cases[] = {
      {0, 1000},
      {5, 6},
      {12, 14},
      {25, 30},
      {2, 2},
      {1, 1},  // 0.2 rounds down
      {3, 4},  // 0.6 rounds up
      {1000, 1200},
      // The headroom is added in 64 bits: no wrap at the top of the 32-bit range.
      {4294967295u, 4294967295ull + 858993459ull},
  };
  for (const auto& c : cases) EXPECT_EQ(VLMScopeTopValue(c.peak), c.top) << "peak " << c.peak;
}

TEST(GraphLogic, OverlapIsTheSmallerRateOnlyWhenBothMove) {
  EXPECT_EQ(VLMOverlapValue(300, 500), 300u);
  EXPECT_EQ(VLMOverlapValue(500, 300), 300u);
  EXPECT_EQ(VLMOverlapValue(0, 500), 0u);
  EXPECT_EQ(VLMOverlapValue(300, 0), 0u);
  EXPECT_EQ(VLMOverlapValue(0, 0), 0u);
}

TEST(GraphLogic, AlphaBlendTableRoundsHalvesToEven) {
  const int table[][2] = {{10, 26},  {20, 51},  {30, 76},  {40, 102},  {50, 128}, {60, 153},
                          {70, 178}, {80, 204}, {90, 230}, {100, 255}, {0, 0},    {150, 255}};
  for (const auto& row : table) EXPECT_EQ(VLMAlphaBlendValue(row[0]), row[1]) << row[0];
}

TEST(GraphLogic, RateTextInBytesOrBits) {
  SetFormatSettings({'.', ','});
  EXPECT_EQ(VLMFormatRate(125, true), "1.00 Kbps");
  EXPECT_EQ(VLMFormatRate(125, false), FormatBytesPerSecond(125));
  // Too fast for the texts: empty, as the rate functions give; 2^29 bytes make 2^32 bits,
  // which must not wrap to a small rate, nor 2^32 bytes (a 40 GbE second) to 0.
  EXPECT_EQ(VLMFormatRate(1u << 29, true), "");
  EXPECT_EQ(VLMFormatRate(uint64_t{1} << 32, true), "");
  EXPECT_EQ(VLMFormatRate(uint64_t{1} << 32, false), "");
  EXPECT_EQ(VLMFormatRate(1u << 30, false), "");
}

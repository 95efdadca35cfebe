/*
 * Integer helpers behind the graph frames: the scale's top, the overlap channel, window opacity
 * and rate texts.
 */
#include "ui/VLMGraphLogic.h"

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"

uint64_t VLMScopeTopValue(uint64_t Peak) {
  // The fifth is rounded by its remainder: 13 gives 2 plus 1 for remainder 3, so a top of 16.
  const uint64_t fifth = Peak / 5 + (Peak % 5 >= 3 ? 1 : 0);
  const uint64_t top = Peak + fifth;
  return top == 0 ? 1000 : top;
}

uint64_t VLMOverlapValue(uint64_t Up, uint64_t Down) {
  if (Up == 0 || Down == 0) return 0;
  return Up < Down ? Up : Down;
}

int VLMAlphaBlendValue(uint32_t Percent) {
  if (Percent >= 100) return 255;
  const uint32_t scaled = Percent * 255;
  uint32_t q = scaled / 100;
  const uint32_t r = scaled % 100;
  // A remainder of exactly 50 rounds up only from an odd quotient: 30 gives 7650, quotient 76, and
  // stays 76.
  if (r > 50 || (r == 50 && (q & 1) != 0)) ++q;
  return static_cast<int>(q);
}

std::string VLMFormatRate(uint64_t V, bool BitsPerSecond) {
  const uint64_t value = BitsPerSecond ? V * 8 : V;  // V is far below 2^61
  if (value > UINT32_MAX) return {};
  return BitsPerSecond ? FormatBitsPerSecond(static_cast<uint32_t>(value))
                       : FormatBytesPerSecond(static_cast<uint32_t>(value));
}

// The arithmetic behind the graph frames and window settings, kept free of widgets so that it
// can be checked by tables.
#pragma once

#include <cstdint>
#include <string>

// The graph's maximum for a visible peak: 20 % headroom above it (the peak plus a fifth of it
// taken to the nearest integer), and 1000 when the peak is 0 so that the range is never empty.
// 5 -> 6, 12 -> 14, 25 -> 30, 2 -> 2. Exact in integers: a fifth never ends in a half.
uint64_t VLMScopeTopValue(uint64_t Peak);

// The overlap channel: the smaller of the two rates when both are non-zero, else 0.
uint64_t VLMOverlapValue(uint64_t Up, uint64_t Down);

// Window opacity in 1/255 steps for a percentage: Percent / 100 x 255 taken to the nearest
// integer, halves to even (10 -> 26, 50 -> 128, 80 -> 204, 100 -> 255). Percentages above 100
// (the settings file is not validated) give 255.
int VLMAlphaBlendValue(uint32_t Percent);

// A rate as the frames show it: the bit-rate text of V x 8 when `BitsPerSecond`, else the
// byte-rate text of V; empty beyond what the texts reach (never a wrapped, smaller rate).
std::string VLMFormatRate(uint64_t V, bool BitsPerSecond);

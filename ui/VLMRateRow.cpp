#include "ui/VLMRateRow.h"

#include <algorithm>

namespace {
constexpr int kMargin = 4;
constexpr int kLed = 11;
constexpr int kGap = 4;
}  // namespace

TVLMRateRow VLMLayoutRateRow(int Width, int LineHeight, int UpWidth, int DownWidth,
                             int CaptionWidth) {
  TVLMRateRow row;
  const int ledTop = (kVLMRateRowHeight - kLed) / 2;
  const int textTop = (kVLMRateRowHeight - LineHeight) / 2;
  row.LedUp = QRect(kMargin, ledTop, kLed, kLed);
  row.LedDown = QRect(std::max(kMargin, Width - kMargin - kLed), ledTop, kLed, kLed);
  const int left = row.LedUp.right() + 1 + kGap;
  const int right = row.LedDown.left() - kGap;  // one past the last pixel for the rates
  const int room = std::max(0, right - left);
  int up = UpWidth;
  int down = DownWidth;
  if (up + kGap + down > room) {
    // Not even the rates fit: each gets half and is cut short.
    up = std::max(0, (room - kGap) / 2);
    down = up;
  }
  row.Up = QRect(left, textTop, up, LineHeight);
  row.Down = QRect(right - down, textTop, down, LineHeight);
  row.Height = kVLMRateRowHeight;
  if (CaptionWidth <= 0) return row;

  // Centred across the whole line, as designed, when that leaves the rates clear; else centred
  // in the room between them.
  const int freeLeft = row.Up.right() + 1 + kGap;
  const int freeRight = row.Down.left() - kGap;
  int x = (Width - CaptionWidth) / 2;
  if (x < freeLeft || x + CaptionWidth > freeRight)
    x = freeLeft + (freeRight - freeLeft - CaptionWidth) / 2;
  if (x >= freeLeft && x + CaptionWidth <= freeRight) {
    row.Caption = QRect(x, textTop, CaptionWidth, LineHeight);
    return row;
  }
  // A line of its own below the rates.
  row.Stacked = true;
  const int secondTop = textTop + LineHeight + 1;
  row.Caption = QRect(kMargin, secondTop, std::max(0, Width - 2 * kMargin), LineHeight);
  row.Height = std::max(kVLMRateRowHeight, secondTop + LineHeight + textTop);
  return row;
}

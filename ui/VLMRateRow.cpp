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
  if (UpWidth + kGap + DownWidth > room) {
    // The rates do not fit beside each other: upload on the first line, download on the second
    // (each cut short only where even a line of its own is too narrow), the summary below.
    row.Stacked = true;
    row.Up = QRect(left, textTop, std::min(UpWidth, room), LineHeight);
    const int second = textTop + LineHeight + 1;
    const int down = std::min(DownWidth, room);
    row.Down = QRect(right - down, second, down, LineHeight);
    row.LedDown.moveTop(second + (LineHeight - kLed) / 2);
    int next = second + LineHeight + 1;
    if (CaptionWidth > 0) {
      row.Caption = QRect(kMargin, next, std::max(0, Width - 2 * kMargin), LineHeight);
      next += LineHeight + 1;
    }
    row.Height = std::max(kVLMRateRowHeight, next + textTop - 1);
    return row;
  }
  const int up = UpWidth;
  const int down = DownWidth;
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

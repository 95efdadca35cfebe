// Settings colours are 0x00BBGGRR (red in the low byte); Qt wants RGB.
#pragma once

#include <QColor>
#include <cstdint>

inline QColor VLMToQColor(uint32_t Color) {
  return QColor(Color & 0xFF, (Color >> 8) & 0xFF, (Color >> 16) & 0xFF);
}

inline uint32_t VLMFromQColor(const QColor& Color) {
  return static_cast<uint32_t>(Color.red()) | (static_cast<uint32_t>(Color.green()) << 8) |
         (static_cast<uint32_t>(Color.blue()) << 16);
}

// Text of an IPv6 address in its canonical form (RFC 5952): lower-case hexadecimal words without
// leading zeros; the longest run of two or more zero words (the first of equal runs) written as
// "::"; an IPv4-mapped address (::ffff:0:0/96) ends in its dotted quad, as "::ffff:192.0.2.1".
//
// Header-only and free of any other dependency, so that the frame decoder (which formats two
// addresses for every captured IPv6 frame and runs inside a fuzz target of its own) and the
// socket and adapter listings share the one formatter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The longest text: eight words of four digits and seven colons.
inline constexpr std::size_t kIPv6TextCapacity = 39;

// Writes the text of the 16 bytes at `a` (network order) to `out` (at least kIPv6TextCapacity
// bytes, not terminated) and returns its length.
inline std::size_t FormatIPv6(const uint8_t* a, char* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  uint16_t w[8];
  for (int i = 0; i < 8; ++i) w[i] = static_cast<uint16_t>((a[2 * i] << 8) | a[2 * i + 1]);
  int bestAt = -1, bestLen = 1;  // a single zero word is never shortened
  for (int i = 0; i < 8;) {
    if (w[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && w[j] == 0) ++j;
    if (j - i > bestLen) {
      bestAt = i;
      bestLen = j - i;
    }
    i = j;
  }
  std::size_t n = 0;
  auto word = [&](uint16_t v) {
    if (v >= 0x1000) out[n++] = kHex[v >> 12];
    if (v >= 0x100) out[n++] = kHex[(v >> 8) & 0xF];
    if (v >= 0x10) out[n++] = kHex[(v >> 4) & 0xF];
    out[n++] = kHex[v & 0xF];
  };
  auto octet = [&](uint8_t v) {
    if (v >= 100) out[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) out[n++] = static_cast<char>('0' + (v / 10) % 10);
    out[n++] = static_cast<char>('0' + v % 10);
  };
  // IPv4-mapped: the first five words zero (one run), the sixth 0xffff.
  const bool mapped = bestAt == 0 && bestLen == 5 && w[5] == 0xFFFF;
  const int words = mapped ? 6 : 8;
  for (int i = 0; i < words;) {
    if (i == bestAt) {
      out[n++] = ':';
      out[n++] = ':';
      i += bestLen;
      continue;
    }
    if (i != 0 && i != bestAt + bestLen) out[n++] = ':';
    word(w[i++]);
  }
  if (mapped) {
    out[n++] = ':';
    for (int i = 12; i < 16; ++i) {
      if (i != 12) out[n++] = '.';
      octet(a[i]);
    }
  }
  return n;
}

// Replaces `s` with the text of the 16 bytes at `a` (keeps the string's capacity).
inline void AssignIPv6Text(std::string& s, const uint8_t* a) {
  char buffer[kIPv6TextCapacity];
  s.assign(buffer, FormatIPv6(a, buffer));
}

inline std::string IPv6ToText(const uint8_t* a) {
  std::string s;
  AssignIPv6Text(s, a);
  return s;
}

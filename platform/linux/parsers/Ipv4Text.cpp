/*
 * Formats four address bytes as dotted text, builds dotted masks from prefix lengths and parses
 * strict dotted quads through inet_pton.
 */
#include "platform/linux/parsers/Ipv4Text.h"

#include <arpa/inet.h>

#include <algorithm>

namespace vlm::platform::parsers {

std::string ipv4Text(const Ipv4Bytes& a) {
  return std::to_string(a[0]) + '.' + std::to_string(a[1]) + '.' + std::to_string(a[2]) + '.' +
         std::to_string(a[3]);
}

std::string prefixMaskText(uint8_t prefixLength) {
  unsigned bits = std::min<unsigned>(prefixLength, 32);
  uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  Ipv4Bytes bytes{static_cast<uint8_t>(mask >> 24), static_cast<uint8_t>(mask >> 16),
                  static_cast<uint8_t>(mask >> 8), static_cast<uint8_t>(mask)};
  return ipv4Text(bytes);
}

std::optional<Ipv4Bytes> parseIpv4(std::string_view text) {
  // 15 characters is the longest dotted quad, so longer text is refused before it is copied.
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::string copy(text);  // inet_pton wants a terminated string
  Ipv4Bytes bytes{};
  if (inet_pton(AF_INET, copy.c_str(), bytes.data()) != 1) return std::nullopt;
  return bytes;
}

}  // namespace vlm::platform::parsers

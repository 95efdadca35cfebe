#include "platform/linux/parsers/SysfsText.h"

#include <limits>

#include "platform/linux/parsers/TextLines.h"

namespace vlm::platform::parsers {

uint32_t sysfsSpeedBitsPerSecond(std::string_view text) {
  auto mbps = parseNumber<int64_t>(trim(text));
  if (!mbps || *mbps <= 0) return 0;
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  // Mb/s above ~4.3 Gb/s no longer fit; saturate rather than wrap (a 10 Gb/s link must not
  // read as 1.4 Gb/s). The limit check comes first so that the product cannot overflow.
  if (static_cast<uint64_t>(*mbps) > kMax / 1'000'000) return static_cast<uint32_t>(kMax);
  return static_cast<uint32_t>(static_cast<uint64_t>(*mbps) * 1'000'000);
}

std::optional<uint32_t> sysfsIfIndex(std::string_view text) {
  return parseNumber<uint32_t>(trim(text));
}

std::string linkTargetBaseName(std::string_view target) {
  while (!target.empty() && target.back() == '/') target.remove_suffix(1);
  auto slash = target.rfind('/');
  return std::string(slash == std::string_view::npos ? target : target.substr(slash + 1));
}

}  // namespace vlm::platform::parsers

#include "platform/linux/parsers/KernelRelease.h"

#include <charconv>

namespace vlm::platform::parsers {

namespace {

// Reads a decimal number at the front of `text` and removes it; nullopt when there is none.
std::optional<uint32_t> takeNumber(std::string_view& text) {
  uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{}) return std::nullopt;
  text.remove_prefix(static_cast<size_t>(ptr - text.data()));
  return value;
}

bool takeDot(std::string_view& text) {
  if (text.empty() || text[0] != '.') return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<KernelRelease> parseKernelRelease(std::string_view release) {
  KernelRelease result;
  auto major = takeNumber(release);
  if (!major || !takeDot(release)) return std::nullopt;
  auto minor = takeNumber(release);
  if (!minor) return std::nullopt;
  result.major = *major;
  result.minor = *minor;
  if (takeDot(release))
    if (auto build = takeNumber(release)) result.build = *build;
  return result;
}

}  // namespace vlm::platform::parsers

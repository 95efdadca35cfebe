// The version numbers in uname()'s release text ("6.1.0-18-amd64" -> 6, 1, 0).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vlm::platform::parsers {

struct KernelRelease {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;  // the third number ("patch level"), 0 when the release has none
};

// The leading "major.minor[.patch]" numbers; whatever follows them ("-18-amd64", "+",
// "-rc3") is ignored. nullopt when the text does not start with "<digits>.<digits>".
std::optional<KernelRelease> parseKernelRelease(std::string_view release);

}  // namespace vlm::platform::parsers

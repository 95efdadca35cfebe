// Values read from /sys/class/net/<name>/...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vlm::platform::parsers {

// The `speed` attribute (Mb/s) as bits per second, clamped to 32 bits. The kernel writes -1
// (or fails the read with EINVAL) when the link is down or the driver does not know; those,
// and anything unreadable, give 0.
uint32_t sysfsSpeedBitsPerSecond(std::string_view text);

// The `ifindex` attribute; nullopt when it is not a number.
std::optional<uint32_t> sysfsIfIndex(std::string_view text);

// The last path component of a symbolic link's target ("../../../bus/pci/drivers/e1000e"
// -> "e1000e"); "" for an empty target.
std::string linkTargetBaseName(std::string_view target);

}  // namespace vlm::platform::parsers

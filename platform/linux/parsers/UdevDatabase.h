// The udev database record of a device (/run/udev/data/n<ifindex> for a network interface):
// one "<letter>:<value>" line per item; the properties are the "E:KEY=VALUE" lines.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vlm::platform::parsers {

std::map<std::string, std::string> parseUdevProperties(std::string_view text);

// The value of one property, nullopt when the record has none (or only an empty one).
std::optional<std::string> udevProperty(std::string_view text, std::string_view key);

}  // namespace vlm::platform::parsers

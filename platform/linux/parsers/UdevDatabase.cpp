/*
 * Turns a udev record into a map of its E: properties; udevProperty parses the whole record again
 * on each call and looks up one key.
 */
#include "platform/linux/parsers/UdevDatabase.h"

#include "platform/linux/parsers/TextLines.h"

namespace vlm::platform::parsers {

std::map<std::string, std::string> parseUdevProperties(std::string_view text) {
  std::map<std::string, std::string> properties;
  for (auto line : splitLines(text)) {
    // Drops a trailing '\r', so CRLF text gives the same keys and values.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 2 || line[0] != 'E' || line[1] != ':') continue;
    line.remove_prefix(2);
    auto eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    // A key written twice keeps its last value; an empty key was skipped above.
    properties[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
  }
  return properties;
}

std::optional<std::string> udevProperty(std::string_view text, std::string_view key) {
  auto properties = parseUdevProperties(text);
  auto it = properties.find(std::string(key));
  if (it == properties.end() || trim(it->second).empty()) return std::nullopt;
  return std::string(trim(it->second));
}

}  // namespace vlm::platform::parsers

/*
 * Small helpers for texts from /proc/<pid>/: each takes a view and returns an owned string or a
 * bool, with no shared state.
 */
#include "platform/linux/parsers/ProcessText.h"

#include <algorithm>

namespace vlm::platform::parsers {

std::string exeLinkPath(std::string_view target) {
  constexpr std::string_view kDeleted = " (deleted)";
  // The size check keeps a target that is exactly " (deleted)" unchanged, so no path is cut to "".
  if (target.size() > kDeleted.size() && target.ends_with(kDeleted))
    target.remove_suffix(kDeleted.size());
  return std::string(target);
}

std::string pathBaseName(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string commName(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.remove_suffix(1);
  return std::string(text);
}

bool isPidName(std::string_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace vlm::platform::parsers

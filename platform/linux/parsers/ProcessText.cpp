#include "platform/linux/parsers/ProcessText.h"

#include <algorithm>

namespace vlm::platform::parsers {

std::string exeLinkPath(std::string_view target) {
  constexpr std::string_view kDeleted = " (deleted)";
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

std::optional<uint64_t> namespaceLinkInode(std::string_view target, std::string_view kind) {
  if (!target.starts_with(kind) || !target.substr(kind.size()).starts_with(":[") ||
      !target.ends_with("]"))
    return std::nullopt;
  std::string_view digits = target.substr(kind.size() + 2, target.size() - kind.size() - 3);
  if (digits.empty() || digits.size() > 19 || !isPidName(digits)) return std::nullopt;
  uint64_t inode = 0;
  for (char c : digits) inode = inode * 10 + static_cast<uint64_t>(c - '0');
  return inode;
}

}  // namespace vlm::platform::parsers

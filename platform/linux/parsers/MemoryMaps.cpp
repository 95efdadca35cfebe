#include "platform/linux/parsers/MemoryMaps.h"

#include <charconv>
#include <optional>

#include "platform/linux/parsers/TextLines.h"

namespace vlm::platform::parsers {

namespace {

std::optional<uintptr_t> hexNumber(std::string_view text) {
  uintptr_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<FileMapping> parseDroppableFileMappings(std::string_view smaps) {
  std::vector<FileMapping> out;
  std::optional<FileMapping> candidate;  // the current mapping, while it may still qualify
  for (std::string_view line : splitLines(smaps)) {
    const auto words = splitWords(line);
    if (words.empty()) continue;
    // A header: "begin-end perms offset dev inode [path]". Field lines start with "Name:".
    if (words[0].back() != ':' && words.size() >= 5) {
      candidate.reset();
      const auto dash = words[0].find('-');
      if (dash == std::string_view::npos) continue;
      const auto begin = hexNumber(words[0].substr(0, dash));
      const auto end = hexNumber(words[0].substr(dash + 1));
      const std::string_view perms = words[1];
      // A path (not "[vdso]", "[heap]", an anonymous mapping) and an inode: a file's pages.
      const bool file = words.size() >= 6 && words[5].front() == '/' && words[4] != "0";
      if (!begin || !end || perms.size() != 4 || !file) continue;
      if (perms[0] != 'r' || perms[1] != '-' || perms[3] != 'p') continue;
      const uintptr_t first = *begin, last = *end;
      if (last <= first) continue;
      candidate = FileMapping{first, last, perms[2] == 'x'};
      continue;
    }
    if (!candidate || words[0] != "Anonymous:" || words.size() < 2) continue;
    if (words[1] == "0") out.push_back(*candidate);
    candidate.reset();
  }
  return out;
}

}  // namespace vlm::platform::parsers

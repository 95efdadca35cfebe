// The mappings of /proc/<pid>/smaps whose pages can be dropped from a process at no risk: read
// from a file, never written (private, not writable) and holding no page of its own (an
// "Anonymous" size of 0; the loader writes relocations into some read-only segments, and those
// copies exist nowhere else).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vlm::platform::parsers {

struct FileMapping {
  uintptr_t begin = 0;
  uintptr_t end = 0;
  bool executable = false;
  bool operator==(const FileMapping&) const = default;
};

// In the order of the text. A mapping whose block of fields is cut off (no "Anonymous:" line
// before the next header or the end) is left out: what cannot be checked is not dropped.
std::vector<FileMapping> parseDroppableFileMappings(std::string_view smaps);

}  // namespace vlm::platform::parsers

// Fixed-capacity texts of the platform's records: a text ends at its first NUL and holds at most
// `Capacity` bytes. The cut never splits a UTF-8 sequence, so a cut text stays valid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The cut text as a view of `Text` (for comparing without a copy).
inline std::string_view VLMCutView(std::string_view Text, size_t Capacity) {
  if (auto nul = Text.find('\0'); nul != std::string_view::npos) Text = Text.substr(0, nul);
  if (Text.size() <= Capacity) return Text;
  size_t end = Capacity;
  // Back up over continuation bytes (10xxxxxx) to the start of the sequence that would be cut.
  while (end > 0 && (static_cast<unsigned char>(Text[end]) & 0xC0) == 0x80) --end;
  return Text.substr(0, end);
}

inline std::string VLMCutText(std::string_view Text, size_t Capacity) {
  return std::string(VLMCutView(Text, Capacity));
}

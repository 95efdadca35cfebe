// Small text helpers shared by the line-oriented parsers (no OS access).
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vlm::platform::parsers {

inline std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

// Lines of a text; the last line counts even without a trailing newline.
inline std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Words separated by any of `separators`; empty words are dropped.
inline std::vector<std::string_view> splitWords(std::string_view text,
                                                std::string_view separators = " \t") {
  std::vector<std::string_view> words;
  size_t pos = 0;
  while (pos < text.size()) {
    auto start = text.find_first_not_of(separators, pos);
    if (start == std::string_view::npos) break;
    auto end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    pos = end;
  }
  return words;
}

// A whole-text unsigned/signed decimal number; anything else gives nullopt.
template <typename T>
std::optional<T> parseNumber(std::string_view text) {
  T value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace vlm::platform::parsers

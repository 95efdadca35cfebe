// Reading fixture files in the platform tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace vlm::platform::test {

// Appends the path under the platform folder of the fixture directory: fixturePath("a/b.txt")
// gives VLM_FIXTURES_DIR followed by "/platform/a/b.txt".
inline std::string fixturePath(const std::string& relative) {
  return std::string(VLM_FIXTURES_DIR) + "/platform/" + relative;
}

inline std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode reads bytes without newline translation; a path that cannot be opened throws with
  // the path in the message, so a test cannot go on with empty text.
  if (!in) throw std::runtime_error("cannot read " + path);
  // Stream-buffer iterators copy every byte, whitespace included; an empty file gives an empty
  // string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string fixtureText(const std::string& relative) {
  return fileText(fixturePath(relative));
}

inline std::vector<uint8_t> fixtureBytes(const std::string& relative) {
  std::string text = fixtureText(relative);
  // Each char converts to uint8_t, so bytes above 0x7F come out as 128–255, not negative.
  return {text.begin(), text.end()};
}

}  // namespace vlm::platform::test

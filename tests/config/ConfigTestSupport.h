// Small helpers of the settings tests: a temporary folder, whole-file reads and writes, and the
// openssl command line as the independent reader and writer of settings envelopes.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/TempDir.h"

namespace vlm::test {

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline bool HaveOpensslCli() {
  return ExitCode("openssl version >/dev/null 2>&1") == 0;
}

// `-binary` matters when sealing: without it the command line treats the input as text and
// rewrites its line endings, which corrupts a binary record.
inline bool OpensslSeal(const std::string& plainPath, const std::string& envelopePath,
                        const std::string& password) {
  return ExitCode("openssl cms -encrypt -des3 -binary -pwri_password '" + password + "' -in '" +
                  plainPath + "' -outform DER -out '" + envelopePath + "' 2>/dev/null") == 0;
}

inline bool OpensslOpen(const std::string& envelopePath, const std::string& plainPath,
                        const std::string& password) {
  return ExitCode("openssl cms -decrypt -inform DER -pwri_password '" + password + "' -in '" +
                  envelopePath + "' -out '" + plainPath + "' 2>/dev/null") == 0;
}

}  // namespace vlm::test

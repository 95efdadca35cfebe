// Small helpers of the settings tests: a temporary folder, whole-file reads and writes, and the
// openssl command line as the independent reader and writer of settings envelopes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace vlm::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vlm-config-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool HaveOpensslCli() {
  return Shell("openssl version >/dev/null 2>&1") == 0;
}

// `-binary` matters when sealing: without it the command line treats the input as text and
// rewrites its line endings, which corrupts a binary record.
inline bool OpensslSeal(const std::string& plainPath, const std::string& envelopePath,
                        const std::string& password) {
  return Shell("openssl cms -encrypt -des3 -binary -pwri_password '" + password + "' -in '" +
               plainPath + "' -outform DER -out '" + envelopePath + "' 2>/dev/null") == 0;
}

inline bool OpensslOpen(const std::string& envelopePath, const std::string& plainPath,
                        const std::string& password) {
  return Shell("openssl cms -decrypt -inform DER -pwri_password '" + password + "' -in '" +
               envelopePath + "' -out '" + plainPath + "' 2>/dev/null") == 0;
}

}  // namespace vlm::test

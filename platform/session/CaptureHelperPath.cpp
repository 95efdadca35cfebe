/*
 * Chooses which capture helper program to start. CaptureHelperPath gathers the running program's
 * folder, the override variable and whether the process is privileged. ResolveCaptureHelper then
 * applies the rule to them, with isFile replaceable for tests. Privilege is judged from AT_SECURE,
 * the user and group ids, and the effective capability set in /proc/self/status.
 */
#include "platform/session/CaptureHelperPath.h"

#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vlm::platform {

namespace {

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Any bit of CapEff in /proc/self/status; unreadable counts as privileged (the safe side).
bool HasEffectiveCapability() {
  std::ifstream status("/proc/self/status");
  if (!status) return true;
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) {
      // Offset 7 skips "CapEff:"; any character other than 0, blank or tab means some capability
      // is set, so "CapEff:\t0000000000000000" is unprivileged.
      return line.find_first_not_of("0 \t", 7) != std::string::npos;
    }
  }
  return true;
}

}  // namespace

std::string ResolveCaptureHelper(const CaptureHelperLookup& lookup) {
  const auto isFile = lookup.isFile ? lookup.isFile : IsRegularFile;
  // A relative override is ignored, so the working folder cannot choose the helper.
  if (!lookup.privileged && !lookup.override.empty() && lookup.override.front() == '/') {
    return lookup.override;
  }
  if (!lookup.programFolder.empty()) {
    const std::filesystem::path folder(lookup.programFolder);
    const std::string beside = (folder / kCaptureHelperName).string();
    if (isFile((folder.parent_path() / "CMakeCache.txt").string()) && isFile(beside)) {
      return beside;
    }
  }
  return kInstalledCaptureHelper;
}

bool ProcessIsPrivileged() {
  if (::getauxval(AT_SECURE) != 0) return true;
  if (::geteuid() == 0 || ::geteuid() != ::getuid() || ::getegid() != ::getgid()) return true;
  return HasEffectiveCapability();
}

std::string CaptureHelperPath() {
  CaptureHelperLookup lookup;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) lookup.programFolder = exe.parent_path().string();
  lookup.privileged = ProcessIsPrivileged();
  // secure_getenv returns null in a set-id or file-capability process anyway.
  if (const char* value = ::secure_getenv(kCaptureHelperEnv)) lookup.override = value;
  return ResolveCaptureHelper(lookup);
}

}  // namespace vlm::platform

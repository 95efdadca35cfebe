#include "platform/linux/LinuxPlatform.h"

#include <cerrno>

namespace vlm::platform {

LinuxPlatform::LinuxPlatform() : LinuxPlatform(LinuxPlatformPaths{}) {}

LinuxPlatform::LinuxPlatform(LinuxPlatformPaths paths, SteadyClock clock)
    : paths_(std::move(paths)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

LinuxPlatform::~LinuxPlatform() = default;

Status LinuxPlatform::adaptersInfo(std::vector<AdapterInfo>&) {
  return {kErrorNotSupported, ENOSYS};
}
Status LinuxPlatform::perAdapterInfo(uint32_t, std::optional<PerAdapterInfo>& out) {
  out.reset();
  return {kErrorNotSupported, ENOSYS};
}
Status LinuxPlatform::ifTable(std::vector<IfRow>&) {
  return {kErrorNotSupported, ENOSYS};
}
Status LinuxPlatform::ifEntry(IfRow&) {
  return {kErrorNotSupported, ENOSYS};
}
Status LinuxPlatform::processIds(std::vector<uint32_t>&) {
  return {kErrorNotSupported, ENOSYS};
}
std::optional<std::string> LinuxPlatform::processImagePath(uint32_t) {
  return std::nullopt;
}
Status LinuxPlatform::processBaseName(uint32_t, std::string&) {
  return {kErrorNotSupported, ENOSYS};
}
bool LinuxPlatform::osVersion(OsVersion&) {
  return false;
}
std::string LinuxPlatform::userAppDataFolder() {
  return {};
}
std::string LinuxPlatform::commonAppDataFolder() {
  return "/var/lib";
}
std::string LinuxPlatform::modulePath() {
  return {};
}
bool LinuxPlatform::copyFile(const std::string&, const std::string&) {
  return false;
}
bool LinuxPlatform::copyDir(const std::string&, const std::string&) {
  return false;
}
int64_t LinuxPlatform::fileSize(const std::string&) {
  return -1;
}
std::chrono::system_clock::time_point LinuxPlatform::now() {
  return std::chrono::system_clock::now();
}

LinuxPlatform::SysfsDetails LinuxPlatform::readSysfs(uint32_t, const std::string& name) const {
  SysfsDetails d;
  d.name = name;
  return d;
}

Platform& os() {
  static LinuxPlatform platform;
  return platform;
}

}  // namespace vlm::platform

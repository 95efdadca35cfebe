#include "platform/session/Autostart.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vlm::platform {

namespace fs = std::filesystem;

std::string AutostartFolder() {
  if (const char* dir = std::getenv("VLM_AUTOSTART_DIR"); dir && *dir) return dir;
  return "/etc/xdg/autostart";
}

namespace {

// Desktop-entry Exec values quote arguments with double quotes; a path with blanks needs them.
std::string QuoteExec(const std::string& program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

bool RegisterAutostart(const std::string& name, const std::string& program) {
  const fs::path target = fs::path(AutostartFolder()) / (name + ".desktop");
  const fs::path temporary = target.string() + ".tmp-" + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::trunc);
    if (!out) return false;
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << name << "\n"
        << "Exec=" << QuoteExec(program) << "\n"
        << "X-GNOME-Autostart-enabled=true\n";
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(temporary, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temporary, target, ec);
  if (ec) fs::remove(temporary, ec);
  return !ec;
}

bool UnregisterAutostart(const std::string& name) {
  std::error_code ec;
  fs::remove(fs::path(AutostartFolder()) / (name + ".desktop"), ec);
  return !ec;
}

}  // namespace vlm::platform

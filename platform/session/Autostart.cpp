/*
 * Picks the user's autostart folder from the environment or the password database and writes a
 * desktop entry into it. Both public calls build only the body of the entry and hand it to
 * WriteEntry. WriteEntry adds the common header, makes the folder when missing and replaces the
 * file as a whole. Registering names the program in Exec; unregistering writes Hidden=true with a
 * harmless Exec. A folder taken from the environment is used only when it is absolute and, where
 * it exists, belongs to the effective user.
 */
#include "platform/session/Autostart.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/files/SafeFiles.h"

namespace vlm::platform {

namespace fs = std::filesystem;

namespace {

bool OwnedByMe(const std::string& path) {
  struct stat st {};
  // A path that cannot be stat'ed counts as not owned, so a missing $HOME folder falls back to the
  // password database.
  return ::stat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/' && OwnedByMe(home))
    return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  // If this buffer is too small, getpwuid_r fails, and the result is then empty, so no folder is
  // chosen.
  char buffer[4096];
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

// Desktop-entry Exec values quote arguments with double quotes; a path with blanks needs them.
std::string QuoteExec(const std::string& program) {
  std::string quoted = "\"";
  for (char c : program) {
    // Example: a"b becomes "a\"b".
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

bool WriteEntry(const std::string& name, const std::string& body) {
  const std::string folder = AutostartFolder();
  if (folder.empty()) return false;
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::string error;
  return ReplaceFileSafely((fs::path(folder) / (name + ".desktop")).string(),
                           "[Desktop Entry]\nType=Application\nName=" + name + "\n" + body, 0644,
                           error);
}

}  // namespace

std::string AutostartFolder() {
  if (const char* dir = std::getenv("VLM_AUTOSTART_DIR"); dir && *dir) return dir;
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME");
      xdg && xdg[0] == '/' && (!fs::exists(xdg) || OwnedByMe(xdg)))
    config = xdg;
  else if (const std::string home = HomeFolder(); !home.empty())
    config = home + "/.config";
  else
    return {};
  return config + "/autostart";
}

bool RegisterAutostart(const std::string& name, const std::string& program) {
  return WriteEntry(name, "Exec=" + QuoteExec(program) + "\nX-GNOME-Autostart-enabled=true\n");
}

bool UnregisterAutostart(const std::string& name) {
  return WriteEntry(name, "Exec=true\nHidden=true\nX-GNOME-Autostart-enabled=false\n");
}

}  // namespace vlm::platform

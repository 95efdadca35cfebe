#include "capture/kernel/VLMCgroupNames.h"

#include <sstream>
#include <vector>

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool IsHexId(std::string_view s) {
  if (s.size() < 12) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// "<prefix><hex id>.scope" -> the id; empty when the segment is not of that form.
std::string ScopeId(std::string_view segment, std::string_view prefix) {
  if (!StartsWith(segment, prefix) || !EndsWith(segment, ".scope")) return {};
  const std::string_view id = segment.substr(prefix.size(), segment.size() - prefix.size() - 6);
  return IsHexId(id) ? std::string(id) : std::string();
}

}  // namespace

std::string TVLMCgroupOwner::Group() const {
  if (!ContainerKind.empty()) return ContainerKind + " " + ContainerId.substr(0, 12);
  if (!FlatpakApp.empty()) return "flatpak " + FlatpakApp;
  if (!Snap.empty()) return "snap " + Snap;
  return Unit;
}

TVLMCgroupOwner ParseCgroupPath(std::string_view Path) {
  std::vector<std::string_view> segments;
  while (!Path.empty()) {
    const size_t slash = Path.find('/');
    const std::string_view segment = Path.substr(0, slash);
    if (!segment.empty()) segments.push_back(segment);
    if (slash == std::string_view::npos) break;
    Path.remove_prefix(slash + 1);
  }
  TVLMCgroupOwner owner;
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string_view s = segments[i];
    // A container's own cgroups (systemd inside a container) sit below its scope: the
    // outermost container wins, the innermost unit wins.
    if (owner.ContainerKind.empty()) {
      std::string id;
      if (!(id = ScopeId(s, "docker-")).empty()) {
        owner.ContainerKind = "docker";
      } else if (!(id = ScopeId(s, "libpod-")).empty()) {
        owner.ContainerKind = "podman";
      } else if (!(id = ScopeId(s, "cri-containerd-")).empty()) {
        owner.ContainerKind = "containerd";
      } else if (s == "docker" && i + 1 < segments.size() && IsHexId(segments[i + 1])) {
        owner.ContainerKind = "docker";
        id = std::string(segments[++i]);
      }
      if (!owner.ContainerKind.empty()) {
        owner.ContainerId = id;
        continue;
      }
    }
    if (StartsWith(s, "app-flatpak-") && EndsWith(s, ".scope")) {
      // app-flatpak-<app id>-<instance>.scope; an app id has dots, the instance is digits.
      std::string_view rest = s.substr(12, s.size() - 12 - 6);
      const size_t dash = rest.rfind('-');
      if (dash != std::string_view::npos) rest = rest.substr(0, dash);
      owner.FlatpakApp = std::string(rest);
    } else if (StartsWith(s, "snap.") && (EndsWith(s, ".scope") || EndsWith(s, ".service"))) {
      const std::string_view rest = s.substr(5);
      owner.Snap = std::string(rest.substr(0, rest.find('.')));
    }
    // user@1000.service is the user's manager, not the program: units below it say more, and
    // when there are none, the manager is still the best name there is.
    if (EndsWith(s, ".service") || (EndsWith(s, ".scope") && !StartsWith(s, "session-")))
      owner.Unit = std::string(s);
  }
  return owner;
}

std::string FindCgroup2Mount(std::istream& Mountinfo) {
  // "<id> <parent> <major:minor> <root> <mount point> <options> [optional fields] - <type> ..."
  std::string line, found;
  while (std::getline(Mountinfo, line)) {
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream after(line.substr(dash + 3));
    std::string type;
    after >> type;
    if (type != "cgroup2") continue;
    std::istringstream before(line.substr(0, dash));
    std::string id, parent, device, root, point;
    before >> id >> parent >> device >> root >> point;
    if (root != "/") continue;
    if (found.empty() || point == "/sys/fs/cgroup") found = point;
  }
  return found;
}

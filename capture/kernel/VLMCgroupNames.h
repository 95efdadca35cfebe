// What a process's cgroup2 path says about it: the systemd unit it runs in, the container
// (docker, podman, containerd), the Flatpak app or the Snap. Users think in these rather than
// in executables: a "curl" may belong to a backup service, a "python3" to a container.
//
// Pure text in, names out: the reader finds the path (capture/kernel/VLMKernelLedger.h).
// Paths as systemd and the container engines make them:
//   /system.slice/nginx.service
//   /user.slice/user-1000.slice/user@1000.service/app.slice/app-firefox-1234.scope
//   /system.slice/docker-<64 hex>.scope          docker, systemd cgroup driver
//   /docker/<64 hex>                             docker, cgroupfs driver
//   /machine.slice/libpod-<64 hex>.scope         podman (also libpod-conmon-... for its monitor)
//   /kubepods.slice/.../cri-containerd-<hex>.scope
//   /user.slice/.../app-flatpak-org.mozilla.firefox-12345.scope
//   /system.slice/snap.lxd.daemon.service, /user.slice/.../snap.firefox.firefox-<uuid>.scope
#pragma once

#include <istream>
#include <string>
#include <string_view>

struct TVLMCgroupOwner {
  std::string Unit;           // the innermost systemd service or scope, e.g. "nginx.service"
  std::string ContainerKind;  // "docker", "podman", "containerd"; empty outside a container
  std::string ContainerId;    // the engine's full id
  std::string FlatpakApp;     // e.g. "org.mozilla.firefox"
  std::string Snap;           // e.g. "lxd"

  // The one name to group by, most specific first: "docker 0123456789ab" (the short id),
  // "flatpak org.mozilla.firefox", "snap lxd", "nginx.service"; empty when the path names
  // nothing (the root, a session scope, a slice).
  std::string Group() const;
};

TVLMCgroupOwner ParseCgroupPath(std::string_view Path);

// The cgroup2 mount point in a mount table (the text of /proc/PID/mountinfo): a mount of the
// hierarchy's root, /sys/fs/cgroup preferred (a unified hierarchy) over a "unified" mount beside
// the v1 controllers; empty when there is none. A bind mount of a sub-tree is passed over: it
// sees only part of the machine.
std::string FindCgroup2Mount(std::istream& Mountinfo);

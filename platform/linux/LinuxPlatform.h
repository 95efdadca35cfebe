// The Linux backend of the platform seam.
//
// Network information comes from rtnetlink (links, IPv4 addresses, routes) in one dump per
// kind and call; sysfs, the udev database, DHCP lease files and resolver state fill in what
// the kernel does not keep. How the listing's fields are filled:
//
//  - adapters: every link except loopback, by ifindex. Description: the udev model name
//    (ID_MODEL_FROM_DATABASE), else "<driver> (<name>)" with the sysfs driver or the virtual
//    link's kind ("veth (vethA)"), else the name alone.
//  - currentIpAddress: the interface's first IPv4 address in the kernel's order, which is its
//    primary address (the source of traffic it originates); empty without IPv4.
//  - gateways: the main table's IPv4 default routes through the interface, lowest metric
//    first, mask "255.255.255.255"; the DHCP server has the same host mask.
//  - DHCP: a lease of systemd-networkd, NetworkManager or dhclient whose address the interface
//    holds now makes dhcpEnabled true and gives server and lease times (0 when unknown).
//    WINS: none.
//  - DNS: systemd-resolved's per-link servers when its state file for the index exists, else
//    the IPv4 nameservers of resolv.conf (then no server is marked current); mask "".
//  - autoconfigActive: the interface holds a 169.254.0.0/16 address. autoconfigEnabled equals
//    it: whether link-local addressing is switched on is a setting of the network manager
//    that is not visible from here, only its effect is.
//  - interface rows: the 64-bit byte counters of IFLA_STATS64, their low 32 bits in the octet
//    fields; speed and wireless from sysfs, cached per ifindex for kSysfsCacheAge.
//
// Failures: netlink, /proc listing and similar errors give kErrorNotSupported (no netlink in
// this kernel) or kErrorGenFailure, with the errno in Status::osError.
//
// All methods may be called from several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/Platform.h"
#include "platform/linux/parsers/Netlink.h"

namespace vlm::platform {

// Status code of failures that have no more specific number (a netlink socket that cannot be
// opened, a dump that fails half-way, /proc that cannot be listed); the errno is in osError.
inline constexpr uint32_t kErrorGenFailure = 31;

// Where the backend looks for the files it reads. The defaults are the system's own places;
// tests point them at fixture trees.
struct LinuxPlatformPaths {
  std::string sysClassNet = "/sys/class/net";
  std::string udevData = "/run/udev/data";
  std::string networkdLeases = "/run/systemd/netif/leases";
  std::string networkManagerLeases = "/var/lib/NetworkManager";
  std::string dhclientLeases = "/var/lib/dhcp";
  std::string resolvedNetif = "/run/systemd/resolve/netif";
  std::string resolvConf = "/etc/resolv.conf";
  std::string proc = "/proc";
};

class LinuxPlatform final : public Platform {
 public:
  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

  // How long the per-interface sysfs details (speed, wireless, driver) are reused by ifTable.
  static constexpr std::chrono::seconds kSysfsCacheAge{10};

  LinuxPlatform();
  // `clock` drives the sysfs cache's age; empty means std::chrono::steady_clock.
  explicit LinuxPlatform(LinuxPlatformPaths paths, SteadyClock clock = {});
  ~LinuxPlatform() override;

  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  Status adaptersInfo(std::vector<AdapterInfo>& out) override;
  Status perAdapterInfo(uint32_t ifIndex, std::optional<PerAdapterInfo>& out) override;
  Status ifTable(std::vector<IfRow>& out) override;
  Status ifEntry(IfRow& row) override;
  Status processIds(std::vector<uint32_t>& out) override;
  std::optional<std::string> processImagePath(uint32_t pid) override;
  Status processBaseName(uint32_t pid, std::string& out) override;
  bool osVersion(OsVersion& out) override;
  std::string userAppDataFolder() override;
  std::string commonAppDataFolder() override;
  std::string modulePath() override;
  bool copyFile(const std::string& from, const std::string& to) override;
  bool copyDir(const std::string& from, const std::string& to) override;
  int64_t fileSize(const std::string& path) override;
  std::chrono::system_clock::time_point now() override;
  // IPv4 socket tables with owners (platform/linux/LinuxPlatformSockets.cpp).
  Status tcpTable(TcpTableClass tableClass, std::vector<TcpTableRow>& out) override;
  Status udpTable(std::vector<UdpTableRow>& out) override;
  std::optional<OwnerModule> ownerModule(uint32_t pid) override;

  const LinuxPlatformPaths& paths() const { return paths_; }

 private:
  // What sysfs says about one interface. `sameNamespace` is false when /sys shows another
  // network namespace than the caller's (after setns(), /sys keeps the namespace it was
  // mounted in, and an interface of the same name there is a different one), so none of the
  // sysfs or udev details belong to this interface.
  struct SysfsDetails {
    std::string name;
    bool sameNamespace = false;
    uint32_t speed = 0;  // bits per second, clamped
    bool wireless = false;
    std::string driver;
    std::chrono::steady_clock::time_point readAt{};
  };

  SysfsDetails readSysfs(uint32_t index, const std::string& name) const;
  // The details of `links` from the cache; entries that are missing, renamed or older than
  // kSysfsCacheAge (or all of them when `fresh`) are read again. `prune` drops the entries of
  // interfaces that are not in `links` (only a complete link list may prune).
  std::map<uint32_t, SysfsDetails> sysfsDetails(const std::vector<parsers::LinkMessage>& links,
                                                bool fresh, bool prune);
  std::string udevModel(uint32_t index) const;

  LinuxPlatformPaths paths_;
  SteadyClock clock_;
  std::mutex cacheMutex_;
  std::map<uint32_t, SysfsDetails> sysfsCache_;
};

}  // namespace vlm::platform

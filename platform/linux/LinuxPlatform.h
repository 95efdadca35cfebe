// The Linux backend of the platform seam.
//
// Network information comes from rtnetlink (links, IPv4 addresses, routes) in one dump per
// kind and listing, which also answers the per-adapter questions that follow it until the
// kernel notifies a change of links or addresses (AdapterSnapshot.h); sysfs, the udev database,
// DHCP lease files and resolver state fill in what the kernel does not keep. How the listing's
// fields are filled:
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
//  - interface rows: the kernel's 64-bit byte counters, their low 32 bits in the octet fields;
//    speed and wireless from sysfs, cached per ifindex until the link changes (see below).
//
// Interface counters are read every second for every adapter, so they have a path of their
// own (platform/linux/LinuxPlatformCounters.cpp):
//
//  - The counters come from RTM_GETSTATS filtered to the 64-bit link block: one dump for the
//    whole table, one request for an entry, a few hundred bytes per link. The kernel spends
//    little on it compared with a link dump, which formats every attribute of every link.
//  - What rows carry besides counters (name, type, MTU, hardware address, speed) comes from a
//    cache filled by one full link dump. It is read again when the kernel's link notifications
//    say anything (a link was added, removed, renamed or changed; or notifications were lost:
//    the counter socket is subscribed to them and reads those queued before each reading along
//    with it), when a counter reading shows an index the cache does not know, and when the
//    sysfs details it was made from were re-read.
//  - The sysfs details of a link are read when its index is new and again only when the link
//    changes: a notification names it (a new speed comes with a carrier change, which the
//    kernel notifies), or its name or flags differ from when they were read; an adapter
//    listing reads them afresh. Reading them costs a dozen file operations per link, which a
//    reading every second could not afford.
//  - Netlink sockets belong to the namespace they were opened in, so the sockets and the cache
//    are kept per network namespace, told apart by /proc/thread-self/ns/net (looked at once per
//    counter pass, and once per read outside a pass; once for good by a thread that pinned its
//    namespace): a thread that moved with setns() reads its new namespace from its next pass
//    on. A kept socket keeps its namespace alive; the backend
//    lets go of a namespace no thread has read for kNamespaceIdle, and keeps at most
//    kMaxNamespaces.
//  - Inside a counter pass (Platform.h), a thread's reads are answered from one table reading
//    taken at its first read, in the namespace the thread was in then; an index that is not in
//    it is asked for on its own, in the same namespace.
//  - Kernels without RTM_GETSTATS (before 4.7) get the rows from link dumps and single link
//    requests, as do reads whose statistics reply cannot be decoded.
//
// Failures: netlink, /proc listing and similar errors give kErrorNotSupported (no netlink in
// this kernel) or kErrorGenFailure, with the errno in Status::osError.
//
// All methods may be called from several threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/AdapterSnapshot.h"
#include "platform/linux/InterfaceRow.h"
#include "platform/linux/SystemFiles.h"
#include "platform/linux/parsers/Netlink.h"

namespace vlm::platform {

namespace linux_sockets {
class SocketTables;
}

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

  // The counter sockets of a network namespace that no thread has read for this long are
  // closed, so that they do not keep a namespace alive that everything else has left.
  static constexpr std::chrono::seconds kNamespaceIdle{60};
  static constexpr size_t kMaxNamespaces = 4;

  LinuxPlatform();
  // `clock` tells when a namespace's sockets were last used; empty means
  // std::chrono::steady_clock.
  explicit LinuxPlatform(LinuxPlatformPaths paths, SteadyClock clock = {});
  ~LinuxPlatform() override;

  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  Status adaptersInfo(std::vector<AdapterInfo>& out) override;
  Status perAdapterInfo(uint32_t ifIndex, std::optional<PerAdapterInfo>& out) override;
  Status ifTable(std::vector<IfRow>& out) override;
  Status ifEntry(IfRow& row) override;
  void beginCounterPass() override;
  void endCounterPass() override;
  void pinThreadNetworkNamespace() override;
  std::vector<uint32_t> containerBridges() override;
  Status processIds(std::vector<uint32_t>& out) override;
  std::optional<std::string> processImagePath(uint32_t pid) override;
  Status processBaseName(uint32_t pid, std::string& out) override;
  bool osVersion(OsVersion& out) override;
  std::string userAppDataFolder() override;
  std::string commonAppDataFolder() override;
  std::string modulePath() override;
  std::vector<std::string> missingCaptureCapabilities() override;
  bool copyFile(const std::string& from, const std::string& to) override;
  bool copyDir(const std::string& from, const std::string& to) override;
  int64_t fileSize(const std::string& path) override;
  std::chrono::system_clock::time_point now() override;
  // Socket tables with owners (platform/linux/LinuxPlatformSockets.cpp).
  Status tcpTable(TcpTableClass tableClass, std::vector<TcpTableRow>& out) override;
  Status udpTable(std::vector<UdpTableRow>& out) override;
  Status tcp6Table(TcpTableClass tableClass, std::vector<Tcp6TableRow>& out) override;
  Status udp6Table(std::vector<Udp6TableRow>& out) override;
  std::optional<OwnerModule> ownerModule(uint32_t pid) override;

  const LinuxPlatformPaths& paths() const { return paths_; }

  // What ifTable and ifEntry have asked the kernel so far (for tests of the counter path):
  // every request sent, and how many of them were full link dumps.
  struct CounterRequests {
    uint64_t requests = 0;
    uint64_t linkDumps = 0;
  };
  CounterRequests counterRequests() const { return {requests_.load(), linkDumps_.load()}; }
  // How many times the adapter listing and the per-adapter questions have read the links and
  // addresses of a namespace (for tests: once per refresh while nothing changes).
  uint64_t adapterDumps() {
    std::lock_guard lock(snapshotMutex_);
    return snapshot_.dumpsRead();
  }

 private:
  struct NamespaceCounters;  // one namespace's sockets and link cache (LinuxPlatformCounters.cpp)

  // What sysfs says about one interface. `sameNamespace` is false when /sys shows another
  // network namespace than the caller's (after setns(), /sys keeps the namespace it was
  // mounted in, and an interface of the same name there is a different one), so none of the
  // sysfs or udev details belong to this interface.
  struct SysfsDetails {
    std::string name;
    bool sameNamespace = false;
    uint32_t speed = 0;  // bits per second, clamped
    bool wireless = false;
    // Under /sys/devices/virtual/net (veth, bridge, tunnel, ...): no driver, radio or hardware
    // model to look up.
    bool virtualDevice = false;
    std::string driver;
    uint32_t flags = 0;  // the link's flags when these were read
  };
  // The entries sysfsDetails reads again although it holds them: all, or those of `indexes`.
  struct SysfsRefresh {
    bool all = false;
    std::vector<uint32_t> indexes;
  };

  // What sysfs shows of the interfaces, read once per pass over them: `classNet` is the open
  // folder paths_.sysClassNet (-1 when it does not open), `names` the sorted names in it,
  // `virtualNames` those under the devices/virtual/net beside it, listed when the first
  // interface of this namespace is found in `names` (after setns() none is, and a listing costs
  // a walk over the interfaces of every namespace).
  struct SysfsFolders {
    int classNet = -1;
    std::vector<std::string> names;
    std::optional<std::vector<std::string>> virtualNames;
  };
  SysfsDetails readSysfs(SysfsFolders& folders, const parsers::LinkMessage& link) const;
  // What perAdapterInfo says of `ifIndex`, from the snapshot's dump (snapshotMutex_ held).
  PerAdapterInfo describeAdapter(uint32_t ifIndex);
  // The details of `links` from the cache; entries that are missing, renamed, read with other
  // flags, or named by `refresh` are read again. `prune` drops the entries of interfaces that
  // are not in `links` (only a complete link list may prune).
  // `generation` (optional) receives the cache's generation after the call: it changes
  // whenever an entry is read or dropped, which tells the counter path's rows to follow.
  std::map<uint32_t, SysfsDetails> sysfsDetails(const std::vector<parsers::LinkMessage>& links,
                                                const SysfsRefresh& refresh, bool prune,
                                                uint64_t* generation = nullptr);
  uint64_t sysfsGeneration();
  std::string udevModel(uint32_t index) const;

  // --- the counter path (LinuxPlatformCounters.cpp) ---
  // The namespace's sockets and cache, opened in the calling thread's namespace when new;
  // nullptr with `error` set when a socket cannot be opened.
  std::shared_ptr<NamespaceCounters> namespaceCounters(const NetworkNamespaceId& id, int& error);
  void forgetNamespace(const NetworkNamespaceId& id, const NamespaceCounters* counters);
  // The whole table / one entry of the namespace `id` (which must be the calling thread's;
  // nullopt: unknown, nothing is kept).
  Status readTable(const std::optional<NetworkNamespaceId>& id, std::vector<IfRow>& out);
  Status readEntry(const std::optional<NetworkNamespaceId>& id, IfRow& row);
  // The same with the namespace's lock held; 0 or an errno.
  int tableFromStats(NamespaceCounters& ns, std::vector<IfRow>& out);
  int entryFromStats(NamespaceCounters& ns, IfRow& row, bool& found);
  int tableFromLinks(NamespaceCounters& ns, std::vector<IfRow>& out);
  int entryFromLinks(NamespaceCounters& ns, IfRow& row, bool& found);
  int refreshLinks(NamespaceCounters& ns);
  void describeLinks(NamespaceCounters& ns);
  void followSysfs(NamespaceCounters& ns);

  LinuxPlatformPaths paths_;
  SteadyClock clock_;
  std::mutex cacheMutex_;
  std::map<uint32_t, SysfsDetails> sysfsCache_;
  uint64_t sysfsGeneration_ = 0;  // guarded by cacheMutex_

  // The listing's dump, for the per-adapter questions after it (AdapterSnapshot.h).
  std::mutex snapshotMutex_;
  AdapterSnapshot snapshot_{kNamespaceIdle};
  // The resolver's files as they were when the snapshot's dump was read (guarded by
  // snapshotMutex_): the per-adapter questions after a listing then read each file once, not
  // once per adapter.
  struct ResolverFiles {
    uint64_t dump = 0;                    // snapshot_.dumpsRead() when read; 0: never
    std::set<std::string> resolvedLinks;  // names in paths_.resolvedNetif
    std::optional<std::string> resolvConf;
  };
  ResolverFiles resolver_;

  std::mutex namespacesMutex_;
  std::map<NetworkNamespaceId, std::shared_ptr<NamespaceCounters>> namespaces_;
  uint64_t namespacesOwner_ = 0;  // processToken() of the process namespaces_'s sockets are of
  std::atomic<uint64_t> requests_{0};
  std::atomic<uint64_t> linkDumps_{0};

  // The socket tables and their owner map (kept between calls: it is a cache of the scans of
  // paths_.proc).
  std::unique_ptr<linux_sockets::SocketTables> sockets_;
};

}  // namespace vlm::platform

#include "platform/linux/LinuxPlatform.h"

#include <fcntl.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <ranges>
#include <system_error>
#include <utility>

#include "platform/linux/NetlinkSocket.h"
#include "platform/linux/RouteQueries.h"
#include "platform/linux/SocketTables.h"
#include "platform/linux/SystemFiles.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/parsers/DhcpLease.h"
#include "platform/linux/parsers/InterfaceType.h"
#include "platform/linux/parsers/Ipv4Text.h"
#include "platform/linux/parsers/KernelRelease.h"
#include "platform/linux/parsers/ProcessText.h"
#include "platform/linux/parsers/ResolverConfig.h"
#include "platform/linux/parsers/SysfsText.h"
#include "platform/linux/parsers/UdevDatabase.h"

namespace vlm::platform {

namespace fs = std::filesystem;
using parsers::LinkMessage;

namespace {

// Orders a dump's messages (links, addresses) by interface index, either way round, for the
// searches in the index-sorted lists of AdapterSnapshot.
struct ByIndex {
  template <typename M>
  bool operator()(const M& m, uint32_t index) const {
    return m.index < index;
  }
  template <typename M>
  bool operator()(uint32_t index, const M& m) const {
    return index < m.index;
  }
};
constexpr ByIndex byIndex;
constexpr ByIndex indexBelow;

// Servers and gateways are single hosts; the listing gives them a host mask.
constexpr const char* kHostMask = "255.255.255.255";

bool isLoopback(const LinkMessage& link) {
  return link.arphrdType == ARPHRD_LOOPBACK || (link.flags & IFF_LOOPBACK) != 0;
}

// Interface names come from the kernel, which refuses '/' in them; checked anyway since the
// name becomes part of a path.
bool usableInPath(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Lease files are looked at once per listing and matched to the interfaces afterwards.
struct LeaseSources {
  std::map<std::string, parsers::DhcpLease> networkd;  // file name (the interface index), lease
  std::vector<std::pair<std::string, parsers::DhcpLease>> networkManager;  // file name, lease
  std::vector<parsers::DhcpLease> dhclient;
};

std::vector<fs::path> regularFiles(const std::string& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->is_regular_file(typeError)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

LeaseSources readLeaseSources(const LinuxPlatformPaths& paths) {
  LeaseSources sources;
  // networkd keeps a file only for the interfaces it leased for: listing the folder once
  // spares a failed open per interface.
  for (const auto& file : regularFiles(paths.networkdLeases))
    if (auto text = readSmallFile(file.string()))
      if (auto lease = parsers::parseNetworkdLease(*text, fileModificationTime(file.string())))
        sources.networkd.emplace(file.filename().string(), std::move(*lease));
  for (const auto& file : regularFiles(paths.networkManagerLeases)) {
    std::string name = file.filename().string();
    if (!name.ends_with(".lease")) continue;
    if (auto text = readSmallFile(file.string()))
      if (auto lease =
              parsers::parseNetworkManagerLease(*text, fileModificationTime(file.string())))
        sources.networkManager.emplace_back(name, std::move(*lease));
  }
  for (const auto& file : regularFiles(paths.dhclientLeases)) {
    std::string name = file.filename().string();
    if (!name.starts_with("dhclient") || !name.ends_with(".leases")) continue;
    if (auto text = readSmallFile(file.string()))
      for (auto& lease : parsers::parseDhclientLeases(*text))
        sources.dhclient.push_back(std::move(lease));
  }
  return sources;
}

std::optional<parsers::DhcpLease> findLease(const LeaseSources& sources, const LinkMessage& link,
                                            const std::vector<std::string>& heldAddresses) {
  if (heldAddresses.empty()) return std::nullopt;
  std::vector<parsers::DhcpLease> candidates;
  if (auto it = sources.networkd.find(std::to_string(link.index)); it != sources.networkd.end())
    candidates.push_back(it->second);
  // NetworkManager names its files "<client>-<connection uuid>-<ifname>.lease"; matching the
  // whole "-<ifname>.lease" tail keeps eth1 from taking eth10's lease.
  std::string tail = "-" + link.name + ".lease";
  for (const auto& [name, lease] : sources.networkManager)
    if (name.ends_with(tail)) candidates.push_back(lease);
  for (const auto& lease : sources.dhclient)
    if (lease.interfaceName.empty() || lease.interfaceName == link.name)
      candidates.push_back(lease);
  return parsers::pickCurrentLease(candidates, heldAddresses);
}

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir)
    return found->pw_dir;
  return {};
}

}  // namespace

LinuxPlatform::LinuxPlatform() : LinuxPlatform(LinuxPlatformPaths{}) {}

LinuxPlatform::LinuxPlatform(LinuxPlatformPaths paths, SteadyClock clock)
    : paths_(std::move(paths)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
  sockets_ = std::make_unique<linux_sockets::SocketTables>(paths_.proc);
}

LinuxPlatform::~LinuxPlatform() = default;

// --- sysfs and udev ------------------------------------------------------------------------

LinuxPlatform::SysfsDetails LinuxPlatform::readSysfs(SysfsFolders& folders,
                                                     const LinkMessage& link) const {
  SysfsDetails details;
  details.name = link.name;
  details.flags = link.flags;
  if (!usableInPath(link.name)) return details;
  // Every lookup here is paid once per interface of a listing, hundreds on a machine full of
  // containers' veths: each one that can be spared is, and each is made inside the open
  // /sys/class/net rather than down the whole path.
  const std::string& base = link.name;
  // sysfs shows its folders as the namespace it was mounted in sees them, and one listing of
  // each answers for every interface. A name missing from /sys/class/net: this /sys shows
  // another namespace, one without the name (a thread that entered a namespace with setns()).
  auto listed = [](const std::vector<std::string>& Names, const std::string& Name) {
    return std::binary_search(Names.begin(), Names.end(), Name);
  };
  if (!listed(folders.names, link.name)) return details;
  // The same name with another index: another namespace's interface.
  auto ifindex = readSysfsAttributeAt(folders.classNet, base + "/ifindex");
  details.sameNamespace = ifindex && parsers::sysfsIfIndex(*ifindex) == link.index;
  if (!details.sameNamespace) return details;
  // A virtual device (/sys/class/net/<name> links into /sys/devices/virtual/net) has no driver,
  // radio or model to find.
  if (!folders.virtualNames)
    folders.virtualNames = folderNames(paths_.sysClassNet + "/../../devices/virtual/net");
  details.virtualDevice = listed(*folders.virtualNames, link.name);
  // `speed` refuses to be read while the link is down (EINVAL), which reads as unknown (0): the
  // link's flags already say so.
  if (link.flags & IFF_UP)
    if (auto speed = readSysfsAttributeAt(folders.classNet, base + "/speed"))
      details.speed = parsers::sysfsSpeedBitsPerSecond(*speed);
  if (details.virtualDevice) return details;
  details.wireless = pathExistsAt(folders.classNet, base + "/wireless") ||
                     pathExistsAt(folders.classNet, base + "/phy80211");
  if (auto driver = readSymlinkAt(folders.classNet, base + "/device/driver"))
    details.driver = parsers::linkTargetBaseName(*driver);
  return details;
}

std::map<uint32_t, LinuxPlatform::SysfsDetails> LinuxPlatform::sysfsDetails(
    const std::vector<LinkMessage>& links, const SysfsRefresh& refresh, bool prune,
    uint64_t* generation) {
  std::lock_guard lock(cacheMutex_);
  std::map<uint32_t, SysfsDetails> result;
  bool changed = false;
  // Opened and listed for the first entry read.
  UniqueFd classNet;
  std::optional<SysfsFolders> folders;
  for (const auto& link : links) {
    auto it = sysfsCache_.find(link.index);
    bool stale = refresh.all || it == sysfsCache_.end() || it->second.name != link.name ||
                 it->second.flags != link.flags ||
                 std::find(refresh.indexes.begin(), refresh.indexes.end(), link.index) !=
                     refresh.indexes.end();
    if (stale) {
      if (!folders) {
        classNet = UniqueFd(::open(paths_.sysClassNet.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        folders = SysfsFolders{classNet.get(), folderNames(paths_.sysClassNet), std::nullopt};
      }
      it = sysfsCache_.insert_or_assign(link.index, readSysfs(*folders, link)).first;
      changed = true;
    }
    result.emplace(link.index, it->second);
  }
  if (prune && std::erase_if(sysfsCache_, [&](const auto& e) { return !result.contains(e.first); }))
    changed = true;
  if (changed) ++sysfsGeneration_;
  if (generation) *generation = sysfsGeneration_;
  return result;
}

uint64_t LinuxPlatform::sysfsGeneration() {
  std::lock_guard lock(cacheMutex_);
  return sysfsGeneration_;
}

std::string LinuxPlatform::udevModel(uint32_t index) const {
  auto text = readSmallFile(paths_.udevData + "/n" + std::to_string(index));
  if (!text) return {};
  return parsers::udevProperty(*text, "ID_MODEL_FROM_DATABASE").value_or("");
}

// --- network information -----------------------------------------------------------------

Status LinuxPlatform::adaptersInfo(std::vector<AdapterInfo>& out) {
  // A listing reads afresh; the per-adapter questions that follow it are answered from the same
  // dump (AdapterSnapshot.h).
  std::lock_guard snapshotLock(snapshotMutex_);
  if (int error = snapshot_.read(clock_())) return failureStatus(error);
  const auto& [links, addresses, addresses6, routes] = snapshot_.dump();

  auto gateways = parsers::defaultGatewaysByInterface(routes);
  // A listing is rare and shown to the user: read sysfs afresh (and refresh the cache).
  auto details = sysfsDetails(links, {.all = true, .indexes = {}}, true);
  auto leases = readLeaseSources(paths_);

  std::vector<AdapterInfo> result;
  result.reserve(links.size());
  for (const auto& link : links) {
    if (isLoopback(link)) continue;
    const SysfsDetails& sysfs = details[link.index];
    AdapterInfo info;
    info.index = link.index;
    info.adapterName = link.name;
    // The udev database and sysfs describe the namespace /sys belongs to; for an interface of
    // another namespace a file named after its index would describe a stranger.
    // A virtual interface has no hardware model in the udev database.
    std::string model =
        sysfs.sameNamespace && !sysfs.virtualDevice ? udevModel(link.index) : std::string();
    std::string driver = !sysfs.driver.empty() ? sysfs.driver : link.kind;
    info.description = parsers::adapterDescription(model, driver, link.name);
    info.address = link.hardwareAddress;
    info.type = parsers::interfaceTypeNumber(link.arphrdType, sysfs.wireless);

    std::vector<std::string> held;
    const auto [first, last] =
        std::equal_range(addresses.begin(), addresses.end(), link.index, byIndex);
    for (const auto& a : std::ranges::subrange(first, last)) {
      info.ipAddressList.push_back(
          {parsers::ipv4Text(a.address), parsers::prefixMaskText(a.prefixLength)});
      held.push_back(parsers::ipv4Text(a.address));
    }
    // The kernel lists an interface's primary address first; that is the one in use for
    // traffic it originates, so it stands as the current address.
    if (!info.ipAddressList.empty()) info.currentIpAddress.push_back(info.ipAddressList.front());
    const auto [first6, last6] =
        std::equal_range(addresses6.begin(), addresses6.end(), link.index, byIndex);
    for (const auto& a : std::ranges::subrange(first6, last6))
      info.ipv6AddressList.push_back(
          {a.address, a.prefixLength, parsers::addressScopeName(a.scope)});
    if (auto it = gateways.find(link.index); it != gateways.end())
      for (const auto& gateway : it->second)
        info.gatewayList.push_back({parsers::ipv4Text(gateway), kHostMask});

    if (auto lease = findLease(leases, link, held)) {
      info.dhcpEnabled = true;
      if (!lease->server.empty()) info.dhcpServer.push_back({lease->server, kHostMask});
      info.leaseObtained = lease->obtained;
      info.leaseExpires = lease->expires;
    }
    info.perAdapter = describeAdapter(link.index);
    result.push_back(std::move(info));
  }
  if (result.empty()) return {kErrorNoData, 0};
  out = std::move(result);
  return {};
}

Status LinuxPlatform::perAdapterInfo(uint32_t ifIndex, std::optional<PerAdapterInfo>& out) {
  out.reset();
  std::lock_guard snapshotLock(snapshotMutex_);
  if (int error = snapshot_.current(clock_())) return failureStatus(error);
  const auto& links = snapshot_.dump().links;
  const auto link = std::lower_bound(links.begin(), links.end(), ifIndex, indexBelow);
  if (link == links.end() || link->index != ifIndex) return {};
  out = describeAdapter(ifIndex);
  return {};
}

PerAdapterInfo LinuxPlatform::describeAdapter(uint32_t ifIndex) {
  const auto& addresses = snapshot_.dump().addresses;
  PerAdapterInfo info;
  const auto [first, last] = std::equal_range(addresses.begin(), addresses.end(), ifIndex, byIndex);
  info.autoconfigActive =
      std::any_of(first, last, [](const auto& a) { return parsers::isLinkLocal(a.address); });
  // Whether link-local addressing is switched on is a setting of whichever network manager
  // runs (networkd, NetworkManager, avahi-autoipd); only its effect is visible here.
  info.autoconfigEnabled = info.autoconfigActive;

  if (resolver_.dump != snapshot_.dumpsRead()) {
    resolver_.dump = snapshot_.dumpsRead();
    resolver_.resolvedLinks.clear();
    for (const auto& file : regularFiles(paths_.resolvedNetif))
      resolver_.resolvedLinks.insert(file.filename().string());
    resolver_.resolvConf = readSmallFile(paths_.resolvConf);
  }
  parsers::DnsServers dns;
  const std::string index = std::to_string(ifIndex);
  std::optional<std::string> state;
  if (resolver_.resolvedLinks.contains(index))
    state = readSmallFile(paths_.resolvedNetif + "/" + index);
  if (state)
    dns = parsers::parseResolvedLinkState(*state);
  else if (resolver_.resolvConf)
    dns.servers = parsers::parseResolvConf(*resolver_.resolvConf);
  for (const auto& server : dns.servers) info.dnsServerList.push_back({server, ""});
  if (!dns.current.empty()) info.currentDnsServer.push_back({dns.current, ""});
  return info;
}

// --- processes -----------------------------------------------------------------------------

Status LinuxPlatform::processIds(std::vector<uint32_t>& out) {
  std::error_code ec;
  fs::directory_iterator it(paths_.proc, ec);
  if (ec) return failureStatus(ec.value());
  std::vector<uint32_t> pids;
  // Processes come and go while the folder is read; an entry that vanishes is simply missed.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!parsers::isPidName(name)) continue;
    if (auto pid = parsers::sysfsIfIndex(name)) pids.push_back(*pid);
  }
  if (ec) return failureStatus(ec.value());
  std::sort(pids.begin(), pids.end());
  out = std::move(pids);
  return {};
}

std::optional<std::string> LinuxPlatform::processImagePath(uint32_t pid) {
  auto target = readSymlink(paths_.proc + "/" + std::to_string(pid) + "/exe");
  if (!target || target->empty()) return std::nullopt;
  return parsers::exeLinkPath(*target);
}

Status LinuxPlatform::processBaseName(uint32_t pid, std::string& out) {
  const std::string base = paths_.proc + "/" + std::to_string(pid);
  if (auto target = readSymlink(base + "/exe"); target && !target->empty()) {
    out = parsers::pathBaseName(parsers::exeLinkPath(*target));
    return {};
  }
  // Kernel threads have no executable, and other users' processes hide theirs; the command
  // name is readable for every process that exists.
  int error = 0;
  if (auto comm = readSmallFile(base + "/comm", &error)) {
    out = parsers::commName(*comm);
    return {};
  }
  if (error == ENOENT || error == ESRCH) return {kErrorInvalidParameter, ESRCH};
  return failureStatus(error);
}

bool LinuxPlatform::osVersion(OsVersion& out) {
  utsname names{};
  if (::uname(&names) != 0) return false;
  OsVersion version;
  version.sysname = names.sysname;
  version.release = names.release;
  if (auto release = parsers::parseKernelRelease(version.release)) {
    version.major = release->major;
    version.minor = release->minor;
    version.build = release->build;
  }
  out = std::move(version);
  return true;
}

// --- files and folders -------------------------------------------------------------------

std::string LinuxPlatform::userAppDataFolder() {
  // A relative XDG_CONFIG_HOME is invalid by the XDG rules and is ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg;
  std::string home = homeFolder();
  return home.empty() ? std::string() : home + "/.config";
}

std::string LinuxPlatform::commonAppDataFolder() {
  if (const char* common = std::getenv("VLM_COMMON_APPDATA"); common && *common) return common;
  return "/var/lib";
}

std::string LinuxPlatform::modulePath() {
  auto target = readSymlink(paths_.proc + "/self/exe");
  return target ? parsers::exeLinkPath(*target) : std::string();
}

std::vector<std::string> LinuxPlatform::missingCaptureCapabilities() {
  // The effective set of this process, as /proc/self/status shows it ("CapEff:\t<hex>").
  const std::string status = readSmallFile(paths_.proc + "/self/status").value_or(std::string());
  uint64_t effective = 0;
  const auto at = status.find("CapEff:");
  if (at != std::string::npos) effective = std::strtoull(status.c_str() + at + 7, nullptr, 16);
  constexpr int kNetAdmin = 12, kNetRaw = 13;  // linux/capability.h
  std::vector<std::string> missing;
  if (!(effective & (1ull << kNetRaw))) missing.push_back("cap_net_raw");
  if (!(effective & (1ull << kNetAdmin))) missing.push_back("cap_net_admin");
  return missing;
}

bool LinuxPlatform::copyFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return !ec;
}

bool LinuxPlatform::copyDir(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return false;
  fs::create_directories(to, ec);
  if (ec) return false;
  bool ok = true;
  for (const auto& file : regularFiles(from)) {
    fs::copy_file(file, fs::path(to) / file.filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) ok = false;
  }
  return ok;
}

int64_t LinuxPlatform::fileSize(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return -1;
  auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

std::chrono::system_clock::time_point LinuxPlatform::now() {
  return std::chrono::system_clock::now();
}

}  // namespace vlm::platform

#include "capture/kernel/VLMKernelApplications.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>

#include "capture/kernel/VLMCgroupNames.h"

namespace {

constexpr uint32_t kLoopbackType = 24;

// The link header an interface counts per packet: Ethernet (wired, wireless) and loopback put
// 14 bytes before the network header; PPP, tun and WireGuard none.
uint32_t LinkHeader(uint32_t Type) {
  return Type == 6 || Type == 71 || Type == 24 ? 14 : 0;
}

// Whether an interface's counters count each segment of a GSO skb with its own headers, as a
// NIC that segments (or the stack, for a device without segmentation offload) puts them on the
// wire. Virtual devices that hand the skb on whole count it once, at its length: veth, virtio,
// tun/tap, bridges, loopback. Asked of the driver (ethtool) in the thread's namespace.
bool CountsPerSegment(const std::string& RowName, uint32_t Type) {
  if (Type == kLoopbackType) return false;
  const std::string prefix = "\\DEVICE\\TCPIP_";
  const std::string name = RowName.rfind(prefix, 0) == 0 ? RowName.substr(prefix.size()) : RowName;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  ifreq request{};
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  request.ifr_data = reinterpret_cast<char*>(&info);
  const bool known = ioctl(fd, SIOCETHTOOL, &request) == 0;
  close(fd);
  if (!known) return true;
  const std::string driver = info.driver;
  for (const char* whole : {"veth", "virtio_net", "tun", "bridge", "vxlan", "macvlan", "ipvlan"})
    if (driver == whole) return false;
  return true;
}

std::string BaseName(const std::string& Path) {
  const size_t slash = Path.rfind('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

}  // namespace

TVLMOwnerNamer::TVLMOwnerNamer(vlm::platform::Platform& Os, TVLMKernelLedger& Ledger)
    : FOs(Os), FLedger(Ledger) {}

TVLMOwnerNames TVLMOwnerNamer::Names(const TVLMSocketOwner& Owner) {
  TVLMOwnerNames names;
  const std::string key = std::to_string(Owner.Tgid) + "/" + Owner.Comm;
  auto path = FPaths.find(key);
  if (path == FPaths.end()) {
    // Asked once per process: the answer is kept after the process has gone.
    auto image = FOs.processImagePath(Owner.Tgid);
    // A pid used again between the socket's creation and now: its new program is not ours.
    if (image && !Owner.Comm.empty() && BaseName(*image).rfind(Owner.Comm, 0) != 0 &&
        Owner.Comm.size() < 15)
      image.reset();
    path = FPaths.emplace(key, image ? *image : std::string()).first;
  }
  if (!path->second.empty()) {
    names.Path = path->second;
    names.Name = BaseName(path->second);
  } else {
    names.Path = "[" + Owner.Comm + "]";
    names.Name = Owner.Comm;
  }
  auto group = FGroups.find(Owner.CgroupId);
  if (group == FGroups.end()) {
    const std::string cgroup = FLedger.CgroupPath(Owner.CgroupId);
    group = FGroups.emplace(Owner.CgroupId, ParseCgroupPath(cgroup).Group()).first;
    if (cgroup.empty()) FGroups.erase(group), group = FGroups.end();  // ask again later
  }
  if (group != FGroups.end()) names.Group = group->second;
  auto user = FUsers.find(Owner.Uid);
  if (user == FUsers.end()) {
    passwd entry{}, *found = nullptr;
    char buffer[1024];
    std::string name = std::to_string(Owner.Uid);
    if (getpwuid_r(Owner.Uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
      name = found->pw_name;
    user = FUsers.emplace(Owner.Uid, name).first;
  }
  names.User = user->second;
  return names;
}

TVLMKernelApplications::TVLMKernelApplications(vlm::platform::Platform& Os,
                                               std::unique_ptr<TVLMKernelLedger> Ledger)
    : FOs(Os), FLedger(std::move(Ledger)) {
  FNamer = std::make_unique<TVLMOwnerNamer>(FOs, *FLedger);
}

std::unique_ptr<TVLMKernelApplications> TVLMKernelApplications::Open(vlm::platform::Platform& Os,
                                                                     std::string& Error) {
  const uint64_t netns = TVLMKernelLedger::CurrentNetns();
  if (netns == 0) {
    Error = "the kernel cannot tell network namespaces apart (SO_NETNS_COOKIE)";
    return nullptr;
  }
  // The counters before the programs: whatever the sockets count from now on is in the
  // counters' moves, never before their baseline.
  std::map<uint32_t, TCounter> baseline;
  std::vector<vlm::platform::IfRow> rows;
  if (!Os.ifTable(rows).ok()) {
    Error = "cannot read the interfaces' counters";
    return nullptr;
  }
  auto ledger = TVLMKernelLedger::Open(Error);
  if (!ledger) return nullptr;
  std::unique_ptr<TVLMKernelApplications> apps(new TVLMKernelApplications(Os, std::move(ledger)));
  apps->FNetns = netns;
  for (const auto& row : rows) {
    TCounter& c = apps->Counter(row);
    c.In = row.hasOctets64 ? row.inOctets64 : row.inOctets;
    c.Out = row.hasOctets64 ? row.outOctets64 : row.outOctets;
    c.Read = true;
  }
  return apps;
}

void TVLMKernelApplications::BeginCycle() {
  FCycle.clear();
  FLocal.clear();
  FTraffic = FLedger->Read();
  const std::vector<TVLMSocketTraffic>& traffic = FTraffic;
  std::vector<vlm::platform::IfRow> rows;
  if (!FOs.ifTable(rows).ok()) rows.clear();
  std::unordered_map<uint32_t, const vlm::platform::IfRow*> byIndex;
  // The container bridges are asked for again when the interfaces change (a container that
  // starts or stops adds or removes a veth), and every ten passes besides, since an engine
  // makes the veth first and only then joins it to the bridge and moves its peer away: not a
  // netlink dump every pass.
  uint64_t interfaces = rows.size();
  for (const auto& row : rows) {
    byIndex[row.index] = &row;
    interfaces = interfaces * 1000003u + row.index;
    for (char c : row.name) interfaces = interfaces * 131u + static_cast<unsigned char>(c);
  }
  if (interfaces != FInterfaces || ++FBridgesAge >= 10) {
    FInterfaces = interfaces;
    FBridgesAge = 0;
    FContainerBridges = FOs.containerBridges();
  }

  // Per interface: per program (by path) its bytes, and the sockets' sum.
  struct TSum {
    std::map<std::string, TVLMApplicationUsage> Programs;
    uint64_t In = 0, Out = 0;
  };
  std::unordered_map<uint32_t, TSum> sums;
  std::map<std::string, TVLMApplicationUsage> local;
  for (const auto& t : traffic) {
    if (t.Netns != FNetns) continue;  // another namespace's interface of the same index
    auto row = byIndex.find(t.IfIndex);
    if (row == byIndex.end()) continue;  // gone since
    const TCounter& counter = Counter(*row->second);
    const uint64_t in = t.Rx.Counted(counter.LinkHeader, counter.PerSegment);
    const uint64_t out = t.Tx.Counted(counter.LinkHeader, counter.PerSegment);
    TVLMApplicationUsage usage;
    if (t.Owner) {
      TVLMOwnerNames names = FNamer->Names(*t.Owner);
      usage.Path = std::move(names.Path);
      usage.Name = std::move(names.Name);
      usage.Group = std::move(names.Group);
    } else {
      usage.Path = usage.Name = vlm::apps::kUnknownProcess;
    }
    // Between local programs: over loopback, or over a bridge into this machine's containers
    // (the program at the other end is counted in its own namespace, if at all).
    const bool loopback = row->second->type == kLoopbackType;
    const bool bridge =
        std::binary_search(FContainerBridges.begin(), FContainerBridges.end(), t.IfIndex);
    auto& into = loopback || bridge ? local : sums[t.IfIndex].Programs;
    auto [it, added] = into.try_emplace(usage.Path, usage);
    if (!added) {
      it->second.In += in;
      it->second.Out += out;
    } else {
      it->second.In = in;
      it->second.Out = out;
    }
    // A bridge's counter moved with its sockets' bytes too: they are not the "Kernel" rest.
    if (!loopback) {
      sums[t.IfIndex].In += in;
      sums[t.IfIndex].Out += out;
    }
  }
  for (auto& [path, usage] : local) FLocal.push_back(std::move(usage));

  for (const auto& row : rows) {
    const uint64_t in = row.hasOctets64 ? row.inOctets64 : row.inOctets;
    const uint64_t out = row.hasOctets64 ? row.outOctets64 : row.outOctets;
    TCounter& c = Counter(row);
    // An interface that appeared (or whose counter went back: re-created) starts from here.
    const bool fresh = !c.Read || in < c.In || out < c.Out;
    c.Read = true;
    const uint64_t movedIn = fresh ? 0 : in - c.In, movedOut = fresh ? 0 : out - c.Out;
    if (fresh) c.CarryIn = c.CarryOut = 0;
    c.In = in;
    c.Out = out;
    if (row.type == kLoopbackType) continue;
    auto sum = sums.find(row.index);
    std::vector<TVLMApplicationUsage> usages;
    if (sum != sums.end())
      for (auto& [path, usage] : sum->second.Programs) usages.push_back(std::move(usage));
    // What the counter moved beyond the sockets (and beyond what earlier passes' sockets had
    // ahead of it).
    const int64_t restIn = static_cast<int64_t>(movedIn) -
                           static_cast<int64_t>(sum == sums.end() ? 0 : sum->second.In) + c.CarryIn;
    const int64_t restOut = static_cast<int64_t>(movedOut) -
                            static_cast<int64_t>(sum == sums.end() ? 0 : sum->second.Out) +
                            c.CarryOut;
    c.CarryIn = std::min<int64_t>(restIn, 0);
    c.CarryOut = std::min<int64_t>(restOut, 0);
    if (restIn > 0 || restOut > 0) {
      TVLMApplicationUsage kernel;
      kernel.Path = kernel.Name = vlm::apps::kKernel;
      kernel.In = static_cast<uint64_t>(std::max<int64_t>(restIn, 0));
      kernel.Out = static_cast<uint64_t>(std::max<int64_t>(restOut, 0));
      usages.push_back(std::move(kernel));
    }
    if (!usages.empty()) FCycle[row.index] = std::move(usages);
  }
}

TVLMKernelApplications::TCounter& TVLMKernelApplications::Counter(const vlm::platform::IfRow& Row) {
  TCounter& c = FCounters[Row.index];
  // Another interface under an index seen before (the old one was deleted): look again.
  if (c.Name != Row.name) {
    c = TCounter{};
    c.Name = Row.name;
    c.LinkHeader = LinkHeader(Row.type);
    c.PerSegment = CountsPerSegment(Row.name, Row.type);
  }
  return c;
}

std::vector<TVLMApplicationUsage> TVLMKernelApplications::Collect(uint32_t IfIndex,
                                                                  const std::string&) {
  auto it = FCycle.find(IfIndex);
  if (it == FCycle.end()) return {};
  return std::move(it->second);
}

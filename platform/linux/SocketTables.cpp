#include "platform/linux/SocketTables.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <tuple>

namespace vlm::platform::linux_sockets {

namespace {

// Kernel TCP states (include/net/tcp_states.h).
enum : int {
  kEstablished = 1,
  kSynSent,
  kSynRecv,
  kFinWait1,
  kFinWait2,
  kTimeWait,
  kClose,
  kCloseWait,
  kLastAck,
  kListen,
  kClosing,
  kNewSynRecv,
};

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

class Directory {
 public:
  explicit Directory(const std::string& path) : dir_(::opendir(path.c_str())) {}
  ~Directory() {
    if (dir_) ::closedir(dir_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

enum class V6Kind { Any, Mapped, Native };

// What an IPv6 address means for IPv4: :: (any), ::ffff:a.b.c.d (its IPv4 address in `v4`), or
// a native IPv6 address.
V6Kind ClassifyV6(const uint32_t (&a)[4], uint32_t& v4) {
  v4 = 0;
  if (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0) return V6Kind::Any;
  if (a[0] == 0 && a[1] == 0 && a[2] == htonl(0xFFFF)) {
    v4 = a[3];
    return V6Kind::Mapped;
  }
  return V6Kind::Native;
}

// The INET_DIAG_SKV6ONLY attribute among those after an inet_diag_msg (the kernel sends it with
// every IPv6 socket); false when it is absent.
bool V6OnlyAttribute(const uint8_t* attrs, std::size_t length) {
  std::size_t off = 0;
  while (off + sizeof(rtattr) <= length) {
    rtattr a;
    std::memcpy(&a, attrs + off, sizeof a);
    if (a.rta_len < sizeof(rtattr) || off + a.rta_len > length) break;
    if (a.rta_type == INET_DIAG_SKV6ONLY && a.rta_len > RTA_LENGTH(0))
      return attrs[off + RTA_LENGTH(0)] != 0;
    off += RTA_ALIGN(a.rta_len);
  }
  return false;
}

uint32_t HostAddr(uint32_t networkOrder) {
  return ntohl(networkOrder);
}

bool ParseHex(std::string_view s, uint64_t& value) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
  return ec == std::errc() && p == s.data() + s.size();
}

// "0100007F:0016" -> address as the kernel holds it in memory (network order) and the port.
bool ParseEndpoint(std::string_view s, uint32_t& addr, uint16_t& port) {
  const auto colon = s.find(':');
  if (colon == std::string_view::npos || colon != 8) return false;
  uint64_t a = 0, p = 0;
  if (!ParseHex(s.substr(0, colon), a) || !ParseHex(s.substr(colon + 1), p) || p > 0xFFFF)
    return false;
  // The kernel prints the 32-bit address word as it lies in memory, so the parsed number is
  // already the network-order value on this machine; the port is printed in host order.
  addr = static_cast<uint32_t>(a);
  port = htons(static_cast<uint16_t>(p));
  return true;
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void SortTcp(std::vector<TcpTableRow>& rows) {
  std::sort(rows.begin(), rows.end(), [](const TcpTableRow& a, const TcpTableRow& b) {
    return std::tuple(HostAddr(a.localAddr), ntohs(a.localPort), HostAddr(a.remoteAddr),
                      ntohs(a.remotePort)) < std::tuple(HostAddr(b.localAddr), ntohs(b.localPort),
                                                        HostAddr(b.remoteAddr),
                                                        ntohs(b.remotePort));
  });
}

// The real TCP states only. Newer kernels also know a "bound-inactive" bit (TCP_BOUND_INACTIVE):
// asked for, it dumps sockets that are merely bound, in state CLOSE, which are no connections.
constexpr uint32_t kRealStates = ((1u << (kNewSynRecv + 1)) - 1) & ~1u;
constexpr uint32_t kListenMask = 1u << kListen;

}  // namespace

uint32_t TableStateOfKernelState(int kernelState) {
  switch (kernelState) {
    case kClose:
      return kTcpClosed;
    case kListen:
      return kTcpListen;
    case kSynSent:
      return kTcpSynSent;
    case kSynRecv:
    case kNewSynRecv:
      return kTcpSynRcvd;
    case kEstablished:
      return kTcpEstablished;
    case kFinWait1:
      return kTcpFinWait1;
    case kFinWait2:
      return kTcpFinWait2;
    case kCloseWait:
      return kTcpCloseWait;
    case kClosing:
      return kTcpClosing;
    case kLastAck:
      return kTcpLastAck;
    case kTimeWait:
      return kTcpTimeWait;
    default:
      return 0;
  }
}

std::vector<KernelSocket> ParseProcNetSockets(std::string_view text) {
  std::vector<KernelSocket> out;
  std::size_t pos = 0;
  bool header = true;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (header) {  // the column titles
      header = false;
      continue;
    }
    // Fields: sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    std::vector<std::string_view> f;
    std::size_t i = 0;
    while (i < line.size() && f.size() < 10) {
      while (i < line.size() && line[i] == ' ') ++i;
      const std::size_t start = i;
      while (i < line.size() && line[i] != ' ') ++i;
      if (i > start) f.push_back(line.substr(start, i - start));
    }
    if (f.size() < 10) continue;
    KernelSocket s;
    uint64_t state = 0;
    if (!ParseEndpoint(f[1], s.localAddr, s.localPort) ||
        !ParseEndpoint(f[2], s.remoteAddr, s.remotePort) || !ParseHex(f[3], state))
      continue;
    s.kernelState = static_cast<int>(state);
    auto [p, ec] = std::from_chars(f[9].data(), f[9].data() + f[9].size(), s.inode);
    if (ec != std::errc()) continue;
    out.push_back(s);
  }
  return out;
}

bool ParseInetDiagMessages(const uint8_t* data, std::size_t length, std::vector<KernelSocket>& out,
                           bool& done, int& error, std::vector<KernelSocket6>* six) {
  std::size_t off = 0;
  while (off + sizeof(nlmsghdr) <= length) {
    nlmsghdr h;
    std::memcpy(&h, data + off, sizeof h);
    if (h.nlmsg_len < sizeof(nlmsghdr) || off + h.nlmsg_len > length) break;  // truncated
    const uint8_t* payload = data + off + NLMSG_HDRLEN;
    const std::size_t payloadLen = h.nlmsg_len - NLMSG_HDRLEN;
    if (h.nlmsg_type == NLMSG_DONE) {
      done = true;
      return true;
    }
    if (h.nlmsg_type == NLMSG_ERROR) {
      nlmsgerr e{};
      if (payloadLen >= sizeof e) std::memcpy(&e, payload, sizeof e);
      error = e.error < 0 ? -e.error : e.error;
      if (error == 0) error = EIO;
      return false;
    }
    if (h.nlmsg_type == SOCK_DIAG_BY_FAMILY && payloadLen >= sizeof(inet_diag_msg)) {
      inet_diag_msg m;
      std::memcpy(&m, payload, sizeof m);
      KernelSocket s;
      s.kernelState = m.idiag_state;
      s.localPort = m.id.idiag_sport;
      s.remotePort = m.id.idiag_dport;
      s.inode = m.idiag_inode;
      bool ipv4 = m.idiag_family == AF_INET;
      if (ipv4) {
        s.localAddr = m.id.idiag_src[0];
        s.remoteAddr = m.id.idiag_dst[0];
      } else if (m.idiag_family == AF_INET6) {
        // An IPv6 socket serves IPv4 when it is bound to :: without IPV6_V6ONLY (a dual-stack
        // listener: the default of most servers) or when its ends are v4-mapped (::ffff:a.b.c.d,
        // the connections such a listener accepts). Both are IPv4 endpoints to whoever talks to
        // them, so they are listed as such. A socket without a v4-mapped end serves IPv6; the
        // dual-stack listener serves both and is listed in both tables.
        const bool v6only = V6OnlyAttribute(payload + sizeof m, payloadLen - sizeof m);
        const V6Kind local = ClassifyV6(m.id.idiag_src, s.localAddr);
        const V6Kind remote = ClassifyV6(m.id.idiag_dst, s.remoteAddr);
        ipv4 = (local == V6Kind::Mapped && remote != V6Kind::Native) ||
               (local == V6Kind::Any && remote == V6Kind::Mapped) ||
               (local == V6Kind::Any && !v6only && remote == V6Kind::Any);
        if (six && local != V6Kind::Mapped && remote != V6Kind::Mapped) {
          KernelSocket6 s6;
          s6.kernelState = m.idiag_state;
          std::memcpy(s6.localAddr.data(), m.id.idiag_src, 16);
          std::memcpy(s6.remoteAddr.data(), m.id.idiag_dst, 16);
          s6.localPort = m.id.idiag_sport;
          s6.remotePort = m.id.idiag_dport;
          s6.interfaceIndex = m.id.idiag_if;
          s6.inode = m.idiag_inode;
          six->push_back(s6);
        }
      }
      if (ipv4) out.push_back(s);
    }
    off += NLMSG_ALIGN(h.nlmsg_len);
  }
  return true;
}

uint64_t ParseSocketLink(std::string_view link) {
  constexpr std::string_view prefix = "socket:[";
  if (link.size() <= prefix.size() + 1 || link.substr(0, prefix.size()) != prefix ||
      link.back() != ']')
    return 0;
  uint64_t inode = 0;
  const auto digits = link.substr(prefix.size(), link.size() - prefix.size() - 1);
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
  if (ec != std::errc() || p != digits.data() + digits.size()) return 0;
  return inode;
}

// --- owner map --------------------------------------------------------------------------------

void SocketOwnerMap::Resolve(const std::vector<uint64_t>& inodes) {
  bool missing = false;
  for (uint64_t inode : inodes)
    if (inode && !owners_.count(inode) && !unknown_.count(inode)) {
      missing = true;
      break;
    }
  if (!missing) return;
  Rescan();
  // The unknown inodes of every table stay known as unknown (a cycle reads four tables, and
  // one table's unreadable sockets must not make the next table rescan), except those the scan
  // has found now. Closed sockets' inodes would pile up: past a bound the set starts afresh.
  if (unknown_.size() > kMaxUnknown) unknown_.clear();
  std::erase_if(unknown_, [this](uint64_t inode) { return owners_.count(inode) != 0; });
  for (uint64_t inode : inodes)
    if (inode && !owners_.count(inode)) unknown_.insert(inode);
}

uint32_t SocketOwnerMap::OwnerOf(uint64_t inode) const {
  if (inode == 0) return 0;
  auto it = owners_.find(inode);
  return it == owners_.end() ? 0 : it->second;
}

void SocketOwnerMap::Rescan() {
  ++scans_;
  std::unordered_map<uint64_t, uint32_t> fresh;
  fresh.reserve(owners_.size() + 64);
  Directory proc(procRoot_);
  if (!proc.get()) {
    owners_.swap(fresh);
    return;
  }
  // Ascending pids: a socket shared after fork() is attributed to the lowest pid, usually the
  // parent that opened it.
  std::vector<uint32_t> pids;
  while (dirent* e = ::readdir(proc.get())) {
    uint32_t pid = 0;
    const std::string_view name = e->d_name;
    auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec == std::errc() && p == name.data() + name.size() && pid) pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  char link[64];
  for (uint32_t pid : pids) {
    const std::string fdPath = procRoot_ + "/" + std::to_string(pid) + "/fd";
    Directory fds(fdPath);
    if (!fds.get()) continue;  // gone, or not ours to read (pid 1 even for root here)
    const int dfd = ::dirfd(fds.get());
    while (dirent* e = ::readdir(fds.get())) {
      if (e->d_name[0] == '.') continue;
      const ssize_t n = ::readlinkat(dfd, e->d_name, link, sizeof link);
      if (n <= 0 || n >= static_cast<ssize_t>(sizeof link)) continue;
      const uint64_t inode = ParseSocketLink(std::string_view(link, static_cast<std::size_t>(n)));
      if (inode) fresh.emplace(inode, pid);  // keeps the first (lowest) pid
    }
  }
  owners_.swap(fresh);
}

// --- tables -----------------------------------------------------------------------------------

namespace {

// One sock_diag dump of one address family; false when the kernel cannot give it.
bool DumpFamily(uint8_t family, int protocol, uint32_t stateMask, std::vector<KernelSocket>& out,
                std::vector<KernelSocket6>* six = nullptr) {
  FileDescriptor sock(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!sock.valid()) return false;
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } request{};
  request.nlh.nlmsg_len = sizeof request;
  request.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.nlh.nlmsg_seq = 1;
  request.req.sdiag_family = family;
  request.req.sdiag_protocol = static_cast<uint8_t>(protocol);
  request.req.idiag_states = stateMask;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(sock.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof request))
    return false;
  std::vector<uint8_t> buffer(64 * 1024);
  bool done = false;
  int error = 0;
  while (!done) {
    const ssize_t n = ::recv(sock.get(), buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (!ParseInetDiagMessages(buffer.data(), static_cast<std::size_t>(n), out, done, error, six))
      return false;
  }
  return true;
}

}  // namespace

Status SocketTables::ReadKernelSockets(int protocol, uint32_t stateMask,
                                       std::vector<KernelSocket>& out) {
  out.clear();
  if (DumpFamily(AF_INET, protocol, stateMask, out)) {
    // IPv6 sockets that serve IPv4 (dual-stack, v4-mapped). A kernel without IPv6 has none.
    std::vector<KernelSocket> six;
    if (DumpFamily(AF_INET6, protocol, stateMask, six))
      out.insert(out.end(), six.begin(), six.end());
    return {};
  }
  // A kernel without the inet_diag module for this protocol answers with an error: fall back to
  // the IPv4 text table (it cannot tell dual-stack sockets apart, so they are not listed then).
  out.clear();
  const std::string file =
      procRoot_ + (protocol == IPPROTO_TCP ? "/self/net/tcp" : "/self/net/udp");
  const std::string text = ReadTextFile(file);
  if (text.empty()) return Status{kErrorNotSupported, errno ? errno : ENOENT};
  for (const auto& s : ParseProcNetSockets(text))
    if (s.kernelState >= 0 && s.kernelState < 32 && (stateMask & (1u << s.kernelState)))
      out.push_back(s);
  return {};
}

void SocketTables::ReadKernelSockets6(int protocol, uint32_t stateMask,
                                      std::vector<KernelSocket6>& out) {
  out.clear();
  std::vector<KernelSocket> four;  // the IPv4 side of dual-stack sockets: read by the IPv4 tables
  if (!DumpFamily(AF_INET6, protocol, stateMask, four, &out)) out.clear();
}

namespace {

// Sorted by local address and port, then remote address and port (addresses bytewise, which is
// their numeric order).
void SortTcp6(std::vector<Tcp6TableRow>& rows) {
  std::sort(rows.begin(), rows.end(), [](const Tcp6TableRow& a, const Tcp6TableRow& b) {
    return std::tuple(a.localAddr, ntohs(a.localPort), a.remoteAddr, ntohs(a.remotePort)) <
           std::tuple(b.localAddr, ntohs(b.localPort), b.remoteAddr, ntohs(b.remotePort));
  });
}

// The zone of an end: the name of the socket's interface when the address is link-local
// (fe80::/10), else empty. An interface without a name (gone meanwhile) is given by its number.
std::string ZoneOf(const Ipv6Address& a, uint32_t interfaceIndex) {
  if (interfaceIndex == 0 || a[0] != 0xFE || (a[1] & 0xC0) != 0x80) return {};
  char name[IF_NAMESIZE] = {};
  if (::if_indextoname(interfaceIndex, name)) return name;
  return std::to_string(interfaceIndex);
}

// Looks up the owners of one table's sockets in one pass over the processes.
template <class Socket>
void ResolveOwners(SocketOwnerMap& owners, const std::vector<Socket>& sockets) {
  std::vector<uint64_t> inodes;
  inodes.reserve(sockets.size());
  for (const auto& s : sockets) inodes.push_back(s.inode);
  owners.Resolve(inodes);
}

}  // namespace

Status SocketTables::Tcp6(TcpTableClass tableClass, std::vector<Tcp6TableRow>& out) {
  std::lock_guard lock(mutex_);
  out.clear();
  std::vector<KernelSocket6> sockets;
  const uint32_t mask =
      tableClass == TcpTableClass::Listeners ? kListenMask : kRealStates & ~kListenMask;
  ReadKernelSockets6(IPPROTO_TCP, mask, sockets);
  ResolveOwners(owners_, sockets);
  out.reserve(sockets.size());
  for (const auto& s : sockets) {
    Tcp6TableRow r;
    r.state = TableStateOfKernelState(s.kernelState);
    r.localAddr = s.localAddr;
    r.localZone = ZoneOf(s.localAddr, s.interfaceIndex);
    r.localPort = s.localPort;
    r.remoteAddr = s.remoteAddr;
    r.remoteZone = ZoneOf(s.remoteAddr, s.interfaceIndex);
    r.remotePort = s.remotePort;
    r.owningPid = owners_.OwnerOf(s.inode);
    out.push_back(r);
  }
  SortTcp6(out);
  return {};
}

Status SocketTables::Udp6(std::vector<Udp6TableRow>& out) {
  std::lock_guard lock(mutex_);
  out.clear();
  std::vector<KernelSocket6> sockets;
  ReadKernelSockets6(IPPROTO_UDP, kRealStates, sockets);
  ResolveOwners(owners_, sockets);
  for (const auto& s : sockets)
    out.push_back({s.localAddr, ZoneOf(s.localAddr, s.interfaceIndex), s.localPort,
                   owners_.OwnerOf(s.inode)});
  std::sort(out.begin(), out.end(), [](const Udp6TableRow& a, const Udp6TableRow& b) {
    return std::tuple(a.localAddr, ntohs(a.localPort)) <
           std::tuple(b.localAddr, ntohs(b.localPort));
  });
  return {};
}

Status SocketTables::Tcp(TcpTableClass tableClass, std::vector<TcpTableRow>& out) {
  std::lock_guard lock(mutex_);
  out.clear();
  std::vector<KernelSocket> sockets;
  const uint32_t mask =
      tableClass == TcpTableClass::Listeners ? kListenMask : kRealStates & ~kListenMask;
  Status st = ReadKernelSockets(IPPROTO_TCP, mask, sockets);
  if (!st.ok()) return st;
  ResolveOwners(owners_, sockets);
  out.reserve(sockets.size());
  for (const auto& s : sockets) {
    TcpTableRow r;
    r.state = TableStateOfKernelState(s.kernelState);
    r.localAddr = s.localAddr;
    r.localPort = s.localPort;
    r.remoteAddr = s.remoteAddr;
    r.remotePort = s.remotePort;
    r.owningPid = owners_.OwnerOf(s.inode);
    out.push_back(r);
  }
  SortTcp(out);
  return {};
}

Status SocketTables::Udp(std::vector<UdpTableRow>& out) {
  std::lock_guard lock(mutex_);
  out.clear();
  std::vector<KernelSocket> sockets;
  Status st = ReadKernelSockets(IPPROTO_UDP, kRealStates, sockets);
  if (!st.ok()) return st;
  ResolveOwners(owners_, sockets);
  for (const auto& s : sockets) out.push_back({s.localAddr, s.localPort, owners_.OwnerOf(s.inode)});
  std::sort(out.begin(), out.end(), [](const UdpTableRow& a, const UdpTableRow& b) {
    return std::tuple(HostAddr(a.localAddr), ntohs(a.localPort)) <
           std::tuple(HostAddr(b.localAddr), ntohs(b.localPort));
  });
  return {};
}

std::optional<OwnerModule> SocketTables::Owner(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  char path[4096];
  const std::string exe = procRoot_ + "/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(exe.c_str(), path, sizeof path - 1);
  if (n <= 0) return std::nullopt;
  OwnerModule m;
  m.modulePath.assign(path, static_cast<std::size_t>(n));
  // A replaced or deleted executable still names its old path, marked " (deleted)".
  constexpr std::string_view deleted = " (deleted)";
  if (m.modulePath.size() > deleted.size() &&
      m.modulePath.compare(m.modulePath.size() - deleted.size(), deleted.size(), deleted) == 0)
    m.modulePath.resize(m.modulePath.size() - deleted.size());
  const auto slash = m.modulePath.rfind('/');
  m.moduleName = slash == std::string::npos ? m.modulePath : m.modulePath.substr(slash + 1);
  return m;
}

}  // namespace vlm::platform::linux_sockets

// The machine's TCP and UDP sockets (IPv4 and IPv6) with their owning processes.
//
// Sockets come from sock_diag netlink (one dump per table, no text to parse); when the kernel
// refuses sock_diag the /proc/net/tcp and /proc/net/udp texts stand in. Owners are found
// through the socket inode: /proc/<pid>/fd/* links read "socket:[inode]". Scanning every
// process's descriptors is by far the dearest part, so the inode-to-pid map is cached and
// rescanned only when a table holds an inode that the last scan has not seen.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Platform.h"

namespace vlm::platform::linux_sockets {

// One socket as the kernel lists it. Addresses and ports in network order.
struct KernelSocket {
  int kernelState = 0;  // TCP_ESTABLISHED (1) ... TCP_NEW_SYN_RECV (12)
  uint32_t localAddr = 0;
  uint16_t localPort = 0;
  uint32_t remoteAddr = 0;
  uint16_t remotePort = 0;
  uint64_t inode = 0;  // 0: no process holds it (TIME_WAIT, request sockets)
};

// One IPv6 socket that belongs in the IPv6 tables (see SplitIpv6Socket).
struct KernelSocket6 {
  int kernelState = 0;
  Ipv6Address localAddr{};
  uint16_t localPort = 0;
  Ipv6Address remoteAddr{};
  uint16_t remotePort = 0;
  uint32_t interfaceIndex = 0;  // the interface the socket is bound to (idiag_if), 0 for none
  uint64_t inode = 0;
};

// The table's state number of a kernel TCP state; 0 for a state the table has no number for.
uint32_t TableStateOfKernelState(int kernelState);

// Parses the text of /proc/net/tcp or /proc/net/udp (IPv4). Lines that do not parse are skipped.
std::vector<KernelSocket> ParseProcNetSockets(std::string_view text);

// Parses a buffer of sock_diag netlink messages (inet_diag_msg replies) and appends the sockets.
// An IPv6 socket goes to `out` when it serves IPv4 (v4-mapped ends, or bound to :: without
// IPV6_V6ONLY) and to `six` (when given) when it serves IPv6 (no v4-mapped end); a dual-stack
// socket on :: goes to both. Returns false when the buffer holds an NLMSG_ERROR (its errno in
// `error`); `done` turns true at NLMSG_DONE. Truncated messages end the parse.
bool ParseInetDiagMessages(const uint8_t* data, std::size_t length, std::vector<KernelSocket>& out,
                           bool& done, int& error, std::vector<KernelSocket6>* six = nullptr);

// The inode of a descriptor link text "socket:[12345]"; 0 for anything else.
uint64_t ParseSocketLink(std::string_view link);

// inode -> owning pid, read from <procRoot>/<pid>/fd. Processes whose fd folder cannot be read
// (pid 1 here, even for root) are skipped: their sockets have no known owner.
class SocketOwnerMap {
 public:
  explicit SocketOwnerMap(std::string procRoot = "/proc") : procRoot_(std::move(procRoot)) {}

  // Makes sure every inode of `inodes` has been looked for, rescanning (at most once) when one
  // is neither in the map nor among the inodes that the last scan already failed to find.
  void Resolve(const std::vector<uint64_t>& inodes);
  // The owner of `inode`, 0 when unknown.
  uint32_t OwnerOf(uint64_t inode) const;
  int ScanCount() const { return scans_; }

 private:
  void Rescan();

  std::string procRoot_;
  std::unordered_map<uint64_t, uint32_t> owners_;
  static constexpr std::size_t kMaxUnknown = 65536;
  std::unordered_set<uint64_t> unknown_;  // looked for and not found by the scans so far
  int scans_ = 0;
};

// The socket tables of this machine. Thread-safe: one lock around each read, since the owner
// map is shared.
class SocketTables {
 public:
  explicit SocketTables(std::string procRoot = "/proc") : owners_(procRoot), procRoot_(procRoot) {}

  Status Tcp(TcpTableClass tableClass, std::vector<TcpTableRow>& out);
  Status Udp(std::vector<UdpTableRow>& out);
  Status Tcp6(TcpTableClass tableClass, std::vector<Tcp6TableRow>& out);
  Status Udp6(std::vector<Udp6TableRow>& out);
  std::optional<OwnerModule> Owner(uint32_t pid);

  int OwnerScans() const { return owners_.ScanCount(); }

 private:
  Status ReadKernelSockets(int protocol, uint32_t stateMask, std::vector<KernelSocket>& out);
  // The IPv6 sockets of the IPv6 tables; none (and no error) on a kernel without IPv6.
  void ReadKernelSockets6(int protocol, uint32_t stateMask, std::vector<KernelSocket6>& out);

  std::mutex mutex_;
  SocketOwnerMap owners_;
  std::string procRoot_;
};

}  // namespace vlm::platform::linux_sockets

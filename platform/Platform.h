// The seam between the meter and the operating system.
//
// Everything the meter needs from the OS (adapter listing, interface counters, processes,
// folders, the clock) goes through a `vlm::platform::Platform`. Each program's main() makes one
// backend (`LinuxPlatform`, platform/linux/LinuxPlatform.h) and hands it to its root objects,
// which pass it on to what they own; nothing reaches the OS through a process-wide default.
// Unit tests make a `FakePlatform` (platform/fake/FakePlatform.h) and script it.
//
// Shapes follow what the meter's core consumes, not what the kernel hands out: an adapter entry
// carries its address lists the way the core walks them, an interface row carries the 32-bit
// octet fields the rate arithmetic works on plus the kernel's full 64-bit counters.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vlm::platform {

// Status codes of the listing calls. The core's error messages are keyed on these numbers.
inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorNoData = 232;     // no adapter at all
inline constexpr uint32_t kErrorNotFound = 1168;  // no interface with that index

struct Status {
  uint32_t code = kOk;
  int osError = 0;  // errno behind a failure, 0 when there is none
  bool ok() const { return code == kOk; }
};

// One IPv4 address (or server) with its mask, as dotted texts ("" when absent).
struct AddressNode {
  std::string ipAddress;
  std::string ipMask;
};

// An IPv6 address in network order, as the kernel carries it.
using Ipv6Address = std::array<uint8_t, 16>;

// One IPv6 address of an adapter.
struct Ipv6AddressNode {
  Ipv6Address address{};
  uint8_t prefix = 0;  // prefix length
  std::string scope;   // "global", "site", "link", "host", or the kernel's number as text
};

// One entry of the adapter-information listing: every interface except loopback.
// An empty vector stands for a list the platform has nothing for; the core turns the lists
// that the listing embeds in each entry into one item with empty texts.
struct PerAdapterInfo {
  bool autoconfigEnabled = false;
  bool autoconfigActive = false;  // the interface holds a 169.254.0.0/16 address
  std::vector<AddressNode> dnsServerList;
  std::vector<AddressNode> currentDnsServer;  // empty: none marked current
};

struct AdapterInfo {
  uint32_t index = 0;            // ifindex
  std::string adapterName;       // interface name, e.g. "eth0"
  std::string description;       // udev model name, else "driver (name)"
  std::vector<uint8_t> address;  // hardware address bytes
  uint32_t type = 1;             // interface type number (6 Ethernet, 71 wireless, ...)
  bool dhcpEnabled = false;
  std::vector<AddressNode> currentIpAddress;  // empty: none marked current
  std::vector<AddressNode> ipAddressList;
  std::vector<AddressNode> gatewayList;
  std::vector<AddressNode> dhcpServer;
  bool haveWins = false;
  std::vector<AddressNode> primaryWinsServer;
  std::vector<AddressNode> secondaryWinsServer;
  int64_t leaseObtained = 0;  // seconds since 1970-01-01 UTC, 0 when unknown
  int64_t leaseExpires = 0;
  // The interface's IPv6 addresses in the kernel's order; empty when it has none.
  std::vector<Ipv6AddressNode> ipv6AddressList;
  // What perAdapterInfo would answer for this interface, when the backend read it with the
  // listing (a refresh then asks nothing per adapter); empty: ask perAdapterInfo.
  std::optional<PerAdapterInfo> perAdapter;
};

// One row of the interface table (loopback included).
struct IfRow {
  std::string name;  // "\DEVICE\TCPIP_" + interface name
  uint32_t index = 0;
  uint32_t type = 1;
  uint32_t mtu = 0;
  uint32_t speed = 0;  // bits per second, clamped to 32 bits, 0 when unknown
  std::vector<uint8_t> physAddr;
  uint32_t inOctets = 0;  // low 32 bits of the kernel's byte counters
  uint32_t outOctets = 0;
  // The kernel's full counters. A backend that cannot give them leaves hasOctets64 false,
  // and the rate arithmetic then works on the 32-bit fields alone.
  bool hasOctets64 = false;
  uint64_t inOctets64 = 0;
  uint64_t outOctets64 = 0;
};

struct OsVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  std::string sysname;  // e.g. "Linux"
  std::string release;  // e.g. "6.1.0-18-amd64"
};

// --- socket tables with owners -----------------------------------------------------------
// TCP states as the tables number them (the kernel's states mapped onto these numbers).
enum TcpStateNumber : uint32_t {
  kTcpClosed = 1,
  kTcpListen = 2,
  kTcpSynSent = 3,
  kTcpSynRcvd = 4,
  kTcpEstablished = 5,
  kTcpFinWait1 = 6,
  kTcpFinWait2 = 7,
  kTcpCloseWait = 8,
  kTcpClosing = 9,
  kTcpLastAck = 10,
  kTcpTimeWait = 11,
};

// Addresses are in network order (first octet in the lowest byte); ports are in network order
// too, as the kernel's tables carry them. `owningPid` is 0 when the owner is unknown (a socket
// without a process, such as one in TIME_WAIT, or one held by a process we may not inspect).
struct TcpTableRow {
  uint32_t state = 0;
  uint32_t localAddr = 0;
  uint16_t localPort = 0;
  uint32_t remoteAddr = 0;
  uint16_t remotePort = 0;
  uint32_t owningPid = 0;
};

struct UdpTableRow {
  uint32_t localAddr = 0;
  uint16_t localPort = 0;
  uint32_t owningPid = 0;
};

// IPv6 rows. `*Zone` names the interface a link-local end (fe80::/10) belongs to, as the
// address's zone ("fe80::1%eth0"); it is empty for every other address.
struct Tcp6TableRow {
  uint32_t state = 0;
  Ipv6Address localAddr{};
  std::string localZone;
  uint16_t localPort = 0;
  Ipv6Address remoteAddr{};
  std::string remoteZone;
  uint16_t remotePort = 0;
  uint32_t owningPid = 0;
};

struct Udp6TableRow {
  Ipv6Address localAddr{};
  std::string localZone;
  uint16_t localPort = 0;
  uint32_t owningPid = 0;
};

enum class TcpTableClass {
  Listeners,    // sockets in LISTEN
  Connections,  // every other state
};

// The module that owns a socket: the owning process's executable.
struct OwnerModule {
  std::string moduleName;  // base name
  std::string modulePath;  // full path
};

class Platform {
 public:
  virtual ~Platform() = default;

  // --- network information ---------------------------------------------------------------
  virtual Status adaptersInfo(std::vector<AdapterInfo>& out) = 0;
  // `out` stays empty when the platform has no per-adapter information for that index.
  virtual Status perAdapterInfo(uint32_t ifIndex, std::optional<PerAdapterInfo>& out) = 0;
  // The whole interface table, sorted by index, in one read.
  virtual Status ifTable(std::vector<IfRow>& out) = 0;
  // The row whose index is row.index.
  virtual Status ifEntry(IfRow& row) = 0;

  // A counter pass (see CounterPass below) opens and closes on the calling thread. Passes nest;
  // only the outermost one counts. A backend without anything to share ignores them.
  virtual void beginCounterPass() {}
  virtual void endCounterPass() {}
  // The calling thread says that it stays in the network namespace it is in now for the rest of
  // its life (a sampling loop's own thread): its reads may then skip finding out which
  // namespace it is in. A thread that moves with setns() afterwards would go on reading the
  // namespace it said.
  virtual void pinThreadNetworkNamespace() {}
  // The indexes (sorted) of the bridges of the calling thread's network namespace whose every
  // port is a veth leading into another network namespace of this machine (a container
  // engine's bridge): what this namespace's programs send over them reaches local programs.
  // Empty where the backend cannot tell.
  virtual std::vector<uint32_t> containerBridges() { return {}; }

  // --- processes ----------------------------------------------------------------------------
  virtual Status processIds(std::vector<uint32_t>& out) = 0;
  // Full path of the process's executable; nullopt when it cannot be read.
  virtual std::optional<std::string> processImagePath(uint32_t pid) = 0;
  // File name of the process's executable; osError set when the process cannot be read.
  virtual Status processBaseName(uint32_t pid, std::string& out) = 0;
  virtual bool osVersion(OsVersion& out) = 0;

  // --- sockets --------------------------------------------------------------------------------
  // The machine's IPv4 TCP sockets of one class, sorted by local address, local port, remote
  // address and remote port (numerically, in host order).
  virtual Status tcpTable(TcpTableClass tableClass, std::vector<TcpTableRow>& out) = 0;
  // The machine's IPv4 UDP sockets, sorted by local address and port.
  virtual Status udpTable(std::vector<UdpTableRow>& out) = 0;
  // The same for IPv6, sorted the same way (addresses bytewise). Dual-stack sockets follow two
  // rules: an end that is an IPv4 address in IPv6 form (::ffff:a.b.c.d) is an IPv4 end, so such
  // a socket is in the IPv4 tables only; a socket bound to :: that accepts IPv4 (no
  // IPV6_V6ONLY) serves both families and is in both tables (as 0.0.0.0 and as ::).
  virtual Status tcp6Table(TcpTableClass tableClass, std::vector<Tcp6TableRow>& out) = 0;
  virtual Status udp6Table(std::vector<Udp6TableRow>& out) = 0;
  // The executable of the process that owns a socket; nullopt when the owner is unknown (pid 0)
  // or its executable cannot be read.
  virtual std::optional<OwnerModule> ownerModule(uint32_t pid) = 0;

  // --- capture privileges ---------------------------------------------------------------------
  // The capabilities packet capture needs ("cap_net_raw", "cap_net_admin") that this process
  // does not hold in its effective set; empty when it may capture.
  virtual std::vector<std::string> missingCaptureCapabilities() = 0;

  // --- files and folders --------------------------------------------------------------------
  virtual std::string userAppDataFolder() = 0;    // $XDG_CONFIG_HOME, else ~/.config
  virtual std::string commonAppDataFolder() = 0;  // $VLM_COMMON_APPDATA, else /var/lib
  virtual std::string modulePath() = 0;           // full path of the running program
  virtual bool copyFile(const std::string& from, const std::string& to) = 0;
  // Copies the files (not the sub-folders) of `from` into `to`.
  virtual bool copyDir(const std::string& from, const std::string& to) = 0;
  virtual int64_t fileSize(const std::string& path) = 0;  // -1 when there is no such file

  // --- time ---------------------------------------------------------------------------------
  virtual std::chrono::system_clock::time_point now() = 0;
};

// One sampling pass over the interface counters, on the calling thread, for its lifetime.
//
// Inside a pass, the thread's ifTable and ifEntry calls are answered from ONE reading of the
// counters, taken at the first of them: one question to the kernel for the whole pass instead
// of one per adapter, and "All Connections" and the adapters of that pass share the same
// instant. An index that is not in that reading is asked for on its own, so an interface that
// has gone still gives kErrorNotFound, and one that has just appeared is found. Outside a pass
// every call reads the kernel afresh.
//
// Every sampling loop opens a CounterPass around each of its passes and closes it before it
// waits for the next one: `velmora live` per period, the desktop meter's traffic thread and
// the service's worker per second. A pass must not outlive its period (its reading goes
// stale). A pass reads the namespace its thread was in at the pass's first read: a thread that
// moves to another network namespace with setns() inside a pass reads the new one from its
// next pass on.
// (Unless it pinned its namespace, see Platform::pinThreadNetworkNamespace.)
class CounterPass {
 public:
  explicit CounterPass(Platform& platform) : platform_(platform) { platform_.beginCounterPass(); }
  ~CounterPass() { platform_.endCounterPass(); }
  CounterPass(const CounterPass&) = delete;
  CounterPass& operator=(const CounterPass&) = delete;

 private:
  Platform& platform_;
};

}  // namespace vlm::platform

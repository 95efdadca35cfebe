// The socket-table readers of the Linux backend, on fixture texts, recorded netlink bytes and a
// /proc tree built in a temporary folder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/linux/SocketTables.h"

using namespace vlm::platform;
using namespace vlm::platform::linux_sockets;
namespace fs = std::filesystem;

namespace {

// Reads the whole fixture in binary mode so recorded netlink bytes reach the parser unchanged. If
// the file cannot be opened, the stream fails and the iterator range is empty, so the test sees an
// empty text instead of an exception.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VLM_FIXTURES_DIR) + "/capture/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives the address as `s_addr` holds it, in network byte order. That is the form the parsed
// `localAddr` and `remoteAddr` fields are compared in, so no byte swapping is needed on either
// side.
uint32_t addr(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

}  // namespace

// Kernel numbers 1 to 12 are the Linux TCP states from ESTABLISHED to NEW_SYN_RECV. Two kernel
// states, 3 and 12, land on the same table number. Numbers outside that range, 0 and 13 here, must
// map to 0 rather than to a neighbouring state.
TEST(SocketTables, KernelStatesMapOntoTableNumbers) {
  const std::pair<int, uint32_t> table[] = {
      {1, kTcpEstablished},
      {2, kTcpSynSent},
      {3, kTcpSynRcvd},
      {4, kTcpFinWait1},
      {5, kTcpFinWait2},
      {6, kTcpTimeWait},
      {7, kTcpClosed},
      {8, kTcpCloseWait},
      {9, kTcpLastAck},
      {10, kTcpListen},
      {11, kTcpClosing},
      {12, kTcpSynRcvd},
      {0, 0},
      {13, 0},
  };
  // Streaming the kernel number into the failure message names the row that went wrong.
  for (auto [kernel, number] : table) EXPECT_EQ(TableStateOfKernelState(kernel), number) << kernel;
}

TEST(SocketTables, ProcNetTextParses) {
  // The fixture holds one damaged line, which must be skipped without dropping the valid lines
  // around it. Ports are compared through `ntohs`, so the parser keeps them in network order, like
  // the addresses.
  const auto tcp = ParseProcNetSockets(fixture("proc_net_tcp.txt"));
  ASSERT_EQ(tcp.size(), 3u) << "the damaged line is skipped";
  EXPECT_EQ(tcp[0].kernelState, 10);
  EXPECT_EQ(tcp[0].localAddr, addr("127.0.0.1"));
  EXPECT_EQ(ntohs(tcp[0].localPort), 22);
  EXPECT_EQ(tcp[0].inode, 1001u);
  EXPECT_EQ(tcp[1].kernelState, 1);
  EXPECT_EQ(tcp[1].localAddr, addr("10.200.0.1"));
  EXPECT_EQ(ntohs(tcp[1].localPort), 40000);
  EXPECT_EQ(tcp[1].remoteAddr, addr("10.200.0.2"));
  EXPECT_EQ(ntohs(tcp[1].remotePort), 443);
  EXPECT_EQ(tcp[1].inode, 1002u);
  // A state-6 row (TIME_WAIT in kernel numbering) is kept as a row, but its inode of 0 means no
  // process can be found for it.
  EXPECT_EQ(tcp[2].kernelState, 6);
  EXPECT_EQ(tcp[2].inode, 0u) << "TIME_WAIT has no inode";

  const auto udp = ParseProcNetSockets(fixture("proc_net_udp.txt"));
  ASSERT_EQ(udp.size(), 2u);
  // A socket bound to the wildcard address parses to an address of 0.
  EXPECT_EQ(udp[0].localAddr, 0u);
  EXPECT_EQ(ntohs(udp[0].localPort), 5353);
  EXPECT_EQ(udp[1].localAddr, addr("127.0.0.53"));
  EXPECT_EQ(ntohs(udp[1].localPort), 53);
  EXPECT_EQ(udp[1].inode, 2002u);
}

TEST(SocketTables, NetlinkRepliesParse) {
  const std::string dump = fixture("inet_diag_dump.bin");
  std::vector<KernelSocket> out;
  bool done = false;
  int error = 0;
  // Here `out` collects the IPv4 rows and `done` reports whether the terminating message was seen.
  // On an error reply, `error` receives the code the reply carries and the call returns false.
  ASSERT_TRUE(ParseInetDiagMessages(reinterpret_cast<const uint8_t*>(dump.data()), dump.size(), out,
                                    done, error));
  EXPECT_TRUE(done);
  // Without the optional IPv6 output argument, the IPv6 record in the recording produces no row in
  // `out`.
  ASSERT_EQ(out.size(), 2u) << "the IPv6 record is left out";
  EXPECT_EQ(out[0].kernelState, 1);
  EXPECT_EQ(out[0].localAddr, addr("10.200.0.1"));
  EXPECT_EQ(ntohs(out[0].localPort), 40000);
  EXPECT_EQ(out[0].remoteAddr, addr("10.200.0.2"));
  EXPECT_EQ(ntohs(out[0].remotePort), 443);
  EXPECT_EQ(out[0].inode, 3001u);
  EXPECT_EQ(out[1].kernelState, 10);
  EXPECT_EQ(ntohs(out[1].localPort), 8080);

  // Every cut of the reply parses without reading past it and without inventing a record.
  for (std::size_t cut = 0; cut < dump.size(); ++cut) {
    std::vector<uint8_t> part(dump.begin(), dump.begin() + cut);
    std::vector<KernelSocket> some;
    bool d = false;
    int e = 0;
    ParseInetDiagMessages(part.data(), part.size(), some, d, e);
    EXPECT_LE(some.size(), 2u);
    EXPECT_FALSE(d);
  }

  // A recorded error reply makes the call return false and hands back the code the reply carries.
  const std::string err = fixture("inet_diag_error.bin");
  out.clear();
  done = false;
  EXPECT_FALSE(ParseInetDiagMessages(reinterpret_cast<const uint8_t*>(err.data()), err.size(), out,
                                     done, error));
  EXPECT_EQ(error, 95);
}

// IPv6 sockets and the two families they serve: one inet_diag message per case, with the V6ONLY
// attribute the kernel sends for every IPv6 socket (or without it, as an older kernel would
// answer). A socket is an IPv4 row, an IPv6 row, or (the dual-stack listener) both.
TEST(SocketTables, IPv6SocketsGoToTheFamiliesTheyServe) {
  // `listed` says one IPv4 row is expected, with addresses `localV4` and `remoteV4`. `listed6`
  // says one IPv6 row is expected. Both can be true for the same socket.
  struct Case {
    const char* what;
    const char* local;
    const char* remote;
    int v6only;  // -1: no attribute
    bool listed;
    const char* localV4;
    const char* remoteV4;
    bool listed6;
  };
  const Case cases[] = {
      {"dual-stack listener on ::", "::", "::", 0, true, "0.0.0.0", "0.0.0.0", true},
      {"dual-stack listener, no attribute", "::", "::", -1, true, "0.0.0.0", "0.0.0.0", true},
      {"IPv6-only listener on ::", "::", "::", 1, false, "", "", true},
      {"v4-mapped connection", "::ffff:10.0.0.1", "::ffff:10.0.0.2", 0, true, "10.0.0.1",
       "10.0.0.2", false},
      {"socket on :: connected to a v4-mapped end", "::", "::ffff:10.0.0.2", 0, true, "0.0.0.0",
       "10.0.0.2", false},
      {"native IPv6 connection", "2001:db8::1", "2001:db8::2", 0, false, "", "", true},
      {"native listener", "2001:db8::1", "::", 1, false, "", "", true},
      {"loopback connection", "::1", "::1", 0, false, "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The 8 extra bytes hold the attribute. Its header is 4 bytes and its payload 1 byte, which
    // makes `RTA_LENGTH(1)` equal 5, and `RTA_ALIGN` pads that to 8. The padding stays zero from
    // the vector's value initialisation.
    std::vector<uint8_t> msg(NLMSG_HDRLEN + sizeof(inet_diag_msg) + (c.v6only >= 0 ? 8 : 0));
    nlmsghdr h{};
    h.nlmsg_len = static_cast<uint32_t>(msg.size());
    h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    std::memcpy(msg.data(), &h, sizeof h);
    inet_diag_msg m{};
    m.idiag_family = AF_INET6;
    // The state is the same in every case, so only the addresses and the V6ONLY byte decide which
    // rows appear.
    m.idiag_state = 10;
    m.id.idiag_sport = htons(22);
    m.id.idiag_dport = htons(40000);
    m.id.idiag_if = 3;
    m.idiag_inode = 77;
    inet_pton(AF_INET6, c.local, m.id.idiag_src);
    inet_pton(AF_INET6, c.remote, m.id.idiag_dst);
    std::memcpy(msg.data() + NLMSG_HDRLEN, &m, sizeof m);
    if (c.v6only >= 0) {
      rtattr a{};
      a.rta_len = RTA_LENGTH(1);
      a.rta_type = INET_DIAG_SKV6ONLY;
      uint8_t* at = msg.data() + NLMSG_HDRLEN + sizeof m;
      std::memcpy(at, &a, sizeof a);
      // The one-byte payload starts right after the 4-byte attribute header, at offset
      // `RTA_LENGTH(0)`.
      at[RTA_LENGTH(0)] = static_cast<uint8_t>(c.v6only);
    }
    std::vector<KernelSocket> out;
    std::vector<KernelSocket6> six;
    bool done = false;
    int error = 0;
    // Passing `&six` asks for IPv6 rows as well. Without it, as in the test above, only IPv4 rows
    // are produced.
    ASSERT_TRUE(ParseInetDiagMessages(msg.data(), msg.size(), out, done, error, &six));
    ASSERT_EQ(six.size(), c.listed6 ? 1u : 0u);
    if (c.listed6) {
      EXPECT_EQ(std::memcmp(six[0].localAddr.data(), m.id.idiag_src, 16), 0);
      EXPECT_EQ(std::memcmp(six[0].remoteAddr.data(), m.id.idiag_dst, 16), 0);
      EXPECT_EQ(ntohs(six[0].localPort), 22);
      EXPECT_EQ(ntohs(six[0].remotePort), 40000);
      EXPECT_EQ(six[0].interfaceIndex, 3u);
      EXPECT_EQ(six[0].kernelState, 10);
      EXPECT_EQ(six[0].inode, 77u);
    }
    ASSERT_EQ(out.size(), c.listed ? 1u : 0u);
    if (!c.listed) continue;
    EXPECT_EQ(out[0].localAddr, addr(c.localV4));
    EXPECT_EQ(out[0].remoteAddr, addr(c.remoteV4));
    EXPECT_EQ(ntohs(out[0].localPort), 22);
    EXPECT_EQ(out[0].inode, 77u) << "the owner is found as for any socket";
  }
}

// The argument has the form of a `/proc/<pid>/fd` link target. Only `socket:[digits]` yields an
// inode. Empty brackets, trailing non-digits and other kinds of descriptor all give 0.
TEST(SocketTables, SocketLinks) {
  EXPECT_EQ(ParseSocketLink("socket:[12345]"), 12345u);
  EXPECT_EQ(ParseSocketLink("socket:[]"), 0u);
  EXPECT_EQ(ParseSocketLink("socket:[12x]"), 0u);
  EXPECT_EQ(ParseSocketLink("pipe:[12345]"), 0u);
  EXPECT_EQ(ParseSocketLink("/dev/null"), 0u);
}

// A /proc tree in a temporary folder: pid 1 whose fd folder cannot be read, pid 40 and pid 41
// (a child sharing its parent's socket).
class OwnerMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Including the pid in the folder name keeps concurrent test processes apart. Removing the
    // folder first clears leftovers from an earlier crashed run.
    root = fs::temp_directory_path() / ("vlm_proc_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "1");
    // Here `fd` is a regular file, so listing it as a folder fails the way an unreadable
    // `/proc/1/fd` does. The scan must carry on past it.
    std::ofstream(root / "1" / "fd") << "not a folder: reading it fails like /proc/1/fd here";
    // This adds a non-numeric entry beside the pid folders, as a real `/proc` has.
    fs::create_directories(root / "self");
    link(40, 3, "socket:[500]");
    link(40, 4, "pipe:[501]");
    link(40, 5, "socket:[502]");
    link(41, 3, "socket:[500]");
  }
  void TearDown() override { fs::remove_all(root); }
  // The link target need not exist. Only the link text carries the inode, which is why a plain
  // `socket:[N]` string is enough.
  void link(int pid, int fd, const std::string& target) {
    fs::create_directories(root / std::to_string(pid) / "fd");
    fs::create_symlink(target, root / std::to_string(pid) / "fd" / std::to_string(fd));
  }
  fs::path root;
};

TEST_F(OwnerMapTest, ScansOnlyForUnseenInodes) {
  SocketOwnerMap map(root.string());
  // The inode 0 in the request must neither trigger a scan nor get an owner.
  map.Resolve({500, 502, 0});
  EXPECT_EQ(map.ScanCount(), 1);
  // Both pid 40 and pid 41 hold socket 500, and the lower pid is chosen.
  EXPECT_EQ(map.OwnerOf(500), 40u) << "a shared socket belongs to the lowest pid";
  EXPECT_EQ(map.OwnerOf(502), 40u);
  EXPECT_EQ(map.OwnerOf(0), 0u);

  // A request made only of inodes already resolved leaves `ScanCount` unchanged.
  map.Resolve({500, 502});
  EXPECT_EQ(map.ScanCount(), 1) << "all known: no rescan";

  // An inode nobody we can read holds (pid 1's) is looked for once, then remembered as unknown.
  map.Resolve({500, 777});
  // Socket 777 is held by no readable process, so this request costs one more scan.
  EXPECT_EQ(map.ScanCount(), 2);
  EXPECT_EQ(map.OwnerOf(777), 0u);
  // Once an inode has been searched for and not found, it is remembered as unknown. Asking for it
  // again does not rescan.
  map.Resolve({500, 777});
  EXPECT_EQ(map.ScanCount(), 2);

  // A new socket appears: one rescan finds it.
  link(42, 7, "socket:[900]");
  // Socket 900 was never searched for, so the map scans once and finds its new owner.
  map.Resolve({500, 777, 900});
  EXPECT_EQ(map.ScanCount(), 3);
  EXPECT_EQ(map.OwnerOf(900), 42u);

  // Tables read in turn (IPv4, then IPv6), each with an unreadable socket of its own: once both
  // have been looked for, neither makes the other rescan.
  map.Resolve({500, 778});
  // Socket 778 is new and costs one scan. After that, alternating requests for 777 and 778 cost
  // none, because both are remembered as unknown.
  EXPECT_EQ(map.ScanCount(), 4);
  map.Resolve({500, 777});
  map.Resolve({500, 778});
  EXPECT_EQ(map.ScanCount(), 4);
}

TEST(SocketTables, OwnerModuleIsTheExecutable) {
  SocketTables tables;
  // `modulePath` must match the target of `/proc/self/exe`, and `moduleName` is the test binary's
  // file name. Pid 0 and a pid far beyond any running process give no owner.
  const auto self = tables.Owner(static_cast<uint32_t>(getpid()));
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->modulePath, fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(self->moduleName, "vlm_test_socket_tables");
  EXPECT_FALSE(tables.Owner(0).has_value());
  EXPECT_FALSE(tables.Owner(0x7FFFFFF0u).has_value());
}

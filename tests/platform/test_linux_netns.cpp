// The Linux backend on real kernel objects: two network namespaces joined by a veth pair,
// made and removed by the test (addresses and traffic stay inside them). The test thread
// enters the first namespace with setns(); the kernel's own counts come from `ip netns exec`,
// which remounts /sys for that namespace, while the backend reads netlink. Needs root.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/parsers/ProcNetDev.h"
#include "tests/platform/FixtureFiles.h"
#include "tests/platform/TestSupport.h"
#include "tests/support/Command.h"
#include "tests/support/NetNamespaces.h"

namespace vlm::platform {
namespace {

using test::ManualClock;
using test::TempDir;

// Runs a shell command; its standard and error output, and the exit status in `status`.
std::string shell(const std::string& command, int* status = nullptr) {
  return vlm::test::Capture(command + " 2>&1", status);
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Two namespaces and a veth pair between them, names unique to this run:
//   vlmna<pid>: vlm<pid>x 10.203.7.1/24, default route via 10.203.7.2
//   vlmnb<pid>: vlm<pid>y 10.203.7.2/24
class VethBetweenNamespaces {
 public:
  VethBetweenNamespaces() {
    const std::string tag = "vlm" + std::to_string(getpid());
    innerLink = tag + "x";
    outerLink = tag + "y";
  }

  // Empty on success, else what failed.
  std::string create() {
    net_.emplace(vlm::test::VethNamespacesOptions{
        .prefixA = "vlmna",
        .prefixB = "vlmnb",
        // No IPv6: router solicitations and the like would move the counters on their own.
        .ipv6 = false,
        .loopbackUpA = true,
        .loopbackUpB = true,
        .links = {{.nameA = innerLink,
                   .nameB = outerLink,
                   .addressesA = {"10.203.7.1/24"},
                   .addressesB = {"10.203.7.2/24"}}},
        .gatewayA = "10.203.7.2"});
    inner = net_->a();
    outer = net_->b();
    return net_->error();
  }

  // A value of /sys/class/net/<link>/... as the kernel shows it inside the namespace.
  std::string sysfs(const std::string& ns, const std::string& link, const std::string& file) {
    return trimmed(shell("ip netns exec " + ns + " cat /sys/class/net/" + link + "/" + file));
  }

  std::string inner, outer, innerLink, outerLink;

 private:
  std::optional<vlm::test::VethNamespaces> net_;
};

// Moves the calling thread into a named network namespace and back out when it ends.
class EnterNamespace {
 public:
  explicit EnterNamespace(const std::string& name)
      : original_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    UniqueFd target(::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC));
    entered_ = original_.valid() && target.valid() && ::setns(target.get(), CLONE_NEWNET) == 0;
  }
  ~EnterNamespace() {
    if (entered_ && ::setns(original_.get(), CLONE_NEWNET) != 0) std::abort();
  }
  EnterNamespace(const EnterNamespace&) = delete;
  EnterNamespace& operator=(const EnterNamespace&) = delete;
  bool entered() const { return entered_; }

 private:
  UniqueFd original_;
  bool entered_ = false;
};

class LinuxNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vlm::test::IsRoot())
      GTEST_SKIP() << "needs root: creates network namespaces and a veth pair";
    if (auto why = net.create(); !why.empty())
      GTEST_SKIP() << "cannot build the test namespaces here: " << why;
    index = static_cast<uint32_t>(std::stoul(net.sysfs(net.inner, net.innerLink, "ifindex")));
  }

  VethBetweenNamespaces net;
  uint32_t index = 0;
};

std::string hexAddress(const std::vector<uint8_t>& bytes) {
  std::string text;
  char part[4];
  for (uint8_t b : bytes) {
    std::snprintf(part, sizeof part, text.empty() ? "%02x" : ":%02x", b);
    text += part;
  }
  return text;
}

TEST_F(LinuxNamespaceTest, AdapterListingShowsTheVethWithAddressGatewayAndDescription) {
  LinuxPlatform os;
  std::string mac = net.sysfs(net.inner, net.innerLink, "address");
  EnterNamespace enter(net.inner);
  ASSERT_TRUE(enter.entered());

  std::vector<AdapterInfo> adapters;
  ASSERT_TRUE(os.adaptersInfo(adapters).ok());
  ASSERT_EQ(adapters.size(), 1u) << "loopback is not an adapter";
  const AdapterInfo& a = adapters[0];
  EXPECT_EQ(a.index, index);
  EXPECT_EQ(a.adapterName, net.innerLink);
  EXPECT_EQ(a.description, "veth (" + net.innerLink + ")");
  EXPECT_EQ(a.type, 6u);
  EXPECT_EQ(hexAddress(a.address), mac);
  ASSERT_EQ(a.ipAddressList.size(), 1u);
  EXPECT_EQ(a.ipAddressList[0].ipAddress, "10.203.7.1");
  EXPECT_EQ(a.ipAddressList[0].ipMask, "255.255.255.0");
  ASSERT_EQ(a.currentIpAddress.size(), 1u);
  EXPECT_EQ(a.currentIpAddress[0].ipAddress, "10.203.7.1");
  ASSERT_EQ(a.gatewayList.size(), 1u);
  EXPECT_EQ(a.gatewayList[0].ipAddress, "10.203.7.2");
  EXPECT_EQ(a.gatewayList[0].ipMask, "255.255.255.255");
  EXPECT_FALSE(a.haveWins);
  EXPECT_TRUE(a.primaryWinsServer.empty());

  std::optional<PerAdapterInfo> per;
  ASSERT_TRUE(os.perAdapterInfo(index, per).ok());
  ASSERT_TRUE(per);
  EXPECT_FALSE(per->autoconfigActive);
}

TEST_F(LinuxNamespaceTest, CountersAfterPingMatchTheKernelsCounts) {
  LinuxPlatform os;
  int status = 0;
  std::string output =
      shell("ip netns exec " + net.outer + " ping -c 5 -i 0.2 -W 2 -q 10.203.7.1", &status);
  ASSERT_EQ(status, 0) << output;
  // One-way traffic, so that receive and transmit differ: the namespace ignores echo requests
  // sent to its broadcast address (icmp_echo_ignore_broadcasts), so nothing goes back.
  shell("ip netns exec " + net.outer + " ping -b -c 3 -i 0.2 -W 1 -q 10.203.7.255");

  auto kernel = [&](const char* file) {
    return std::stoull(net.sysfs(net.inner, net.innerLink, std::string("statistics/") + file));
  };
  uint64_t rxBefore = kernel("rx_bytes"), txBefore = kernel("tx_bytes");
  IfRow fromTable, entry;
  std::vector<parsers::NetDevCounters> procRows;
  {
    EnterNamespace enter(net.inner);
    ASSERT_TRUE(enter.entered());
    std::vector<IfRow> rows;
    ASSERT_TRUE(os.ifTable(rows).ok());
    ASSERT_EQ(rows.size(), 2u);  // lo and the veth
    fromTable = rows[0].index == index ? rows[0] : rows[1];
    entry.index = index;
    ASSERT_TRUE(os.ifEntry(entry).ok());
    // /proc/net/dev follows the reading thread's namespace, unlike /sys.
    procRows = parsers::parseProcNetDev(test::fileText("/proc/thread-self/net/dev"));
  }
  uint64_t rxAfter = kernel("rx_bytes"), txAfter = kernel("tx_bytes");

  // Echo requests and replies are 98 bytes on the wire (Ethernet + IP + ICMP + 56).
  EXPECT_GE(txBefore, 5u * 98);
  EXPECT_GE(rxBefore, txBefore + 3 * 98);
  for (const IfRow* row : {&fromTable, &entry}) {
    EXPECT_EQ(row->index, index);
    EXPECT_EQ(row->name, "\\DEVICE\\TCPIP_" + net.innerLink);
    EXPECT_EQ(row->type, 6u);
    EXPECT_EQ(row->mtu, 1500u);
    ASSERT_TRUE(row->hasOctets64);
    EXPECT_GE(row->inOctets64, rxBefore);
    EXPECT_LE(row->inOctets64, rxAfter);
    EXPECT_GE(row->outOctets64, txBefore);
    EXPECT_LE(row->outOctets64, txAfter);
    EXPECT_EQ(row->inOctets, static_cast<uint32_t>(row->inOctets64));
    EXPECT_EQ(row->outOctets, static_cast<uint32_t>(row->outOctets64));
  }
  auto proc = std::find_if(procRows.begin(), procRows.end(),
                           [&](const auto& r) { return r.name == net.innerLink; });
  ASSERT_NE(proc, procRows.end());
  EXPECT_GE(proc->rxBytes, entry.inOctets64);
  EXPECT_LE(proc->rxBytes, rxAfter);
}

// The files that describe an interface beyond the kernel (sysfs, udev, leases, resolver),
// laid out for the veth in a scratch tree, together with its real addresses and routes.
TEST_F(LinuxNamespaceTest, DescriptionTypeDhcpAndDnsComeFromTheirFiles) {
  const std::string idx = std::to_string(index);
  const std::string link = net.innerLink;
  TempDir files;
  files.write("sys/" + link + "/ifindex", idx + "\n");
  files.write("sys/" + link + "/speed", "300\n");
  std::filesystem::create_directories(files / ("sys/" + link + "/wireless"));
  files.write("udev/n" + idx, "I:1\nE:ID_MODEL_FROM_DATABASE=Test Wireless Model\nV:1\n");
  std::string networkd = files.write(
      "networkd/" + idx, "ADDRESS=10.203.7.1\nSERVER_ADDRESS=10.203.7.2\nLIFETIME=600\n");
  timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, networkd.c_str(), times, 0), 0);
  // A later lease of this interface for an address it no longer holds does not count.
  files.write("dhcp/dhclient.leases", "lease {\n interface \"" + link +
                                          "\";\n fixed-address 10.203.7.99;\n"
                                          " option dhcp-server-identifier 10.203.7.250;\n"
                                          " expire epoch 1800000000;\n}\n");
  files.write("resolved/" + idx, "SERVERS=10.203.7.53 fe80::53\nCURRENT_DNS=10.203.7.53\n");
  LinuxPlatformPaths paths;
  paths.sysClassNet = files / "sys";
  paths.udevData = files / "udev";
  paths.networkdLeases = files / "networkd";
  paths.networkManagerLeases = files / "nm";
  paths.dhclientLeases = files / "dhcp";
  paths.resolvedNetif = files / "resolved";
  ManualClock clock;
  LinuxPlatform platform(paths, clock.function());

  ASSERT_EQ(shell("ip -n " + net.inner + " addr add 169.254.10.20/16 dev " + link), "");
  EnterNamespace enter(net.inner);
  ASSERT_TRUE(enter.entered());

  std::vector<AdapterInfo> adapters;
  ASSERT_TRUE(platform.adaptersInfo(adapters).ok());
  ASSERT_EQ(adapters.size(), 1u);
  const AdapterInfo& a = adapters[0];
  EXPECT_EQ(a.description, "Test Wireless Model");
  EXPECT_EQ(a.type, 71u);
  ASSERT_EQ(a.ipAddressList.size(), 2u);
  EXPECT_EQ(a.ipAddressList[0].ipAddress, "10.203.7.1");
  EXPECT_EQ(a.ipAddressList[1].ipAddress, "169.254.10.20");
  EXPECT_EQ(a.ipAddressList[1].ipMask, "255.255.0.0");
  EXPECT_TRUE(a.dhcpEnabled);
  ASSERT_EQ(a.dhcpServer.size(), 1u);
  EXPECT_EQ(a.dhcpServer[0].ipAddress, "10.203.7.2");
  EXPECT_EQ(a.leaseObtained, 1'700'000'000);
  EXPECT_EQ(a.leaseExpires, 1'700'000'600);

  // The listing carries the same per-adapter answer, read once for every adapter.
  ASSERT_TRUE(a.perAdapter);
  ASSERT_EQ(a.perAdapter->dnsServerList.size(), 1u);
  EXPECT_EQ(a.perAdapter->dnsServerList[0].ipAddress, "10.203.7.53");
  EXPECT_TRUE(a.perAdapter->autoconfigActive);

  std::optional<PerAdapterInfo> per;
  ASSERT_TRUE(platform.perAdapterInfo(index, per).ok());
  ASSERT_TRUE(per);
  EXPECT_TRUE(per->autoconfigActive);
  EXPECT_TRUE(per->autoconfigEnabled);
  ASSERT_EQ(per->dnsServerList.size(), 1u);
  EXPECT_EQ(per->dnsServerList[0].ipAddress, "10.203.7.53");
  ASSERT_EQ(per->currentDnsServer.size(), 1u);

  auto rowOf = [&](const std::string& name) {
    std::vector<IfRow> rows;
    EXPECT_TRUE(platform.ifTable(rows).ok());
    for (const auto& r : rows)
      if (r.name == "\\DEVICE\\TCPIP_" + name) return r;
    ADD_FAILURE() << "no row for " << name;
    return IfRow{};
  };
  EXPECT_EQ(rowOf(link).speed, 300'000'000u);
  EXPECT_EQ(rowOf(link).type, 71u);

  // A new interface is looked up in sysfs at once, while the clock stands still and the
  // details of the known one stay cached.
  const std::string extra = link + "n";
  ASSERT_EQ(shell("ip link add " + extra + " type veth peer name " + link + "m"), "");
  std::string extraIndex = trimmed(shell("ip -o link show " + extra + " | cut -d: -f1"));
  files.write("sys/" + extra + "/ifindex", extraIndex + "\n");
  files.write("sys/" + extra + "/speed", "50\n");
  files.write("sys/" + link + "/speed", "999\n");
  // A link that is down has no speed (the kernel's sysfs refuses to give one): its flags say so
  // before any file is read. Brought up, it is read at once.
  EXPECT_EQ(rowOf(extra).speed, 0u);
  EXPECT_EQ(rowOf(link).speed, 300'000'000u);
  ASSERT_EQ(shell("ip link set " + extra + " up"), "");
  EXPECT_EQ(rowOf(extra).speed, 50'000'000u);

  // A change the kernel notifies (here the MTU; a new speed comes with a carrier change) has
  // that link's details read again, and only that link's.
  files.write("sys/" + extra + "/speed", "51\n");
  ASSERT_EQ(shell("ip link set " + link + " mtu 1400"), "");
  clock.now += std::chrono::hours(1);
  EXPECT_EQ(rowOf(link).speed, 999'000'000u);
  EXPECT_EQ(rowOf(extra).speed, 50'000'000u);
  // So does a change of its flags, notified as well.
  files.write("sys/" + extra + "/speed", "52\n");
  ASSERT_EQ(shell("ip link set " + extra + " promisc on"), "");
  EXPECT_EQ(rowOf(extra).speed, 52'000'000u);
}

// Eighty more links make the kernel split its dump over several datagrams.
// A virtual device (its folder under devices/virtual/net beside class/net) is described by its
// kind: no hardware model is looked up for it, though the udev database has one for its index.
// The same tree without the virtual folder describes it by the model.
TEST_F(LinuxNamespaceTest, AVirtualDeviceIsDescribedByItsKind) {
  const std::string idx = std::to_string(index);
  const std::string link = net.innerLink;
  for (const bool isVirtual : {true, false}) {
    SCOPED_TRACE(isVirtual ? "virtual" : "hardware");
    TempDir files;
    files.write("class/net/" + link + "/ifindex", idx + "\n");
    if (isVirtual) files.write("devices/virtual/net/" + link + "/ifindex", idx + "\n");
    files.write("udev/n" + idx, "I:1\nE:ID_MODEL_FROM_DATABASE=Test Hardware Model\nV:1\n");
    LinuxPlatformPaths paths;
    paths.sysClassNet = files / "class/net";
    paths.udevData = files / "udev";
    LinuxPlatform platform(paths);
    EnterNamespace enter(net.inner);
    ASSERT_TRUE(enter.entered());
    std::vector<AdapterInfo> adapters;
    ASSERT_TRUE(platform.adaptersInfo(adapters).ok());
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].description,
              isVirtual ? "veth (" + link + ")" : std::string("Test Hardware Model"));
  }
}

TEST_F(LinuxNamespaceTest, ALongDumpOverSeveralDatagramsListsEveryLink) {
  LinuxPlatform os;
  std::string batch;
  for (int i = 0; i < 40; ++i)
    batch += "link add " + net.innerLink + "p" + std::to_string(i) + " type veth peer name " +
             net.innerLink + "q" + std::to_string(i) + "\n";
  int status = 0;
  std::string output = shell("printf '" + batch + "' | ip -n " + net.inner + " -batch -", &status);
  ASSERT_EQ(status, 0) << output;

  EnterNamespace enter(net.inner);
  ASSERT_TRUE(enter.entered());
  std::vector<IfRow> rows;
  ASSERT_TRUE(os.ifTable(rows).ok());
  std::set<std::string> fromTable, fromProc;
  for (const auto& r : rows) fromTable.insert(r.name.substr(14));
  for (const auto& r : parsers::parseProcNetDev(test::fileText("/proc/thread-self/net/dev")))
    fromProc.insert(r.name);
  EXPECT_EQ(rows.size(), 82u);
  EXPECT_EQ(fromTable, fromProc);

  std::vector<AdapterInfo> adapters;
  ASSERT_TRUE(os.adaptersInfo(adapters).ok());
  EXPECT_EQ(adapters.size(), 81u);
}

// A refresh over many interfaces (the listing, then each adapter's own questions) reads the
// links and addresses once, and every adapter still gets its own addresses, gateways and
// link-local state. A change between the questions is seen by the next one.
TEST_F(LinuxNamespaceTest, OneRefreshGivesEveryAdapterItsOwnAddressesFromOneDump) {
  constexpr int kPairs = 12;
  std::string batch;
  auto name = [&](int i, char end) { return net.innerLink + end + std::to_string(i); };
  for (int i = 0; i < kPairs; ++i) {
    const std::string net24 = "10.204." + std::to_string(i) + ".";
    batch += "link add " + name(i, 'p') + " type veth peer name " + name(i, 'q') + "\n";
    batch += "addr add " + net24 + "1/24 dev " + name(i, 'p') + "\n";
    batch += "addr add " + net24 + "129/25 dev " + name(i, 'p') + "\n";  // a second, secondary
    batch += "addr add " + net24 + "2/24 dev " + name(i, 'q') + "\n";
    batch += "link set " + name(i, 'p') + " up\nlink set " + name(i, 'q') + " up\n";
  }
  batch += "addr add 169.254.3.4/16 dev " + name(5, 'q') + "\n";
  // Default routes through two more of them (the namespace already has one, through the pair
  // the fixture made).
  batch += "route add default via 10.204.3.2 dev " + name(3, 'p') + " metric 50\n";
  batch += "route add default via 10.204.7.1 dev " + name(7, 'q') + " metric 60\n";
  // A default route of another routing table is no gateway of the adapter.
  batch += "route add default via 10.204.5.1 dev " + name(5, 'q') + " table 100\n";
  int status = 0;
  std::string output = shell("printf '" + batch + "' | ip -n " + net.inner + " -batch -", &status);
  ASSERT_EQ(status, 0) << output;
  // One adapter with IPv6 on (the namespace has it off): its global address comes with the
  // IPv4 ones, and nobody else gets one.
  const bool ipv6 = std::filesystem::exists("/proc/sys/net/ipv6");
  if (ipv6) {
    output = shell("ip netns exec " + net.inner + " sysctl -q -w net.ipv6.conf." + name(6, 'p') +
                       ".disable_ipv6=0 && ip -n " + net.inner + " addr add 2001:db8:6::1/64 dev " +
                       name(6, 'p') + " nodad",
                   &status);
    ASSERT_EQ(status, 0) << output;
  }

  LinuxPlatform os;
  EnterNamespace enter(net.inner);
  ASSERT_TRUE(enter.entered());
  const uint64_t dumpsBefore = os.adapterDumps();
  std::vector<AdapterInfo> adapters;
  ASSERT_TRUE(os.adaptersInfo(adapters).ok());
  ASSERT_EQ(adapters.size(), 1u + 2 * kPairs);
  std::map<std::string, std::optional<PerAdapterInfo>> per;
  for (const AdapterInfo& a : adapters)
    ASSERT_TRUE(os.perAdapterInfo(a.index, per[a.adapterName]).ok());
  EXPECT_EQ(os.adapterDumps() - dumpsBefore, 1u) << "one dump for the whole refresh";

  auto texts = [](const std::vector<AddressNode>& nodes) {
    std::string out;
    for (const auto& n : nodes) out += (out.empty() ? "" : " ") + n.ipAddress + "/" + n.ipMask;
    return out;
  };
  for (const AdapterInfo& a : adapters) {
    SCOPED_TRACE(a.adapterName);
    ASSERT_TRUE(per[a.adapterName]);
    if (a.adapterName == net.innerLink) {
      EXPECT_EQ(texts(a.ipAddressList), "10.203.7.1/255.255.255.0");
      EXPECT_EQ(texts(a.gatewayList), "10.203.7.2/255.255.255.255");
      continue;
    }
    const bool p = a.adapterName[net.innerLink.size()] == 'p';
    const int i = std::stoi(a.adapterName.substr(net.innerLink.size() + 1));
    const std::string net24 = "10.204." + std::to_string(i) + ".";
    EXPECT_EQ(texts(a.ipAddressList),
              p ? net24 + "1/255.255.255.0 " + net24 + "129/255.255.255.128"
                : net24 + "2/255.255.255.0" + (i == 5 ? " 169.254.3.4/255.255.0.0" : ""));
    EXPECT_EQ(texts(a.currentIpAddress), net24 + (p ? "1" : "2") + "/255.255.255.0");
    const std::string gateway = p && i == 3    ? "10.204.3.2/255.255.255.255"
                                : !p && i == 7 ? "10.204.7.1/255.255.255.255"
                                               : "";
    EXPECT_EQ(texts(a.gatewayList), gateway);
    EXPECT_EQ(per[a.adapterName]->autoconfigActive, !p && i == 5);
    std::vector<std::string> global6;
    for (const auto& node : a.ipv6AddressList) {
      char text[INET6_ADDRSTRLEN] = {};
      ASSERT_NE(inet_ntop(AF_INET6, node.address.data(), text, sizeof text), nullptr);
      if (node.scope == "global") global6.push_back(text + ("/" + std::to_string(node.prefix)));
    }
    EXPECT_EQ(global6, ipv6 && p && i == 6 ? std::vector<std::string>{"2001:db8:6::1/64"}
                                           : std::vector<std::string>{});
  }

  // Changes after the listing: the next question reads again, once for the rest of the refresh.
  const auto indexOf = [&](const std::string& n) {
    for (const AdapterInfo& a : adapters)
      if (a.adapterName == n) return a.index;
    return 0u;
  };
  ASSERT_EQ(shell("ip addr add 169.254.9.9/16 dev " + name(2, 'p')), "");
  std::optional<PerAdapterInfo> changed;
  ASSERT_TRUE(os.perAdapterInfo(indexOf(name(2, 'p')), changed).ok());
  ASSERT_TRUE(changed);
  EXPECT_TRUE(changed->autoconfigActive);
  ASSERT_TRUE(os.perAdapterInfo(indexOf(name(5, 'q')), changed).ok());
  EXPECT_EQ(os.adapterDumps() - dumpsBefore, 2u);
  ASSERT_EQ(shell("ip link del " + name(4, 'p')), "");  // its peer goes with it
  ASSERT_TRUE(os.perAdapterInfo(indexOf(name(4, 'q')), changed).ok());
  EXPECT_FALSE(changed);
}

TEST_F(LinuxNamespaceTest, ADeletedInterfaceIsNotFound) {
  LinuxPlatform os;
  EnterNamespace enter(net.inner);
  ASSERT_TRUE(enter.entered());
  IfRow row;
  row.index = index;
  ASSERT_TRUE(os.ifEntry(row).ok());

  ASSERT_EQ(shell("ip link del " + net.innerLink), "");  // runs in this namespace
  row = IfRow{};
  row.index = index;
  Status status = os.ifEntry(row);
  EXPECT_EQ(status.code, kErrorNotFound);
  EXPECT_EQ(status.osError, ENODEV);

  std::vector<IfRow> rows;
  ASSERT_TRUE(os.ifTable(rows).ok());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].type, 24u) << "only loopback is left";

  std::optional<PerAdapterInfo> per = PerAdapterInfo{};
  EXPECT_TRUE(os.perAdapterInfo(index, per).ok());
  EXPECT_FALSE(per);

  std::vector<AdapterInfo> adapters;
  EXPECT_EQ(os.adaptersInfo(adapters).code, kErrorNoData);
}

// --- the counter path: link cache, passes, namespaces -------------------------------------

IfRow rowNamed(const std::vector<IfRow>& rows, const std::string& name) {
  for (const auto& r : rows)
    if (r.name == "\\DEVICE\\TCPIP_" + name) return r;
  ADD_FAILURE() << "no row for " << name;
  return {};
}

std::vector<IfRow> passTable(LinuxPlatform& platform) {
  CounterPass pass(platform);
  std::vector<IfRow> rows;
  EXPECT_TRUE(platform.ifTable(rows).ok());
  return rows;
}

// What the cache holds about a link is read again when the kernel says the link changed; a
// pass without any change reads the counters alone.
TEST_F(LinuxNamespaceTest, LinkChangesReachTheNextPass) {
  EnterNamespace enter(net.inner);
  ASSERT_TRUE(enter.entered());
  LinuxPlatform platform;
  const std::string link = net.innerLink;
  passTable(platform);
  auto quiet = platform.counterRequests();
  passTable(platform);
  EXPECT_EQ(platform.counterRequests().requests, quiet.requests + 1) << "the counters alone";
  EXPECT_EQ(platform.counterRequests().linkDumps, quiet.linkDumps);

  const std::string renamed = link + "r";
  struct Case {
    std::string what;
    std::string command;  // run in the namespace
    std::function<void(const std::vector<IfRow>&)> check;
  };
  const Case cases[] = {
      {"a new pair", "ip link add " + link + "n type veth peer name " + link + "m",
       [&](const auto& rows) {
         EXPECT_EQ(rows.size(), 4u);
         EXPECT_EQ(rowNamed(rows, link + "n").type, 6u);
         EXPECT_EQ(rowNamed(rows, link + "m").mtu, 1500u);
       }},
      {"a new MTU", "ip link set " + link + " mtu 1400",
       [&](const auto& rows) { EXPECT_EQ(rowNamed(rows, link).mtu, 1400u); }},
      {"a new hardware address", "ip link set " + link + " address 02:00:00:0a:0b:0c",
       [&](const auto& rows) {
         EXPECT_EQ(hexAddress(rowNamed(rows, link).physAddr), "02:00:00:0a:0b:0c");
       }},
      {"a new name",
       "ip link set " + link + " down && ip link set " + link + " name " + renamed +
           " && ip link set " + renamed + " up",
       [&](const auto& rows) {
         EXPECT_EQ(rowNamed(rows, renamed).index, index);
         for (const auto& r : rows) EXPECT_NE(r.name, "\\DEVICE\\TCPIP_" + link);
       }},
      {"a deleted pair", "ip link del " + link + "n",
       [&](const auto& rows) { EXPECT_EQ(rows.size(), 2u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int status = 0;
    std::string output = shell(c.command, &status);
    ASSERT_EQ(status, 0) << output;
    auto before = platform.counterRequests();
    c.check(passTable(platform));
    EXPECT_EQ(platform.counterRequests().linkDumps, before.linkDumps + 1);
    before = platform.counterRequests();
    passTable(platform);
    EXPECT_EQ(platform.counterRequests().linkDumps, before.linkDumps) << "cached again";
  }
}

// A child made with fork() opens sockets of its own: reading through the parent's copies would
// take the link notifications the parent's cache depends on.
TEST_F(LinuxNamespaceTest, AForkedChildLeavesTheParentsNotificationsAlone) {
  EnterNamespace enter(net.inner);
  ASSERT_TRUE(enter.entered());
  LinuxPlatform platform;
  passTable(platform);
  ASSERT_EQ(shell("ip link set " + net.innerLink + " mtu 1300"), "");  // a notification waits
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::vector<IfRow> rows;
    _exit(platform.ifTable(rows).ok() && rowNamed(rows, net.innerLink).mtu == 1300 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(rowNamed(passTable(platform), net.innerLink).mtu, 1300u);
}

// A pass answers from the reading it took; what is not in it is asked for on its own.
TEST_F(LinuxNamespaceTest, APassKeepsItsReadingAndAsksForWhatIsNotInIt) {
  EnterNamespace enter(net.inner);
  ASSERT_TRUE(enter.entered());
  LinuxPlatform platform;
  const std::string extra = net.innerLink + "n";
  uint32_t extraIndex = 0;
  {
    CounterPass pass(platform);
    IfRow row;
    row.index = index;
    ASSERT_TRUE(platform.ifEntry(row).ok());
    ASSERT_EQ(shell("ip link del " + net.innerLink), "");
    ASSERT_EQ(shell("ip link add " + extra + " type veth peer name " + net.innerLink + "m"), "");
    extraIndex = static_cast<uint32_t>(
        std::stoul(trimmed(shell("ip -o link show " + extra + " | cut -d: -f1"))));

    row = IfRow{};
    row.index = index;
    EXPECT_TRUE(platform.ifEntry(row).ok()) << "gone since the reading, still in it";
    EXPECT_EQ(row.name, "\\DEVICE\\TCPIP_" + net.innerLink);
    row = IfRow{};
    row.index = extraIndex;
    ASSERT_TRUE(platform.ifEntry(row).ok()) << "new since the reading: asked for on its own";
    EXPECT_EQ(row.name, "\\DEVICE\\TCPIP_" + extra);
    EXPECT_TRUE(row.hasOctets64);
  }
  CounterPass next(platform);
  IfRow row;
  row.index = index;
  Status status = platform.ifEntry(row);
  EXPECT_EQ(status.code, kErrorNotFound);
  EXPECT_EQ(status.osError, ENODEV);
  std::vector<IfRow> rows;
  ASSERT_TRUE(platform.ifTable(rows).ok());
  std::set<uint32_t> indexes;
  for (const auto& r : rows) indexes.insert(r.index);
  EXPECT_FALSE(indexes.contains(index));
  EXPECT_TRUE(indexes.contains(extraIndex));
}

// A thread started now, in the calling thread's namespace (a new thread starts in the namespace
// of the thread that creates it), that reads the interface table once when asked.
class ReaderAtHome {
 public:
  explicit ReaderAtHome(Platform& platform)
      : thread_([this, &platform] {
          ask_.get_future().wait();
          std::vector<IfRow> rows;
          if (!platform.ifTable(rows).ok()) rows.clear();
          answer_.set_value(std::move(rows));
        }) {}
  ~ReaderAtHome() {
    if (!asked_) ask_.set_value();
    thread_.join();
  }
  std::vector<IfRow> read() {
    asked_ = true;
    ask_.set_value();
    return answer_.get_future().get();
  }

 private:
  std::promise<void> ask_;
  std::promise<std::vector<IfRow>> answer_;
  bool asked_ = false;
  std::thread thread_;
};

// One backend, one thread moving between namespaces with setns(), another thread staying home:
// each read shows the namespace the reading thread is in at that moment. The two fresh
// namespaces give their veth ends the same index, so only the namespace tells them apart.
TEST_F(LinuxNamespaceTest, AfterSetnsTheThreadReadsItsNewNamespace) {
  int status = 0;
  std::string output =
      shell("ip netns exec " + net.outer + " ping -c 3 -i 0.2 -W 2 -q 10.203.7.1", &status);
  ASSERT_EQ(status, 0) << output;
  auto kernel = [&](const std::string& ns, const std::string& link, const char* file) {
    return std::stoull(net.sysfs(ns, link, std::string("statistics/") + file));
  };
  const uint32_t outerIndex =
      static_cast<uint32_t>(std::stoul(net.sysfs(net.outer, net.outerLink, "ifindex")));
  LinuxPlatform platform;
  ReaderAtHome home(platform);

  EnterNamespace inner(net.inner);
  ASSERT_TRUE(inner.entered());
  const uint64_t innerRx = kernel(net.inner, net.innerLink, "rx_bytes");
  std::vector<IfRow> rows = passTable(platform);
  EXPECT_EQ(rowNamed(rows, net.innerLink).inOctets64, innerRx);
  const auto afterInner = platform.counterRequests();
  {
    EnterNamespace outer(net.outer);
    ASSERT_TRUE(outer.entered());
    const uint64_t txBefore = kernel(net.outer, net.outerLink, "tx_bytes");
    IfRow entry;
    entry.index = outerIndex;
    ASSERT_TRUE(platform.ifEntry(entry).ok());
    const uint64_t txAfter = kernel(net.outer, net.outerLink, "tx_bytes");
    EXPECT_EQ(entry.name, "\\DEVICE\\TCPIP_" + net.outerLink);
    EXPECT_GE(entry.outOctets64, txBefore);
    EXPECT_LE(entry.outOctets64, txAfter);
    EXPECT_GE(entry.outOctets64, 3u * 98) << "the echo requests left through this end";
    rows = passTable(platform);
    ASSERT_EQ(rows.size(), 2u);
    rowNamed(rows, net.outerLink);

    // The thread that stayed in the namespace the test started in sees neither veth end.
    std::vector<IfRow> atHome = home.read();
    EXPECT_FALSE(atHome.empty());
    for (const auto& r : atHome) {
      EXPECT_NE(r.name, "\\DEVICE\\TCPIP_" + net.innerLink);
      EXPECT_NE(r.name, "\\DEVICE\\TCPIP_" + net.outerLink);
    }
  }
  // Back in the first namespace: its sockets and cache were kept.
  const auto beforeBack = platform.counterRequests();
  rows = passTable(platform);
  EXPECT_EQ(platform.counterRequests().requests, beforeBack.requests + 1);
  EXPECT_EQ(platform.counterRequests().linkDumps, beforeBack.linkDumps);
  EXPECT_GE(rowNamed(rows, net.innerLink).inOctets64, innerRx);
  EXPECT_GT(beforeBack.linkDumps, afterInner.linkDumps) << "the other namespaces had their own";
}

}  // namespace
}  // namespace vlm::platform

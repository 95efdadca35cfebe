// The Linux backend on real kernel objects: two network namespaces joined by a veth pair,
// made and removed by the test (addresses and traffic stay inside them). The test thread
// enters the first namespace with setns(); the kernel's own counts come from `ip netns exec`,
// which remounts /sys for that namespace, while the backend reads netlink. Needs root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <set>

#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/parsers/ProcNetDev.h"
#include "tests/platform/FixtureFiles.h"
#include "tests/platform/TestSupport.h"

namespace vlm::platform {
namespace {

using test::ManualClock;
using test::TempDir;

// Runs a shell command; its standard output, and the exit status in `status`.
std::string shell(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return output;
  }
  std::array<char, 512> buffer;
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  int result = pclose(pipe);
  if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Two namespaces and a veth pair between them, names unique to this run:
//   <tag>a: <tag>x 10.203.7.1/24, default route via 10.203.7.2
//   <tag>b: <tag>y 10.203.7.2/24
class VethBetweenNamespaces {
 public:
  VethBetweenNamespaces() {
    tag_ = "vlm" + std::to_string(getpid());
    inner = tag_ + "a";
    outer = tag_ + "b";
    innerLink = tag_ + "x";
    outerLink = tag_ + "y";
  }
  ~VethBetweenNamespaces() {
    for (const auto& ns : created_) shell("ip netns del " + ns);
  }
  VethBetweenNamespaces(const VethBetweenNamespaces&) = delete;
  VethBetweenNamespaces& operator=(const VethBetweenNamespaces&) = delete;

  // Empty on success, else what failed.
  std::string create() {
    for (const auto& ns : {inner, outer}) {
      if (auto why = run("ip netns add " + ns); !why.empty()) return why;
      created_.push_back(ns);
      // No IPv6: router solicitations and the like would move the counters on their own.
      run("ip netns exec " + ns +
          " sh -c 'echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6;"
          " echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6'");
    }
    for (const auto& command : {
             "ip link add " + innerLink + " netns " + inner + " type veth peer name " + outerLink +
                 " netns " + outer,
             "ip -n " + inner + " addr add 10.203.7.1/24 dev " + innerLink,
             "ip -n " + outer + " addr add 10.203.7.2/24 dev " + outerLink,
             "ip -n " + inner + " link set lo up",
             "ip -n " + outer + " link set lo up",
             "ip -n " + inner + " link set " + innerLink + " up",
             "ip -n " + outer + " link set " + outerLink + " up",
             "ip -n " + inner + " route add default via 10.203.7.2",
         })
      if (auto why = run(command); !why.empty()) return why;
    return {};
  }

  // A value of /sys/class/net/<link>/... as the kernel shows it inside the namespace.
  std::string sysfs(const std::string& ns, const std::string& link, const std::string& file) {
    return trimmed(shell("ip netns exec " + ns + " cat /sys/class/net/" + link + "/" + file));
  }

  std::string inner, outer, innerLink, outerLink;

 private:
  static std::string run(const std::string& command) {
    int status = 0;
    std::string output = shell(command, &status);
    return status == 0 ? std::string() : command + ": " + output;
  }

  std::string tag_;
  std::vector<std::string> created_;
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
    if (geteuid() != 0) GTEST_SKIP() << "needs root: creates network namespaces and a veth pair";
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
  std::string mac = net.sysfs(net.inner, net.innerLink, "address");
  EnterNamespace enter(net.inner);
  ASSERT_TRUE(enter.entered());

  std::vector<AdapterInfo> adapters;
  ASSERT_TRUE(os().adaptersInfo(adapters).ok());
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
  ASSERT_TRUE(os().perAdapterInfo(index, per).ok());
  ASSERT_TRUE(per);
  EXPECT_FALSE(per->autoconfigActive);
}

TEST_F(LinuxNamespaceTest, CountersAfterPingMatchTheKernelsCounts) {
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
    ASSERT_TRUE(os().ifTable(rows).ok());
    ASSERT_EQ(rows.size(), 2u);  // lo and the veth
    fromTable = rows[0].index == index ? rows[0] : rows[1];
    entry.index = index;
    ASSERT_TRUE(os().ifEntry(entry).ok());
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
  EXPECT_EQ(rowOf(extra).speed, 50'000'000u);
  EXPECT_EQ(rowOf(link).speed, 300'000'000u);
}

// Eighty more links make the kernel split its dump over several datagrams.
TEST_F(LinuxNamespaceTest, ALongDumpOverSeveralDatagramsListsEveryLink) {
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
  ASSERT_TRUE(os().ifTable(rows).ok());
  std::set<std::string> fromTable, fromProc;
  for (const auto& r : rows) fromTable.insert(r.name.substr(14));
  for (const auto& r : parsers::parseProcNetDev(test::fileText("/proc/thread-self/net/dev")))
    fromProc.insert(r.name);
  EXPECT_EQ(rows.size(), 82u);
  EXPECT_EQ(fromTable, fromProc);

  std::vector<AdapterInfo> adapters;
  ASSERT_TRUE(os().adaptersInfo(adapters).ok());
  EXPECT_EQ(adapters.size(), 81u);
}

TEST_F(LinuxNamespaceTest, ADeletedInterfaceIsNotFound) {
  EnterNamespace enter(net.inner);
  ASSERT_TRUE(enter.entered());
  IfRow row;
  row.index = index;
  ASSERT_TRUE(os().ifEntry(row).ok());

  ASSERT_EQ(shell("ip link del " + net.innerLink), "");  // runs in this namespace
  row = IfRow{};
  row.index = index;
  Status status = os().ifEntry(row);
  EXPECT_EQ(status.code, kErrorNotFound);
  EXPECT_EQ(status.osError, ENODEV);

  std::vector<IfRow> rows;
  ASSERT_TRUE(os().ifTable(rows).ok());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].type, 24u) << "only loopback is left";

  std::optional<PerAdapterInfo> per = PerAdapterInfo{};
  EXPECT_TRUE(os().perAdapterInfo(index, per).ok());
  EXPECT_FALSE(per);

  std::vector<AdapterInfo> adapters;
  EXPECT_EQ(os().adaptersInfo(adapters).code, kErrorNoData);
}

}  // namespace
}  // namespace vlm::platform

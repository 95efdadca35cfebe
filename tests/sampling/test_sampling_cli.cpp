// The command line against the kernel's own view of the same interfaces:
//   - `velmora adapters --json` against `ip -j addr` (names, indexes, hardware addresses, IPv4
//     addresses and masks; loopback left out), on the host and in a namespace whose interfaces
//     and addresses the test chose;
//   - `velmora live --count 5 --json` against the byte counters `ip -s` reports: over the
//     periods of one run, every adapter's rates add up to exactly what its kernel counters moved,
//     and "All Connections" to the sum over the adapters (loopback, busy too, stays out).
// The namespaces are made and removed here and need root; without it those tests skip.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/sampling/JsonValue.h"
#include "tests/support/Command.h"
#include "tests/support/NetNamespaces.h"

namespace {

using vlm::test::JsonValue;

const std::string kVelmora = std::string(VLM_BIN_DIR) + "/velmora";
const std::string kAllConnections = "All Connections";  // the pseudo adapter as shown

using vlm::test::Capture;
using vlm::test::Quiet;

// `ip` writes "5a:bd:6f:86:e7:9b" (or dotted bytes for tunnels, "0.0.0.0"); the meter writes
// the same bytes as "5A-BD-6F-86-E7-9B".
std::string MeterHardwareText(const std::string& IpText) {
  std::string out;
  if (IpText.find('.') != std::string::npos) {
    size_t start = 0;
    while (start <= IpText.size()) {
      size_t end = IpText.find('.', start);
      if (end == std::string::npos) end = IpText.size();
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", std::stoi(IpText.substr(start, end - start)));
      out += (out.empty() ? "" : "-") + std::string(hex);
      start = end + 1;
    }
    return out;
  }
  for (char c : IpText) out += c == ':' ? '-' : static_cast<char>(std::toupper(c));
  return out;
}

std::string PrefixMask(int Prefix) {
  const uint32_t mask = Prefix == 0 ? 0 : ~uint32_t{0} << (32 - Prefix);
  return std::to_string(mask >> 24) + "." + std::to_string((mask >> 16) & 255) + "." +
         std::to_string((mask >> 8) & 255) + "." + std::to_string(mask & 255);
}

struct Interface {
  int64_t index = 0;
  std::string name;
  std::string address;
  std::vector<std::pair<std::string, std::string>> ipv4;  // address, mask

  bool operator==(const Interface&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const Interface& I) {
  Out << I.index << " " << I.name << " [" << I.address << "]";
  for (const auto& [address, mask] : I.ipv4) Out << " " << address << "/" << mask;
  return Out;
}

// The interfaces `ip -j addr` lists, loopback left out, in its (ifindex) order.
std::vector<Interface> FromIp(const JsonValue& Links) {
  std::vector<Interface> out;
  for (const auto& link : Links.array()) {
    if (link.has("link_type") && link["link_type"].str() == "loopback") continue;
    Interface i;
    i.index = link["ifindex"].i64();
    i.name = link["ifname"].str();
    if (link.has("address")) i.address = MeterHardwareText(link["address"].str());
    for (const auto& a : link["addr_info"].array())
      if (a["family"].str() == "inet")
        i.ipv4.emplace_back(a["local"].str(), PrefixMask(static_cast<int>(a["prefixlen"].i64())));
    out.push_back(std::move(i));
  }
  return out;
}

// The adapters `velmora adapters --json` lists after the pseudo adapter, in its order.
std::vector<Interface> FromMeter(const JsonValue& Adapters) {
  std::vector<Interface> out;
  for (const auto& adapter : Adapters.array()) {
    if (adapter["index"].i64() == 0) continue;
    Interface i;
    i.index = adapter["index"].i64();
    i.name = adapter["name"].str();
    i.address = adapter["address"].str();
    for (const auto& a : adapter["ipv4"].array())
      i.ipv4.emplace_back(a["address"].str(), a["mask"].str());
    out.push_back(std::move(i));
  }
  return out;
}

// Runs both listings (`Prefix` runs velmora in a namespace, `Ip` is the matching ip command) and
// compares them entry by entry; returns the meter's adapters.
std::vector<Interface> ExpectAdaptersAgreeWithIp(const std::string& Prefix, const std::string& Ip) {
  int status = -1;
  const std::string meterText = Capture(Prefix + kVelmora + " adapters --json", &status);
  EXPECT_EQ(status, 0) << meterText;
  const std::string ipText = Capture(Ip + " -j addr", &status);
  EXPECT_EQ(status, 0) << ipText;
  const JsonValue meter = JsonValue::Parse(meterText);
  const auto& list = meter.array();
  EXPECT_FALSE(list.empty());
  if (!list.empty()) {
    EXPECT_EQ(list[0]["index"].i64(), 0);
    EXPECT_EQ(list[0]["name"].str(), kAllConnections);
  }
  const auto adapters = FromMeter(meter);
  const auto kernel = FromIp(JsonValue::Parse(ipText));
  EXPECT_EQ(adapters, kernel);
  return adapters;
}

TEST(SamplingCli, AdaptersAgreeWithIpOnTheHost) {
  if (FromIp(JsonValue::Parse(Capture("ip -j addr"))).empty())
    GTEST_SKIP() << "this machine has no interface but loopback";
  ExpectAdaptersAgreeWithIp("", "ip");
}

// Two namespaces joined by three veth pairs with chosen hardware addresses:
//   A: sA 02:5e:00:00:00:01  10.78.0.1/24 and 172.30.5.1/16   <->  B: sB 10.78.0.2/24
//   A: sC 02:5e:00:00:00:03  10.79.0.1/24                     <->  B: sD 10.79.0.2/24
//   A: sE 02:5e:00:00:00:05  no address, down                 <->  B: sF
// Nothing talks on its own: IPv6 is off (no address detection, no router solicitations) and
// the neighbours are permanent entries (no ARP), so the counters move only by what the test
// sends.
class SamplingNamespaces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vlm::test::IsRoot())
      GTEST_SKIP() << "needs root: creates network namespaces and veth pairs";
    if (Quiet("ip -V") != 0) GTEST_SKIP() << "iproute2 (ip) is missing";
    net.emplace(vlm::test::VethNamespacesOptions{
        .prefixA = "vlmsamplA_",
        .prefixB = "vlmsamplB_",
        .ipv6 = false,
        .links = {{.nameA = "sA",
                   .nameB = "sB",
                   .macA = "02:5e:00:00:00:01",
                   .macB = "02:5e:00:00:00:02",
                   .addressesA = {"10.78.0.1/24", "172.30.5.1/16"},
                   .addressesB = {"10.78.0.2/24"},
                   .permanentNeighbours = true},
                  {.nameA = "sC",
                   .nameB = "sD",
                   .macA = "02:5e:00:00:00:03",
                   .macB = "02:5e:00:00:00:04",
                   .addressesA = {"10.79.0.1/24"},
                   .addressesB = {"10.79.0.2/24"},
                   .permanentNeighbours = true},
                  {.nameA = "sE", .nameB = "sF", .macA = "02:5e:00:00:00:05", .up = false}}});
    a = net->a();
    ASSERT_TRUE(net->ok()) << net->error();
  }

  // The kernel's 64-bit byte counters of every interface in namespace A: name -> (rx, tx).
  std::map<std::string, std::pair<uint64_t, uint64_t>> KernelBytes() {
    std::map<std::string, std::pair<uint64_t, uint64_t>> out;
    const JsonValue links = JsonValue::Parse(Capture("ip -n " + a + " -j -s link show"));
    for (const auto& link : links.array())
      out[link["ifname"].str()] = {link["stats64"]["rx"]["bytes"].u64(),
                                   link["stats64"]["tx"]["bytes"].u64()};
    return out;
  }

  std::optional<vlm::test::VethNamespaces> net;
  std::string a;
};

TEST_F(SamplingNamespaces, AdaptersAgreeWithIpOnKnownInterfaces) {
  const auto adapters = ExpectAdaptersAgreeWithIp("ip netns exec " + a + " ", "ip -n " + a);
  // And with what the test put there, so that a fault shared by both listings shows too.
  ASSERT_EQ(adapters.size(), 3u);
  EXPECT_EQ(adapters[0].name, "sA");
  EXPECT_EQ(adapters[0].address, "02-5E-00-00-00-01");
  EXPECT_EQ(adapters[0].ipv4, (std::vector<std::pair<std::string, std::string>>{
                                  {"10.78.0.1", "255.255.255.0"}, {"172.30.5.1", "255.255.0.0"}}));
  EXPECT_EQ(adapters[1].name, "sC");
  EXPECT_EQ(adapters[1].address, "02-5E-00-00-00-03");
  EXPECT_EQ(adapters[2].name, "sE");
  EXPECT_EQ(adapters[2].address, "02-5E-00-00-00-05");
  EXPECT_TRUE(adapters[2].ipv4.empty());
  EXPECT_LT(adapters[0].index, adapters[1].index);
  EXPECT_LT(adapters[1].index, adapters[2].index);
}

// `live` takes a first sample of every adapter when it starts and prints nothing for it (that
// sample only sets the starting counters); each printed period is the difference between two
// consecutive samples. So the five periods add up to the counters' movement from the start
// sample to the last one, whatever the period boundaries. The kernel counters are read before
// `live` starts and after it has ended; both readings equal the counters at the start and last
// samples because nothing flows at those moments: the traffic is sent only after the first
// period has been printed (about 4 s before the last sample), and takes well under a second.
TEST_F(SamplingNamespaces, LiveRatesAddUpToTheKernelCounterDeltas) {
  const auto before = KernelBytes();
  FILE* live =
      popen(("ip netns exec " + a + " " + kVelmora + " live --count 5 --json").c_str(), "r");
  ASSERT_NE(live, nullptr);
  std::vector<std::string> lines;
  std::array<char, 65536> buffer;
  bool sent = false;
  int pings = -1;
  while (fgets(buffer.data(), buffer.size(), live)) {
    lines.emplace_back(buffer.data());
    if (!sent) {
      sent = true;
      // 20 + 10 echo requests of 1042-byte frames across the pairs, and loopback traffic that
      // must stay out of every figure.
      pings = Quiet("ip netns exec " + a + " ping -q -c 20 -i 0.01 -s 1000 10.78.0.2") |
              Quiet("ip netns exec " + a + " ping -q -c 10 -i 0.01 -s 1000 10.79.0.2") |
              Quiet("ip netns exec " + a + " ping -q -c 10 -i 0.01 -s 1000 127.0.0.1");
    }
  }
  const int status = pclose(live);
  const auto after = KernelBytes();
  ASSERT_EQ(status, 0);
  ASSERT_EQ(pings, 0) << "the pings across the pairs did not all come back";
  ASSERT_EQ(lines.size(), 5u);

  const std::vector<std::string> names = {kAllConnections, "sA", "sC", "sE"};
  std::map<std::string, std::pair<uint64_t, uint64_t>> sums;
  for (size_t period = 0; period < lines.size(); ++period) {
    const JsonValue line = JsonValue::Parse(lines[period]);
    std::vector<std::string> listed;
    for (const auto& adapter : line.array()) {
      const std::string name = adapter["name"].str();
      listed.push_back(name);
      const uint64_t rx = adapter["rx"].u64(), tx = adapter["tx"].u64();
      sums[name].first += rx;
      sums[name].second += tx;
      // Before the traffic nothing moved anywhere: the namespaces are silent on their own.
      if (period == 0) {
        EXPECT_EQ(std::make_pair(rx, tx), std::make_pair(uint64_t{0}, uint64_t{0}))
            << name << " in the first period";
      }
    }
    EXPECT_EQ(listed, names) << lines[period];
  }

  std::pair<uint64_t, uint64_t> adaptersTotal{0, 0};
  for (const char* name : {"sA", "sC", "sE"}) {
    const std::pair<uint64_t, uint64_t> delta = {after.at(name).first - before.at(name).first,
                                                 after.at(name).second - before.at(name).second};
    EXPECT_EQ(sums[name], delta) << name << ": (rx, tx) of the periods vs the kernel's counters";
    adaptersTotal.first += delta.first;
    adaptersTotal.second += delta.second;
  }
  EXPECT_EQ(sums[kAllConnections], adaptersTotal) << "All Connections vs the adapters' deltas";

  // The traffic did reach the figures: each echo request is a 1042-byte frame, each reply too.
  EXPECT_GE(sums["sA"].second, 20u * 1042u);
  EXPECT_GE(sums["sA"].first, 20u * 1042u);
  EXPECT_GE(sums["sC"].second, 10u * 1042u);
  EXPECT_EQ(sums["sE"], std::make_pair(uint64_t{0}, uint64_t{0}));
  EXPECT_GE(after.at("lo").second - before.at("lo").second, 10u * 1042u)
      << "the loopback pings should have moved lo";
}

}  // namespace

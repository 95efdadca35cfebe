// `velmora adapters` and `velmora live` on the real kernel. The listing is checked against
// /sys/class/net; the rates inside a pair of network namespaces joined by a veth pair, against
// the kernel's own byte counters of the veth while a known amount of pings crosses it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/NetNamespaces.h"

namespace {

const std::string kVelmora = std::string(VLM_BIN_DIR) + "/velmora";

using vlm::test::Capture;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// The values of `"key":"text"` or `"key":number` in order of appearance (crude, enough for
// the flat texts the commands write: names hold no quotes here).
std::vector<std::string> Values(const std::string& json, const std::string& key) {
  std::vector<std::string> values;
  const std::regex re("\"" + key + "\":(\"([^\"]*)\"|(-?[0-9]+))");
  for (std::sregex_iterator it(json.begin(), json.end(), re), end; it != end; ++it)
    values.push_back((*it)[2].matched ? (*it)[2].str() : (*it)[3].str());
  return values;
}

TEST(CliMeter, AdaptersListsEveryInterfaceButLoopbackAfterThePseudoAdapter) {
  int status = -1;
  const std::string json = Capture(kVelmora + " adapters --json", &status);
  ASSERT_EQ(status, 0) << json;
  ASSERT_EQ(json.rfind("[{\"index\":0,\"name\":\"All Connections\"", 0), 0u) << json;

  // Top-level names: the pseudo adapter, then one per interface of the kernel except lo.
  std::set<std::string> expected = {"All Connections"};
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
    const std::string name = entry.path().filename();
    std::ifstream type(entry.path() / "type");
    int arphrd = 0;
    type >> arphrd;
    if (arphrd != 772) expected.insert(name);  // ARPHRD_LOOPBACK
  }
  const auto names = Values(json, "name");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  EXPECT_EQ(names.size(), expected.size());
  EXPECT_EQ(json.find("\"name\":\"lo\""), std::string::npos);
  // The stored name of the pseudo adapter is for the database and settings, not for people.
  EXPECT_EQ(json.find("ALL CONNECTIONS"), std::string::npos) << json;
  for (const char* key : {"\"description\":", "\"type\":", "\"address\":", "\"ipv4\":[",
                          "\"gateways\":[", "\"dhcp\":{", "\"dns\":[", "\"wins\":{"})
    EXPECT_NE(json.find(key), std::string::npos) << key;
}

TEST(CliMeter, LiveWritesOneJsonLinePerPeriodWithEveryAdapter) {
  int status = -1;
  const std::string out = Capture(kVelmora + " live --count 2 --json", &status);
  ASSERT_EQ(status, 0) << out;
  const auto lines = Lines(out);
  ASSERT_EQ(lines.size(), 2u) << out;
  const auto adapters = Values(Capture(kVelmora + " adapters --json"), "index");
  for (const auto& line : lines) {
    EXPECT_EQ(line.rfind("[{\"index\":0,", 0), 0u) << line;
    EXPECT_EQ(Values(line, "index"), adapters) << line;
    EXPECT_EQ(Values(line, "rx").size(), adapters.size());
    EXPECT_EQ(Values(line, "tx").size(), adapters.size());
    EXPECT_EQ(line.find("\"name\":\"lo\""), std::string::npos);
  }
}

TEST(CliMeter, BadCountIsRefused) {
  int status = 0;
  Capture(kVelmora + " live --count 0 2>/dev/null", &status);
  EXPECT_NE(status, 0);
}

// Two namespaces joined by a veth pair; the test owns them and removes them.
class VethPair : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vlm::test::IsRoot()) GTEST_SKIP() << "needs root to create network namespaces";
    if (vlm::test::Quiet("ip -V") != 0) GTEST_SKIP() << "iproute2 (ip) is missing";
    net.emplace(vlm::test::VethNamespacesOptions{.prefixA = "vlmcore1_",
                                                 .prefixB = "vlmcore2_",
                                                 .links = {{.nameA = "vlmA",
                                                            .nameB = "vlmB",
                                                            .addressesA = {"10.77.0.1/24"},
                                                            .addressesB = {"10.77.0.2/24"}}}});
    ns1 = net->a();
    ASSERT_TRUE(net->ok()) << "could not build the namespaces: " << net->error();
  }
  uint64_t KernelTxBytes() {
    return std::stoull(
        Capture("ip netns exec " + ns1 + " cat /sys/class/net/vlmA/statistics/tx_bytes"));
  }

  std::optional<vlm::test::VethNamespaces> net;
  std::string ns1;
};

TEST_F(VethPair, LiveCountsThePingsAndAllConnectionsIsTheSumWithoutLoopback) {
  const uint64_t before = KernelTxBytes();
  // 1000-byte echo payloads every 0.1 s for the whole run, plus loopback traffic that must not
  // count.
  const std::string ping = "ip netns exec " + ns1 + " ping -q -i 0.1 -c 40 -s 1000 10.77.0.2";
  const std::string lo = "ip netns exec " + ns1 + " ping -q -i 0.1 -c 40 -s 1000 127.0.0.1";
  int status = -1;
  const std::string out =
      Capture("(" + ping + " >/dev/null 2>&1 &) ; (" + lo + " >/dev/null 2>&1 &) ; ip netns exec " +
                  ns1 + " " + kVelmora + " live --count 3 --json",
              &status);
  ASSERT_EQ(status, 0) << out;
  std::system(("ip netns pids " + ns1 + " | xargs -r kill 2>/dev/null").c_str());
  const uint64_t after = KernelTxBytes();

  const auto lines = Lines(out);
  ASSERT_EQ(lines.size(), 3u) << out;
  uint64_t allTx = 0, vethTx = 0;
  for (const auto& line : lines) {
    ASSERT_EQ(Values(line, "name"), (std::vector<std::string>{"All Connections", "vlmA"})) << line;
    const auto tx = Values(line, "tx");
    allTx += std::stoull(tx[0]);
    vethTx += std::stoull(tx[1]);
  }
  // About 10 frames of 1042 bytes per second over 3 s; the kernel saw at least what we report.
  EXPECT_GT(vethTx, 20u * 1042u);
  EXPECT_LE(vethTx, after - before);
  // Loopback carries as much again and stays out; the two samplings of a pass are microseconds
  // apart, so allow one frame of difference.
  EXPECT_NEAR(static_cast<double>(allTx), static_cast<double>(vethTx), 1100.0);
}

// An interface that goes away while `live` runs is reported once and skipped; the others go on.
TEST_F(VethPair, VanishedInterfaceIsReportedOnceAndTheOthersContinue) {
  const std::string err = "/tmp/vlm_core_live_" + ns1 + ".err";
  int status = -1;
  // The link goes once the first line is out, however long the start took on a busy machine.
  const std::string out = Capture(
      "bash -o pipefail -c 'ip netns exec " + ns1 + " " + kVelmora + " live --count 4 --json 2>" +
          err + " | { read -r first; echo \"$first\"; ip -n " + ns1 + " link del vlmA; cat; }'",
      &status);
  std::ifstream errFile(err);
  const std::string errText((std::istreambuf_iterator<char>(errFile)),
                            std::istreambuf_iterator<char>());
  std::filesystem::remove(err);
  ASSERT_EQ(status, 0) << out << errText;
  const auto lines = Lines(out);
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_EQ(Values(lines[0], "name"), (std::vector<std::string>{"All Connections", "vlmA"}));
  for (size_t i = 2; i < lines.size(); ++i)
    EXPECT_EQ(Values(lines[i], "name"), (std::vector<std::string>{"All Connections"})) << lines[i];
  const auto errLines = Lines(errText);
  ASSERT_EQ(errLines.size(), 1u) << errText;
  EXPECT_NE(errLines[0].find("vlmA"), std::string::npos) << errText;
  EXPECT_NE(errLines[0].find("skipped"), std::string::npos) << errText;
}

// A namespace with nothing but loopback has no adapter: both commands say so and fail.
TEST(CliMeterEmpty, MachineWithoutAdaptersIsAnErrorWithTheListingMessage) {
  if (!vlm::test::IsRoot()) GTEST_SKIP() << "needs root to create a network namespace";
  const vlm::test::NetNamespace empty("vlmcore0_");
  ASSERT_TRUE(empty.ok()) << empty.error();
  const std::string& ns = empty.name();
  for (const char* command : {" adapters --json", " live --count 1"}) {
    int status = 0;
    const std::string out =
        Capture("ip netns exec " + ns + " " + kVelmora + command + " 2>&1", &status);
    EXPECT_NE(status, 0) << command;
    EXPECT_NE(out.find("Function GetAdapaterInfo. No adapter information exists for the local "
                       "computer."),
              std::string::npos)
        << out;
  }
}

}  // namespace

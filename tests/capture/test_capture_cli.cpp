// `velmora decode` on a file written here: one line per reported packet, ports in host order,
// "sent" against the given hardware address; unreadable files and bad options fail.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/capture/FrameBuilder.h"

using namespace vlm::test;
namespace fs = std::filesystem;

namespace {

std::string Capture(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = p ? pclose(p) : -1;
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

const std::string kVelmora = std::string(VLM_BIN_DIR) + "/velmora";

}  // namespace

TEST(DecodeCommand, PrintsReportedPackets) {
  const Mac host{2, 0, 0, 0, 0, 1}, peer{2, 0, 0, 0, 0, 2};
  std::vector<PcapRecord> records(3);
  records[0].data = concat(ether(peer, host, 0x0800), ipv4({10, 1, 0, 1}, {10, 1, 0, 2}, 6,
                                                           tcp(40000, 443, 0x18, filler(50))));
  records[1].data = concat(ether({255, 255, 255, 255, 255, 255}, host, 0x0806), filler(28));
  records[2].data = concat(ether(host, peer, 0x0800),
                           ipv4({10, 1, 0, 2}, {10, 1, 0, 1}, 17, udp(53, 5353, filler(20))));
  records[2].usec = 250000;
  const fs::path file =
      fs::temp_directory_path() / ("vlm_cli_" + std::to_string(getpid()) + ".pcap");
  ASSERT_TRUE(writePcap(file, records));

  int status = 0;
  const std::string text =
      Capture(kVelmora + " decode " + file.string() + " --mac 02-00-00-00-00-01", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text,
            "2023-11-14 22:13:20.000000 TCP  10.1.0.1 40000 > 10.1.0.2 443 size 104 sent\n"
            "2023-11-14 22:13:20.250000 UDP  10.1.0.2 53 > 10.1.0.1 5353 size 62\n");

  const std::string json = Capture(kVelmora + " decode " + file.string() + " --json", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(
      json.find("\"type\":\"TCP\",\"protocol\":6,\"source\":\"10.1.0.1\",\"sourcePort\":40000,"
                "\"destination\":\"10.1.0.2\",\"destinationPort\":443,\"size\":104,"
                "\"payload\":50,\"sent\":false"),
      std::string::npos)
      << json;

  Capture(kVelmora + " decode " + file.string() + " --mac 02-00-00 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
  const std::string missing = Capture(kVelmora + " decode /nonexistent/x.pcap 2>&1", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(missing.find("cannot read /nonexistent/x.pcap"), std::string::npos) << missing;
  fs::remove(file);
}

// `velmora config` end to end: the program runs with its own application-data folder
// (XDG_CONFIG_HOME) and its file is checked with the openssl command line.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "config/VLMRecVelmoraConfig.h"
#include "config/VLMSystemConfigurator.h"
#include "tests/config/ConfigTestSupport.h"

namespace {

namespace fs = std::filesystem;
using vlm::test::ReadBytes;
using vlm::test::TempDir;

// Outcome of one run of the program. The status stays -1 when the pipe cannot be opened or the
// process does not exit normally, so no test can mistake either case for a real exit code.
struct Result {
  int status = -1;
  std::string out;
};

class ConfigCli : public ::testing::Test {
 protected:
  // Every test here seals or opens the settings file with the openssl command line, so without it
  // the whole fixture is skipped rather than failed.
  void SetUp() override {
    if (!vlm::test::HaveOpensslCli()) GTEST_SKIP() << "the openssl command line is not installed";
  }

  // Runs velmora with the arguments (already quoted for the shell); stdout is captured, stderr
  // goes to a file.
  Result Run(const std::string& args) {
    // Unsetting VLM_SETTINGS_PASSWORD makes the program seal with the default password, the one
    // Opened() uses. Pointing XDG_CONFIG_HOME at the temporary folder puts the settings file below
    // tmp rather than in the real user's folders.
    const std::string command = "env -u VLM_SETTINGS_PASSWORD XDG_CONFIG_HOME='" +
                                tmp.path().string() + "' '" VLM_BIN_DIR "/velmora' config " + args +
                                " 2>'" + (tmp / "stderr.txt") + "'";
    Result r;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) r.out.append(buf.data(), n);
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code. WEXITSTATUS unpacks the code only for a
    // normal exit, and a death by signal is reported as -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

  std::string Stderr() {
    auto bytes = ReadBytes(tmp / "stderr.txt");
    return {bytes.begin(), bytes.end()};
  }

  std::string ConfigFile() const { return tmp / "QuorvelDigital/VelmoraMeter/config/config.vmx"; }

  std::vector<uint8_t> Opened() {
    const std::string out = tmp / "opened.bin";
    // The previous output is removed first, so a failed open cannot leave older plaintext behind
    // for ReadBytes.
    fs::remove(out);
    // An empty vector stands for "openssl could not open it", which the size checks then catch as
    // 0 instead of 136.
    if (!vlm::test::OpensslOpen(ConfigFile(), out, kVLMDefaultSettingsPassword)) return {};
    return ReadBytes(out);
  }

  TempDir tmp;
};

TEST_F(ConfigCli, SetWritesTheValueAtItsOffsetInAFileOpensslOpens) {
  ASSERT_EQ(Run("set TransparentValue 50").status, 0) << Stderr();
  ASSERT_EQ(Run("set ChannelDownloadColor '#112233'").status, 0) << Stderr();
  // An index of an adapter of this machine (the command refuses one that is none).
  int32_t adapter = -1;
  // Takes the first interface other than loopback whose ifindex file reads as a number. A failed
  // extraction may still write 0 into adapter, so it is reset to -1 before the next entry.
  for (const auto& entry : fs::directory_iterator("/sys/class/net")) {
    std::ifstream index(entry.path() / "ifindex");
    if (entry.path().filename() != "lo" && index >> adapter) break;
    adapter = -1;
  }
  if (adapter < 0) GTEST_SKIP() << "this machine has no network adapter but loopback";
  ASSERT_EQ(Run("set NetInterfaceIndexes 0," + std::to_string(adapter)).status, 0) << Stderr();

  // A file made here leaves the window position to the meter: it knows the screen.
  TVLMRecVelmoraConfig expected = VLMDefaultConfiguration(0, 0);
  EXPECT_TRUE(VLMWindowUnplaced(expected));
  expected.TransparentValue = 50;
  // '#112233' is stored as 0x00BBGGRR: 0x33 blue, 0x22 green and 0x11 red in the lowest byte,
  // which is offset 108 below.
  expected.ChannelDownloadColor = 0x00332211;
  expected.NetInterfaceIndexes[1] = adapter;
  const auto image = VLMConfigToImage(expected);
  const auto plaintext = Opened();
  ASSERT_EQ(plaintext.size(), 136u);
  EXPECT_EQ(plaintext, std::vector<uint8_t>(image.begin(), image.end()));
  EXPECT_EQ(plaintext[8], 50);
  EXPECT_EQ(plaintext[108], 0x11);           // red in the lowest byte
  // Slot 1 of NetInterfaceIndexes starts at offset 28 (slot 0 is at 24), so its first byte is the
  // index's lowest.
  EXPECT_EQ(plaintext[28], adapter & 0xFF);  // little-endian
}

TEST_F(ConfigCli, BadFieldOrValueIsRefusedAndNothingIsSaved) {
  ASSERT_EQ(Run("set TransparentValue 40").status, 0) << Stderr();
  const auto before = ReadBytes(ConfigFile());
  // Each refusal must exit with status 2, name the problem on stderr and leave the sealed file
  // byte for byte as the first save wrote it.
  const std::pair<const char*, const char*> table[] = {
      {"set NoSuchField 1", "unknown field \"NoSuchField\""},
      {"set TransparentValue 55", "bad value \"55\" for TransparentValue"},
      {"set GridColor red", "bad value \"red\" for GridColor"},
      {"set TransparentValue", "VALUE is missing"},
  };
  for (const auto& [args, error] : table) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Run(args).status, 2);
    EXPECT_NE(Stderr().find(error), std::string::npos) << Stderr();
    EXPECT_EQ(ReadBytes(ConfigFile()), before);
  }
}

TEST_F(ConfigCli, ShowsAFileSealedByOpensslAsJson) {
  TVLMRecVelmoraConfig stored = VLMDefaultConfiguration(1920, 1080);
  stored.TransparentValue = 30;
  stored.TrafficShowBps = bsBitps;
  stored.NetInterfaceIndexes[1] = 4;
  const auto image = VLMConfigToImage(stored);
  fs::create_directories(fs::path(ConfigFile()).parent_path());
  vlm::test::WriteBytes(tmp / "plain.bin", {image.begin(), image.end()});
  ASSERT_TRUE(vlm::test::OpensslSeal(tmp / "plain.bin", ConfigFile(), kVLMDefaultSettingsPassword));

  // "--json" alone, with no subcommand, prints every field as JSON. The default grid colour shows
  // up because the stored record was built from the 1920 x 1080 defaults.
  const Result json = Run("--json");
  ASSERT_EQ(json.status, 0) << Stderr();
  for (const char* part : {"\"TransparentValue\": 30", "\"TrafficShowBps\": \"bsBitps\"",
                           "\"NetInterfaceIndexes\": [0,4]", "\"GridColor\": \"#0000A0\"",
                           "\"ReportShowGraph\": true"})
    EXPECT_NE(json.out.find(part), std::string::npos) << part << " in " << json.out;

  const Result text = Run("");
  ASSERT_EQ(text.status, 0);
  // In the plain-text listing the name is padded to a fixed column before the value.
  EXPECT_NE(text.out.find("TrafficShowBps            bsBitps\n"), std::string::npos) << text.out;
}

TEST_F(ConfigCli, DamagedFileIsReportedAndReplacedByDefaults) {
  fs::create_directories(fs::path(ConfigFile()).parent_path());
  vlm::test::WriteBytes(ConfigFile(), {'j', 'u', 'n', 'k'});
  // A damaged file is not an error for the command: it still exits 0, reports the file moved
  // aside, prints the defaults (TransparentValue 80) and writes a fresh sealed file of 136
  // plaintext bytes.
  const Result r = Run("--json");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(Stderr().find("config.vmx.bad"), std::string::npos) << Stderr();
  EXPECT_NE(r.out.find("\"TransparentValue\": 80"), std::string::npos) << r.out;
  EXPECT_EQ(ReadBytes(ConfigFile() + ".bad"), (std::vector<uint8_t>{'j', 'u', 'n', 'k'}));
  EXPECT_EQ(Opened().size(), 136u);
}

}  // namespace

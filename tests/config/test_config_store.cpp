// The configurator against real files below a temporary application-data folder (the fake
// platform's user folder), with the openssl command line as the independent envelope reader and
// writer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "QvorShareLib/LibUtils/QvorConfiguratorEnvelope.h"
#include "config/VLMSystemConfigurator.h"
#include "platform/fake/FakePlatform.h"
#include "tests/config/ConfigTestSupport.h"
#include "tests/support/FakeMachine.h"

namespace {

namespace fs = std::filesystem;
using vlm::test::ReadBytes;
using vlm::test::TempDir;
using vlm::test::WriteBytes;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

std::vector<uint8_t> Bytes(const TVLMConfigImage& image) {
  return {image.begin(), image.end()};
}

class ConfigStore : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv(kVLMSettingsPasswordVariable);
    vlm::test::fake().userFolder = (tmp.path() / "user").string();
  }

  std::string ConfigDir() const { return tmp / "user/QuorvelDigital/VelmoraMeter/config"; }
  std::string ConfigFile() const { return ConfigDir() + "/config.vmx"; }
  std::string BadFile() const { return ConfigFile() + ".bad"; }

  std::unique_ptr<TVLMSystemConfigurator> Open(TQVReplaceFile replace = {}) {
    TVLMConfiguratorOptions options;
    options.VirtualScreenWidth = kWidth;
    options.VirtualScreenHeight = kHeight;
    options.OnConfigFileRejected = [this](TVLMSystemConfigurator&, const std::string& message) {
      messages.push_back(message);
    };
    options.ReplaceFile = std::move(replace);
    return std::make_unique<TVLMSystemConfigurator>(vlm::test::fake(), nullptr, std::move(options));
  }

  // Puts an envelope around `plaintext` as the settings file, made by the openssl command line.
  void SealWithOpenssl(const std::vector<uint8_t>& plaintext) {
    fs::create_directories(ConfigDir());
    WriteBytes(tmp / "plain.bin", plaintext);
    ASSERT_TRUE(
        vlm::test::OpensslSeal(tmp / "plain.bin", ConfigFile(), kVLMDefaultSettingsPassword));
  }

  // The plaintext of the settings file as the openssl command line reads it.
  std::vector<uint8_t> OpenWithOpenssl(const std::string& password = kVLMDefaultSettingsPassword) {
    const std::string out = tmp / "opened.bin";
    fs::remove(out);
    if (!vlm::test::OpensslOpen(ConfigFile(), out, password)) return {};
    return ReadBytes(out);
  }

  std::vector<fs::path> FolderContent() const {
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(ConfigDir())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir tmp;
  std::vector<std::string> messages;
  const TVLMRecVelmoraConfig defaults = VLMDefaultConfiguration(kWidth, kHeight);
};

#define REQUIRE_OPENSSL_CLI() \
  if (!vlm::test::HaveOpensslCli()) GTEST_SKIP() << "the openssl command line is not installed"

TEST_F(ConfigStore, FirstStartCreatesFoldersAndADefaultFileTheOpensslCliReads) {
  REQUIRE_OPENSSL_CLI();
  ASSERT_FALSE(fs::exists(tmp / "user"));
  auto config = Open();

  EXPECT_EQ(config->PathConfigFile(), ConfigFile());
  EXPECT_TRUE(fs::is_regular_file(ConfigFile()));
  EXPECT_EQ(config->Configuration, defaults);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(config->Configuration.NetInterfaceIndexes[0], 0);
  EXPECT_EQ(OpenWithOpenssl(), Bytes(VLMConfigToImage(defaults)));
  EXPECT_EQ(FolderContent(), std::vector<fs::path>{"config.vmx"});  // no temporary file left

  // A changed record saved and read back by a new configurator.
  config->Configuration.GridColor = 0x00123456;
  config->Configuration.NetInterfaceIndexes[1] = 3;
  ASSERT_TRUE(config->SaveConfiguration());
  EXPECT_EQ(Open()->Configuration, config->Configuration);
  EXPECT_EQ(OpenWithOpenssl(), Bytes(VLMConfigToImage(config->Configuration)));
}

TEST_F(ConfigStore, LoadsWhatTheOpensslCliSealedUsingTheFirst136Bytes) {
  REQUIRE_OPENSSL_CLI();
  TVLMRecVelmoraConfig stored = defaults;
  stored.TransparentValue = 30;
  stored.ChannelDownloadColor = 0x000A0B0C;
  stored.NetInterfaceIndexes[1] = 4;
  stored.WindowPosX = 17;
  const auto image = Bytes(VLMConfigToImage(stored));

  for (size_t extra : {0u, 4u}) {
    SCOPED_TRACE(136 + extra);
    std::vector<uint8_t> plaintext = image;
    plaintext.insert(plaintext.end(), extra, 0x5A);
    SealWithOpenssl(plaintext);
    messages.clear();
    EXPECT_EQ(Open()->Configuration, stored);
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(fs::exists(BadFile()));
  }
}

// Each of these cannot be read as settings: it is kept aside as config.vmx.bad, the defaults are
// used and saved, and the user is told once.
TEST_F(ConfigStore, UnreadableFileIsKeptAsideAndDefaultsAreUsed) {
  const auto image = Bytes(VLMConfigToImage(defaults));
  const auto sealed = TQVEnvelope::Seal(image, kVLMDefaultSettingsPassword);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* messagePart;
  };
  const Case table[] = {
      {"empty file", {}, "empty"},
      {"not an envelope", {'h', 'e', 'l', 'l', 'o', '\n'}, "damaged"},
      {"truncated envelope", {sealed.begin(), sealed.begin() + sealed.size() / 2}, "damaged"},
      {"another password", TQVEnvelope::Seal(image, "another-password"),
       "another settings password"},
      {"100-byte record", TQVEnvelope::Seal({image.data(), 100}, kVLMDefaultSettingsPassword),
       "incomplete"},
      {"no record at all", TQVEnvelope::Seal({}, kVLMDefaultSettingsPassword), "incomplete"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    fs::create_directories(ConfigDir());
    fs::remove(BadFile());
    WriteBytes(ConfigFile(), c.file);
    messages.clear();

    auto config = Open();
    EXPECT_EQ(config->Configuration, defaults);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(c.messagePart), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find(BadFile()), std::string::npos) << messages[0];
    EXPECT_EQ(config->LastRejectMessage(), messages[0]);
    EXPECT_EQ(ReadBytes(BadFile()), c.file);

    // The defaults were saved: the next start reads them without complaint.
    messages.clear();
    EXPECT_EQ(Open()->Configuration, defaults);
    EXPECT_TRUE(messages.empty());
  }
}

TEST_F(ConfigStore, PasswordComesFromTheEnvironment) {
  REQUIRE_OPENSSL_CLI();
  setenv(kVLMSettingsPasswordVariable, "a-site-password", 1);
  auto config = Open();
  EXPECT_EQ(OpenWithOpenssl("a-site-password"), Bytes(VLMConfigToImage(defaults)));
  EXPECT_TRUE(OpenWithOpenssl(kVLMDefaultSettingsPassword).empty());
  unsetenv(kVLMSettingsPasswordVariable);
}

TEST_F(ConfigStore, FailedSaveAfterTheTemporaryFileLeavesTheOldFile) {
  bool fail = false;
  std::vector<uint8_t> temporaryContent;
  auto config = Open([&](const fs::path& from, const fs::path& to) {
    if (!fail) return fs::rename(from, to);
    temporaryContent = ReadBytes(from.string());
    throw std::runtime_error("injected failure");
  });
  const auto before = ReadBytes(ConfigFile());
  ASSERT_FALSE(before.empty());

  config->Configuration.GridColor = 0x00010203;
  fail = true;
  EXPECT_THROW(config->SaveConfiguration(), std::runtime_error);
  EXPECT_FALSE(temporaryContent.empty());  // the failure came after the new file was written
  EXPECT_EQ(ReadBytes(ConfigFile()), before);
  EXPECT_EQ(FolderContent(), std::vector<fs::path>{"config.vmx"});
  EXPECT_EQ(Open()->Configuration, defaults);
}

TEST_F(ConfigStore, CloseAdapterRemovesClosesTheGapAndSaves) {
  auto config = Open();
  auto& slots = config->Configuration.NetInterfaceIndexes;
  auto set = [&](std::vector<int32_t> used) {
    slots.fill(-1);
    std::copy(used.begin(), used.end(), slots.begin());
  };
  auto used = [&] {
    std::vector<int32_t> v(slots.begin(), slots.end());
    while (!v.empty() && v.back() == -1) v.pop_back();
    return v;
  };

  // Not listed: nothing changes and nothing is written (every save makes new bytes, since the
  // envelope's salt and IV are random).
  set({5, 0, 7});
  ASSERT_TRUE(config->SaveConfiguration());
  auto file = ReadBytes(ConfigFile());
  config->CloseAdapter(9);
  config->CloseAdapter(-1);
  EXPECT_EQ(used(), (std::vector<int32_t>{5, 0, 7}));
  EXPECT_EQ(ReadBytes(ConfigFile()), file);

  config->CloseAdapter(0);
  EXPECT_EQ(used(), (std::vector<int32_t>{5, 7}));
  EXPECT_NE(ReadBytes(ConfigFile()), file);
  EXPECT_EQ(Open()->Configuration.NetInterfaceIndexes, slots);

  // Only the first of two equal entries goes.
  set({3, 4, 3});
  config->CloseAdapter(3);
  EXPECT_EQ(used(), (std::vector<int32_t>{4, 3}));

  // A full list: the entries after the removed one move forward, the last slot empties.
  for (int i = 0; i < kVLMAdapterSlots; ++i) slots[i] = 100 + i;
  config->CloseAdapter(110);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(slots[i], 100 + i);
  for (int i = 10; i < 20; ++i) EXPECT_EQ(slots[i], 101 + i);
  EXPECT_EQ(slots[20], -1);
}

TEST_F(ConfigStore, AdapterQueries) {
  auto config = Open();
  EXPECT_EQ(config->GetCountAdapterActive(), 1);
  EXPECT_TRUE(config->FindAdapterByIndex(0));
  EXPECT_FALSE(config->FindAdapterByIndex(-1));  // 20 empty slots hold -1, yet it is not found
  EXPECT_FALSE(config->FindAdapterByIndex(2));

  config->Configuration = TVLMRecVelmoraConfig{};  // all zero: every slot lists index 0
  EXPECT_EQ(config->GetCountAdapterActive(), 21);
}

TEST_F(ConfigStore, ChangesReachTheFileOnlyThroughASave) {
  auto config = Open();
  config->Configuration.ChannelUploadColor = 0x00FFFFFF;  // a graph's colour button
  config.reset();                                         // the program ends without Close
  EXPECT_EQ(Open()->Configuration.ChannelUploadColor, defaults.ChannelUploadColor);
}

// Two programs hold the settings at once (the meter and the command line): each save writes only
// what that program changed, over what the file holds by then.
TEST_F(ConfigStore, SaveWritesOnlyOwnChangesOverTheFileAsItIsNow) {
  auto meter = Open();
  auto other = Open();
  other->Configuration.BackgroundColor = 0x00563412;
  ASSERT_TRUE(other->SaveConfiguration());

  meter->Configuration.WindowPosX = 77;  // the meter's Close stores its position
  ASSERT_TRUE(meter->SaveConfiguration());
  auto reread = Open();
  EXPECT_EQ(reread->Configuration.BackgroundColor, 0x00563412u);  // the other program's edit
  EXPECT_EQ(reread->Configuration.WindowPosX, 77);
  // After the save the meter's record is what the file holds.
  EXPECT_EQ(meter->Configuration, reread->Configuration);

  // A field both changed: the later save wins.
  other->Configuration.WindowPosX = 5;
  ASSERT_TRUE(other->SaveConfiguration());
  EXPECT_EQ(Open()->Configuration.WindowPosX, 5);
}

TEST_F(ConfigStore, ReloadTakesTheFilesChangesAndKeepsUnsavedOnes) {
  auto meter = Open();
  EXPECT_FALSE(meter->ReloadConfiguration());            // nothing changed
  meter->Configuration.ChannelUploadColor = 0x00FFFFFF;  // a colour button, not yet saved
  meter->Configuration.GridColor = 0x00010101;

  auto other = Open();
  other->Configuration.BackgroundColor = 0x00123456;
  other->Configuration.GridColor = 0x00020202;
  other->Configuration.NetInterfaceIndexes[1] = 9;
  ASSERT_TRUE(other->SaveConfiguration());

  EXPECT_TRUE(meter->ReloadConfiguration());
  EXPECT_EQ(meter->Configuration.BackgroundColor, 0x00123456u);
  EXPECT_EQ(meter->Configuration.GridColor, 0x00020202u);  // the file's change is the newer one
  EXPECT_EQ(meter->Configuration.NetInterfaceIndexes[1], 9);
  EXPECT_EQ(meter->Configuration.ChannelUploadColor, 0x00FFFFFFu);  // still unsaved, still here
  EXPECT_FALSE(meter->ReloadConfiguration());                       // already taken in

  // A file that cannot be read (or is gone) changes nothing in memory.
  const auto before = meter->Configuration;
  WriteBytes(ConfigFile(), {'j', 'u', 'n', 'k'});
  EXPECT_FALSE(meter->ReloadConfiguration());
  fs::remove(ConfigFile());
  EXPECT_FALSE(meter->ReloadConfiguration());
  EXPECT_EQ(meter->Configuration, before);
}

TEST_F(ConfigStore, SaveOverAnUnreadableFileKeepsItAside) {
  auto config = Open();
  WriteBytes(ConfigFile(), {'j', 'u', 'n', 'k'});
  config->Configuration.TransparentValue = 30;
  ASSERT_TRUE(config->SaveConfiguration());
  EXPECT_EQ(ReadBytes(BadFile()), (std::vector<uint8_t>{'j', 'u', 'n', 'k'}));
  EXPECT_EQ(Open()->Configuration, config->Configuration);
}

TEST_F(ConfigStore, NotificationsReachTheirHandlerWithTheConfigurator) {
  auto config = Open();
  config->DoUpdWinAfterConfigChanged();  // unassigned: nothing happens
  config->DoSaveConfigBeforeTerminate();

  std::vector<std::pair<std::string, TVLMSystemConfigurator*>> calls;
  config->SetOnUpdWinAfterConfigChanged([&](TVLMSystemConfigurator& s) {
    calls.push_back({"upd", &s});
  });
  config->SetOnSaveConfigBeforeTerminate([&](TVLMSystemConfigurator& s) {
    calls.push_back({"save", &s});
  });
  config->DoUpdWinAfterConfigChanged();
  config->DoSaveConfigBeforeTerminate();
  const std::vector<std::pair<std::string, TVLMSystemConfigurator*>> expected = {
      {"upd", config.get()}, {"save", config.get()}};
  EXPECT_EQ(calls, expected);
}

// No usable settings folder: the defaults in memory (never an all-zero record), the user is told
// once, nothing is written, and whatever stands in the folder's place is left alone.
TEST_F(ConfigStore, UnusableFolderGivesTheDefaultsInMemoryAndAMessage) {
  struct Case {
    const char* name;
    std::string blocker;  // a plain file where a folder should be
  };
  const Case table[] = {
      {"application-data folder is a file", tmp / "user"},
      {"config folder is a file", ConfigDir()},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp / "user");
    fs::create_directories(fs::path(c.blocker).parent_path());
    WriteBytes(c.blocker, {'x'});
    messages.clear();

    auto config = Open();
    EXPECT_EQ(config->Configuration, defaults);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("default settings are used for this run"), std::string::npos)
        << messages[0];
    EXPECT_FALSE(config->SaveConfiguration());
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(ReadBytes(c.blocker), std::vector<uint8_t>{'x'});
  }
}

// A wrong password, then a start with the right one (which rejects the defaults the first start
// saved under the wrong password), then the wrong one again: every rejected file is kept under
// its own name, and the user's original bytes are still on disk.
TEST_F(ConfigStore, RejectedFilesAreNumberedAndTheOriginalSurvives) {
  TVLMRecVelmoraConfig mine = defaults;
  mine.GridColor = 0x00ABCDEF;
  fs::create_directories(ConfigDir());
  const auto original =
      TQVEnvelope::Seal(Bytes(VLMConfigToImage(mine)), kVLMDefaultSettingsPassword);
  WriteBytes(ConfigFile(), original);

  setenv(kVLMSettingsPasswordVariable, "a-wrong-password", 1);
  Open();
  unsetenv(kVLMSettingsPasswordVariable);
  Open();
  setenv(kVLMSettingsPasswordVariable, "a-wrong-password", 1);
  Open();
  unsetenv(kVLMSettingsPasswordVariable);

  ASSERT_EQ(messages.size(), 3u);
  EXPECT_NE(messages[1].find(ConfigFile() + ".2.bad"), std::string::npos) << messages[1];
  EXPECT_NE(messages[2].find(ConfigFile() + ".3.bad"), std::string::npos) << messages[2];
  EXPECT_EQ(ReadBytes(BadFile()), original);
  EXPECT_EQ(FolderContent(), (std::vector<fs::path>{"config.vmx", "config.vmx.2.bad",
                                                    "config.vmx.3.bad", "config.vmx.bad"}));
}

// A new settings file is the user's alone; an existing one keeps the mode it was given.
TEST_F(ConfigStore, NewFileIs0600AndASavedFileKeepsItsMode) {
  const mode_t previous = umask(022);
  auto config = Open();
  umask(previous);
  auto mode = [&] { return fs::status(ConfigFile()).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(), fs::perms(0600));

  fs::permissions(ConfigFile(), fs::perms(0640));
  config->Configuration.GridColor = 0x00010101;
  ASSERT_TRUE(config->SaveConfiguration());
  EXPECT_EQ(mode(), fs::perms(0640));
  EXPECT_EQ(Open()->Configuration, config->Configuration);
}

TEST_F(ConfigStore, UnknownApplicationDataFolderMeansTheCurrentDirectory) {
  vlm::test::fake().userFolder = "";
  const fs::path previous = fs::current_path();
  fs::current_path(tmp.path());
  auto config = Open();
  fs::current_path(previous);
  EXPECT_EQ(config->PathConfigFile(), "QuorvelDigital/VelmoraMeter/config/config.vmx");
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / config->PathConfigFile()));
  EXPECT_EQ(config->Configuration, defaults);
}

}  // namespace

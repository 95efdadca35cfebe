// The general function collection: colour arithmetic, escaping, size texts, files and
// folders through the (fake) platform, process existence.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "QvorShareLib/LibUtils/QvorLibObjectFunctions.h"
#include "platform/fake/FakePlatform.h"
#include "tests/support/FakeMachine.h"

namespace fs = std::filesystem;
using vlm::platform::fake::FakePlatform;

namespace {

// Every test reaches the function collection through this accessor, so each call goes to the
// single object that QVGeneralFunctions returns.
const TQVGeneralFunctions& F() {
  return QVGeneralFunctions();
}
// The fake platform shared with the test support; PlatformFunctions resets it before each test,
// and the platform calls below read only the fields a test sets on it.
FakePlatform& fake() {
  return vlm::test::fake();
}

// Worked example from the first case: 0xFF against 0x00 at A = 50 gives 127.5 per channel, kept as
// 127, hence 0x7F7F7F; each channel is mixed on its own.
TEST(BlendColor, MixesPerChannelRoundingDown) {
  const struct {
    TQVColor c1, c2;
    uint8_t a;
    TQVColor expected;
  } cases[] = {
      {0xFFFFFF, 0x000000, 50, 0x7F7F7F},
      {0x000000, 0xFFFFFF, 50, 0x7F7F7F},
      {0x123456, 0x123456, 50, 0x123456},
      {0x0A0B0C, 0x010203, 50, 0x050607},      // means 5.5, 6.5, 7.5 round down
      {0x102030, 0x405060, 0, 0x405060},       // A = 0 is Color2
      {0x10FF30, 0x20A030, 100, 0x10FE30},     // A = 100: one less only where Color1 is above
      {0x7F123456, 0x00123456, 50, 0x123456},  // a plain colour's high byte is dropped
  };
  // Both colours go out in hex and the weight in decimal, so a failing row can be picked out of
  // the table.
  for (const auto& c : cases)
    EXPECT_EQ(F().QVBlendColor(c.c1, c.c2, c.a), c.expected)
        << std::hex << c.c1 << " " << c.c2 << " " << std::dec << int(c.a);
}

// With red 255 against 0 the result is floor(255 x c / 256), which shows the weight c:
// A x 2.55 rounded half to even (30 -> 76 not 77, 70 -> 178 not 179), taken mod 256.
TEST(BlendColor, WeightIsRoundedHalfToEvenModulo256) {
  // Only red is non-zero, so the blended result is the red channel alone; e.g. A = 101 gives
  // weight 257.55, rounded to 258, mod 256 is 2, and floor(255 x 2 / 256) is 1.
  const struct {
    uint8_t a;
    TQVColor red;
  } cases[] = {{1, 2},    {2, 4},     {10, 25}, {30, 75},   {50, 127},
               {70, 177}, {100, 254}, {101, 1}, {200, 253}, {255, 137}};
  for (const auto& c : cases)
    EXPECT_EQ(F().QVBlendColor(0x0000FF, 0x000000, c.a), c.red) << int(c.a);
}

// A system colour is an index with kQVSysColorFlag set; QVColorToRGB resolves it to plain RGB, an
// index with no entry resolves to 0, and blend and combine work on the resolved values.
TEST(BlendColor, SystemColoursAreResolvedFirst) {
  EXPECT_EQ(F().QVColorToRGB(QVSysColor(kQVSysWindow)), 0xFFFFFFu);
  EXPECT_EQ(F().QVColorToRGB(QVSysColor(kQVSysBtnFace)), 0xF0F0F0u);
  EXPECT_EQ(F().QVColorToRGB(kQVSysColorFlag | 200), 0u);  // no such index
  // Button face resolves to 0xF0 per channel; at A = 50 the weight is 128, and floor(240 x 128 /
  // 256) is 120, which is 0x78.
  EXPECT_EQ(F().QVBlendColor(QVSysColor(kQVSysBtnFace), 0x000000, 50), 0x787878u);
  EXPECT_EQ(F().QVBlendColor(QVSysColor(kQVSysWindow), QVSysColor(kQVSysWindowText), 50),
            0x7F7F7Fu);
  EXPECT_EQ(F().QVCombineColor(QVSysColor(kQVSysHighlight), 0), 0xFF9933u);
}

// Each channel is added and capped at 0xFF by itself: 0x80 + 0x80 is 0x100, which caps to 0xFF
// without carrying into the next channel.
TEST(CombineColor, AddsChannelsSaturating) {
  EXPECT_EQ(F().QVCombineColor(0x808080, 0x808080), 0xFFFFFFu);
  EXPECT_EQ(F().QVCombineColor(0x102030, 0x010203), 0x112233u);
  EXPECT_EQ(F().QVCombineColor(0x00FF01, 0x000102), 0x00FF03u);  // green saturates alone
}

// Backslashes must be doubled before the other escapes are added; otherwise the backslashes put in
// front of quotes, NUL, CR, LF and 0x1A would be doubled too.
TEST(StringEscape, EscapesInOrderWithBackslashesFirst) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"\\'", "\\\\\\'"},  // backslash quote -> backslash backslash backslash quote
      {"plain", "plain"},
      {"", ""},
      {"O'Brien \"x\"", "O\\'Brien \\\"x\\\""},
      {std::string("a\0b", 3), "a\\0b"},
      {"l1\nl2\r\x1A", "l1\\nl2\\r\\Z"},
      {"\\n", "\\\\n"},  // a literal backslash-n stays distinguishable from a line feed
  };
  // The case built with an explicit length of 3 holds an embedded NUL, so it checks that the whole
  // string is read, not only up to the first zero byte.
  for (const auto& c : cases) EXPECT_EQ(F().QVStringEscape(c.in), c.out) << c.in;
}

// The replacement routine is internal; a subclass reaches it the way a derived collection would.
class ReplaceProbe : public TQVGeneralFunctions {
 public:
  using TQVGeneralFunctions::QVStringsReplace;
};

// The search and replacement lists must have the same length; a mismatch throws EAssertionFailed,
// and its message is checked exactly.
TEST(StringsReplace, UnequalListsFailTheAssertion) {
  try {
    ReplaceProbe::QVStringsReplace("abc", {"a", "b"}, {"x"}, rfReplaceAll);
    FAIL() << "no exception";
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Assertion failure");
  }
}

// Without rfIgnoreCase only lowercase a matches; without rfReplaceAll only the first match is
// replaced.
TEST(StringsReplace, FlagsSelectAllOccurrencesAndCaseFolding) {
  EXPECT_EQ(ReplaceProbe::QVStringsReplace("aAaA", {"a"}, {"x"}, rfReplaceAll), "xAxA");
  EXPECT_EQ(ReplaceProbe::QVStringsReplace("aAaA", {"a"}, {"x"}, 0), "xAaA");
  EXPECT_EQ(ReplaceProbe::QVStringsReplace("aAaA", {"a"}, {"x"}, rfReplaceAll | rfIgnoreCase),
            "xxxx");
  // Pairs apply in order, each to the previous result.
  EXPECT_EQ(ReplaceProbe::QVStringsReplace("ab", {"a", "x"}, {"x", "y"}, rfReplaceAll), "yb");
  // An empty search text leaves the input unchanged instead of inserting at every position.
  EXPECT_EQ(ReplaceProbe::QVStringsReplace("ab", {""}, {"x"}, rfReplaceAll), "ab");
}

// A value of exactly 1024 units stays in the smaller unit, and one byte more moves it up; decimals
// appear only when non-zero, up to two, as in 1280 / 1024 = 1.25 KB, and zero gives just " bytes".
TEST(FormatByteSize, OptionalDecimalsAndStrictThresholds) {
  SetFormatSettings(TFormatSettings{'.', ','});
  const struct {
    int64_t value;
    const char* text;
  } cases[] = {
      {0, " bytes"},
      {1, "1 bytes"},
      {-5, "-5 bytes"},
      {1024, "1024 bytes"},
      {1025, "1 KB"},
      {1536, "1.5 KB"},
      {1280, "1.25 KB"},
      {1048576, "1024 KB"},
      {1048577, "1 MB"},
      {1073741824, "1024 MB"},
      {1073741825, "1 GB"},
      {int64_t{5} << 40, "5120 GB"},  // no grouping in this pattern
      {1073741824 + 536870912, "1.5 GB"},
      {1073741824 + 1073741 * 10, "1.01 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(F().QVFormatByteSize(c.value), c.text) << c.value;

  // The decimal separator follows the format settings; the first settings are put back afterwards
  // so later tests still see '.'.
  SetFormatSettings(TFormatSettings{',', '.'});
  EXPECT_EQ(F().QVFormatByteSize(1536), "1,5 KB");
  SetFormatSettings(TFormatSettings{'.', ','});
}

// The digest is of the string's UTF-8 bytes, written as 32 lowercase hex digits.
TEST(MD5, LowerCaseHexOfTheUtf8Bytes) {
  // RFC 1321 test suite values.
  EXPECT_EQ(F().QVMD5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(F().QVMD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(F().QVMD5("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  // Reference values from md5sum.
  EXPECT_EQ(F().QVMD5("\xC3\xA9"), "66ddcd97cfdeabb2f6fb8a999b4bc76f");  // U+00E9 in UTF-8
  EXPECT_EQ(F().QVMD5("Velmora Meter"), "8c3048a4eb4cc374a3270ac262a59666");
}

TEST(ApplicationVersion, IsVersionFollowedByTheBuildVersion) {
  EXPECT_EQ(F().QVGetApplicationVersion(), std::string("Version ") + VLM_EXPECTED_VERSION);
}

// Each test gets an empty temporary folder named from the run's random seed and the test's name,
// so tests do not share files; TearDown removes it.
class PlatformFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    fake().reset();
    FDir = fs::temp_directory_path() /
           ("vlm-sharelib-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Cleared first in case an earlier run left the same folder behind.
    fs::remove_all(FDir);
    fs::create_directories(FDir);
  }
  void TearDown() override { fs::remove_all(FDir); }

  // Creates the parent folders, writes the content in binary mode so it is stored byte for byte,
  // and returns the path for the caller to use.
  fs::path Write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path FDir;
};

// Ids 35 and 26 return the fake's common and user folders, while id 5 gives an empty text; the
// app-folder helpers return the same two folders.
TEST_F(PlatformFunctions, SpecialFoldersComeFromThePlatform) {
  fake().commonFolder = "/srv/common";
  fake().userFolder = "/home/u/.config";
  EXPECT_EQ(F().QVGetSpecialFolder(fake(), 35), "/srv/common");
  EXPECT_EQ(F().QVGetSpecialFolder(fake(), 26), "/home/u/.config");
  EXPECT_EQ(F().QVGetSpecialFolder(fake(), 5), "");
  EXPECT_EQ(F().QVGetCommonAppFolder(fake()), "/srv/common");
  EXPECT_EQ(F().QVGetCurrentUserAppFolder(fake()), "/home/u/.config");
  fake().module = "/opt/velmora/bin/VelmoraMeterSvc";
  EXPECT_EQ(F().QVGetModuleName(fake()), "/opt/velmora/bin/VelmoraMeterSvc");
}

TEST_F(PlatformFunctions, FileSizeAndCopies) {
  const auto source = Write(FDir / "src" / "core.db", std::string(70000, 'x'));
  Write(FDir / "src" / "b.txt", "bee");
  Write(FDir / "src" / "sub" / "c.txt", "sea");
  // A missing file reports size -1, not 0, so an empty file can be told apart from an absent one.
  EXPECT_EQ(F().QVFileSize(fake(), source.string()), 70000);
  EXPECT_EQ(F().QVFileSize(fake(), (FDir / "missing").string()), -1);

  const auto copy = FDir / "copy.db";
  ASSERT_TRUE(F().QVCopyFile(fake(), source.string(), copy.string()));
  EXPECT_EQ(F().QVFileSize(fake(), copy.string()), 70000);
  EXPECT_FALSE(F().QVCopyFile(fake(), (FDir / "missing").string(), (FDir / "x").string()));

  const auto target = FDir / "dst";
  // Only files directly in the source folder are copied; the sub folder is not recreated in the
  // target, and a missing source makes the copy fail.
  ASSERT_TRUE(F().QVCopyDir(fake(), (FDir / "src").string(), target.string()));
  EXPECT_EQ(F().QVFileSize(fake(), (target / "core.db").string()), 70000);
  EXPECT_EQ(F().QVFileSize(fake(), (target / "b.txt").string()), 3);
  EXPECT_FALSE(fs::exists(target / "sub"));  // files only
  EXPECT_FALSE(F().QVCopyDir(fake(), (FDir / "missing").string(), target.string()));
}

// A name matches only the bare process name, the second field of each entry, as a whole and
// ignoring case; full paths, prefixes and the empty name never match.
TEST_F(PlatformFunctions, ProcessExistsComparesBareNamesInEitherCase) {
  fake().processes[10] = {"/usr/bin/bash", "bash"};
  fake().processes[20] = {"/opt/velmora/bin/VLMTray.exe", "VLMTray.exe"};
  EXPECT_TRUE(F().QVIsProcessExists(fake(), "VLMTray.exe"));
  EXPECT_TRUE(F().QVIsProcessExists(fake(), "vlmtray.EXE"));
  EXPECT_FALSE(
      F().QVIsProcessExists(fake(), "/opt/velmora/bin/VLMTray.exe"));  // a path never matches
  EXPECT_FALSE(F().QVIsProcessExists(fake(), "VLMTray"));
  EXPECT_FALSE(F().QVIsProcessExists(fake(), "VLMTray.exe.old"));
  EXPECT_FALSE(F().QVIsProcessExists(fake(), ""));

  // Once the fake's process listing fails with EPERM, the lookup returns false even for a name
  // that is in the table.
  fake().processIdsStatus = {5, EPERM};
  EXPECT_FALSE(F().QVIsProcessExists(fake(), "bash"));
}

}  // namespace

// The settings record's byte image and its fields by name.
#include <gtest/gtest.h>

#include <vector>

#include "config/VLMConfigFields.h"
#include "config/VLMRecVelmoraConfig.h"

namespace {

// The defaults for a 1920 x 1080 virtual screen, written out by hand from the record's table.
const std::vector<uint8_t> kDefaultImage1920x1080 = [] {
  // The table is 28 bytes up to slot 0, then 20 slots of 4 bytes (108), then 28 more bytes, 136 in
  // all.
  std::vector<uint8_t> b = {
      0x01, 0x01, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00,  // flags, gap
      0x50, 0x00, 0x00, 0x00,                          // TransparentValue 80
      0x00, 0x00, 0x00, 0x00,                          // ModeView vfMini, gap
      0x00, 0x00, 0x40, 0x00,                          // BackgroundColor blue 64
      0x00, 0x00, 0xA0, 0x00,                          // GridColor blue 160
      0x00, 0x00, 0x00, 0x00,                          // slot 0 = All Connections
  };
  // Empty adapter slots hold -1, which is all 0xFF in two's complement.
  for (int i = 1; i < 21; ++i) b.insert(b.end(), {0xFF, 0xFF, 0xFF, 0xFF});  // slots 1-20 = -1
  b.insert(b.end(), {
                        0xFF, 0x00, 0x00, 0x00,  // ChannelDownloadColor red
                        0x00, 0x00, 0x00, 0x00,  // cgtBar, gap
                        0x00, 0xFF, 0x00, 0x00,  // ChannelUploadColor lime
                        0x00, 0x00,              // cgtBar, gap
                        0xF0, 0x05,              // WindowPosX 1920 - 400
                        0xA2, 0x03,              // WindowPosY 1080 - 150
                        0x01, 0x00, 0x00, 0x00,  // maMAX, bsBytesps, rmtBoth, gap
                        0x00, 0x00, 0x00, 0x00,  // report starts
                        0x01, 0x01,              // report grid, graph
                    });
  return b;
}();

std::vector<uint8_t> Bytes(const TVLMConfigImage& image) {
  return {image.begin(), image.end()};
}

TEST(ConfigRecord, DefaultsMakeTheExpectedImage) {
  ASSERT_EQ(kDefaultImage1920x1080.size(), 136u);
  EXPECT_EQ(Bytes(VLMConfigToImage(VLMDefaultConfiguration(1920, 1080))), kDefaultImage1920x1080);

  // The position is computed in 16 bits: a screen narrower than 400 pixels wraps around.
  const auto narrow = VLMDefaultConfiguration(300, 100);
  // The position is screen size minus window size, kept in 16 unsigned bits. For a 300 x 100
  // screen, 300 - 400 = -100 wraps to 65536 - 100 = 65436, and 100 - 150 = -50 wraps to 65486.
  EXPECT_EQ(narrow.WindowPosX, 65436);
  EXPECT_EQ(narrow.WindowPosY, 65486);

  // Without a screen no position is invented.
  const auto unplaced = VLMDefaultConfiguration(0, 0);
  // A 0 x 0 screen gives the marker value instead, so a reader can tell "never placed" from a real
  // position.
  EXPECT_EQ(unplaced.WindowPosX, kVLMUnplacedPosition);
  EXPECT_EQ(unplaced.WindowPosY, kVLMUnplacedPosition);
  EXPECT_TRUE(VLMWindowUnplaced(unplaced));
  EXPECT_FALSE(VLMWindowUnplaced(VLMDefaultConfiguration(1920, 1080)));
}

TEST(ConfigRecord, MergeTakesMyChangesAndTheirsForEverythingElse) {
  const auto base = VLMDefaultConfiguration(1920, 1080);
  auto mine = base;
  mine.GridColor = 0x00123456;
  mine.NetInterfaceIndexes[1] = 7;
  mine.WindowPosX = 10;
  auto theirs = base;
  theirs.BackgroundColor = 0x00654321;
  theirs.TrafficShowBps = bsBitps;
  theirs.WindowPosY = 20;
  // Mine and theirs both differ from base here. Mine is taken, so a field changed on both sides
  // never mixes the two.
  theirs.GridColor = 0x00111111;  // both changed it: mine wins

  const auto merged = VLMMergeConfig(base, mine, theirs);
  EXPECT_EQ(merged.GridColor, 0x00123456u);
  EXPECT_EQ(merged.NetInterfaceIndexes, mine.NetInterfaceIndexes);
  EXPECT_EQ(merged.WindowPosX, 10);
  EXPECT_EQ(merged.BackgroundColor, 0x00654321u);
  EXPECT_EQ(merged.TrafficShowBps, bsBitps);
  EXPECT_EQ(merged.WindowPosY, 20);
  // Nothing changed on my side: theirs, whole.
  EXPECT_EQ(VLMMergeConfig(base, base, theirs), theirs);
  // Every field of the record is one of the merged ranges: changing any byte outside the
  // reserved gaps is seen.
  size_t covered = 0;
  for (const auto& field : VLMConfigLayout::kFields) covered += field.Size;
  // The gaps are offsets 6–7, 13–15, 113–115, 121 and 129. The fields must cover the other 126
  // bytes, so a field left out of the list would make this sum fall short.
  EXPECT_EQ(covered, VLMConfigLayout::kSize - 10);  // 2 + 3 + 3 + 1 + 1 reserved bytes
}

TEST(ConfigRecord, EveryFieldSitsAtItsOffsetLittleEndian) {
  TVLMRecVelmoraConfig c;
  c.StartWithMinimize = true;
  // The value uses four distinct bytes so that a byte-order mistake shows up in the image. Each
  // enum and colour is likewise set to a value other than its default.
  c.TransparentValue = 0x0A0B0C0D;
  c.ModeView = vfNormal;
  c.BackgroundColor = 0x00112233;
  c.GridColor = 0x00445566;
  for (int i = 0; i < kVLMAdapterSlots; ++i) c.NetInterfaceIndexes[i] = -1;
  c.NetInterfaceIndexes[0] = 0x01020304;
  c.NetInterfaceIndexes[20] = 0x11223344;
  c.ChannelDownloadColor = 0x00778899;
  c.ChannelDownloadGraphType = cgtLine;
  c.ChannelUploadColor = 0x00AABBCC;
  c.ChannelUploadGraphType = cgtLine;
  c.WindowPosX = 0x1234;
  c.WindowPosY = 0x5678;
  c.TrafficShowMAXAVG = maAVG;
  c.TrafficShowBps = bsBitps;
  c.ReportMode = rmtUpload;
  c.ReportMonthlyStart = 0x9ABC;
  c.ReportWeeklyStart = 0xDEF0;
  c.ReportShowGraph = true;

  const TVLMConfigImage image = VLMConfigToImage(c);
  struct Expect {
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  // Each row is an offset and the exact little-endian bytes expected there. Slot 0 is at 24, slot
  // 1 at 28 and slot 20 at 24 + 20 × 4 = 104. The row at 126 reads maAVG 2, bsBitps 1, rmtUpload 2
  // and a zero gap.
  const Expect table[] = {
      {0, {0, 0, 0, 1, 0, 0, 0, 0}},  // only StartWithMinimize; gap zero
      {8, {0x0D, 0x0C, 0x0B, 0x0A}},
      {12, {1, 0, 0, 0}},
      {16, {0x33, 0x22, 0x11, 0x00}},
      {20, {0x66, 0x55, 0x44, 0x00}},
      {24, {0x04, 0x03, 0x02, 0x01}},
      {28, {0xFF, 0xFF, 0xFF, 0xFF}},
      {104, {0x44, 0x33, 0x22, 0x11}},
      {108, {0x99, 0x88, 0x77, 0x00}},
      {112, {1, 0, 0, 0}},
      {116, {0xCC, 0xBB, 0xAA, 0x00}},
      {120, {1, 0}},
      {122, {0x34, 0x12, 0x78, 0x56}},
      {126, {2, 1, 2, 0}},
      {130, {0xBC, 0x9A, 0xF0, 0xDE}},
      {134, {0, 1}},
  };
  for (const auto& e : table) {
    std::vector<uint8_t> actual(image.begin() + e.offset,
                                image.begin() + e.offset + e.bytes.size());
    EXPECT_EQ(actual, e.bytes) << "at offset " << e.offset;
  }
  // Reading the image back must give the record it came from, so writing and reading agree field
  // by field.
  EXPECT_EQ(VLMConfigFromImage(image), c);
}

TEST(ConfigRecord, ReadingTakesBytesAsTheyAre) {
  TVLMConfigImage image{};
  // Any non-zero Boolean byte reads as true.
  image[0] = 2;     // a Boolean byte other than 0 or 1
  image[6] = 0xEE;  // a reserved gap
  // An out-of-range enumeration is kept as its number, not replaced, so writing it back preserves
  // 7.
  image[12] = 7;    // an enumeration out of range
  const auto c = VLMConfigFromImage(image);
  EXPECT_TRUE(c.AlwaysOnTop);
  EXPECT_EQ(static_cast<int>(c.ModeView), 7);
  // Written back, the gap is zero again and the Boolean is 1.
  const auto again = VLMConfigToImage(c);
  EXPECT_EQ(again[0], 1);
  EXPECT_EQ(again[6], 0);
  EXPECT_EQ(again[12], 7);
}

TEST(ConfigFields, DefaultsReadAsText) {
  const auto c = VLMDefaultConfiguration(1920, 1080);
  const std::pair<const char*, const char*> table[] = {
      {"AlwaysOnTop", "true"},
      {"StartWithMinimize", "false"},
      {"TransparentValue", "80"},
      {"ModeView", "vfMini"},
      {"BackgroundColor", "#000040"},
      {"GridColor", "#0000A0"},
      {"NetInterfaceIndexes", "0"},
      {"ChannelDownloadColor", "#FF0000"},
      {"ChannelUploadColor", "#00FF00"},
      {"ChannelDownloadGraphType", "cgtBar"},
      {"WindowPosX", "1520"},
      {"WindowPosY", "930"},
      {"TrafficShowMAXAVG", "maMAX"},
      {"TrafficShowBps", "bsBytesps"},
      {"ReportMode", "rmtBoth"},
      {"ReportShowGraph", "true"},
  };
  for (const auto& [name, text] : table) EXPECT_EQ(TVLMConfigFields::Text(c, name), text) << name;
  // 24 names, and every one must produce JSON without throwing, so no field is missing a
  // formatter.
  EXPECT_EQ(TVLMConfigFields::Names().size(), 24u);
  for (auto name : TVLMConfigFields::Names()) EXPECT_NO_THROW(TVLMConfigFields::Json(c, name));

  // Only the listed adapters are shown; the -1 slots after slot 0 are left out.
  EXPECT_EQ(TVLMConfigFields::Json(c, "NetInterfaceIndexes"), "[0]");
  EXPECT_EQ(TVLMConfigFields::Json(c, "ModeView"), "\"vfMini\"");
  EXPECT_EQ(TVLMConfigFields::Json(c, "GridColor"), "\"#0000A0\"");
  EXPECT_EQ(TVLMConfigFields::Json(c, "AnimateGridLines"), "true");

  TVLMRecVelmoraConfig odd = c;
  odd.ReportMode = static_cast<TVLMReportModeType>(9);
  odd.NetInterfaceIndexes.fill(-1);
  // A colour whose top byte is not zero cannot be written as #RRGGBB, so Text falls back to the
  // hexadecimal number.
  odd.GridColor = 0xFF00000F;  // not a plain colour: shown as the raw number
  EXPECT_EQ(TVLMConfigFields::Json(odd, "ReportMode"), "9");
  EXPECT_EQ(TVLMConfigFields::Text(odd, "NetInterfaceIndexes"), "none");
  EXPECT_EQ(TVLMConfigFields::Json(odd, "NetInterfaceIndexes"), "[]");
  EXPECT_EQ(TVLMConfigFields::Text(odd, "GridColor"), "0xFF00000F");
}

TEST(ConfigFields, SetAcceptsGoodValues) {
  struct Case {
    const char* field;
    const char* value;
    const char* text;  // what the field reads afterwards
  };
  // Boolean fields take "1" as well as words, and enum names match regardless of case ("cgtline"
  // becomes cgtLine). Enums also take a number ("2" becomes maAVG). Colours come back in upper
  // case, and spaces after commas in the adapter list are allowed.
  const Case table[] = {
      {"AlwaysOnTop", "false", "false"},
      {"StartWithMinimize", "1", "true"},
      {"TransparentValue", "10", "10"},
      {"TransparentValue", "100", "100"},
      {"ModeView", "vfNormal", "vfNormal"},
      {"ChannelDownloadGraphType", "cgtline", "cgtLine"},
      {"TrafficShowMAXAVG", "2", "maAVG"},
      {"ChannelUploadColor", "#12ab9F", "#12AB9F"},
      {"NetInterfaceIndexes", "5, 0,7", "5,0,7"},
      {"NetInterfaceIndexes", "none", "none"},
      {"NetInterfaceIndexes", "", "none"},
      {"WindowPosY", "65535", "65535"},
      {"ReportWeeklyStart", "3", "3"},
  };
  for (const auto& t : table) {
    auto c = VLMDefaultConfiguration(1920, 1080);
    ASSERT_NO_THROW(TVLMConfigFields::Set(c, t.field, t.value)) << t.field << " " << t.value;
    EXPECT_EQ(TVLMConfigFields::Text(c, t.field), t.text) << t.field << " " << t.value;
  }

  // The colour goes into the record as 0x00BBGGRR, the list packed from slot 0.
  auto c = VLMDefaultConfiguration(1920, 1080);
  TVLMConfigFields::Set(c, "BackgroundColor", "#102030");
  EXPECT_EQ(c.BackgroundColor, 0x00302010u);
  TVLMConfigFields::Set(c, "NetInterfaceIndexes", "9,3");
  EXPECT_EQ(c.NetInterfaceIndexes[0], 9);
  EXPECT_EQ(c.NetInterfaceIndexes[1], 3);
  // Slots past the given list are filled with -1, so an earlier longer list leaves nothing behind.
  for (int i = 2; i < kVLMAdapterSlots; ++i) EXPECT_EQ(c.NetInterfaceIndexes[i], -1);
}

TEST(ConfigFields, SetRejectsBadInputAndChangesNothing) {
  std::string many;
  // Builds "0,1,...,21": 22 entries, one more than the 21 slots.
  for (int i = 0; i < 22; ++i) many += std::to_string(i) + ",";
  many.pop_back();
  // Besides values out of range, the table covers an exact-case name, a signed number, a colour
  // without '#' or with 5, 7 or non-hex digits, and an adapter list with -1, a duplicate, a
  // trailing comma, a non-number or too many entries. It also covers window positions outside
  // 0..65535.
  const std::pair<const char*, std::string> table[] = {
      {"NoSuchField", "1"},           {"alwaysontop", "true"},  // names are exact
      {"AlwaysOnTop", "maybe"},       {"TransparentValue", "55"},
      {"TransparentValue", "0"},      {"TransparentValue", "110"},
      {"TransparentValue", "+50"},    {"ModeView", "2"},
      {"ModeView", "vfHuge"},         {"GridColor", "112233"},
      {"GridColor", "#11223"},        {"GridColor", "#1122334"},
      {"GridColor", "#11223G"},       {"NetInterfaceIndexes", "0,-1"},
      {"NetInterfaceIndexes", "0,0"}, {"NetInterfaceIndexes", "0,"},
      {"NetInterfaceIndexes", "a"},   {"NetInterfaceIndexes", many},
      {"WindowPosX", "65536"},        {"WindowPosX", "-1"},
  };
  for (const auto& [field, value] : table) {
    auto c = VLMDefaultConfiguration(1920, 1080);
    const auto before = c;
    EXPECT_THROW(TVLMConfigFields::Set(c, field, value), EVLMConfigFieldError)
        << field << " " << value;
    // A refused Set must leave the whole record unchanged, not just the field it names.
    EXPECT_EQ(c, before) << field << " " << value;
  }
  // 21 distinct entries fill every slot.
  auto c = VLMDefaultConfiguration(1920, 1080);
  // Cutting at the last comma drops "21", leaving 0..20, so slot 20 receives 20.
  EXPECT_NO_THROW(TVLMConfigFields::Set(c, "NetInterfaceIndexes", many.substr(0, many.rfind(','))));
  EXPECT_EQ(c.NetInterfaceIndexes[20], 20);
}

}  // namespace

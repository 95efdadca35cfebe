// The desktop meter's settings record: one fixed 136-byte little-endian image, written whole into
// the settings envelope on every save. The in-memory struct has the same layout (checked below at
// compile time), but the image is always written and read field by field, so the bytes on disk do
// not depend on the host's byte order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

enum TVLMModeViewForm : uint8_t { vfMini = 0, vfNormal = 1 };
enum TVLMChannelGraphType : uint8_t { cgtBar = 0, cgtLine = 1 };
enum TVLMMAXAVGTraffic : uint8_t { maNone = 0, maMAX = 1, maAVG = 2 };
enum TVLMBytesps : uint8_t { bsBytesps = 0, bsBitps = 1 };
enum TVLMReportModeType : uint8_t { rmtBoth = 0, rmtDownload = 1, rmtUpload = 2 };

inline constexpr int kVLMAdapterSlots = 21;  // slots of NetInterfaceIndexes
inline constexpr int32_t kVLMEmptySlot = -1;
inline constexpr int32_t kVLMAllConnectionsIndex = 0;  // the pseudo adapter "All Connections"
// WindowPosX and WindowPosY both holding this value: no position was ever chosen (the settings
// file was made by a program that has no screen); the meter places the window itself. As a
// signed 16-bit edge it is -32768, far outside any real desktop.
inline constexpr uint16_t kVLMUnplacedPosition = 0x8000;

// Colours are 0x00BBGGRR: red in the lowest byte.
struct TVLMRecVelmoraConfig {
  bool AlwaysOnTop{};
  bool ShowWindowCaption{};
  bool LaunchAtStartup{};
  bool StartWithMinimize{};
  bool AnimateGridLines{};
  bool TransparentWindows{};
  uint8_t Reserved6[2]{};
  uint32_t TransparentValue{};  // percent of opacity: 10, 20, ..., 100
  TVLMModeViewForm ModeView{};
  uint8_t Reserved13[3]{};
  uint32_t BackgroundColor{};
  uint32_t GridColor{};
  // Interface indexes of the adapters shown, in display order, packed from slot 0; -1 empty.
  std::array<int32_t, kVLMAdapterSlots> NetInterfaceIndexes{};
  uint32_t ChannelDownloadColor{};
  TVLMChannelGraphType ChannelDownloadGraphType{};
  uint8_t Reserved113[3]{};
  uint32_t ChannelUploadColor{};
  TVLMChannelGraphType ChannelUploadGraphType{};
  uint8_t Reserved121{};
  uint16_t WindowPosX{};
  uint16_t WindowPosY{};
  TVLMMAXAVGTraffic TrafficShowMAXAVG{};
  TVLMBytesps TrafficShowBps{};
  TVLMReportModeType ReportMode{};
  uint8_t Reserved129{};
  uint16_t ReportMonthlyStart{};
  uint16_t ReportWeeklyStart{};
  bool ReportShowGrid{};
  bool ReportShowGraph{};

  bool operator==(const TVLMRecVelmoraConfig&) const = default;
};

// Where each field lives in the image. The encoder and decoder use these offsets, and the
// assertions below prove the struct agrees with them.
namespace VLMConfigLayout {
inline constexpr size_t kSize = 136;
inline constexpr size_t AlwaysOnTop = 0;
inline constexpr size_t ShowWindowCaption = 1;
inline constexpr size_t LaunchAtStartup = 2;
inline constexpr size_t StartWithMinimize = 3;
inline constexpr size_t AnimateGridLines = 4;
inline constexpr size_t TransparentWindows = 5;
inline constexpr size_t TransparentValue = 8;
inline constexpr size_t ModeView = 12;
inline constexpr size_t BackgroundColor = 16;
inline constexpr size_t GridColor = 20;
inline constexpr size_t NetInterfaceIndexes = 24;
inline constexpr size_t ChannelDownloadColor = 108;
inline constexpr size_t ChannelDownloadGraphType = 112;
inline constexpr size_t ChannelUploadColor = 116;
inline constexpr size_t ChannelUploadGraphType = 120;
inline constexpr size_t WindowPosX = 122;
inline constexpr size_t WindowPosY = 124;
inline constexpr size_t TrafficShowMAXAVG = 126;
inline constexpr size_t TrafficShowBps = 127;
inline constexpr size_t ReportMode = 128;
inline constexpr size_t ReportMonthlyStart = 130;
inline constexpr size_t ReportWeeklyStart = 132;
inline constexpr size_t ReportShowGrid = 134;
inline constexpr size_t ReportShowGraph = 135;

// Every field as a byte range of the image, in record order (the reserved gaps are in none).
struct Field {
  size_t Offset;
  size_t Size;
};
inline constexpr Field kFields[] = {
    {AlwaysOnTop, 1},
    {ShowWindowCaption, 1},
    {LaunchAtStartup, 1},
    {StartWithMinimize, 1},
    {AnimateGridLines, 1},
    {TransparentWindows, 1},
    {TransparentValue, 4},
    {ModeView, 1},
    {BackgroundColor, 4},
    {GridColor, 4},
    {NetInterfaceIndexes, 84},
    {ChannelDownloadColor, 4},
    {ChannelDownloadGraphType, 1},
    {ChannelUploadColor, 4},
    {ChannelUploadGraphType, 1},
    {WindowPosX, 2},
    {WindowPosY, 2},
    {TrafficShowMAXAVG, 1},
    {TrafficShowBps, 1},
    {ReportMode, 1},
    {ReportMonthlyStart, 2},
    {ReportWeeklyStart, 2},
    {ReportShowGrid, 1},
    {ReportShowGraph, 1},
};
}  // namespace VLMConfigLayout

static_assert(std::is_standard_layout_v<TVLMRecVelmoraConfig>);
static_assert(sizeof(bool) == 1);
static_assert(sizeof(TVLMRecVelmoraConfig) == VLMConfigLayout::kSize);
#define VLM_CHECK_OFFSET(field) \
  static_assert(offsetof(TVLMRecVelmoraConfig, field) == VLMConfigLayout::field, #field)
VLM_CHECK_OFFSET(AlwaysOnTop);
VLM_CHECK_OFFSET(ShowWindowCaption);
VLM_CHECK_OFFSET(LaunchAtStartup);
VLM_CHECK_OFFSET(StartWithMinimize);
VLM_CHECK_OFFSET(AnimateGridLines);
VLM_CHECK_OFFSET(TransparentWindows);
VLM_CHECK_OFFSET(TransparentValue);
VLM_CHECK_OFFSET(ModeView);
VLM_CHECK_OFFSET(BackgroundColor);
VLM_CHECK_OFFSET(GridColor);
VLM_CHECK_OFFSET(NetInterfaceIndexes);
VLM_CHECK_OFFSET(ChannelDownloadColor);
VLM_CHECK_OFFSET(ChannelDownloadGraphType);
VLM_CHECK_OFFSET(ChannelUploadColor);
VLM_CHECK_OFFSET(ChannelUploadGraphType);
VLM_CHECK_OFFSET(WindowPosX);
VLM_CHECK_OFFSET(WindowPosY);
VLM_CHECK_OFFSET(TrafficShowMAXAVG);
VLM_CHECK_OFFSET(TrafficShowBps);
VLM_CHECK_OFFSET(ReportMode);
VLM_CHECK_OFFSET(ReportMonthlyStart);
VLM_CHECK_OFFSET(ReportWeeklyStart);
VLM_CHECK_OFFSET(ReportShowGrid);
VLM_CHECK_OFFSET(ReportShowGraph);
#undef VLM_CHECK_OFFSET
static_assert(sizeof(TVLMRecVelmoraConfig::NetInterfaceIndexes) == 84);

using TVLMConfigImage = std::array<uint8_t, VLMConfigLayout::kSize>;

// The image of a record; the reserved gaps are written as zero.
TVLMConfigImage VLMConfigToImage(const TVLMRecVelmoraConfig& Config);
// The record of an image. Nothing is validated: a Boolean byte other than 0 reads as true,
// enumeration bytes are taken as they are.
TVLMRecVelmoraConfig VLMConfigFromImage(std::span<const uint8_t, VLMConfigLayout::kSize> Image);

// The defaults. The window position is the virtual screen's size less 400 by 150, computed in
// 16 bits as the record stores it (a screen narrower than 400 wraps around). Without a screen
// (a size of 0 or less: the command line) it is kVLMUnplacedPosition in both edges.
TVLMRecVelmoraConfig VLMDefaultConfiguration(int VirtualScreenWidth, int VirtualScreenHeight);

// Three-way merge of two edits of one record: every field that `Mine` changed from `Base` takes
// Mine's value, every other field takes Theirs'. NetInterfaceIndexes is one field (the list of
// graphs is one choice); reserved gaps come from Theirs.
TVLMRecVelmoraConfig VLMMergeConfig(const TVLMRecVelmoraConfig& Base,
                                    const TVLMRecVelmoraConfig& Mine,
                                    const TVLMRecVelmoraConfig& Theirs);

// True when no position was ever chosen for the main window (kVLMUnplacedPosition).
inline bool VLMWindowUnplaced(const TVLMRecVelmoraConfig& Config) {
  return Config.WindowPosX == kVLMUnplacedPosition && Config.WindowPosY == kVLMUnplacedPosition;
}

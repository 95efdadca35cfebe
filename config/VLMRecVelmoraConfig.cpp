/*
 * Converts the settings record to and from its 136-byte image one field at a time, builds the
 * default record, and merges three records. Put and Get do the byte work at the VLMConfigLayout
 * offsets. The merge runs both converters, so each field is compared as the bytes it is stored in.
 */
#include "config/VLMRecVelmoraConfig.h"

#include <algorithm>

namespace {

namespace L = VLMConfigLayout;

// Writes `value` at `offset` as sizeof(T) bytes, lowest first. Going through the unsigned type
// keeps the shifts well defined for negative values, so an int32_t of -1 becomes FF FF FF FF.
template <typename T>
void Put(TVLMConfigImage& image, size_t offset, T value) {
  static_assert(std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;
  U bits = static_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i) image[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Reads sizeof(T) bytes at `offset`, lowest first, and casts the assembled bits back to T. Bytes
// FF FF FF FF read as int32_t give 0xFFFFFFFF, which is -1.
template <typename T>
T Get(std::span<const uint8_t, L::kSize> image, size_t offset) {
  static_assert(std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;
  U bits = 0;
  for (size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<U>(U{image[offset + i]} << (8 * i));
  return static_cast<T>(bits);
}

}  // namespace

TVLMConfigImage VLMConfigToImage(const TVLMRecVelmoraConfig& c) {
  // Value-initialised, so every byte that no Put touches, the reserved gaps included, stays zero.
  TVLMConfigImage image{};
  // Booleans go through uint8_t as 0 or 1, so equal settings always give equal bytes; the merge's
  // byte comparison relies on this.
  Put<uint8_t>(image, L::AlwaysOnTop, c.AlwaysOnTop);
  Put<uint8_t>(image, L::ShowWindowCaption, c.ShowWindowCaption);
  Put<uint8_t>(image, L::LaunchAtStartup, c.LaunchAtStartup);
  Put<uint8_t>(image, L::StartWithMinimize, c.StartWithMinimize);
  Put<uint8_t>(image, L::AnimateGridLines, c.AnimateGridLines);
  Put<uint8_t>(image, L::TransparentWindows, c.TransparentWindows);
  Put<uint32_t>(image, L::TransparentValue, c.TransparentValue);
  Put<uint8_t>(image, L::ModeView, c.ModeView);
  Put<uint32_t>(image, L::BackgroundColor, c.BackgroundColor);
  Put<uint32_t>(image, L::GridColor, c.GridColor);
  // Each of the 21 slots takes 4 bytes, so slot i sits at 24 + 4*i and the last slot ends at 108,
  // where ChannelDownloadColor begins.
  for (int i = 0; i < kVLMAdapterSlots; ++i)
    Put<int32_t>(image, L::NetInterfaceIndexes + 4 * i, c.NetInterfaceIndexes[i]);
  Put<uint32_t>(image, L::ChannelDownloadColor, c.ChannelDownloadColor);
  Put<uint8_t>(image, L::ChannelDownloadGraphType, c.ChannelDownloadGraphType);
  Put<uint32_t>(image, L::ChannelUploadColor, c.ChannelUploadColor);
  Put<uint8_t>(image, L::ChannelUploadGraphType, c.ChannelUploadGraphType);
  Put<uint16_t>(image, L::WindowPosX, c.WindowPosX);
  Put<uint16_t>(image, L::WindowPosY, c.WindowPosY);
  Put<uint8_t>(image, L::TrafficShowMAXAVG, c.TrafficShowMAXAVG);
  Put<uint8_t>(image, L::TrafficShowBps, c.TrafficShowBps);
  Put<uint8_t>(image, L::ReportMode, c.ReportMode);
  Put<uint16_t>(image, L::ReportMonthlyStart, c.ReportMonthlyStart);
  Put<uint16_t>(image, L::ReportWeeklyStart, c.ReportWeeklyStart);
  Put<uint8_t>(image, L::ReportShowGrid, c.ReportShowGrid);
  Put<uint8_t>(image, L::ReportShowGraph, c.ReportShowGraph);
  return image;
}

TVLMRecVelmoraConfig VLMConfigFromImage(std::span<const uint8_t, L::kSize> image) {
  TVLMRecVelmoraConfig c;
  auto flag = [&](size_t offset) { return image[offset] != 0; };
  c.AlwaysOnTop = flag(L::AlwaysOnTop);
  c.ShowWindowCaption = flag(L::ShowWindowCaption);
  c.LaunchAtStartup = flag(L::LaunchAtStartup);
  c.StartWithMinimize = flag(L::StartWithMinimize);
  c.AnimateGridLines = flag(L::AnimateGridLines);
  c.TransparentWindows = flag(L::TransparentWindows);
  c.TransparentValue = Get<uint32_t>(image, L::TransparentValue);
  c.ModeView = static_cast<TVLMModeViewForm>(image[L::ModeView]);
  c.BackgroundColor = Get<uint32_t>(image, L::BackgroundColor);
  c.GridColor = Get<uint32_t>(image, L::GridColor);
  for (int i = 0; i < kVLMAdapterSlots; ++i)
    c.NetInterfaceIndexes[i] = Get<int32_t>(image, L::NetInterfaceIndexes + 4 * i);
  c.ChannelDownloadColor = Get<uint32_t>(image, L::ChannelDownloadColor);
  c.ChannelDownloadGraphType =
      static_cast<TVLMChannelGraphType>(image[L::ChannelDownloadGraphType]);
  c.ChannelUploadColor = Get<uint32_t>(image, L::ChannelUploadColor);
  c.ChannelUploadGraphType = static_cast<TVLMChannelGraphType>(image[L::ChannelUploadGraphType]);
  c.WindowPosX = Get<uint16_t>(image, L::WindowPosX);
  c.WindowPosY = Get<uint16_t>(image, L::WindowPosY);
  c.TrafficShowMAXAVG = static_cast<TVLMMAXAVGTraffic>(image[L::TrafficShowMAXAVG]);
  c.TrafficShowBps = static_cast<TVLMBytesps>(image[L::TrafficShowBps]);
  c.ReportMode = static_cast<TVLMReportModeType>(image[L::ReportMode]);
  c.ReportMonthlyStart = Get<uint16_t>(image, L::ReportMonthlyStart);
  c.ReportWeeklyStart = Get<uint16_t>(image, L::ReportWeeklyStart);
  c.ReportShowGrid = flag(L::ReportShowGrid);
  c.ReportShowGraph = flag(L::ReportShowGraph);
  return c;
}

TVLMRecVelmoraConfig VLMDefaultConfiguration(int VirtualScreenWidth, int VirtualScreenHeight) {
  TVLMRecVelmoraConfig c;
  c.AlwaysOnTop = true;
  c.ShowWindowCaption = true;
  c.LaunchAtStartup = true;
  c.StartWithMinimize = false;
  c.AnimateGridLines = true;
  c.TransparentWindows = true;
  c.TransparentValue = 80;
  c.ModeView = vfMini;
  c.BackgroundColor = 0x00400000;  // blue 64
  c.GridColor = 0x00A00000;        // blue 160
  // Only slot 0 is used: it lists all connections, and the other 20 slots are empty.
  c.NetInterfaceIndexes.fill(kVLMEmptySlot);
  c.NetInterfaceIndexes[0] = kVLMAllConnectionsIndex;
  c.ChannelDownloadColor = 0x000000FF;  // red
  c.ChannelDownloadGraphType = cgtBar;
  c.ChannelUploadColor = 0x0000FF00;  // lime
  c.ChannelUploadGraphType = cgtBar;
  // With a 1920 by 1080 desktop the window starts at 1520, 930. A width of 300 gives 300 - 400 =
  // -100, which is stored as 65436.
  if (VirtualScreenWidth > 0 && VirtualScreenHeight > 0) {
    c.WindowPosX = static_cast<uint16_t>(VirtualScreenWidth - 400);
    c.WindowPosY = static_cast<uint16_t>(VirtualScreenHeight - 150);
  } else {
    c.WindowPosX = kVLMUnplacedPosition;
    c.WindowPosY = kVLMUnplacedPosition;
  }
  c.TrafficShowMAXAVG = maMAX;
  c.TrafficShowBps = bsBytesps;
  c.ReportMode = rmtBoth;
  c.ReportMonthlyStart = 0;
  c.ReportWeeklyStart = 0;
  c.ReportShowGrid = true;
  c.ReportShowGraph = true;
  return c;
}

TVLMRecVelmoraConfig VLMMergeConfig(const TVLMRecVelmoraConfig& Base,
                                    const TVLMRecVelmoraConfig& Mine,
                                    const TVLMRecVelmoraConfig& Theirs) {
  // All three records are turned into images so each field is compared as its stored bytes, with
  // booleans already reduced to 0 or 1.
  const TVLMConfigImage base = VLMConfigToImage(Base);
  const TVLMConfigImage mine = VLMConfigToImage(Mine);
  // The result starts as a copy of Theirs' image; only the fields Mine changed are overwritten
  // below.
  TVLMConfigImage merged = VLMConfigToImage(Theirs);
  for (const auto& field : VLMConfigLayout::kFields) {
    const auto first = static_cast<std::ptrdiff_t>(field.Offset);
    const auto last = first + static_cast<std::ptrdiff_t>(field.Size);
    // For example, Base TransparentValue 80, Mine 90 and Theirs 70 give 90; had Mine kept 80, the
    // result would be 70. A change to any one adapter slot in Mine carries all 84 bytes of its
    // list.
    if (!std::equal(base.begin() + first, base.begin() + last, mine.begin() + first))
      std::copy(mine.begin() + first, mine.begin() + last, merged.begin() + first);
  }
  // The result comes back through the decoder. So when Mine equals Base, the result is Theirs,
  // except that its reserved members come back as zero.
  return VLMConfigFromImage(merged);
}

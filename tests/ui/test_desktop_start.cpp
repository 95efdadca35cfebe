// The engine as the program starts it: sized to the desktop, and an unreadable settings file
// turned into one message for the user.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <fstream>

#include "tests/ui/WindowFixture.h"
#include "ui/VLMDesktopStart.h"

using namespace vlm::test;
using std::chrono::hours;

namespace {
class DesktopStart : public WindowTest {};
}  // namespace

TEST_F(DesktopStart, AnUnreadableSettingsFileBecomesOneMessageAndTheDefaults) {
  const auto folder = root_ / "user" / "QuorvelDigital" / "VelmoraMeter" / "config";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "config.vmx") << "not an envelope";

  TVLMDesktopStart start =
      VLMStartDesktopEngine(fake(), {hours(1), hours(1), hours(1), hours(1)}, NoSniffers());
  ASSERT_NE(start.System, nullptr);
  ASSERT_EQ(start.Messages.size(), 1);
  EXPECT_EQ(start.Messages.front().toStdString(),
            start.System->AppConfigurator()->LastRejectMessage());
  EXPECT_TRUE(std::filesystem::exists(folder / "config.vmx.bad"));
  const TVLMRecVelmoraConfig& config = start.System->AppConfigurator()->Configuration;
  EXPECT_EQ(config.NetInterfaceIndexes[0], 0);
  EXPECT_EQ(config.NetInterfaceIndexes[1], -1);
  // The default position comes from the size of the whole desktop.
  const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
  EXPECT_EQ(config.WindowPosX, static_cast<uint16_t>(desktop.width() - 400));
  EXPECT_EQ(config.WindowPosY, static_cast<uint16_t>(desktop.height() - 150));
  start.System.reset();

  // The defaults were written back: the next start has nothing to say.
  TVLMDesktopStart again =
      VLMStartDesktopEngine(fake(), {hours(1), hours(1), hours(1), hours(1)}, NoSniffers());
  EXPECT_TRUE(again.Messages.isEmpty());
}

// Renders the main window (three graphs with traffic) and the mini window to PNG files in the
// build folder, to be looked at: ui-main-window.png and ui-mini-window.png.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <cmath>

#include "tests/ui/WindowFixture.h"
#include "ui/ScopeGraph.h"
#include "ui/VLMFormMainApp.h"
#include "ui/VLMFormMini.h"
#include "ui/VLMFrameMainTraffic.h"
#include "ui/VLMFrameMiniTraffic.h"

using namespace vlm::test;

namespace {

class Render : public WindowTest {};

int CountColour(const QImage& image, QColor colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += QColor(image.pixel(x, y)) == colour;
  return n;
}

}  // namespace

TEST_F(Render, MainAndMiniWindowToPng) {
  auto system = MakeSystem();
  SetListed(*system, {0, 2, 3});
  TVLMFormMainApp window(*system);
  TVLMFormMini mini(*system, window.PopMain);
  window.SetMiniWindow(&mini);
  window.show();
  mini.show();
  auto& monitor = *system->NetMonitor();
  TVLMSystemNetAdapter* adapters[] = {monitor.GetNetAdapter(0), monitor.GetNetAdapter(2),
                                      monitor.GetNetAdapter(3)};
  for (auto* a : adapters) Feed(*a, 0, 0);
  for (int t = 0; t < 400; ++t) {
    const double wave = std::sin(t / 9.0) * 0.5 + 0.5;
    const uint32_t down2 = static_cast<uint32_t>(180000 * wave + 20000 * ((t * 7) % 5));
    const uint32_t up2 = static_cast<uint32_t>(40000 * (1 - wave) + 3000 * ((t * 3) % 4));
    const uint32_t down3 = (t / 40) % 2 ? 60000 + 800 * (t % 17) : 4000 * (t % 9);
    const uint32_t up3 = 26000 + 900 * (t % 13);
    Feed(*adapters[1], down2, up2);
    Feed(*adapters[2], down3, up3);
    Feed(*adapters[0], down2 + down3, up2 + up3);
    window.tmMainTimer();
  }
  QCoreApplication::processEvents();  // the labels' new texts are laid out
  const QString mainFile = QStringLiteral(VLM_BUILD_DIR "/ui-main-window.png");
  const QString miniFile = QStringLiteral(VLM_BUILD_DIR "/ui-mini-window.png");
  const QImage mainImage = window.grab().toImage();
  const QImage miniImage = mini.grab().toImage();
  ASSERT_TRUE(mainImage.save(mainFile));
  ASSERT_TRUE(miniImage.save(miniFile));
  EXPECT_EQ(QImage(mainFile).size(), window.size());
  EXPECT_EQ(QImage(miniFile).size(), QSize(69, 55));
  // The curves are there: download red and upload lime in the main window, and in the mini
  // window too.
  EXPECT_GT(CountColour(mainImage, QColor(255, 0, 0)), 500);
  EXPECT_GT(CountColour(mainImage, QColor(0, 255, 0)), 100);
  EXPECT_GT(CountColour(miniImage, QColor(255, 0, 0)), 50);
  window.SetMiniWindow(nullptr);
}

// Placing the report window beside the meter's windows rather than over them: a table of
// screens and windows to avoid, each answer checked for being wholly on the screen and for how
// much of the others it covers.
#include <gtest/gtest.h>

#include "ui/VLMClearPlacement.h"

using vlm::ui::VLMPlaceClearOf;

namespace {

qint64 Covered(const QRect& window, const QList<QRect>& avoid) {
  qint64 area = 0;
  for (const QRect& r : avoid) {
    const QRect common = window.intersected(r);
    if (!common.isEmpty()) area += qint64{common.width()} * common.height();
  }
  return area;
}

TEST(ClearPlacement, BesideTheMeterAndWhollyOnScreen) {
  const QRect report(0, 0, 810, 560);  // the report window with a frame
  const struct {
    const char* name;
    QRect screen;
    QList<QRect> avoid;
    qint64 covered;  // what the answer may cover
  } cases[] = {
      {"nothing to avoid", QRect(0, 0, 1920, 1080), {}, 0},
      {"meter in the middle", QRect(0, 0, 1920, 1080), {QRect(800, 400, 260, 300)}, 0},
      // The mini window in the corner of a 1920x1080 screen, always on top.
      {"mini bottom right", QRect(0, 0, 1920, 1050), {QRect(1180, 700, 75, 80)}, 0},
      {"meter and mini at 1280x800",
       QRect(0, 0, 1280, 770),
       {QRect(1000, 400, 270, 360), QRect(1180, 700, 75, 60)},
       0},
      {"screen with an offset", QRect(1920, 24, 1280, 776), {QRect(2900, 600, 200, 150)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect placed = VLMPlaceClearOf(report, c.screen, c.avoid);
    EXPECT_EQ(placed.size(), report.size());
    EXPECT_TRUE(c.screen.contains(placed)) << placed.x() << "," << placed.y();
    EXPECT_EQ(Covered(placed, c.avoid), c.covered);
  }
  // Centred when nothing is in the way.
  EXPECT_EQ(VLMPlaceClearOf(report, QRect(0, 0, 1920, 1080), {}).center(), QPoint(959, 539));
}

TEST(ClearPlacement, NoRoomCoversAsLittleAsItCanAndFitsTheScreen) {
  // Only a strip of 200 px beside the meter: the window covers part of it, but the least.
  const QRect screen(0, 0, 1000, 700);
  const QList<QRect> avoid{QRect(300, 0, 400, 700)};
  const QRect placed = VLMPlaceClearOf(QRect(0, 0, 600, 500), screen, avoid);
  EXPECT_TRUE(screen.contains(placed));
  EXPECT_EQ(Covered(placed, avoid), qint64{300} * 500);  // flush to a screen edge
  // Larger than the screen: the screen's size, on it.
  const QRect big = VLMPlaceClearOf(QRect(0, 0, 2000, 900), screen, {});
  EXPECT_EQ(big, screen);
  // No screen known: left as it is.
  EXPECT_EQ(VLMPlaceClearOf(QRect(5, 6, 70, 80), QRect(), avoid), QRect(5, 6, 70, 80));
}

}  // namespace

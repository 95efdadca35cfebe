// Our own widgets: the scope's samples, range and drawing, the LED button, the close picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <set>

#include "ui/CloseImage.h"
#include "ui/HexView.h"
#include "ui/LedButton.h"
#include "ui/ScopeGraph.h"

using vlm::ui::CloseImage;
using vlm::ui::LedButton;
using vlm::ui::ScopeGraph;

TEST(ScopeGraph, EachChannelKeepsTheNewest1024Samples) {
  ScopeGraph scope;
  EXPECT_EQ(scope.maxValue(), 100000);
  for (int i = 1; i <= 1100; ++i) scope.addValue(1, i);
  scope.addValue(2, 7);
  EXPECT_EQ(scope.sampleCount(1), ScopeGraph::kBufferSize);
  EXPECT_EQ(scope.value(1, 0), 1100);
  EXPECT_EQ(scope.value(1, 1023), 77);
  EXPECT_EQ(scope.value(1, 1024), 0);  // gone
  EXPECT_EQ(scope.sampleCount(2), 1);  // channels move independently
  EXPECT_EQ(scope.sampleCount(0), 0);
  EXPECT_EQ(scope.value(3, 0), 0);  // no such channel
  scope.addValue(-1, 5);
  scope.addValue(3, 5);
  EXPECT_EQ(scope.sampleCount(1), ScopeGraph::kBufferSize);
}

TEST(ScopeGraph, PushedValuesAreClampedToTheRangeOfThatMoment) {
  ScopeGraph scope;
  scope.setMaxValue(1000);
  scope.addValue(0, 5000);
  scope.addValue(0, -5);
  scope.addValue(0, 999);
  EXPECT_EQ(scope.value(0, 2), 1000);
  EXPECT_EQ(scope.value(0, 1), 0);
  EXPECT_EQ(scope.value(0, 0), 999);
  scope.setMaxValue(10000);  // widening the range later does not undo a clamp
  EXPECT_EQ(scope.value(0, 2), 1000);
  scope.setMaxValue(0);  // never an empty range
  EXPECT_EQ(scope.maxValue(), 1);
}

namespace {

QImage Render(ScopeGraph& scope) {
  scope.resize(100, 51);
  return scope.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

std::set<QRgb> Colours(const QImage& image) {
  std::set<QRgb> seen;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) seen.insert(image.pixel(x, y));
  return seen;
}

}  // namespace

TEST(ScopeGraph, BarsShowTheOverlapInItsOwnColourOnTop) {
  const QColor overlap(10, 20, 30), up(0, 255, 0), down(255, 0, 0);
  ScopeGraph scope;
  scope.setGridSize(0);
  scope.setBackgroundColor(Qt::black);
  scope.setChannelColor(0, overlap);
  scope.setChannelColor(1, up);
  scope.setChannelColor(2, down);
  scope.setMaxValue(100);
  // Newest sample: upload 100, download 50, overlap 50. One older: download only.
  scope.addValue(2, 80);
  scope.addValue(1, 0);
  scope.addValue(0, 0);
  scope.addValue(2, 50);
  scope.addValue(1, 100);
  scope.addValue(0, 50);
  const QImage image = Render(scope);
  const int right = image.width() - 1;
  // Height 51: the zero line is y = 50, full scale y = 0, half scale y = 25.
  EXPECT_EQ(QColor(image.pixel(right, 2)), up);        // upload above the overlap
  EXPECT_EQ(QColor(image.pixel(right, 45)), overlap);  // the overlap covers the bottom half
  EXPECT_EQ(QColor(image.pixel(right - 1, 45)), down);
  EXPECT_EQ(QColor(image.pixel(right - 1, 5)), QColor(Qt::black));   // 80 % bar stops at y 10
  EXPECT_EQ(QColor(image.pixel(right - 2, 45)), QColor(Qt::black));  // no sample there
}

TEST(ScopeGraph, LinesWithAHiddenOverlapChannelNeverShowIt) {
  const QColor overlap(10, 20, 30);
  ScopeGraph scope;
  scope.setGridSize(0);
  scope.setChannelColor(0, overlap);
  scope.setChannelVisible(0, false);
  scope.setStyle(ScopeGraph::Style::Lines);
  scope.setMaxValue(100);
  for (int v : {10, 60, 30, 90}) {
    scope.addValue(2, v);
    scope.addValue(1, v / 2);
    scope.addValue(0, v / 2);
  }
  const auto seen = Colours(Render(scope));
  EXPECT_EQ(seen.count(QColor(overlap).rgb()), 0u);
  EXPECT_EQ(seen.count(QColor(255, 0, 0).rgb()), 1u);  // the download line is there
  // A line is a line: the column of the newest sample is not filled down to the base.
  const QImage image = Render(scope);
  EXPECT_EQ(QColor(image.pixel(image.width() - 1, 49)), QColor(Qt::black));
}

TEST(ScopeGraph, AnimatedGridMovesWithTheSamples) {
  auto gridColumns = [](ScopeGraph& scope) {
    const QImage image = Render(scope);
    std::set<int> xs;
    for (int x = 0; x < image.width(); ++x)
      if (QColor(image.pixel(x, 3)) == QColor(0, 0, 160)) xs.insert(x);
    return xs;
  };
  for (bool animate : {false, true}) {
    ScopeGraph scope;
    scope.setGridColor(QColor(0, 0, 160));
    scope.setAnimateGrid(animate);
    const auto before = gridColumns(scope);
    ASSERT_FALSE(before.empty());
    for (int ch = 0; ch < 3; ++ch) scope.addValue(ch, 0);  // one round of pushes
    const auto after = gridColumns(scope);
    std::set<int> shifted;
    for (int x : before) shifted.insert(x - 1);
    if (animate)
      EXPECT_EQ(*after.rbegin(), *shifted.rbegin());
    else
      EXPECT_EQ(after, before);
  }
}

TEST(LedButton, ClickReportsAndColoursFollow) {
  LedButton led;
  led.setColor(QColor(1, 2, 3));
  EXPECT_EQ(led.litColor(), QColor(1, 2, 3));
  EXPECT_EQ(led.unlitColor(), QColor(1, 2, 3));
  EXPECT_EQ(led.size(), QSize(11, 11));
  QSignalSpy clicked(&led, &LedButton::clicked);
  QTest::mouseClick(&led, Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 1);
}

TEST(CloseImage, ShowsItsHoverAndPressedPictures) {
  CloseImage image;
  QPixmap normal(12, 12), hover(12, 12), pressed(12, 12);
  normal.fill(Qt::gray);
  hover.fill(Qt::white);
  pressed.fill(Qt::red);
  image.setPictures(normal, hover, pressed);
  EXPECT_EQ(image.currentPicture().cacheKey(), normal.cacheKey());
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(&image, &enter);
  EXPECT_EQ(image.currentPicture().cacheKey(), hover.cacheKey());
  QTest::mousePress(&image, Qt::LeftButton);
  EXPECT_EQ(image.currentPicture().cacheKey(), pressed.cacheKey());
  QSignalSpy clicked(&image, &CloseImage::clicked);
  QTest::mouseRelease(&image, Qt::LeftButton);
  EXPECT_EQ(clicked.count(), 1);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&image, &leave);
  EXPECT_EQ(image.currentPicture().cacheKey(), normal.cacheKey());
}

// The hex view's texts on fixed packets: offsets in base 8 with the prefix "o", 16 bytes a row
// under a ruler that counts the columns in hexadecimal as the bytes are written, short and odd
// last rows padded so the character column stays in place.
TEST(HexView, FixedPacketsGiveKnownText) {
  using vlm::ui::HexView;
  EXPECT_EQ(HexView::RulerText(),
            QString(11, ' ') + "0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F");

  const QByteArray request("GET /\r\n");
  EXPECT_EQ(HexView::RowText(request, 0),
            "      o0  47 45 54 20 2F 0D 0A" + QString(27, ' ') + "  GET /..");

  QByteArray frame(1514, 0);
  for (int i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>(i % 256);
  HexView view;
  view.SetData(frame);
  EXPECT_EQ(view.RowCount(), 95);
  EXPECT_EQ(HexView::RowText(frame, 1),
            "     o20  10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F  ................");
  EXPECT_EQ(HexView::RowText(frame, 2),
            "     o40  20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F   !\"#$%&'()*+,-./");
  EXPECT_EQ(HexView::RowText(frame, 94),
            "   o2740  E0 E1 E2 E3 E4 E5 E6 E7 E8 E9" + QString(18, ' ') + "  ..........");
  const QStringList lines = view.Text().split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 96);  // the ruler and 95 rows
  EXPECT_EQ(lines[95], HexView::RowText(frame, 94));

  const QByteArray odd = frame.left(17);
  EXPECT_EQ(HexView::RowText(odd, 1), "     o20  10" + QString(45, ' ') + "  .");
  view.SetData(odd);
  EXPECT_EQ(view.RowCount(), 2);
  view.resize(600, 200);
  EXPECT_FALSE(view.grab().isNull());

  view.Clear();
  EXPECT_EQ(view.RowCount(), 0);
  EXPECT_EQ(view.Text(), HexView::RulerText() + "\n");
}

namespace {

// The runs of `wanted` along a line of pixels: their lengths and the distances between their
// starts.
struct Runs {
  std::set<int> lengths, gaps;
};

Runs RunsOf(const std::vector<QRgb>& line, QRgb wanted) {
  Runs runs;
  int start = -1, lastStart = -1;
  for (int i = 0; i <= static_cast<int>(line.size()); ++i) {
    const bool on = i < static_cast<int>(line.size()) && line[i] == wanted;
    if (on && start < 0) start = i;
    if (!on && start >= 0) {
      runs.lengths.insert(i - start);
      if (lastStart >= 0) runs.gaps.insert(start - lastStart);
      lastStart = start;
      start = -1;
    }
  }
  return runs;
}

}  // namespace

// At 1.5x a picture drawn at logical pixels and scaled has grid lines of one and two pixels and
// bars of alternating widths. Drawn at device pixels, every grid line and every sample is as
// wide as the next, whatever the scale.
TEST(ScopeGraph, DrawnAtDevicePixelsEveryLineAndSampleKeepsItsWidth) {
  struct Case {
    qreal ratio;
    int line, step;
  } cases[] = {{1.0, 1, 1}, {1.25, 1, 1}, {1.5, 1, 2}, {2.0, 2, 2}, {3.0, 3, 3}};
  for (const Case& c : cases) {
    ScopeGraph scope;
    scope.resize(120, 60);
    scope.setGridSize(4);
    scope.setBackgroundColor(Qt::black);
    scope.setGridColor(QColor(0, 0, 160));
    scope.setChannelColor(1, QColor(0, 255, 0));
    scope.setChannelVisible(0, false);
    scope.setChannelVisible(2, false);
    scope.setMaxValue(100);

    // The grid alone.
    QImage grid = scope.renderImage(c.ratio);
    ASSERT_EQ(grid.size(), QSize(qRound(120 * c.ratio), qRound(60 * c.ratio))) << c.ratio;
    EXPECT_EQ(grid.devicePixelRatio(), c.ratio);
    grid = grid.convertToFormat(QImage::Format_RGB32);
    const QRgb blue = qRgb(0, 0, 160);
    std::vector<QRgb> column, row;
    int x0 = 0;  // a column off the vertical lines
    while (x0 < grid.width() && grid.pixel(x0, 0) == blue && grid.pixel(x0, 1) == blue) ++x0;
    for (int y = 0; y < grid.height(); ++y) column.push_back(grid.pixel(x0, y));
    const Runs across = RunsOf(column, blue);  // the horizontal lines, met going down
    EXPECT_EQ(across.lengths, std::set<int>{c.line}) << c.ratio;
    EXPECT_EQ(across.gaps.size(), 1u) << c.ratio << ": rows of unequal height";
    // A row between two horizontal lines meets only the vertical ones.
    const int between = grid.height() - 1 - *across.gaps.begin() / 2;
    for (int x = 0; x < grid.width(); ++x) row.push_back(grid.pixel(x, between));
    const Runs along = RunsOf(row, blue);
    EXPECT_EQ(along.lengths, std::set<int>{c.line}) << c.ratio;
    EXPECT_EQ(along.gaps.size(), 1u) << c.ratio << ": columns of unequal width";
    EXPECT_EQ(*along.gaps.begin(), *across.gaps.begin()) << c.ratio << ": cells not square";

    // Bars of every other sample: each as wide as the next.
    for (int i = 0; i < 200; ++i) scope.addValue(1, i % 2 ? 100 : 0);
    const QImage bars = scope.renderImage(c.ratio).convertToFormat(QImage::Format_RGB32);
    row.clear();
    for (int x = 0; x < bars.width(); ++x) row.push_back(bars.pixel(x, bars.height() / 2 + 1));
    const Runs green = RunsOf(row, qRgb(0, 255, 0));
    // The leftmost bar may be cut by the edge; every other one is one sample wide.
    ASSERT_FALSE(green.lengths.empty()) << c.ratio;
    EXPECT_TRUE(green.lengths.count(c.step)) << c.ratio;
    EXPECT_LE(*green.lengths.rbegin(), c.step) << c.ratio;
    EXPECT_EQ(green.gaps, std::set<int>{2 * c.step}) << c.ratio;
  }
}

// The close cross is drawn for the screen's scale, not scaled up from 12 pixels.
TEST(CloseImage, PicturesFollowTheDevicePixelRatio) {
  for (qreal ratio : {1.0, 1.5, 2.0}) {
    const QPixmap picture = CloseImage::drawnPicture(Qt::white, Qt::red, ratio);
    EXPECT_EQ(picture.devicePixelRatio(), ratio);
    EXPECT_EQ(picture.width(), qRound(12 * ratio));
    EXPECT_EQ(picture.deviceIndependentSize(), QSizeF(12, 12));
  }
}

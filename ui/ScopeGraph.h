// An oscilloscope-style graph of three channels that scroll from right to left.
//
// Each channel keeps the newest 1024 samples in a ring. Pushing a value into a channel moves
// that channel on by one sample; there is no timer of its own, the owner decides the pace (the
// meter pushes once per second). A pushed value is clamped to the graph's range [0, maximum] at
// the moment it is pushed. The newest sample sits at the right edge, one sample per `Frequency`
// pixels; samples older than the width are kept but not drawn.
//
// Channels are drawn as bars (filled from the base line) or as lines. Channel 0 is drawn last
// so that, with bars, it can mark where the other two overlap.
//
// The grid divides the height into `GridSize` rows and uses square cells across. With grid
// animation on, the vertical grid lines travel with the samples, one pixel per sample.
//
// The picture is drawn at the screen's own pixels: at a fractional scale (1.5x) a picture drawn
// at logical pixels and scaled would make one-pixel lines alternately one and two pixels wide,
// and they would shimmer as they scroll. Lines are one device pixel wide (two from 2x on), a
// sample a whole number of device pixels, so every line and bar keeps its width as it moves.
//
// It takes the keyboard focus (shown as a frame in the highlight colour); Return or Enter on it
// is what a double-click is (activated()).
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <array>
#include <cstdint>

namespace vlm::ui {

class ScopeGraph : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kChannels = 3;
  static constexpr int kBufferSize = 1024;
  enum class Style { Bars, Lines };

  explicit ScopeGraph(QWidget* parent = nullptr);

  // The top of the range. Values at or above it reach the top edge; at least 1.
  void setMaxValue(int64_t value);
  int64_t maxValue() const { return max_; }
  int64_t minValue() const { return 0; }

  // Appends `value`, clamped to [0, maxValue()], to `channel` and schedules a repaint.
  void addValue(int channel, int64_t value);
  // The sample `age` pushes ago (0 = newest) of `channel`; 0 when there is none.
  int64_t value(int channel, int age = 0) const;
  // How many samples `channel` holds (at most kBufferSize).
  int sampleCount(int channel) const;
  // Forgets every sample.
  void clear();

  void setChannelColor(int channel, const QColor& color);
  QColor channelColor(int channel) const;
  void setChannelVisible(int channel, bool visible);
  bool channelVisible(int channel) const;
  void setStyle(Style style);
  Style style() const { return style_; }

  void setBackgroundColor(const QColor& color);
  QColor backgroundColor() const { return background_; }
  void setGridColor(const QColor& color);
  QColor gridColor() const { return grid_; }
  void setGridSize(int rows);
  int gridSize() const { return gridSize_; }
  void setAnimateGrid(bool animate);
  bool animateGrid() const { return animateGrid_; }
  // Pixels between the bottom edge and the zero line.
  void setBaseOffset(int pixels);
  int baseOffset() const { return baseOffset_; }
  // Pixels per sample.
  void setFrequency(int pixels);
  int frequency() const { return frequency_; }

  QSize sizeHint() const override { return {350, 50}; }

  // The whole picture for a screen of `ratio` device pixels per pixel, at this widget's size
  // (what paintEvent shows).
  QImage renderImage(qreal ratio);

 signals:
  void doubleClicked();
  // Return or Enter while the graph has the focus.
  void activated();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  struct Channel {
    std::array<int64_t, kBufferSize> ring{};
    int head = 0;   // where the next sample goes
    int count = 0;  // samples held
    QColor color;
    bool visible = true;
  };

  // The picture is drawn pixel by pixel into `image_` (background, grid, bars) and blitted in
  // one go: a graph is hundreds of one-pixel columns, and the paint engine's per-line path costs
  // far more than writing the pixels. Lines go through a painter on the same image.
  // All in device pixels: `step` pixels per sample, lines `line` pixels wide.
  void drawGrid(int width, int height, int step, int line);
  void drawBars(const Channel& channel, int width, int height, int step);
  void drawLine(class QPainter& painter, const Channel& channel, int width, int height, int step,
                int line) const;
  int yOf(const Channel& channel, int age, int base, double scale) const;

  std::array<Channel, kChannels> channels_;
  QImage image_;
  int64_t max_ = 100000;
  Style style_ = Style::Bars;
  QColor background_{Qt::black};
  QColor grid_{0, 0, 160};
  int gridSize_ = 4;
  bool animateGrid_ = false;
  int baseOffset_ = 0;
  int frequency_ = 1;
  std::array<uint64_t, kChannels> pushed_{};  // samples ever pushed, per channel
  uint64_t pushes_ = 0;                       // the most of them: drives the grid animation
};

}  // namespace vlm::ui

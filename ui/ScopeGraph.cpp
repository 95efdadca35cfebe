#include "ui/ScopeGraph.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QVarLengthArray>
#include <algorithm>

namespace vlm::ui {

ScopeGraph::ScopeGraph(QWidget* parent) : QWidget(parent) {
  // The graph paints every pixel itself; Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  channels_[0].color = QColor(128, 128, 0);
  channels_[1].color = QColor(0, 255, 0);
  channels_[2].color = QColor(255, 0, 0);
}

void ScopeGraph::setMaxValue(int64_t value) {
  value = std::max<int64_t>(value, 1);
  if (value == max_) return;
  max_ = value;
  update();
}

void ScopeGraph::addValue(int channel, int64_t value) {
  if (channel < 0 || channel >= kChannels) return;
  Channel& c = channels_[channel];
  c.ring[c.head] = std::clamp<int64_t>(value, minValue(), max_);
  c.head = (c.head + 1) % kBufferSize;
  c.count = std::min(c.count + 1, kBufferSize);
  // Channels are pushed one after the other; the grid moves once per round of pushes.
  uint64_t most = 0;
  ++pushed_[channel];
  for (uint64_t n : pushed_) most = std::max(most, n);
  pushes_ = most;
  update();
}

int64_t ScopeGraph::value(int channel, int age) const {
  if (channel < 0 || channel >= kChannels) return 0;
  const Channel& c = channels_[channel];
  if (age < 0 || age >= c.count) return 0;
  return c.ring[(c.head - 1 - age + kBufferSize) % kBufferSize];
}

int ScopeGraph::sampleCount(int channel) const {
  return channel >= 0 && channel < kChannels ? channels_[channel].count : 0;
}

void ScopeGraph::clear() {
  for (Channel& c : channels_) c.head = c.count = 0;
  pushed_.fill(0);
  pushes_ = 0;
  update();
}

void ScopeGraph::setChannelColor(int channel, const QColor& color) {
  if (channel < 0 || channel >= kChannels || channels_[channel].color == color) return;
  channels_[channel].color = color;
  update();
}

QColor ScopeGraph::channelColor(int channel) const {
  return channel >= 0 && channel < kChannels ? channels_[channel].color : QColor();
}

void ScopeGraph::setChannelVisible(int channel, bool visible) {
  if (channel < 0 || channel >= kChannels || channels_[channel].visible == visible) return;
  channels_[channel].visible = visible;
  update();
}

bool ScopeGraph::channelVisible(int channel) const {
  return channel >= 0 && channel < kChannels && channels_[channel].visible;
}

void ScopeGraph::setStyle(Style style) {
  if (style_ == style) return;
  style_ = style;
  update();
}

void ScopeGraph::setBackgroundColor(const QColor& color) {
  if (background_ == color) return;
  background_ = color;
  update();
}

void ScopeGraph::setGridColor(const QColor& color) {
  if (grid_ == color) return;
  grid_ = color;
  update();
}

void ScopeGraph::setGridSize(int rows) {
  rows = std::max(rows, 0);
  if (gridSize_ == rows) return;
  gridSize_ = rows;
  update();
}

void ScopeGraph::setAnimateGrid(bool animate) {
  if (animateGrid_ == animate) return;
  animateGrid_ = animate;
  update();
}

void ScopeGraph::setBaseOffset(int pixels) {
  baseOffset_ = std::max(pixels, 0);
  update();
}

void ScopeGraph::setFrequency(int pixels) {
  frequency_ = std::max(pixels, 1);
  update();
}

void ScopeGraph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int w = width();
  const int h = height();
  painter.fillRect(rect(), background_);
  drawGrid(painter, w, h);
  // Upload and download first, the overlap (channel 0) on top of them.
  drawChannel(painter, channels_[1], w, h);
  drawChannel(painter, channels_[2], w, h);
  drawChannel(painter, channels_[0], w, h);
}

void ScopeGraph::drawGrid(QPainter& painter, int w, int h) const {
  if (gridSize_ <= 0 || h <= 0) return;
  const int cell = std::max(h / gridSize_, 2);
  QVarLengthArray<QLine, 256> lines;
  for (int y = h - 1 - baseOffset_; y >= 0; y -= cell) lines.append(QLine(0, y, w - 1, y));
  // Vertical lines are counted from the right edge, where new samples come in; animated, they
  // move left with the samples.
  const int phase = animateGrid_ ? static_cast<int>((pushes_ * frequency_) % cell) : 0;
  for (int x = w - 1 - phase; x >= 0; x -= cell) lines.append(QLine(x, 0, x, h - 1));
  painter.setPen(QPen(grid_, 1));
  painter.drawLines(lines.constData(), static_cast<int>(lines.size()));
}

void ScopeGraph::drawChannel(QPainter& painter, const Channel& c, int w, int h) const {
  if (!c.visible || c.count == 0 || w <= 0) return;
  const int base = h - 1 - baseOffset_;  // y of the zero line
  const double scale = base > 0 ? static_cast<double>(base) / static_cast<double>(max_) : 0.0;
  const int shown = std::min(c.count, (w + frequency_ - 1) / frequency_);
  auto yOf = [&](int age) {
    const int64_t v = c.ring[(c.head - 1 - age + kBufferSize) % kBufferSize];
    return base - static_cast<int>(static_cast<double>(v) * scale + 0.5);
  };
  if (style_ == Style::Bars) {
    if (frequency_ == 1) {
      QVarLengthArray<QLine, 1024> lines;
      for (int age = 0; age < shown; ++age) {
        const int y = yOf(age);
        if (y < base) lines.append(QLine(w - 1 - age, base, w - 1 - age, y));
      }
      painter.setPen(QPen(c.color, 1));
      painter.drawLines(lines.constData(), static_cast<int>(lines.size()));
    } else {
      for (int age = 0; age < shown; ++age) {
        const int y = yOf(age);
        const int right = w - 1 - age * frequency_;
        if (y < base) painter.fillRect(QRect(right - frequency_ + 1, y, frequency_, base - y + 1), c.color);
      }
    }
  } else {
    QPolygon points;
    points.reserve(shown);
    for (int age = 0; age < shown; ++age) points.append(QPoint(w - 1 - age * frequency_, yOf(age)));
    painter.setPen(QPen(c.color, 1));
    painter.drawPolyline(points);
  }
}

void ScopeGraph::mouseDoubleClickEvent(QMouseEvent* event) {
  emit doubleClicked();
  QWidget::mouseDoubleClickEvent(event);
}

}  // namespace vlm::ui

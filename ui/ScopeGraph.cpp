/*
 * Keeps a ring buffer of recent samples for each of three channels and paints them as bars or
 * lines. The newest sample is at the right edge, and each older one sits step pixels further left.
 * renderImage draws the grid and then the channels into a reused QImage, one image pixel per
 * device pixel; paintEvent blits that image and adds a focus frame. addValue counts pushes per
 * channel so that an animated grid scrolls one step per round of pushes. Return, Enter and
 * double-clicks are reported as signals.
 */
#include "ui/ScopeGraph.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <algorithm>

namespace vlm::ui {

ScopeGraph::ScopeGraph(QWidget* parent) : QWidget(parent) {
  // The graph paints every pixel itself; Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  channels_[0].color = QColor(128, 128, 0);
  channels_[1].color = QColor(0, 255, 0);
  channels_[2].color = QColor(255, 0, 0);
}

void ScopeGraph::setMaxValue(int64_t value) {
  // A zero or negative maximum becomes 1, so the scale base / max_ never divides by zero.
  value = std::max<int64_t>(value, 1);
  if (value == max_) return;
  max_ = value;
  update();
}

void ScopeGraph::addValue(int channel, int64_t value) {
  if (channel < 0 || channel >= kChannels) return;
  Channel& c = channels_[channel];
  // Values above max_ are clamped to it, so the tallest bar or highest point stops at the top row.
  c.ring[c.head] = std::clamp<int64_t>(value, minValue(), max_);
  c.head = (c.head + 1) % kBufferSize;
  // head is the next slot to write. Once count reaches kBufferSize, each push overwrites the
  // oldest sample.
  c.count = std::min(c.count + 1, kBufferSize);
  // Channels are pushed one after the other; the grid moves once per round of pushes.
  uint64_t most = 0;
  ++pushed_[channel];
  // pushes_ is the highest count of any one channel. After one push to each of the three channels
  // it is 1, not 3.
  for (uint64_t n : pushed_) most = std::max(most, n);
  pushes_ = most;
  update();
}

int64_t ScopeGraph::value(int channel, int age) const {
  if (channel < 0 || channel >= kChannels) return 0;
  const Channel& c = channels_[channel];
  if (age < 0 || age >= c.count) return 0;
  // Age 0 is the newest sample, one slot before head. Adding kBufferSize keeps the modulo
  // non-negative: with head 0 and age 0, this reads slot kBufferSize - 1.
  return c.ring[(c.head - 1 - age + kBufferSize) % kBufferSize];
}

int ScopeGraph::sampleCount(int channel) const {
  return channel >= 0 && channel < kChannels ? channels_[channel].count : 0;
}

void ScopeGraph::clear() {
  // Colours and visibility are kept; only the samples and the push counts are reset.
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
  // Negative row counts become 0, which drawGrid treats as no grid.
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

QImage ScopeGraph::renderImage(qreal ratio) {
  // The ratio is floored at 1/64 so the image size stays meaningful.
  ratio = std::max<qreal>(ratio, 1.0 / 64);
  const int w = qRound(width() * ratio);
  const int h = qRound(height() * ratio);
  if (w <= 0 || h <= 0) return {};
  // Drawn at one device pixel per image pixel; the ratio is set only on the finished picture,
  // or a painter on the image would scale the lines again.
  image_.setDevicePixelRatio(1.0);
  // The image is reallocated only when its size changes.
  if (image_.size() != QSize(w, h)) image_ = QImage(w, h, QImage::Format_RGB32);
  image_.fill(background_.rgb());
  // The spacing and line width are in device pixels. A frequency of 3 at ratio 1.5 gives a step of
  // 5 and a line width of 1.
  const int step = std::max(qRound(frequency_ * ratio), 1);
  const int line = std::max(static_cast<int>(ratio), 1);
  drawGrid(w, h, step, line);
  // Upload and download first, the overlap (channel 0) on top of them.
  const Channel* order[] = {&channels_[1], &channels_[2], &channels_[0]};
  if (style_ == Style::Bars) {
    for (const Channel* c : order) drawBars(*c, w, h, step);
  } else {
    QPainter onImage(&image_);
    for (const Channel* c : order) drawLine(onImage, *c, w, h, step, line);
  }
  image_.setDevicePixelRatio(ratio);
  return image_;
}

void ScopeGraph::paintEvent(QPaintEvent*) {
  // Drawn at the widget's own scale, so the image at (0, 0) covers it exactly.
  const QImage picture = renderImage(devicePixelRatioF());
  if (picture.isNull()) return;
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), picture);
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight).lighter(140), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

int ScopeGraph::yOf(const Channel& c, int age, int base, double scale) const {
  const int64_t v = c.ring[(c.head - 1 - age + kBufferSize) % kBufferSize];
  // Value 0 maps to base and max_ to row 0. With base 99 and max_ 1000, a value of 500 lands on
  // row 99 - 50 = 49.
  return base - static_cast<int>(static_cast<double>(v) * scale + 0.5);
}

void ScopeGraph::drawGrid(int w, int h, int step, int line) {
  if (gridSize_ <= 0) return;
  const QRgb colour = grid_.rgb();
  // The device ratio is recovered from the image height, which already includes any rounding.
  const qreal ratio = static_cast<qreal>(h) / std::max(height(), 1);
  // A whole number of device pixels per cell, so every cell is as wide as the next.
  const int cell = std::max(qRound(std::max(height() / gridSize_, 2) * ratio), 2 * line);
  const int base = h - 1 - qRound(baseOffset_ * ratio);
  for (int y = base; y >= 0; y -= cell)
    for (int dy = 0; dy < line && y - dy >= 0; ++dy) {
      QRgb* row = reinterpret_cast<QRgb*>(image_.scanLine(y - dy));
      std::fill(row, row + w, colour);
    }
  // Vertical lines are counted from the right edge, where new samples come in; animated, they
  // move left with the samples.
  const int phase = animateGrid_ ? static_cast<int>((pushes_ * step) % cell) : 0;
  for (int y = 0; y < h; ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(image_.scanLine(y));
    for (int x = w - 1 - phase; x >= 0; x -= cell)
      for (int dx = 0; dx < line && x - dx >= 0; ++dx) row[x - dx] = colour;
  }
}

void ScopeGraph::drawBars(const Channel& c, int w, int h, int step) {
  if (!c.visible || c.count == 0) return;
  const qreal ratio = static_cast<qreal>(h) / std::max(height(), 1);
  const int base = h - 1 - qRound(baseOffset_ * ratio);  // row of the zero line
  // An offset taller than the image leaves no room for bars.
  if (base < 0) return;
  const double scale = static_cast<double>(base) / static_cast<double>(max_);
  // These are the samples that fit, rounded up so that a partly visible one is drawn. A width of
  // 101 with a step of 5 gives 21.
  const int shown = std::min(c.count, (w + step - 1) / step);
  const QRgb colour = c.color.rgb();
  // The stride is in pixels. Format_RGB32 has four bytes per pixel, so the bars are written
  // straight into the image's memory.
  const qsizetype stride = image_.bytesPerLine() / static_cast<qsizetype>(sizeof(QRgb));
  QRgb* bits = reinterpret_cast<QRgb*>(image_.bits());
  for (int age = 0; age < shown; ++age) {
    const int top = std::max(yOf(c, age, base, scale), 0);
    if (top >= base) continue;  // a zero sample has no bar
    // Each sample fills step columns ending at its own right edge; the newest ends at w - 1.
    const int right = w - 1 - age * step;
    const int left = std::max(right - step + 1, 0);
    for (int y = top; y <= base; ++y) {
      QRgb* row = bits + y * stride;
      for (int x = left; x <= right; ++x) row[x] = colour;
    }
  }
}

void ScopeGraph::drawLine(QPainter& painter, const Channel& c, int w, int h, int step,
                          int line) const {
  if (!c.visible || c.count == 0) return;
  const qreal ratio = static_cast<qreal>(h) / std::max(height(), 1);
  const int base = h - 1 - qRound(baseOffset_ * ratio);
  // With no room above the zero line, every point lies on base.
  const double scale = base > 0 ? static_cast<double>(base) / static_cast<double>(max_) : 0.0;
  const int shown = std::min(c.count, (w + step - 1) / step);
  QPolygon points;
  points.reserve(shown);
  for (int age = 0; age < shown; ++age)
    points.append(QPoint(w - 1 - age * step, yOf(c, age, base, scale)));
  painter.setPen(QPen(c.color, line));
  painter.drawPolyline(points);
}

void ScopeGraph::mouseDoubleClickEvent(QMouseEvent* event) {
  emit doubleClicked();
  QWidget::mouseDoubleClickEvent(event);
}

void ScopeGraph::keyPressEvent(QKeyEvent* event) {
  // Only an unmodified Return or Enter, or keypad Enter, emits activated(); other keys go on to
  // QWidget.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      !(event->modifiers() & ~Qt::KeypadModifier)) {
    event->accept();
    emit activated();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ScopeGraph::focusInEvent(QFocusEvent* event) {
  // Repaints so that the focus frame appears, or disappears on focus out.
  update();
  QWidget::focusInEvent(event);
}

void ScopeGraph::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

}  // namespace vlm::ui

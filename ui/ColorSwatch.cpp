#include "ui/ColorSwatch.h"

#include <QMouseEvent>
#include <QPainter>

namespace vlm::ui {

ColorSwatch::ColorSwatch(QWidget* parent) : QFrame(parent) {
  setFixedSize(17, 17);
  setCursor(Qt::PointingHandCursor);
}

void ColorSwatch::setColor(const QColor& color) {
  color_ = color;
  update();
}

void ColorSwatch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(QPen(palette().color(QPalette::WindowText), 1));
  painter.setBrush(color_);
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void ColorSwatch::mousePressEvent(QMouseEvent* event) {
  event->accept();
  emit pressed();
}

}  // namespace vlm::ui

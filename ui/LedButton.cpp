#include "ui/LedButton.h"

#include <QPainter>
#include <QRadialGradient>

namespace vlm::ui {

LedButton::LedButton(QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(11, 11);
  setCursor(Qt::PointingHandCursor);
  // Tab reaches it and Space presses it (QAbstractButton), like any button.
  setFocusPolicy(Qt::StrongFocus);
}

void LedButton::setColors(const QColor& lit, const QColor& unlit) {
  lit_ = lit;
  unlit_ = unlit;
  update();
}

void LedButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor base = (isDown() || isChecked()) ? lit_ : unlit_;
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // A highlight up and to the left gives the LED its dome.
  QRadialGradient dome(r.center() - QPointF(r.width() / 5, r.height() / 5), r.width() / 1.6);
  dome.setColorAt(0.0, base.lighter(isDown() ? 200 : 160));
  dome.setColorAt(1.0, base.darker(isDown() ? 110 : 130));
  painter.setBrush(dome);
  painter.setPen(QPen(QColor(20, 20, 20), 1));
  painter.drawEllipse(r);
  if (hasFocus()) {
    // The LED fills its 11 pixels; the focus is a bright ring over its rim.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(palette().color(QPalette::Highlight).lighter(130), 1.5));
    painter.drawEllipse(r.adjusted(0.25, 0.25, -0.25, -0.25));
  }
}

}  // namespace vlm::ui

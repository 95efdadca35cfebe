#include "ui/CloseImage.h"

#include <QEnterEvent>
#include <QPainter>

namespace vlm::ui {

CloseImage::CloseImage(QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(12, 12);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setPictures(drawnPicture(QColor(170, 180, 200), QColor(0, 0, 0, 0)),
              drawnPicture(QColor(255, 255, 255), QColor(200, 50, 50)),
              drawnPicture(QColor(200, 50, 50), QColor(255, 255, 255)));
}

QPixmap CloseImage::drawnPicture(const QColor& cross, const QColor& square) {
  QPixmap pm(12, 12);
  pm.fill(Qt::transparent);
  QPainter painter(&pm);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(square);
  painter.drawRoundedRect(QRectF(0.5, 0.5, 11, 11), 2.5, 2.5);
  painter.setPen(QPen(cross, 1.6, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(3.5, 3.5), QPointF(8.5, 8.5));
  painter.drawLine(QPointF(8.5, 3.5), QPointF(3.5, 8.5));
  return pm;
}

void CloseImage::setPictures(const QPixmap& normal, const QPixmap& hover, const QPixmap& pressed) {
  normal_ = normal;
  hover_ = hover;
  pressed_ = pressed;
  update();
}

const QPixmap& CloseImage::currentPicture() const {
  if (isDown()) return pressed_;
  if (hovered_) return hover_;
  return normal_;
}

void CloseImage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(rect(), currentPicture());
}

void CloseImage::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void CloseImage::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace vlm::ui

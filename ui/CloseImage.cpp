#include "ui/CloseImage.h"

#include <QEnterEvent>
#include <QPainter>

namespace vlm::ui {

namespace {

const QColor kCross(170, 180, 200);
const QColor kHoverCross(255, 255, 255);
const QColor kHoverSquare(200, 50, 50);

}  // namespace

CloseImage::CloseImage(QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(12, 12);
  // Tab reaches it and Space presses it (QAbstractButton), like any button.
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  DrawBuiltInPictures(1.0);
  builtIn_ = true;
}

QPixmap CloseImage::drawnPicture(const QColor& cross, const QColor& square, qreal ratio) {
  // Drawn at the screen's pixels (12 x 12 logical pixels, 18 x 18 of them at 1.5x): a 12-pixel
  // picture scaled up on the way to the screen comes out blurred.
  const int side = qRound(12 * ratio);
  QPixmap pm(side, side);
  pm.setDevicePixelRatio(ratio);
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

void CloseImage::DrawBuiltInPictures(qreal ratio) {
  normal_ = drawnPicture(kCross, QColor(0, 0, 0, 0), ratio);
  hover_ = drawnPicture(kHoverCross, kHoverSquare, ratio);
  pressed_ = drawnPicture(kHoverSquare, kHoverCross, ratio);
}

void CloseImage::setPictures(const QPixmap& normal, const QPixmap& hover, const QPixmap& pressed) {
  builtIn_ = false;
  normal_ = normal;
  hover_ = hover;
  pressed_ = pressed;
  update();
}

const QPixmap& CloseImage::currentPicture() const {
  // The keyboard focus shows as the hover picture: the cross lights up where Space would act.
  if (isDown()) return pressed_;
  if (hovered_ || hasFocus()) return hover_;
  return normal_;
}

void CloseImage::paintEvent(QPaintEvent*) {
  // The window may have moved to a screen of another scale since the pictures were drawn.
  if (builtIn_ && !qFuzzyCompare(normal_.devicePixelRatio(), devicePixelRatioF()))
    DrawBuiltInPictures(devicePixelRatioF());
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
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

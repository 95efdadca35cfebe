/*
 * Paints a square filled with the chosen colour and outlined in the text colour. It turns a mouse
 * press, or an unmodified Space, Return or Enter, into pressed().
 */
#include "ui/ColorSwatch.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace vlm::ui {

ColorSwatch::ColorSwatch(QWidget* parent) : QFrame(parent) {
  setFixedSize(17, 17);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

void ColorSwatch::setColor(const QColor& color) {
  color_ = color;
  update();
}

void ColorSwatch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(QPen(palette().color(QPalette::WindowText), 1));
  painter.setBrush(color_);
  if (hasFocus()) {
    // The ring in the highlight colour, the square inside it.
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1));
    painter.setBrush(color_);
    // With the focus, the square sits inset 3 pixels inside the 2-pixel ring instead of filling
    // the swatch.
    painter.drawRect(rect().adjusted(3, 3, -4, -4));
    return;
  }
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void ColorSwatch::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Any modifier other than the keypad's, as in Shift+Space, leaves the key to QFrame. Enter
      // on the keypad still presses.
      if (event->modifiers() & ~Qt::KeypadModifier) break;
      event->accept();
      emit pressed();
      return;
    default:
      break;
  }
  QFrame::keyPressEvent(event);
}

void ColorSwatch::mousePressEvent(QMouseEvent* event) {
  event->accept();
  emit pressed();
}

}  // namespace vlm::ui

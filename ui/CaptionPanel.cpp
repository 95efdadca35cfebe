#include "ui/CaptionPanel.h"

#include <QPainter>

namespace vlm::ui {

void CaptionPanel::paintEvent(QPaintEvent*) {
  if (caption_.isEmpty()) return;
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(rect(), Qt::AlignCenter, caption_);
}

}  // namespace vlm::ui

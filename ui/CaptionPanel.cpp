/*
 * Paints the caption in the panel's text colour, centred in captionRect() and elided on the right
 * to that rectangle's width.
 */
#include "ui/CaptionPanel.h"

#include <QPainter>

namespace vlm::ui {

void CaptionPanel::paintEvent(QPaintEvent*) {
  if (caption_.isEmpty()) return;
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  const QRect area = captionRect();
  painter.drawText(area, Qt::AlignCenter,
                   fontMetrics().elidedText(caption_, Qt::ElideRight, area.width()));
}

}  // namespace vlm::ui

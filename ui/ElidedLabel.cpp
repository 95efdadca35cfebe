/*
 * Paints the text itself, in the foreground role and the label's alignment, elided on the right to
 * the contents rectangle's width.
 */
#include "ui/ElidedLabel.h"

#include <QPainter>

namespace vlm::ui {

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  const QRect area = contentsRect();
  painter.drawText(area, static_cast<int>(alignment()),
                   fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

}  // namespace vlm::ui

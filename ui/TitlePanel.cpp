/*
 * Paints a horizontal gradient band, dark blue on the left to light blue on the right, behind one
 * bold white label that sits eight pixels in from each side of a frame of fixed height.
 */
#include "ui/TitlePanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>

namespace vlm::ui {

TitlePanel::TitlePanel(QWidget* parent) : QFrame(parent), label_(new QLabel(this)) {
  setFixedHeight(kHeight);
  QFont bold = label_->font();
  bold.setBold(true);
  label_->setFont(bold);
  QPalette pal = label_->palette();
  // The text is made white on the label's own palette because the gradient, not the window colour,
  // lies behind it.
  pal.setColor(QPalette::WindowText, Qt::white);
  label_->setPalette(pal);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 0, 8, 0);
  layout->addWidget(label_);
}

void TitlePanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient band(0, 0, width(), 0);
  band.setColorAt(0, QColor(0x1F, 0x3A, 0x68));
  band.setColorAt(1, QColor(0x7F, 0xA6, 0xD8));
  // The gradient spans the widget's current width, so the band stretches with the window and the
  // child label paints over it.
  p.fillRect(rect(), band);
}

}  // namespace vlm::ui

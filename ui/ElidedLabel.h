// A label that never draws past its own rectangle: a text wider than the label is cut short with
// an ellipsis. text() keeps the whole text.
#pragma once

#include <QLabel>

namespace vlm::ui {

class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

  // The width the whole text needs.
  int textWidth() const { return fontMetrics().horizontalAdvance(text()); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace vlm::ui

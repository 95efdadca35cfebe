// A small round LED that works as a push button (the graph frames' colour buttons).
//
// It has two colours: lit, shown while it is pressed or checked, and unlit otherwise. The meter
// gives both the curve colour, so the LED always shows the colour of its curve.
#pragma once

#include <QAbstractButton>
#include <QColor>

namespace vlm::ui {

class LedButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit LedButton(QWidget* parent = nullptr);

  void setColors(const QColor& lit, const QColor& unlit);
  void setColor(const QColor& color) { setColors(color, color); }
  QColor litColor() const { return lit_; }
  QColor unlitColor() const { return unlit_; }

  QSize sizeHint() const override { return {11, 11}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor lit_{Qt::green};
  QColor unlit_{0, 64, 0};
};

}  // namespace vlm::ui

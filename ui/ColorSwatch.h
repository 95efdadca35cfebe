// A small filled square that shows a colour and reports a press (the configuration dialog's
// colour choices). It takes the keyboard focus (Tab) and Space or Return press it; the focus
// shows as a ring around the square.
#pragma once

#include <QColor>
#include <QFrame>

namespace vlm::ui {

class ColorSwatch : public QFrame {
  Q_OBJECT

 public:
  explicit ColorSwatch(QWidget* parent = nullptr);

  QColor color() const { return color_; }
  void setColor(const QColor& color);

 signals:
  void pressed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QColor color_{Qt::black};
};

}  // namespace vlm::ui

// The gradient title band at the top of the detail and sniffing windows: 32 pixels high, with a
// bold label on the left.
#pragma once

#include <QFrame>

class QLabel;

namespace vlm::ui {

class TitlePanel : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kHeight = 32;
  explicit TitlePanel(QWidget* parent = nullptr);
  QLabel* Label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* label_;
};

}  // namespace vlm::ui

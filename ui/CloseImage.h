// The close picture of a graph frame: a 12 x 12 picture with separate pictures for the
// pointer resting on it and for the button held down. A click emits clicked().
#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace vlm::ui {

class CloseImage : public QAbstractButton {
  Q_OBJECT

 public:
  explicit CloseImage(QWidget* parent = nullptr);

  void setPictures(const QPixmap& normal, const QPixmap& hover, const QPixmap& pressed);
  // The picture for the state the button is in now.
  const QPixmap& currentPicture() const;

  QSize sizeHint() const override { return {12, 12}; }

  // The built-in pictures: a cross on a rounded square, brighter for hover, inverted pressed.
  static QPixmap drawnPicture(const QColor& cross, const QColor& square);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QPixmap normal_;
  QPixmap hover_;
  QPixmap pressed_;
  bool hovered_ = false;
};

}  // namespace vlm::ui

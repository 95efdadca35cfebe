// The close picture of a graph frame: a 12 x 12 picture with separate pictures for the
// pointer resting on it (or the keyboard focus on it) and for the button held down. A click,
// or Space while it has the focus, emits clicked().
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

  // The built-in pictures: a cross on a rounded square, brighter for hover, inverted pressed;
  // drawn for a screen of `ratio` device pixels per pixel.
  static QPixmap drawnPicture(const QColor& cross, const QColor& square, qreal ratio = 1.0);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void DrawBuiltInPictures(qreal ratio);

  QPixmap normal_;
  QPixmap hover_;
  QPixmap pressed_;
  bool hovered_ = false;
  bool builtIn_ = false;  // the drawn pictures, redrawn for the screen's scale
};

}  // namespace vlm::ui

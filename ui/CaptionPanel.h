// A panel that shows its caption centred in a given part of it (the whole panel unless told
// otherwise), under whatever child widgets it holds (the summary line of a graph frame, between
// the two rate labels). A caption wider than its part is cut short with an ellipsis. The caption
// is painted, so it is also the panel's accessible description: screen readers read it whole.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

namespace vlm::ui {

class CaptionPanel : public QWidget {
  Q_OBJECT

 public:
  explicit CaptionPanel(QWidget* parent = nullptr) : QWidget(parent) {}

  void setCaption(const QString& caption) {
    if (caption == caption_) return;
    caption_ = caption;
    setAccessibleDescription(caption);
    update();
  }
  const QString& caption() const { return caption_; }
  // Where the caption goes; an empty rectangle: the whole panel.
  void setCaptionRect(const QRect& area) {
    if (area == area_) return;
    area_ = area;
    update();
  }
  QRect captionRect() const { return area_.isEmpty() ? rect() : area_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString caption_;
  QRect area_;
};

}  // namespace vlm::ui

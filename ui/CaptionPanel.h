// A panel that shows its caption centred across its whole width, under whatever child widgets
// its layout places on it (the summary line of a graph frame, between the two rate labels).
#pragma once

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
    update();
  }
  const QString& caption() const { return caption_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString caption_;
};

}  // namespace vlm::ui

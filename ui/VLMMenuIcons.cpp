#include "ui/VLMMenuIcons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <functional>

namespace vlm::ui {

namespace {

const QColor kInk(0xDC, 0xE4, 0xF2);  // the menu's text colour
const QColor kDisabledInk(0x6B, 0x76, 0x8C);

// Draws on a 16 x 16 canvas scaled to the size asked for, so the pictures stay sharp at every
// size and device pixel ratio.
class TDrawnIcon : public QIconEngine {
 public:
  using TDraw = std::function<void(QPainter&, const QColor& ink)>;
  explicit TDrawnIcon(TDraw Draw) : FDraw(std::move(Draw)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate(rect.topLeft());
    painter->scale(rect.width() / 16.0, rect.height() / 16.0);
    FDraw(*painter, mode == QIcon::Disabled ? kDisabledInk : kInk);
    painter->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(), size), mode, state);
    return pixmap;
  }

  QIconEngine* clone() const override { return new TDrawnIcon(FDraw); }

 private:
  TDraw FDraw;
};

QIcon Drawn(TDrawnIcon::TDraw Draw) {
  return QIcon(new TDrawnIcon(std::move(Draw)));
}

}  // namespace

QIcon ConfigurationIcon() {
  return Drawn([](QPainter& p, const QColor& ink) {
    // Eight teeth around a ring.
    QPainterPath gear;
    const QPointF centre(8, 8);
    for (int i = 0; i < 16; ++i) {
      const double angle = (i - 0.5) * M_PI / 8;
      const double radius = (i % 2 == 0) ? 7.2 : 5.4;
      const QPointF a = centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
      const QPointF b = centre + QPointF(radius * std::cos(angle + M_PI / 8),
                                         radius * std::sin(angle + M_PI / 8));
      if (i == 0)
        gear.moveTo(a);
      else
        gear.lineTo(a);
      gear.lineTo(b);
    }
    gear.closeSubpath();
    gear.addEllipse(centre, 2.4, 2.4);
    gear.setFillRule(Qt::OddEvenFill);
    p.fillPath(gear, ink);
  });
}

QIcon AboutIcon() {
  return Drawn([](QPainter& p, const QColor& ink) {
    p.setPen(QPen(ink, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(8, 8), 6.6, 6.6);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QPointF(8, 4.9), 1.1, 1.1);
    p.drawRoundedRect(QRectF(7.0, 7.0, 2.0, 5.2), 0.6, 0.6);
  });
}

QIcon CloseIcon() {
  return Drawn([](QPainter& p, const QColor& ink) {
    const bool disabled = ink == kDisabledInk;
    p.setPen(Qt::NoPen);
    p.setBrush(disabled ? QColor(0x4A, 0x52, 0x60) : QColor(0xD9, 0x48, 0x48));
    p.drawEllipse(QPointF(8, 8), 7, 7);
    p.setPen(QPen(disabled ? kDisabledInk : QColor(Qt::white), 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5.2, 5.2), QPointF(10.8, 10.8));
    p.drawLine(QPointF(10.8, 5.2), QPointF(5.2, 10.8));
  });
}

}  // namespace vlm::ui

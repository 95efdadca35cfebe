#include "ui/VLMPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace vlm::ui {

namespace {

qint64 Area(const QRect& r) {
  return r.isEmpty() ? 0 : qint64{r.width()} * r.height();
}

}  // namespace

QRect VLMPlaceOnScreen(const QRect& Window, const QList<QRect>& Available, int Primary) {
  if (Available.isEmpty()) return Window;
  int chosen = std::clamp(Primary, 0, static_cast<int>(Available.size()) - 1);
  qint64 best = 0;
  for (int i = 0; i < Available.size(); ++i) {
    const qint64 overlap = Area(Window.intersected(Available[i]));
    if (overlap > best) {
      best = overlap;
      chosen = i;
    }
  }
  const QRect screen = Available[chosen];
  QRect placed(Window.topLeft(), Window.size().boundedTo(screen.size()));
  placed.moveLeft(std::clamp(placed.left(), screen.left(), screen.right() - placed.width() + 1));
  placed.moveTop(std::clamp(placed.top(), screen.top(), screen.bottom() - placed.height() + 1));
  return placed;
}

QRect VLMPrimaryAvailableGeometry() {
  const QScreen* primary = QGuiApplication::primaryScreen();
  return primary ? primary->availableGeometry() : QRect();
}

void VLMKeepOnScreen(QWidget& Window) {
  QList<QRect> available;
  int primary = 0;
  const QList<QScreen*> screens = QGuiApplication::screens();
  for (QScreen* screen : screens) {
    if (screen == QGuiApplication::primaryScreen()) primary = static_cast<int>(available.size());
    available.append(screen->availableGeometry());
  }
  // The frame (caption, border) is known once the window has been shown; before that the
  // window's own rectangle is all there is.
  const QRect frame = Window.frameGeometry();
  const QSize extra = frame.size() - Window.geometry().size();
  const QRect placed = VLMPlaceOnScreen(frame, available, primary);
  if (placed.size() != frame.size()) Window.resize(placed.size() - extra);
  if (placed.topLeft() != frame.topLeft()) Window.move(placed.topLeft());
}

}  // namespace vlm::ui

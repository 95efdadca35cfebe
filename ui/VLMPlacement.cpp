#include "ui/VLMPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <algorithm>

namespace vlm::ui {

namespace {

qint64 Area(const QRect& r) {
  return r.isEmpty() ? 0 : qint64{r.width()} * r.height();
}

// The frame a window manager put around the window (all zero before it has one). Qt derives it
// from the X tree; margins that no decoration has (negative, or larger than a quarter of the
// window's screen) come from a frame Qt has not measured yet, and count as none, so that such a
// reading never throws a window across the screen.
QMargins FrameMargins(const QWidget& Window) {
  const QRect frame = Window.frameGeometry(), inner = Window.geometry();
  const QMargins m(inner.left() - frame.left(), inner.top() - frame.top(),
                   frame.right() - inner.right(), frame.bottom() - inner.bottom());
  const int limit = 200;
  if (m.left() < 0 || m.top() < 0 || m.right() < 0 || m.bottom() < 0 || m.left() > limit ||
      m.top() > limit || m.right() > limit || m.bottom() > limit)
    return {};
  return m;
}

constexpr const char* kClampedMargins = "vlmClampedFrameMargins";

bool Watched(const QWidget& Widget) {
  if (!Widget.isWindow()) return false;
  // Menus, tips and the like place themselves next to the pointer.
  switch (Widget.windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
      return false;
    default:
      return true;
  }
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
  // The frame (caption, border) is known once the window manager has framed the shown window;
  // before that the window's own rectangle is all there is.
  const QMargins margins = FrameMargins(Window);
  const QRect frame = Window.geometry().marginsAdded(margins);
  const QSize extra = frame.size() - Window.geometry().size();
  const QRect placed = VLMPlaceOnScreen(frame, available, primary);
  if (placed.size() != frame.size()) Window.resize(placed.size() - extra);
  // move() places the frame's top-left corner, the client following inside it.
  if (placed.topLeft() != frame.topLeft()) Window.move(placed.topLeft());
  Window.setProperty(kClampedMargins,
                     QRect(margins.left(), margins.top(), margins.right(), margins.bottom()));
}

VLMScreenKeeper::VLMScreenKeeper(QObject* Parent) : QObject(Parent) {}

bool VLMScreenKeeper::eventFilter(QObject* Object, QEvent* Event) {
  const QEvent::Type type = Event->type();
  if (type != QEvent::Show && type != QEvent::Move && type != QEvent::Resize &&
      type != QEvent::WindowActivate)
    return false;
  auto* window = qobject_cast<QWidget*>(Object);
  if (!window || !Watched(*window) || !window->isVisible()) return false;
  if (type == QEvent::Show) {
    VLMKeepOnScreen(*window);
    return false;
  }
  const QMargins m = FrameMargins(*window);
  const QVariant clamped = window->property(kClampedMargins);
  if (clamped.isValid() && clamped.toRect() == QRect(m.left(), m.top(), m.right(), m.bottom()))
    return false;
  VLMKeepOnScreen(*window);
  return false;
}

}  // namespace vlm::ui

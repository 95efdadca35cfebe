/*
 * Chooses where a window goes on a screen so that it covers as little as it can of a set of
 * rectangles. VLMPlaceClearOf builds candidate positions: the screen's centre, the four sides of
 * each rectangle to avoid, then the four screen corners. It pushes each candidate wholly onto the
 * screen with Inside, scores it with Covered, and keeps the first with the least overlap.
 * VLMMoveClearOf applies that result to a widget's frame on the primary screen's available area.
 */
#include "ui/VLMClearPlacement.h"

#include <QWidget>
#include <algorithm>

#include "ui/VLMPlacement.h"

namespace vlm::ui {

namespace {

// Adds up the overlap with each rectangle on its own, so where two avoided rectangles overlap,
// that area is counted for both; qint64 keeps width times height clear of int overflow.
qint64 Covered(const QRect& Window, const QList<QRect>& Avoid) {
  qint64 area = 0;
  for (const QRect& r : Avoid) {
    const QRect common = Window.intersected(r);
    if (!common.isEmpty()) area += qint64{common.width()} * common.height();
  }
  return area;
}

// QRect's right() is left + width - 1, hence the + 1: on a screen spanning 0..1919, a window 400
// wide gets a left edge of at most 1520. std::clamp needs the low bound not above the high one,
// which holds because the caller has already bounded the size to the screen's.
QRect Inside(QRect Window, const QRect& Screen) {
  Window.moveLeft(std::clamp(Window.left(), Screen.left(), Screen.right() - Window.width() + 1));
  Window.moveTop(std::clamp(Window.top(), Screen.top(), Screen.bottom() - Window.height() + 1));
  return Window;
}

}  // namespace

QRect VLMPlaceClearOf(const QRect& Window, const QRect& Screen, const QList<QRect>& Avoid) {
  if (Screen.isEmpty()) return Window;
  // A window larger than the screen is shrunk to it here, before any candidate is built, so Inside
  // can always fit it.
  const QSize size = Window.size().boundedTo(Screen.size());
  QList<QRect> candidates;
  QRect centred(QPoint(), size);
  centred.moveCenter(Screen.center());
  candidates << centred;
  for (const QRect& a : Avoid) {
    if (a.isEmpty()) continue;
    candidates << QRect(QPoint(a.left() - size.width(), a.top()), size)   // left of it
               << QRect(QPoint(a.right() + 1, a.top()), size)             // right of it
               << QRect(QPoint(a.left(), a.top() - size.height()), size)  // above it
               << QRect(QPoint(a.left(), a.bottom() + 1), size);          // below it
  }
  candidates << QRect(Screen.topLeft(), size)
             << QRect(QPoint(Screen.right() - size.width() + 1, Screen.top()), size)
             << QRect(QPoint(Screen.left(), Screen.bottom() - size.height() + 1), size)
             << QRect(
                    QPoint(Screen.right() - size.width() + 1, Screen.bottom() - size.height() + 1),
                    size);
  QRect best;
  qint64 least = -1;
  for (const QRect& candidate : candidates) {
    const QRect placed = Inside(candidate, Screen);
    const qint64 covered = Covered(placed, Avoid);
    // Only a strictly smaller overlap replaces the best, so among equal candidates the earliest in
    // the list wins, with the centre first.
    if (least < 0 || covered < least) {
      least = covered;
      best = placed;
    }
    // No overlap cannot be beaten, so the remaining candidates are not scored.
    if (least == 0) break;
  }
  return best;
}

void VLMMoveClearOf(QWidget& Window, const QList<QRect>& Avoid) {
  const QRect frame = Window.frameGeometry();
  const QRect placed = VLMPlaceClearOf(frame, VLMPrimaryAvailableGeometry(), Avoid);
  // The window is moved only when the chosen spot differs, so a window that is already clear does
  // not get a needless move.
  if (placed.topLeft() != frame.topLeft()) Window.move(placed.topLeft());
  // Whatever the choice, the whole frame stays on a screen.
  VLMKeepOnScreen(Window);
}

}  // namespace vlm::ui

// Keeping windows on screen. Every placement of the meter's windows (first start, a saved
// position, a window grown by more graphs, the mini window, a screen that went away) goes
// through here, so no window ends up where nobody can reach it.
#pragma once

#include <QList>
#include <QRect>

class QWidget;

namespace vlm::ui {

// Where a window with the frame rectangle `Window` belongs, given the available areas of the
// screens (without panels and docks) and which one is primary: on the screen it overlaps most
// (none: the primary), moved, and shrunk where it is larger, so that it lies wholly inside that
// screen's available area. An empty screen list leaves the rectangle as it is.
QRect VLMPlaceOnScreen(const QRect& Window, const QList<QRect>& Available, int Primary);

// The same for a top-level widget with the application's screens: moves (and, when it is larger
// than the screen, resizes) it. Its frame counts once it has one.
void VLMKeepOnScreen(QWidget& Window);

// The available area of the primary screen (empty without a screen).
QRect VLMPrimaryAvailableGeometry();

}  // namespace vlm::ui

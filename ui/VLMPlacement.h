// Keeping windows on screen. Every placement of the meter's windows (first start, a saved
// position, a window grown by more graphs, the mini window, a screen that went away) goes
// through here, so no window ends up where nobody can reach it.
#pragma once

#include <QList>
#include <QObject>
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

// Keeps every top-level window of the application wholly on a screen with its window-manager
// frame. Installed once on the application (it watches all windows, whoever made them).
//
// Why not just clamp when a window is shown: an X11 window manager reparents a window into its
// frame only after the window is mapped, so at the show Qt knows no frame yet and a window
// placed against the bottom edge keeps its title bar's height below it. The frame arrives a
// moment later as a move of the client (and, for Qt, new frame margins). So a window is clamped
// when it is shown and again whenever its frame margins differ from those it was last clamped
// with; a user who drags a window changes no margins and is left alone.
class VLMScreenKeeper : public QObject {
 public:
  explicit VLMScreenKeeper(QObject* Parent = nullptr);

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
};

}  // namespace vlm::ui

// Placing a window beside others rather than over them: the report window opens where it covers
// neither the meter nor the always-on-top mini window, whose stacking would otherwise hide its
// buttons.
#pragma once

#include <QList>
#include <QRect>

class QWidget;

namespace vlm::ui {

// Where a window of `Window`'s size goes inside `Screen` so that it covers as little of `Avoid`
// as it can: the screen's centre when that is clear, else beside one of the rectangles to avoid
// or in a corner of the screen, whichever covers least (the first such in that order). A window
// larger than the screen is given the screen's size; an empty screen leaves `Window` as it is.
QRect VLMPlaceClearOf(const QRect& Window, const QRect& Screen, const QList<QRect>& Avoid);

// The same for a shown top-level widget on the primary screen's available area, by its frame.
void VLMMoveClearOf(QWidget& Window, const QList<QRect>& Avoid);

}  // namespace vlm::ui

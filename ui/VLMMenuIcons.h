// The pictures of the meter's menu entries, shipped as SVG (ui/icons/menu) in the program's
// resources: sharp at every size and scale, in the dark menu's light colours. The style's own
// icons are soft bitmaps at 1.5x, give Configuration and About the same "i" and draw Close in
// near-black.
#pragma once

#include <QIcon>
#include <QString>

namespace vlm::ui {

// "mini-view", "report", "configuration", "help", "about" or "close".
QIcon MenuIcon(const QString& Name);

}  // namespace vlm::ui

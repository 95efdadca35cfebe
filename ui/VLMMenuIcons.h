// The pictures of the meter's menu entries that the style's own icons get wrong on the dark
// menu: Fusion gives Configuration and About the same "i" and draws Close in near-black. These
// are drawn here in the menu's light colours, at every size asked for.
#pragma once

#include <QIcon>

namespace vlm::ui {

QIcon ConfigurationIcon();  // a gear
QIcon AboutIcon();          // an "i" in a ring
QIcon CloseIcon();          // a cross on a red disc

}  // namespace vlm::ui

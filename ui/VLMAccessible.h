// What the meter adds to Qt's accessibility so that screen readers name its controls.
//
// On Linux Qt names a closed combo box by its current value ("80", "MAX") and ignores the
// accessible name the program gives it: the label is meant to come from a labelled-by
// relation, which not every reader follows and which a box without a buddy label never has.
// Here a combo box is named by its accessible name (else its buddy label, else its value, as
// before), its value staying its value. The box's list of items is not exposed as children:
// the open list is a window of its own, read as such.
#pragma once

namespace vlm::ui {

// Installs the factory once per process (QAccessible keeps it for the program's life). Call
// after the QApplication exists.
void InstallAccessibleNames();

}  // namespace vlm::ui

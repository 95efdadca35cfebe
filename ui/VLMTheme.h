// The meter's look: a dark blue theme in the spirit of the original skin, on Qt's Fusion style.
#pragma once

#include <QIcon>

class QApplication;

namespace vlm::ui {

// Applies the style, palette and style sheet to the whole application. A failure to load the
// Fusion style leaves Qt's default style (the start goes on, as with a missing skin).
void ApplyDarkTheme(QApplication& app);

// The program's picture: a small scope with download and upload bars, at the sizes of the hicolor
// icon theme.
inline constexpr int kAppIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
QIcon AppIcon();

}  // namespace vlm::ui

// The small modal dialogs of the windows: a plain message (a box with the application title,
// the text and OK) and the colour choice of the graph frames.
//
// Both go through the functions below, so that tests can catch a message or answer the colour
// dialog instead of facing a modal window with nobody to close it.
#pragma once

#include <QColor>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

using VLMMessageSink = std::function<void(QWidget* Parent, const QString& Text)>;

// Shows `Text` in a plain modal message box, or hands it to the installed sink.
void VLMShowMessage(QWidget* Parent, const QString& Text);
// Installs a sink (an empty one restores the message box); returns the previous sink.
VLMMessageSink VLMSetMessageSink(VLMMessageSink Sink);

// Asks the user for a colour (full dialog, any colour), starting from `Initial`; nothing when
// the dialog was cancelled. Tests install an answer instead.
using VLMColorChooser =
    std::function<std::optional<QColor>(QWidget* Parent, const QColor& Initial)>;
std::optional<QColor> VLMChooseColor(QWidget* Parent, const QColor& Initial);
VLMColorChooser VLMSetColorChooser(VLMColorChooser Chooser);

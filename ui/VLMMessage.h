// Plain messages to the user: a modal box with the application title, the text and OK.
//
// Every message of the windows goes through VLMShowMessage, so that tests can catch the text
// instead of facing a modal box with nobody to close it.
#pragma once

#include <QString>
#include <functional>

class QWidget;

using VLMMessageSink = std::function<void(QWidget* Parent, const QString& Text)>;

// Shows `Text` in a plain modal message box, or hands it to the installed sink.
void VLMShowMessage(QWidget* Parent, const QString& Text);
// Installs a sink (an empty one restores the message box); returns the previous sink.
VLMMessageSink VLMSetMessageSink(VLMMessageSink Sink);

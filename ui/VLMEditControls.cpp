/*
 * Checks the keys typed into numeric edits and colours an edit's background while it has the
 * focus, both as free functions and as event filters that call them. NumericKeyFilter turns a key
 * press into a character code, lets EditValidateNumeric judge it, and swallows the event when the
 * code comes back cleared. FocusColorFilter calls the enter and exit functions on focus changes
 * and always lets the event through.
 */
#include "ui/VLMEditControls.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "ui/VLMMessage.h"

namespace {

QWidget* AsWidget(QObject* Sender) {
  return qobject_cast<QWidget*>(Sender);
}

// Text and caret of the edit; nothing for other senders.
void EditState(QObject* Sender, QString& Text, int& Caret) {
  // Any sender other than a QLineEdit gets empty text and caret 0, so for it the duplicate check
  // never fires and a "-" always counts as being at the start.
  Text.clear();
  Caret = 0;
  if (auto* edit = qobject_cast<QLineEdit*>(Sender)) {
    Text = edit->text();
    // With a selection, the caret is the selection's start, where a typed key would go: "-" is
    // accepted when the selection begins at position 0.
    Caret = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
  }
}

bool IsEditControl(QObject* Sender) {
  return qobject_cast<QLineEdit*>(Sender) || qobject_cast<QTextEdit*>(Sender) ||
         qobject_cast<QPlainTextEdit*>(Sender);
}

void SetEditBackground(QObject* Sender, const QColor& Color) {
  if (!IsEditControl(Sender)) return;
  QWidget* w = AsWidget(Sender);
  QPalette palette = w->palette();
  palette.setColor(QPalette::Base, Color);
  w->setPalette(palette);
}

}  // namespace

void EditValidateNumeric(QObject* Sender, QChar& Key) {
  const char16_t key = Key.unicode();
  // The separator is a single byte of the locale's settings; keys above 255 never pass.
  const char16_t separator = static_cast<unsigned char>(FormatSettings().DecimalSeparator);
  // 8 is backspace and 13 carriage return, the codes the filter gives those keys. A separator byte
  // above 127 still compares as its 0..255 value because of the unsigned char cast.
  const bool allowed = key <= 255 && (key == 8 || key == 13 || key == u'-' ||
                                      (key >= u'0' && key <= u'9') || key == separator);
  QWidget* parent = AsWidget(Sender);
  if (!allowed) {
    VLMShowMessage(parent, QStringLiteral("Invalid key: ") + Key);
    Key = QChar(0);
    return;
  }
  QString text;
  int caret = 0;
  EditState(Sender, text, caret);
  // Only "-" and the separator may not appear twice; digits can repeat freely.
  if ((key == separator || key == u'-') && text.contains(Key)) {
    VLMShowMessage(parent, QStringLiteral("Invalid Key: twice ") + Key);
    Key = QChar(0);
    return;
  }
  // A "-" that passed the duplicate check is still refused away from the start: in "12", with the
  // caret at 2, it is refused.
  if (key == u'-' && caret != 0) {
    VLMShowMessage(parent, QStringLiteral("Only allowed at beginning of number: ") + Key);
    Key = QChar(0);
  }
}

void QVOnWinControlEnter(QObject* Sender) {
  SetEditBackground(Sender, kVLMEditFocusColor);
}

void QVOnWinControlExit(QObject* Sender) {
  SetEditBackground(Sender, Qt::white);
}

namespace vlm::ui {

bool NumericKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // Keys without a character (arrows, Delete, Home) are editing keys, not typed characters.
  QChar ch;
  // Backspace and Return are mapped by key code because their text is a control character, which
  // the isPrint test below would reject.
  if (key->key() == Qt::Key_Backspace)
    ch = QChar(8);
  else if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
    ch = QChar(13);
  else if (key->text().size() == 1 && key->text().at(0).isPrint())
    ch = key->text().at(0);
  else
    return false;
  EditValidateNumeric(watched, ch);
  // EditValidateNumeric sets a refused key to 0, so true here consumes the event and the edit
  // never sees it.
  return ch.isNull();  // a cleared key is swallowed
}

bool FocusColorFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) QVOnWinControlEnter(watched);
  if (event->type() == QEvent::FocusOut) QVOnWinControlExit(watched);
  // Returning false lets the widget handle its focus change as usual after the colouring.
  return false;
}

}  // namespace vlm::ui

// Edit-control helpers of the general function collection that need the GUI toolkit: the
// numeric key filter and the focus colouring. They keep the collection's names; the
// toolkit-free functions of the collection live in QvorShareLib.
#pragma once

#include <QChar>
#include <QColor>
#include <QObject>

// The background of an edit control that has the focus: the colour value 16309203, that is
// 0x00F8DBD3 (red 0xD3, green 0xDB, blue 0xF8), a light blue.
inline const QColor kVLMEditFocusColor{0xD3, 0xDB, 0xF8};

// Key-press filter for a single-line edit that must hold a signed decimal number. Allowed:
// backspace, carriage return, "-", the digits and the locale's decimal separator. A refused key
// is reported with a plain message and cleared (set to 0):
//   "Invalid key: " + key                     a character that is not allowed
//   "Invalid Key: twice " + key               a second "-" or decimal separator
//   "Only allowed at beginning of number: -"  a "-" anywhere but at the start
void EditValidateNumeric(QObject* Sender, QChar& Key);

// Focus enter / leave: an edit control gets the light blue background on enter and white on
// leave; any other sender is left alone.
void QVOnWinControlEnter(QObject* Sender);
void QVOnWinControlExit(QObject* Sender);

namespace vlm::ui {

// Wires EditValidateNumeric to a widget's key presses (a refused key never reaches it).
class NumericKeyFilter : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Wires QVOnWinControlEnter / QVOnWinControlExit to a widget's focus changes.
class FocusColorFilter : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace vlm::ui

/*
 * Routes the plain message and the colour choice through replaceable hooks held in function-local
 * statics. When no hook is installed, a QMessageBox or a QColorDialog is used instead. Each setter
 * returns the hook it replaced.
 */
#include "ui/VLMMessage.h"

#include <QApplication>
#include <QColorDialog>
#include <QMessageBox>

namespace {
VLMMessageSink& Sink() {
  static VLMMessageSink sink;
  return sink;
}
VLMColorChooser& Chooser() {
  static VLMColorChooser chooser;
  return chooser;
}
}  // namespace

void VLMShowMessage(QWidget* Parent, const QString& Text) {
  if (Sink()) {
    Sink()(Parent, Text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), Text, QMessageBox::Ok,
                  Parent);
  box.exec();
}

VLMMessageSink VLMSetMessageSink(VLMMessageSink NewSink) {
  // The old hook is moved out before the new one goes in, so the caller gets it back and can
  // reinstall it later.
  VLMMessageSink old = std::move(Sink());
  Sink() = std::move(NewSink);
  return old;
}

std::optional<QColor> VLMChooseColor(QWidget* Parent, const QColor& Initial) {
  if (Chooser()) return Chooser()(Parent, Initial);
  const QColor chosen = QColorDialog::getColor(Initial, Parent);
  if (!chosen.isValid()) return std::nullopt;
  return chosen;
}

VLMColorChooser VLMSetColorChooser(VLMColorChooser NewChooser) {
  VLMColorChooser old = std::move(Chooser());
  Chooser() = std::move(NewChooser);
  return old;
}

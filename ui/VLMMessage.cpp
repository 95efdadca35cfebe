#include "ui/VLMMessage.h"

#include <QApplication>
#include <QMessageBox>

namespace {
VLMMessageSink& Sink() {
  static VLMMessageSink sink;
  return sink;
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
  VLMMessageSink old = std::move(Sink());
  Sink() = std::move(NewSink);
  return old;
}

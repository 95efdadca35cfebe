#include "ui/VLMQtMainThreadInvoker.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <exception>

namespace vlm::ui {

QtMainThreadInvoker::QtMainThreadInvoker() : FReceiver(std::make_unique<QObject>()) {}

QtMainThreadInvoker::~QtMainThreadInvoker() {
  Release();
  // Deleting the receiver drops whatever might still be queued for it.
  FReceiver.reset();
}

bool QtMainThreadInvoker::RunAndWait(const std::function<void()>& Call) {
  if (FReleased.load()) return false;
  if (QThread::currentThread() == FReceiver->thread()) {
    Call();
    return true;
  }
  // Written in the GUI thread before the waiting thread is woken (the wake is a semaphore
  // release, which orders these writes before the reads below).
  bool ran = false;
  std::exception_ptr error;
  QMetaObject::invokeMethod(
      FReceiver.get(),
      [&] {
        if (FReleased.load()) return;
        try {
          Call();
        } catch (...) {
          // Nothing may leave an event handler; the worker gets it instead.
          error = std::current_exception();
        }
        ran = true;
      },
      Qt::BlockingQueuedConnection);
  if (error) std::rethrow_exception(error);
  return ran;
}

void QtMainThreadInvoker::Release() {
  FReleased.store(true);
  if (FReceiver) QCoreApplication::removePostedEvents(FReceiver.get(), QEvent::MetaCall);
}

}  // namespace vlm::ui

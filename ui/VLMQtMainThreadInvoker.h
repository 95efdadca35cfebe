// The main-thread hand-over of the engine in a Qt program: a blocking queued call into the
// event loop of the thread that created the invoker (the GUI thread).
//
// Release() drops the calls still queued. Qt deletes a dropped queued call's event, and deleting
// it wakes the thread that waits on it, so a worker blocked in RunAndWait returns (false)
// without its call having run. The monitor calls Release() repeatedly while it waits for its
// threads to end, which also catches a call queued just after an earlier Release().
#pragma once

#include <atomic>
#include <memory>

#include "desktop/VLMMainThreadInvoker.h"

class QObject;

namespace vlm::ui {

class QtMainThreadInvoker final : public TVLMMainThreadInvoker {
 public:
  // Create (and destroy) on the GUI thread.
  QtMainThreadInvoker();
  ~QtMainThreadInvoker() override;

  // From the GUI thread itself the call runs at once. An exception thrown by `Call` in the GUI
  // thread is carried back and rethrown in the calling thread.
  bool RunAndWait(const std::function<void()>& Call) override;
  void Release() override;

 private:
  std::unique_ptr<QObject> FReceiver;  // lives in the GUI thread; the queued calls go to it
  std::atomic<bool> FReleased{false};
};

}  // namespace vlm::ui

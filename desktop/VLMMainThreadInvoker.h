// The hand-over of a call to the program's main thread.
//
// The detail thread hands its finished results to the windows by running a call on the main
// (GUI) thread and waiting until it has run, so that the windows never see half a fetch. The
// engine knows nothing of the GUI toolkit: the program injects how a call reaches its main
// thread. The desktop meter does it with a blocking queued call into its event loop; programs
// and tests without an event loop use TVLMDirectInvoker.
//
// Shutdown is the delicate part. The monitor is destroyed on the main thread, which then waits
// for the worker threads to end; a worker that is blocked in RunAndWait waits for that very main
// thread. Release() breaks the cycle: it must make every call that is waiting return without
// its call having run, and every later call return at once. The monitor calls it repeatedly
// while it waits for its threads, so an implementation only has to release what is pending at
// the moment of the call (a call that slips in just after one Release is caught by the next).
#pragma once

#include <atomic>
#include <functional>

class TVLMMainThreadInvoker {
 public:
  virtual ~TVLMMainThreadInvoker() = default;

  // Runs `Call` on the main thread and returns once it has run (true), or once the invoker has
  // been released without running it (false). `Call` is borrowed for the duration of the call.
  // Exceptions thrown by `Call` are the caller's: an implementation passes them on or reports
  // them, but never lets them end the main thread's loop.
  virtual bool RunAndWait(const std::function<void()>& Call) = 0;

  // Releases the waiting callers and refuses later calls. Idempotent; may be called from any
  // thread, including the main thread while it is waiting for the workers.
  virtual void Release() = 0;
};

// Runs the call in the calling thread: for a program without a GUI event loop, where "the main
// thread" is simply whoever asks.
class TVLMDirectInvoker final : public TVLMMainThreadInvoker {
 public:
  bool RunAndWait(const std::function<void()>& Call) override {
    if (FReleased.load()) return false;
    Call();
    return true;
  }
  void Release() override { FReleased.store(true); }

 private:
  std::atomic<bool> FReleased{false};
};

/*
 * Runs Execute in a std::thread and guards holding, ending and pass counts with one mutex and
 * three condition variables. BeginPass waits on FWake until resumed or terminated. Pause counts
 * the pass as done, then sleeps on FWake, so Terminate cuts the sleep short. Run sets FFinished
 * when Execute returns, which WaitFor polls before joining.
 */
#include "core/VLMWorkerThread.h"

TVLMWorkerThread::TVLMWorkerThread(void* AParent) : FParent(AParent) {}

TVLMWorkerThread::~TVLMWorkerThread() {
  // The descendant has stopped the loop already; this only covers a descendant that forgot.
  Stop();
}

void TVLMWorkerThread::Resume() {
  std::lock_guard lock(FLock);
  // After Terminate, Resume starts no thread, so a loop that never started stays unstarted and
  // WaitFor returns at once.
  if (FTerminated) return;
  FSuspended = false;
  if (!FStarted) {
    FStarted = true;
    // The new thread first locks FLock in BeginPass, so it waits until this Resume has released
    // it.
    FThread = std::thread([this] { Run(); });
  }
  FWake.notify_all();
}

void TVLMWorkerThread::Suspend() {
  std::lock_guard lock(FLock);
  FSuspended = true;
}

bool TVLMWorkerThread::Suspended() const {
  std::lock_guard lock(FLock);
  return FSuspended;
}

void TVLMWorkerThread::Terminate() {
  std::lock_guard lock(FLock);
  FTerminated = true;
  FWake.notify_all();
}

bool TVLMWorkerThread::Terminated() const {
  std::lock_guard lock(FLock);
  return FTerminated;
}

bool TVLMWorkerThread::Finished() const {
  std::lock_guard lock(FLock);
  return FFinished;
}

unsigned long TVLMWorkerThread::Passes() const {
  std::lock_guard lock(FLock);
  return FPasses;
}

unsigned long TVLMWorkerThread::PassesDone() const {
  std::lock_guard lock(FLock);
  return FPassesDone;
}

bool TVLMWorkerThread::WaitForPassesDone(unsigned long Count,
                                         std::chrono::milliseconds Timeout) const {
  std::unique_lock lock(FLock);
  return FPassDoneCv.wait_for(lock, Timeout, [&] { return FPassesDone >= Count; });
}

void TVLMWorkerThread::WaitFor(const std::function<void()>& WhileWaiting,
                               std::chrono::milliseconds Poll) {
  std::unique_lock lock(FLock);
  if (!FStarted) return;
  while (!FFinished) {
    if (WhileWaiting) {
      // FLock is released during the callback so the worker can take it and reach its end.
      lock.unlock();
      WhileWaiting();
      lock.lock();
    }
    FFinishedCv.wait_for(lock, Poll, [this] { return FFinished; });
  }
  lock.unlock();
  // Joined without FLock; Run's final lock_guard must be able to release it.
  if (FThread.joinable()) FThread.join();
}

void TVLMWorkerThread::Stop() {
  Terminate();
  WaitFor();
}

bool TVLMWorkerThread::BeginPass() {
  std::unique_lock lock(FLock);
  FWake.wait(lock, [this] { return FTerminated || !FSuspended; });
  if (FTerminated) return false;
  ++FPasses;
  return true;
}

bool TVLMWorkerThread::Pause(std::chrono::milliseconds Duration) {
  std::unique_lock lock(FLock);
  ++FPassesDone;
  FPassDoneCv.notify_all();
  // wait_for gives true when terminated, so the result is negated: true means the whole period
  // passed.
  return !FWake.wait_for(lock, Duration, [this] { return FTerminated; });
}

void TVLMWorkerThread::Run() {
  Execute();
  std::lock_guard lock(FLock);
  FFinished = true;
  FFinishedCv.notify_all();
}

TVLMLoopThread::TVLMLoopThread(std::function<void()> Pass, std::chrono::milliseconds Period)
    : TVLMWorkerThread(nullptr), FPass(std::move(Pass)), FPeriod(Period) {}

TVLMLoopThread::~TVLMLoopThread() {
  Stop();
}

void TVLMLoopThread::Execute() {
  // Each pass runs FPass once; a termination during the pause ends the loop without another pass.
  while (BeginPass()) {
    FPass();
    if (!Pause(FPeriod)) return;
  }
}

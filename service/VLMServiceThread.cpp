#include "service/VLMServiceThread.h"

#include "service/VLMServiceSystem.h"

TVLMServiceThread::TVLMServiceThread(TVLMServiceSystem* AParent, std::chrono::milliseconds Period)
    : FParent(AParent), FPeriod(Period) {}

TVLMServiceThread::~TVLMServiceThread() {
  Terminate();
  if (FThread.joinable()) FThread.join();
}

void TVLMServiceThread::Start() {
  if (!FThread.joinable()) FThread = std::thread([this] { Execute(); });
}

void TVLMServiceThread::Terminate() {
  {
    std::lock_guard lock(FLock);
    FTerminated = true;
  }
  FChanged.notify_all();
}

bool TVLMServiceThread::Terminated() const {
  std::lock_guard lock(FLock);
  return FTerminated;
}

uint64_t TVLMServiceThread::PassCount() const {
  std::lock_guard lock(FLock);
  return FPasses;
}

bool TVLMServiceThread::WaitForPasses(uint64_t Count, std::chrono::milliseconds Timeout) const {
  std::unique_lock lock(FLock);
  return FChanged.wait_for(lock, Timeout, [&] { return FPasses >= Count; });
}

void TVLMServiceThread::Execute() {
  // Passes run on the clock: one at the start of every period, whatever a pass took. A pass
  // never waits for the database (the writer does), so the seconds stay seconds.
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    {
      std::lock_guard lock(FLock);
      if (FTerminated) return;
    }
    FParent->RunPass();  // reports its own errors; never ends the loop
    std::unique_lock lock(FLock);
    ++FPasses;
    FChanged.notify_all();
    const auto now = std::chrono::steady_clock::now();
    next += FPeriod;
    // A pass that overran (a machine that was suspended) starts the schedule afresh instead of
    // catching up with a burst of passes.
    if (next <= now) next = now + FPeriod;
    FChanged.wait_until(lock, next, [&] { return FTerminated; });
  }
}

/*
 * Runs a worker loop in which each pass calls OnRunning in the worker, then hands OnUpdateGUI to
 * the invoker and waits for it, then pauses for FPeriod. Handlers are read and replaced under
 * FEventLock, and an error in a pass is reported without ending the loop.
 */
#include "desktop/VLMTimerData.h"

#include <exception>
#include <iostream>

TVLMTimerData::TVLMTimerData(void* AParent, bool CreateSuspended, TVLMMainThreadInvoker* Invoker,
                             std::chrono::milliseconds Period, std::string Name,
                             std::ostream* ErrorOut)
    : TVLMWorkerThread(AParent),
      FInvoker(Invoker),
      FPeriod(Period),
      FReport(ErrorOut ? *ErrorOut : std::cerr, "VelmoraMeter: " + Name + " thread: ") {
  // When created suspended, the loop starts only on a later Resume, which leaves time to set the
  // handlers.
  if (!CreateSuspended) Resume();
}

TVLMTimerData::~TVLMTimerData() {
  // Stop comes before the handlers are cleared, so the loop has stopped running them.
  Stop();
  std::lock_guard lock(FEventLock);
  FOnRunning = nullptr;
  FOnUpdateGUI = nullptr;
}

TVLMThreadNotifyEvent TVLMTimerData::OnRunning() const {
  std::lock_guard lock(FEventLock);
  return FOnRunning;
}

void TVLMTimerData::SetOnRunning(TVLMThreadNotifyEvent Handler) {
  std::lock_guard lock(FEventLock);
  FOnRunning = std::move(Handler);
}

TVLMThreadNotifyEvent TVLMTimerData::OnUpdateGUI() const {
  std::lock_guard lock(FEventLock);
  return FOnUpdateGUI;
}

void TVLMTimerData::SetOnUpdateGUI(TVLMThreadNotifyEvent Handler) {
  std::lock_guard lock(FEventLock);
  FOnUpdateGUI = std::move(Handler);
}

unsigned long TVLMTimerData::HandOvers() const {
  std::lock_guard lock(FEventLock);
  return FHandOvers;
}

void TVLMTimerData::Execute() {
  while (BeginPass()) {
    try {
      // Copies: a handler may be replaced from the main thread while this pass runs.
      if (auto running = OnRunning()) running(*this);
      if (auto gui = OnUpdateGUI()) {
        auto call = [&] { gui(*this); };
        bool ran = true;
        // A RunAndWait that returns false is not counted in HandOvers; without an invoker the call
        // runs on this thread and is counted.
        if (FInvoker)
          ran = FInvoker->RunAndWait(call);
        else
          call();
        if (ran) {
          std::lock_guard lock(FEventLock);
          ++FHandOvers;
        }
      }
      FReport.Succeeded("pass");
    } catch (const std::exception& e) {
      FReport.Failed("pass", e.what());
    } catch (...) {
      FReport.Failed("pass", "unknown error");
    }
    // A false Pause ends the loop instead of starting another pass.
    if (!Pause(FPeriod)) break;
  }
  std::lock_guard lock(FEventLock);
  FOnRunning = nullptr;
}

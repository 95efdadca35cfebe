/*
 * Runs the sniffer loop, in which each pass calls OnRunning and its result chooses the pause
 * before the next pass.
 */
#include "desktop/VLMTimerSniffer.h"

#include <exception>
#include <iostream>

TVLMTimerSniffer::TVLMTimerSniffer(void* AParent, bool CreateSuspended,
                                   std::chrono::milliseconds Period,
                                   std::chrono::milliseconds IdlePeriod, std::ostream* ErrorOut)
    : TVLMWorkerThread(AParent),
      FPeriod(Period),
      FIdlePeriod(IdlePeriod),
      FReport(ErrorOut ? *ErrorOut : std::cerr, "VelmoraMeter: sniffer thread: ") {
  // Without CreateSuspended the loop starts at once; passes that run before a handler is set serve
  // nothing and take the idle pause.
  if (!CreateSuspended) Resume();
}

TVLMTimerSniffer::~TVLMTimerSniffer() {
  Stop();
  std::lock_guard lock(FEventLock);
  FOnRunning = nullptr;
}

TVLMThreadRunEvent TVLMTimerSniffer::OnRunning() const {
  std::lock_guard lock(FEventLock);
  return FOnRunning;
}

void TVLMTimerSniffer::SetOnRunning(TVLMThreadRunEvent Handler) {
  std::lock_guard lock(FEventLock);
  FOnRunning = std::move(Handler);
}

void TVLMTimerSniffer::Execute() {
  while (BeginPass()) {
    // This stays false when there is no handler or the pass throws, so both cases take the idle
    // pause.
    bool served = false;
    try {
      if (auto running = OnRunning()) served = running(*this);
      FReport.Succeeded("pass");
    } catch (const std::exception& e) {
      FReport.Failed("pass", e.what());
    } catch (...) {
      FReport.Failed("pass", "unknown error");
    }
    // With the monitor's defaults, the pause is 1 ms after a pass that served an adapter and 50 ms
    // otherwise.
    if (!Pause(served ? FPeriod : FIdlePeriod)) break;
  }
  std::lock_guard lock(FEventLock);
  FOnRunning = nullptr;
}

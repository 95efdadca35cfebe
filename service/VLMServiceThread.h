// The service's worker: one sampling pass of every adapter at the start of every period, on the
// clock, until it is asked to stop. The pause waits on a condition variable, so a stop request ends
// it at once; a pass in progress is always finished first.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/VLMWorkerThread.h"

class TVLMServiceSystem;

class TVLMServiceThread : public TVLMWorkerThread {
 public:
  // Created suspended: nothing runs until Start.
  TVLMServiceThread(TVLMServiceSystem* AParent, std::chrono::milliseconds Period);
  // Asks the worker to stop and waits until its current pass has ended.
  ~TVLMServiceThread() override;

  void Start() { Resume(); }

  // Number of passes completed so far, and a wait for a number of them (for whoever needs to
  // know that recording has happened, e.g. tests). True when reached before the time-out.
  uint64_t PassCount() const { return PassesDone(); }
  bool WaitForPasses(uint64_t Count, std::chrono::milliseconds Timeout) const {
    return WaitForPassesDone(static_cast<unsigned long>(Count), Timeout);
  }

 protected:
  void Execute() override;

 private:
  TVLMServiceSystem* FService;  // not owned
  const std::chrono::milliseconds FPeriod;
};

#include "service/VLMServiceThread.h"

#include "platform/Platform.h"
#include "service/VLMServiceSystem.h"

TVLMServiceThread::TVLMServiceThread(TVLMServiceSystem* AParent, std::chrono::milliseconds Period)
    : TVLMWorkerThread(AParent), FService(AParent), FPeriod(Period) {}

TVLMServiceThread::~TVLMServiceThread() {
  Stop();
}

void TVLMServiceThread::Execute() {
  // Passes run on the clock: one at the start of every period, whatever a pass took. A pass
  // never waits for the database (the writer does), so the seconds stay seconds.
  // This thread never changes its network namespace: its passes need not look it up.
  FService->Os().pinThreadNetworkNamespace();
  auto next = std::chrono::steady_clock::now();
  while (BeginPass()) {
    FService->RunPass();  // reports its own errors; never ends the loop
    const auto now = std::chrono::steady_clock::now();
    next += FPeriod;
    // A pass that overran (a machine that was suspended) starts the schedule afresh instead of
    // catching up with a burst of passes.
    if (next <= now) next = now + FPeriod;
    if (!Pause(std::chrono::ceil<std::chrono::milliseconds>(next - now))) return;
  }
}

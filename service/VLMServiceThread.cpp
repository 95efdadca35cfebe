#include "service/VLMServiceThread.h"

#include "service/VLMServiceSystem.h"

TVLMServiceThread::TVLMServiceThread(TVLMServiceSystem* AParent, std::chrono::milliseconds Period)
    : TVLMWorkerThread(AParent), FService(AParent), FPeriod(Period) {}

TVLMServiceThread::~TVLMServiceThread() {
  Stop();
}

void TVLMServiceThread::Execute() {
  while (BeginPass()) {
    FService->RunPass();  // reports its own errors; never ends the loop
    if (!Pause(FPeriod)) return;
  }
}

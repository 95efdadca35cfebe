#include "service/VLMServiceMain.h"

TVLMServiceMain::~TVLMServiceMain() {
  FServiceSystem.reset();
}

void TVLMServiceMain::ServiceStart(bool& Started) {
  if (!FServiceSystem) FServiceSystem = std::make_unique<TVLMServiceSystem>(FOs, FErrorOut);
  FServiceSystem->Run();
  Started = true;
}

void TVLMServiceMain::ServiceStop(bool& Stopped) {
  if (FServiceSystem) FServiceSystem->Stop();
  Stopped = true;
}

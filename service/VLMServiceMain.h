// The service module: its fixed settings and the start and stop handlers the host calls.
// The host (main.cpp) runs it in the foreground, the way systemd starts it, and turns SIGTERM
// and SIGINT into the stop request.
#pragma once

#include <iostream>
#include <memory>
#include <ostream>

#include "service/VLMPlanWatcher.h"
#include "service/VLMServiceSystem.h"

class TVLMServiceMain {
 public:
  static constexpr const char* Name = "VLMServiceMain";
  static constexpr const char* DisplayName = "Velmora Meter Monitoring Service";
  static constexpr const char* Description =
      "This service perform monitoring network flow and managing data report";

  // `Os` is the platform the root object reads; it outlives the module.
  explicit TVLMServiceMain(vlm::platform::Platform& Os, std::ostream& ErrorOut = std::cerr)
      : FOs(Os), FErrorOut(ErrorOut) {}
  // Frees the root object (which waits for the worker's pass in progress).
  ~TVLMServiceMain();
  TVLMServiceMain(const TVLMServiceMain&) = delete;
  TVLMServiceMain& operator=(const TVLMServiceMain&) = delete;

  // Builds the root object if there is none and starts its worker, and the watch over the
  // data plans. The errors of building the root object propagate: the service does not start.
  void ServiceStart(bool& Started);
  // Asks the worker to stop.
  void ServiceStop(bool& Stopped);

  TVLMServiceSystem* ServiceSystem() const { return FServiceSystem.get(); }

 private:
  vlm::platform::Platform& FOs;
  std::ostream& FErrorOut;
  std::unique_ptr<TVLMServiceSystem> FServiceSystem;
  // The data plans' alerts: checked once a minute on a thread of their own.
  std::unique_ptr<TVLMPlanWatcher> FPlanWatcher;
  std::unique_ptr<TVLMPlanWatchThread> FPlanThread;
};

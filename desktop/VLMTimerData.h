// The traffic and detail threads: run `OnRunning` in the worker thread, hand `OnUpdateGUI` to
// the main thread and wait for it, then pause (1000 ms in the meter), until terminated.
//
// A pass that throws does not end the loop: the error is reported once on standard error (again
// only after a clean pass) and the loop goes on with its next pass, so one bad adapter or one
// failing hand-over never stops the meter for the rest of its run.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

#include "core/VLMReportOnce.h"
#include "core/VLMWorkerThread.h"
#include "desktop/VLMMainThreadInvoker.h"

// An object-bound callback with the thread as sender.
using TVLMThreadNotifyEvent = std::function<void(TVLMWorkerThread& Sender)>;

class TVLMTimerData final : public TVLMWorkerThread {
 public:
  static constexpr std::chrono::milliseconds kDefaultPeriod{1000};

  // `Invoker` carries OnUpdateGUI to the main thread (borrowed; it must outlive the thread);
  // without one the call runs in the worker thread. `Period` is the pause after each pass.
  // `Name` names the thread in error reports; `ErrorOut` receives them.
  TVLMTimerData(void* AParent, bool CreateSuspended, TVLMMainThreadInvoker* Invoker = nullptr,
                std::chrono::milliseconds Period = kDefaultPeriod, std::string Name = "worker",
                std::ostream* ErrorOut = nullptr);
  // Terminates and waits for the loop, then clears both events.
  ~TVLMTimerData() override;

  TVLMThreadNotifyEvent OnRunning() const;
  void SetOnRunning(TVLMThreadNotifyEvent Handler);
  TVLMThreadNotifyEvent OnUpdateGUI() const;
  void SetOnUpdateGUI(TVLMThreadNotifyEvent Handler);

  // Number of main-thread hand-overs that ran to their end.
  unsigned long HandOvers() const;

 protected:
  void Execute() override;

 private:
  mutable std::mutex FEventLock;
  TVLMThreadNotifyEvent FOnRunning;    // guarded by FEventLock
  TVLMThreadNotifyEvent FOnUpdateGUI;  // guarded by FEventLock
  TVLMMainThreadInvoker* FInvoker;
  std::chrono::milliseconds FPeriod;
  TVLMReportOnce FReport;
  unsigned long FHandOvers = 0;  // guarded by FEventLock
};

// The sniffer thread: runs `OnRunning` in the worker thread, then pauses (1 ms in the meter),
// until terminated. Errors are handled as in TVLMTimerData: reported once, the loop goes on.
//
// `OnRunning` answers whether it served anything. While it serves nothing (no adapter is being
// inspected) the loop pauses `IdlePeriod` instead of `Period`: draining captures every
// millisecond matters only while a capture is open for inspection, and a thread that wakes a
// thousand times a second for nothing costs an idle meter more than all its graphs.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

#include "core/VLMReportOnce.h"
#include "core/VLMWorkerThread.h"

// Returns true when the pass served at least one adapter.
using TVLMThreadRunEvent = std::function<bool(TVLMWorkerThread& Sender)>;

class TVLMTimerSniffer final : public TVLMWorkerThread {
 public:
  static constexpr std::chrono::milliseconds kDefaultPeriod{1};
  static constexpr std::chrono::milliseconds kDefaultIdlePeriod{50};

  TVLMTimerSniffer(void* AParent, bool CreateSuspended,
                   std::chrono::milliseconds Period = kDefaultPeriod,
                   std::chrono::milliseconds IdlePeriod = kDefaultIdlePeriod,
                   std::ostream* ErrorOut = nullptr);
  // Terminates and waits for the loop, then clears the event.
  ~TVLMTimerSniffer() override;

  TVLMThreadRunEvent OnRunning() const;
  void SetOnRunning(TVLMThreadRunEvent Handler);

 protected:
  void Execute() override;

 private:
  mutable std::mutex FEventLock;
  TVLMThreadRunEvent FOnRunning;  // guarded by FEventLock
  std::chrono::milliseconds FPeriod;
  std::chrono::milliseconds FIdlePeriod;
  TVLMReportOnce FReport;
};

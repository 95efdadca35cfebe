// The service's watch over the data plans: once a minute it reads the plans file, works out
// each plan's current cycle, and announces every warning threshold newly reached: once per
// cycle, on its error stream (the journal) and in the plan state that the users' tray
// companions read and turn into desktop notifications (database/VLMPlanState.h).
//
// Nothing here can stop the recording: a plans file that cannot be read or has bad lines is
// reported (each message once, until the file says something else), a plan whose history cannot
// be read is skipped for that check, and the check runs on a thread of its own, never on the
// sampling pass.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>

#include "database/VLMPlanHistory.h"
#include "database/VLMPlanState.h"
#include "platform/TimeZone.h"

class TVLMPlanWatcher {
 public:
  // Opens the history for one check; called only when there are plans, so that a service
  // without plans never opens a second connection. May raise (reported, the check skipped).
  using HistoryOpener = std::function<std::unique_ptr<TVLMPlanHistory>()>;

  // `Log` outlives the watcher. `Local` is the zone the service records in.
  TVLMPlanWatcher(std::string PlansPath, std::string StatePath, HistoryOpener OpenHistory,
                  vlm::platform::TimeZone Local, std::ostream& Log);

  // One check at `NowUtc`. Never raises.
  void Check(int64_t NowUtc);

 private:
  void Report(const std::string& Message);

  std::string FPlansPath, FStatePath;
  HistoryOpener FOpenHistory;
  vlm::platform::TimeZone FLocal;
  std::ostream& FLog;
  std::set<std::string> FReported, FReportedNow;  // messages said, and said in this check
};

// Runs a check at once and then every `Period` on its own thread until destroyed.
class TVLMPlanWatchThread {
 public:
  using Clock = std::function<int64_t()>;  // Unix seconds
  TVLMPlanWatchThread(TVLMPlanWatcher& Watcher, Clock Now,
                      std::chrono::milliseconds Period = std::chrono::minutes(1));
  ~TVLMPlanWatchThread();
  TVLMPlanWatchThread(const TVLMPlanWatchThread&) = delete;
  TVLMPlanWatchThread& operator=(const TVLMPlanWatchThread&) = delete;

 private:
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FStop = false;
  std::thread FThread;
};

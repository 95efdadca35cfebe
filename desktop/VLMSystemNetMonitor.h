// The desktop monitor: the adapter list of the desktop program (made of TVLMSystemNetAdapter)
// and the three worker threads that keep those adapters up to date.
//
//   traffic  every `Active` adapter samples its counters (UpdateTraffic), then 1000 ms pause
//   detail   every `ActiveSniffing` adapter refreshes its detail (UpdateDetailTraffic); then, on
//            the main thread while the detail thread waits, every such adapter delivers it to
//            the windows (UpdateGUIDetailTraffic); then 1000 ms pause
//   sniffer  every `ActiveSniffing` adapter drains its captures (UpdateSniffer), then 1 ms pause
//            (50 ms while no adapter is inspected)
//
// Each handler takes the number of adapters once and walks that prefix of the list; the list only
// grows, so an adapter added meanwhile is served from the next pass. An adapter that fails (it
// was unplugged, its veth went away) is skipped for that pass and reported once on standard
// error; the others are served as usual and the thread goes on.
//
// Ending: the destructor releases the main-thread hand-over, then ends and releases the traffic,
// the detail and the sniffer thread in that order, and only then the adapters. It runs on the
// main thread, which therefore cannot serve a hand-over any more: releasing it is what keeps a
// detail thread that waits in one from blocking the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "core/VLMReportOnce.h"
#include "core/VLMSystemNetBaseMonitor.h"
#include "desktop/VLMMainThreadInvoker.h"
#include "desktop/VLMSystemNetAdapter.h"
#include "desktop/VLMTimerData.h"
#include "desktop/VLMTimerSniffer.h"

// The pauses of the three threads. The meter uses the defaults; tests shorten them.
struct TVLMMonitorTiming {
  std::chrono::milliseconds Traffic = TVLMTimerData::kDefaultPeriod;
  std::chrono::milliseconds Detail = TVLMTimerData::kDefaultPeriod;
  std::chrono::milliseconds Sniffer = TVLMTimerSniffer::kDefaultPeriod;
  std::chrono::milliseconds SnifferIdle = TVLMTimerSniffer::kDefaultIdlePeriod;
};

class TVLMSystemNetMonitor : public TVLMSystemNetBaseMonitor {
 public:
  // Lists the adapters (raising the listing's errors, before any thread exists), then starts
  // the threads. `Invoker` carries the detail thread's hand-over to the main thread (owned; none:
  // TVLMDirectInvoker). `ErrorOut` receives the failure reports (standard error by default).
  // `SnifferFactory` makes the sniffers of every adapter of this monitor (empty: the real ones).
  // `Os` is the platform the monitor, its adapters and its threads read.
  TVLMSystemNetMonitor(vlm::platform::Platform& Os, void* AParent,
                       std::unique_ptr<TVLMMainThreadInvoker> Invoker = nullptr,
                       TVLMMonitorTiming Timing = {}, std::ostream* ErrorOut = nullptr,
                       TVLMSnifferFactory SnifferFactory = {});
  ~TVLMSystemNetMonitor() override;

  // The factory: a TVLMSystemNetAdapter with this monitor as parent and its sniffer factory.
  std::unique_ptr<TVLMSystemNetBaseAdapter> CreateAdapter(int32_t IfIndex,
                                                          const std::string& IfName) override;
  // The base update and nothing else.
  void UpdateAdapter() override;

  // The adapter with that interface index as the desktop adapter it is (GetAdapter's rule).
  TVLMSystemNetAdapter* GetNetAdapter(uint32_t IfIndex) const;
  // The adapter at `Index` of the list, or nullptr past its end.
  TVLMSystemNetAdapter* NetAdapter(size_t Index) const;

  // False holds the three threads before their next pass; true lets them go on.
  bool Running() const { return FRun; }
  void SetRunning(bool Value);

  // The four handlers (the sender is ignored). Public for the threads and for tests.
  void DoUpdateTraffic(TVLMWorkerThread& Sender);
  void DoUpdateDetailTraffic(TVLMWorkerThread& Sender);
  void DoUpdateGUIDetailTraffic(TVLMWorkerThread& Sender);
  // True when at least one adapter was served.
  bool DoUpdateSniffer(TVLMWorkerThread& Sender);

  TVLMTimerData* TimerTraffic() const { return FTimerTraffic.get(); }
  TVLMTimerData* TimerDetailTraffic() const { return FTimerDetailTraffic.get(); }
  TVLMTimerSniffer* TimerSniffer() const { return FTimerSniffer.get(); }
  void* Parent() const { return FParent; }

 private:
  static std::string AdapterKey(const TVLMSystemNetAdapter& Adapter);

  void* FParent = nullptr;
  TVLMSnifferFactory FSnifferFactory;
  std::unique_ptr<TVLMMainThreadInvoker> FInvoker;
  std::unique_ptr<TVLMTimerData> FTimerTraffic;
  std::unique_ptr<TVLMTimerData> FTimerDetailTraffic;
  std::unique_ptr<TVLMTimerSniffer> FTimerSniffer;
  bool FRun = false;
  // One per thread that reports (each used by its own thread only).
  TVLMReportOnce FTrafficReport;
  TVLMReportOnce FDetailReport;
  TVLMReportOnce FGUIReport;
  TVLMReportOnce FSnifferReport;
};

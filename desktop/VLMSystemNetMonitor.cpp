/*
 * Builds the desktop adapter list and drives it from three worker threads. CreateAdapter gives
 * every adapter this monitor as parent and the monitor's sniffer factory, so GetNetAdapter and
 * NetAdapter can cast the base list back to desktop adapters. Each thread's handler walks the
 * adapters through Serve, which catches one adapter's error and reports it through that thread's
 * own TVLMReportOnce, keyed by AdapterKey. The threads are created suspended and resumed only once
 * their handlers are set.
 */
#include "desktop/VLMSystemNetMonitor.h"

#include <exception>
#include <iostream>

#include "platform/Platform.h"

TVLMSystemNetMonitor::TVLMSystemNetMonitor(vlm::platform::Platform& Os, void* AParent,
                                           std::unique_ptr<TVLMMainThreadInvoker> Invoker,
                                           TVLMMonitorTiming Timing, std::ostream* ErrorOut,
                                           TVLMSnifferFactory SnifferFactory)
    : TVLMSystemNetBaseMonitor(Os),
      FSnifferFactory(std::move(SnifferFactory)),
      FInvoker(Invoker ? std::move(Invoker) : std::make_unique<TVLMDirectInvoker>()),
      FTrafficReport(ErrorOut ? *ErrorOut : std::cerr, "VelmoraMeter: traffic: "),
      FDetailReport(ErrorOut ? *ErrorOut : std::cerr, "VelmoraMeter: detail: "),
      FGUIReport(ErrorOut ? *ErrorOut : std::cerr, "VelmoraMeter: detail display: "),
      FSnifferReport(ErrorOut ? *ErrorOut : std::cerr, "VelmoraMeter: capture: ") {
  // The base constructor could not reach this class's factory; the list is built now. A listing
  // error leaves here before any thread exists.
  InitAdapterList();
  FParent = AParent;
  FRun = true;

  FTimerSniffer =
      std::make_unique<TVLMTimerSniffer>(this, true, Timing.Sniffer, Timing.SnifferIdle, ErrorOut);
  // The sniffer handler returns whether any adapter was picked, and the sniffer thread uses that
  // to choose its short or idle pause.
  FTimerSniffer->SetOnRunning([this](TVLMWorkerThread& s) { return DoUpdateSniffer(s); });

  // FInvoker.get() is never null here, because an absent invoker was replaced by a
  // TVLMDirectInvoker in the initializer list.
  FTimerDetailTraffic = std::make_unique<TVLMTimerData>(this, true, FInvoker.get(), Timing.Detail,
                                                        "detail", ErrorOut);
  FTimerDetailTraffic->SetOnRunning([this](TVLMWorkerThread& s) { DoUpdateDetailTraffic(s); });
  // Both steps belong to one pass of the detail thread: first the refresh in the worker, then the
  // display step handed to the invoker.
  FTimerDetailTraffic->SetOnUpdateGUI([this](TVLMWorkerThread& s) { DoUpdateGUIDetailTraffic(s); });

  FTimerTraffic = std::make_unique<TVLMTimerData>(this, true, FInvoker.get(), Timing.Traffic,
                                                  "traffic", ErrorOut);
  FTimerTraffic->SetOnRunning([this](TVLMWorkerThread& s) { DoUpdateTraffic(s); });

  // All three threads were created suspended (the true argument), so none can run a pass before
  // its handlers are in place.
  if (FRun) {
    FTimerTraffic->Resume();
    FTimerDetailTraffic->Resume();
    FTimerSniffer->Resume();
  }
}

TVLMSystemNetMonitor::~TVLMSystemNetMonitor() {
  // From here on the main thread is busy ending the threads and serves no hand-over.
  FInvoker->Release();
  // Every WaitFor is handed the release too, since the detail thread may begin another hand-over
  // before it sees Terminate.
  auto release = [this] { FInvoker->Release(); };
  if (FTimerTraffic) {
    FTimerTraffic->Terminate();
    FTimerTraffic->WaitFor(release);
    FTimerTraffic.reset();
  }
  if (FTimerDetailTraffic) {
    FTimerDetailTraffic->Terminate();
    FTimerDetailTraffic->WaitFor(release);
    FTimerDetailTraffic.reset();
  }
  if (FTimerSniffer) {
    FTimerSniffer->Terminate();
    FTimerSniffer->WaitFor(release);
    FTimerSniffer.reset();
  }
  // The adapters go only now, when no thread can touch them any more.
  DestroyAdapters();
}

std::unique_ptr<TVLMSystemNetBaseAdapter> TVLMSystemNetMonitor::CreateAdapter(
    int32_t IfIndex, const std::string& IfName) {
  // The adapter reads this monitor's SnifferMode, and it gets a copy of the monitor's factory, so
  // every adapter makes its sniffers the same way.
  return std::make_unique<TVLMSystemNetAdapter>(Os(), this, IfIndex, IfName, FSnifferFactory);
}

void TVLMSystemNetMonitor::UpdateAdapter() {
  TVLMSystemNetBaseMonitor::UpdateAdapter();
}

TVLMSystemNetAdapter* TVLMSystemNetMonitor::GetNetAdapter(uint32_t IfIndex) const {
  // Every adapter of this list comes from CreateAdapter above.
  return static_cast<TVLMSystemNetAdapter*>(GetAdapter(IfIndex));
}

TVLMSystemNetAdapter* TVLMSystemNetMonitor::NetAdapter(size_t Index) const {
  // This uses the same cast as GetNetAdapter; a null result past the end is skipped by
  // ForEachAdapter.
  return static_cast<TVLMSystemNetAdapter*>(Adapter(Index));
}

void TVLMSystemNetMonitor::SetRunning(bool Value) {
  FRun = Value;
  for (TVLMWorkerThread* t : {static_cast<TVLMWorkerThread*>(FTimerTraffic.get()),
                              static_cast<TVLMWorkerThread*>(FTimerDetailTraffic.get()),
                              static_cast<TVLMWorkerThread*>(FTimerSniffer.get())}) {
    if (!t) continue;
    if (Value)
      t->Resume();
    else
      t->Suspend();
  }
}

std::string TVLMSystemNetMonitor::AdapterKey(const TVLMSystemNetAdapter& Adapter) {
  // Index 0 gets the fixed all-connections description. Any other adapter is keyed by name and
  // index: for example, name eth0 with index 2 gives "eth0 (index 2)", so adapters with equal
  // names keep separate reports.
  if (Adapter.AdapterIndex() == 0)
    return std::string(TVLMSystemNetBaseAdapter::kAllConnectionsDescription);
  return Adapter.Name() + " (index " + std::to_string(Adapter.AdapterIndex()) + ")";
}

namespace {

// Runs `Work` on one adapter; an adapter that throws is reported once and skipped.
template <typename Work>
void Serve(TVLMSystemNetAdapter& Adapter, TVLMReportOnce& Report, Work work,
           std::string (*Key)(const TVLMSystemNetAdapter&)) {
  try {
    work(Adapter);
    // Success is recorded after each clean call, so a later failure of the same adapter is
    // reported again.
    Report.Succeeded(Key(Adapter));
  } catch (const std::exception& e) {
    Report.Failed(Key(Adapter), e.what());
  } catch (...) {
    Report.Failed(Key(Adapter), "unknown error");
  }
}

// Serves every adapter of the list's current prefix that `Selected` picks. Returns how many
// adapters were picked.
template <typename Select, typename Work>
size_t ForEachAdapter(const TVLMSystemNetMonitor& Monitor, TVLMReportOnce& Report, Select Selected,
                      Work work, std::string (*Key)(const TVLMSystemNetAdapter&)) {
  const size_t count = Monitor.AdapterCount();
  size_t picked = 0;
  for (size_t i = 0; i < count; ++i) {
    TVLMSystemNetAdapter* adapter = Monitor.NetAdapter(i);
    // A null entry is skipped without being counted as picked.
    if (!adapter || !Selected(*adapter)) continue;
    ++picked;
    Serve(*adapter, Report, work, Key);
  }
  return picked;
}

bool IsActive(const TVLMSystemNetAdapter& a) {
  return a.Active();
}
bool IsSniffing(const TVLMSystemNetAdapter& a) {
  return a.ActiveSniffing();
}

}  // namespace

void TVLMSystemNetMonitor::DoUpdateTraffic(TVLMWorkerThread&) {
  // Every shown adapter of the pass samples from one reading of the kernel's counters.
  SamplingPass([this](TVLMSystemNetBaseAdapter& Base) {
    auto& adapter = static_cast<TVLMSystemNetAdapter&>(Base);
    // An adapter with Active off is passed over here, so it takes no sample in this pass.
    if (IsActive(adapter))
      Serve(
          adapter, FTrafficReport, [](TVLMSystemNetAdapter& a) { a.UpdateTraffic(); }, &AdapterKey);
  });
}

void TVLMSystemNetMonitor::DoUpdateDetailTraffic(TVLMWorkerThread&) {
  // Only adapters with sniffing on refresh their detail. Errors from UpdateDetailTraffic, such as
  // the collector's table errors, are reported per adapter.
  ForEachAdapter(
      *this, FDetailReport, IsSniffing, [](TVLMSystemNetAdapter& a) { a.UpdateDetailTraffic(); },
      &AdapterKey);
}

void TVLMSystemNetMonitor::DoUpdateGUIDetailTraffic(TVLMWorkerThread&) {
  // This runs through the invoker while the detail thread waits. It picks adapters by the same
  // flag, read again, as the refresh step.
  ForEachAdapter(
      *this, FGUIReport, IsSniffing, [](TVLMSystemNetAdapter& a) { a.UpdateGUIDetailTraffic(); },
      &AdapterKey);
}

bool TVLMSystemNetMonitor::DoUpdateSniffer(TVLMWorkerThread&) {
  // The result is true as soon as one adapter was picked, even if that adapter threw; with none
  // picked, the sniffer thread takes its idle pause.
  return ForEachAdapter(
             *this, FSnifferReport, IsSniffing, [](TVLMSystemNetAdapter& a) { a.UpdateSniffer(); },
             &AdapterKey) > 0;
}

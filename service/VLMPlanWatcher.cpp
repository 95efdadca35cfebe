/*
 * Runs the plan check and the thread that repeats it. Check reads the plans file and the stored
 * state, works out each plan's cycle, usage and status, and logs each threshold that is newly
 * reached. It then writes a new state that keeps only the current cycles' alerts. Report logs a
 * repeated message only once, for as long as consecutive checks keep reporting it.
 */
#include "service/VLMPlanWatcher.h"

#include <algorithm>
#include <exception>

#include "database/VLMPlanFigures.h"
#include "database/VLMPlans.h"

using vlm::platform::TimeZone;

TVLMPlanWatcher::TVLMPlanWatcher(std::string PlansPath, std::string StatePath,
                                 HistoryOpener OpenHistory, TimeZone Local, std::ostream& Log)
    : FPlansPath(std::move(PlansPath)),
      FStatePath(std::move(StatePath)),
      FOpenHistory(std::move(OpenHistory)),
      FLocal(std::move(Local)),
      FLog(Log) {}

void TVLMPlanWatcher::Report(const std::string& Message) {
  // FReportedNow collects every message of this check, and FReported logs only messages not
  // already said.
  FReportedNow.insert(Message);
  if (FReported.insert(Message).second) FLog << Message << std::endl;
}

void TVLMPlanWatcher::Check(int64_t NowUtc) {
  // Starting empty means the erase at the end keeps only the messages this check repeated.
  FReportedNow.clear();
  try {
    const TVLMPlanFile file = VLMReadPlans(FPlansPath);
    for (const TVLMPlanFileError& e : file.Errors)
      Report("plans: " + VLMPlanErrorText(FPlansPath, e));

    const TVLMPlanState before = VLMReadPlanState(FStatePath);
    TVLMPlanState after;
    std::unique_ptr<TVLMPlanHistory> history;
    // If FOpenHistory raises, the outer catch reports it and no state is written for this check.
    if (!file.Plans.empty()) history = FOpenHistory();
    for (const TVLMPlan& plan : file.Plans) {
      try {
        // An empty zone means the service's own zone. Anything raised for one plan reaches the
        // inner catch, so that plan is missing from `after`, and its earlier alerts are not
        // carried into the written state.
        const TimeZone zone = plan.Zone.empty() ? FLocal : TimeZone::Load(plan.Zone);
        const TVLMPlanCycle cycle = VLMPlanCycleAt(plan, zone, NowUtc);
        const TVLMPlanRows rows = VLMPlanRowsFor(*history, plan, cycle, NowUtc);
        const TVLMPlanStatus status = VLMPlanStatusAt(plan, cycle, NowUtc, rows, FLocal);
        after.Plans.push_back({plan.Name, cycle.BeginUtc, cycle.EndUtc, status.Usage.Counted,
                               plan.QuotaBytes, status.Forecast, NowUtc});
        // Announcements of this cycle stay; those of past cycles and removed plans go.
        for (const TVLMPlanAlert& a : before.Alerts)
          if (a.Name == plan.Name && a.CycleBegin == cycle.BeginUtc) after.Alerts.push_back(a);
        // WasAnnounced looks at `after`, which already holds this cycle's copied alerts, so a
        // threshold is announced at most once per cycle.
        for (int threshold : VLMPlanReachedThresholds(plan, status)) {
          if (after.WasAnnounced(plan.Name, cycle.BeginUtc, threshold)) continue;
          const std::string text = VLMPlanAlertText(plan, threshold, status);
          FLog << text << std::endl;
          after.Alerts.push_back({plan.Name, cycle.BeginUtc, threshold, NowUtc, text});
        }
      } catch (const std::exception& e) {
        Report("plans: plan '" + plan.Name + "' not checked: " + e.what());
      }
    }
    // Without plans, now or before, there is nothing for a tray to read: no file.
    if (!file.Plans.empty() || !before.Plans.empty() || !before.Alerts.empty())
      VLMWritePlanState(FStatePath, after);
  } catch (const std::exception& e) {
    // Failures reading the plans file or the state, or opening the history, end up here.
    Report(std::string("plans: ") + e.what());
  }
  // A message that stopped applying may be said again when it comes back.
  std::erase_if(FReported, [&](const std::string& m) { return !FReportedNow.count(m); });
}

// The member order matters: FMutex, FWake and FStop are declared before FThread, so they exist
// before the thread starts using them.
TVLMPlanWatchThread::TVLMPlanWatchThread(TVLMPlanWatcher& Watcher, Clock Now,
                                         std::chrono::milliseconds Period)
    : FThread([this, &Watcher, Now = std::move(Now), Period] {
        std::unique_lock lock(FMutex);
        while (!FStop) {
          // The lock is released during Check so the destructor can set FStop mid-check. The
          // wait's predicate then sees it at once and waits no further period.
          lock.unlock();
          Watcher.Check(Now());
          lock.lock();
          FWake.wait_for(lock, Period, [this] { return FStop; });
        }
      }) {}

TVLMPlanWatchThread::~TVLMPlanWatchThread() {
  {
    // FStop is set under the lock so the thread cannot miss it between testing the predicate and
    // starting to wait. The join then waits for any running Check, so the watcher must outlive
    // this object.
    std::lock_guard lock(FMutex);
    FStop = true;
  }
  FWake.notify_all();
  FThread.join();
}

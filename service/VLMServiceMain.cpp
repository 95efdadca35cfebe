/*
 * Builds the service's root object, a plan watcher and the watcher's thread on start, and tears
 * them down in a fixed order. Each plan check gets its own database connection through
 * PlanDatabase, which forwards both history queries to a TVLMPlanDatabaseHistory built on that
 * connection. ServiceStart builds each object only when it is absent, so a later call reruns the
 * existing root object instead of rebuilding it.
 */
#include "service/VLMServiceMain.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "database/VLMDatabaseSystem.h"
#include "database/VLMPlanDatabaseHistory.h"
#include "database/VLMPlanState.h"
#include "database/VLMPlans.h"

namespace {

// A read-only connection for one plan check, closed with it.
class PlanDatabase : public TVLMPlanHistory {
 public:
  PlanDatabase(vlm::platform::Platform& Os, const vlm::platform::TimeZone& Local)
      : FDatabase(Os, nullptr), FHistory(FDatabase, Local) {
    // An unconnected database throws here, so the watcher's factory call fails and no check runs
    // on it.
    if (!FDatabase.Connected())
      throw std::runtime_error("the database cannot be read: " + FDatabase.ConnectError());
  }
  std::vector<TVLMTierRow> TierRows(TVLMTier Tier, const std::vector<std::string>& Adapters,
                                    int64_t BeginUtc, int64_t EndUtc) const override {
    return FHistory.TierRows(Tier, Adapters, BeginUtc, EndUtc);
  }
  std::vector<TVLMPlanMonth> Months(const std::vector<std::string>& Adapters, int64_t BeginUtc,
                                    int64_t EndUtc) const override {
    return FHistory.Months(Adapters, BeginUtc, EndUtc);
  }

 private:
  // FHistory is built from FDatabase; this member order builds FDatabase first and destroys it
  // last.
  TVLMDatabaseSystem FDatabase;
  TVLMPlanDatabaseHistory FHistory;
};

}  // namespace

// The plan thread goes before the watcher it was given, and the root object goes last.
TVLMServiceMain::~TVLMServiceMain() {
  FPlanThread.reset();
  FPlanWatcher.reset();
  FServiceSystem.reset();
}

void TVLMServiceMain::ServiceStart(bool& Started) {
  if (!FServiceSystem)
    FServiceSystem = std::make_unique<TVLMServiceSystem>(
        FOs, FErrorOut, TVLMServiceSystem::kDefaultPeriod, 3600, TVLMServiceSettings::Load());
  FServiceSystem->Run();
  if (!FPlanThread) {
    // When TZ is set, LocalZone gets its value; when unset, it gets nullopt.
    const char* tz = std::getenv("TZ");
    const vlm::platform::TimeZone local =
        vlm::platform::TimeZone::LocalZone(tz ? std::optional<std::string>(tz) : std::nullopt);
    const std::string state = VLMPlanStatePath(FOs);
    std::error_code ignored;  // the database's folder is made by then; this is its parent
    std::filesystem::create_directories(std::filesystem::path(state).parent_path(), ignored);
    FPlanWatcher = std::make_unique<TVLMPlanWatcher>(
        VLMPlansPath(std::getenv("VLM_PLANS_CONF")), state,
        [this, local] { return std::make_unique<PlanDatabase>(FOs, local); }, local, FErrorOut);
    FPlanThread = std::make_unique<TVLMPlanWatchThread>(
        *FPlanWatcher, [] { return static_cast<int64_t>(std::time(nullptr)); });
  }
  Started = true;
}

void TVLMServiceMain::ServiceStop(bool& Stopped) {
  // Only the plan thread is freed here; the root object is just asked to stop and is freed by the
  // destructor, and a later ServiceStart builds a new watcher and thread.
  FPlanThread.reset();
  if (FServiceSystem) FServiceSystem->Stop();
  Stopped = true;
}

#include "service/VLMServiceSystem.h"

#include <filesystem>

#include "QvorShareLib/LibUtils/QvorDatabaseConnection.h"
#include "QvorShareLib/LibUtils/QvorLibObjectFunctions.h"
#include "capture/VLMApplicationCapture.h"
#include "capture/kernel/VLMKernelApplications.h"
#include "database/VLMDatabaseLockFile.h"
#include "database/VLMServiceDatabase.h"
#include "platform/Platform.h"
#include "service/VLMInterfaceFollower.h"
#include "service/VLMServiceAdapter.h"
#include "service/VLMServiceThread.h"
#include "service/VLMTrafficWriter.h"

TVLMServiceSystem::TVLMServiceSystem(vlm::platform::Platform& Os, std::ostream& ErrorOut,
                                     std::chrono::milliseconds Period, size_t QueueBound,
                                     const TVLMServiceSettings& Settings, size_t SpillAfter)
    : TVLMSystemNetBaseMonitor(Os),
      FErrorLog(ErrorOut, "VLMServiceMain: ", true),
      FPeriod(Period),
      FQueueBound(QueueBound),
      FSpillAfter(SpillAfter) {
  // The factory registers every adapter in the database: the database comes first.
  InitDatabase();
  FWriter->SetTierRetention(Settings.Tiers);
  InitApplications(Settings);
  InitCommonModule();
  InitAdapterList();
  FFollower = std::make_unique<TVLMInterfaceFollower>(*this);
  // The registrations now, so the adapters' rows exist once the service has started; a
  // database that cannot take them yet gets them with the first pass it takes. Passes an earlier
  // run kept in the spill file go in before them, and that may take a while: then the writer's
  // thread writes them all, while the worker samples.
  if (FWriter->SpilledPasses() == 0) FWriter->WriteBacklog();
  FDatabase->DBConnector()->SetBusyTimeout(TQVDBConnection::kDefaultBusyTimeoutMs);
}

TVLMServiceSystem::~TVLMServiceSystem() {
  FServiceThread.reset();  // waits for the pass in progress
  FApplications.reset();
  FWriter.reset();  // writes every pass taken
  FCommonModule = nullptr;
  // The adapters' traffic objects point at the database: they go first.
  DestroyAdapters();
  FDatabase.reset();
  FLockFile.reset();  // the next service may start
}

void TVLMServiceSystem::InitDatabase() {
  if (FDatabase) return;
  FDatabase = std::make_unique<TVLMServiceDatabase>(Os(), this, TVLMServiceDatabase::TOpen::Later);
  // A database.conf that must not be used (a password others can read, an unknown key) stops
  // the service: recording somewhere else than the administrator meant is worse than not at all.
  if (!FDatabase->ConfigError().empty()) throw std::runtime_error(FDatabase->ConfigError());
  // The lock file before anything else: whether or not the database can be opened now, this is
  // the one service that records into it. In a fleet the machine's writer claim on the server
  // (taken when the database object connects, checked after Open below) is the one lock.
  if (!FDatabase->Fleet() && FDatabase->ProviderLoaded() && !FDatabase->DBName.empty()) {
    FDatabase->InitCoreFileDatabase();  // makes the folder the lock file lives in
    // A folder others may write is no place for a root service's files: stop and say why.
    if (!FDatabase->FolderError().empty()) throw std::runtime_error(FDatabase->FolderError());
    FLockFile = std::make_unique<TVLMDatabaseLockFile>();
    pid_t holder = 0;
    std::string error;
    if (!FLockFile->Acquire(FDatabase->DatabasePath(), holder, error)) {
      // Not another service: a lock file that cannot be used (a planted link) stops the start
      // with its own reason.
      if (error != TVLMDatabaseLockFile::kHeldByAnother)
        throw std::runtime_error("cannot take the database's lock: " + error);
      const std::string who = holder > 0
                                  ? "another VelmoraMeterSvc (pid " + std::to_string(holder) + ")"
                                  : "another VelmoraMeterSvc";
      throw EVLMServiceAlreadyRunning(who + " is already recording into " +
                                      FDatabase->DatabasePath() + " (" + error + ")");
    }
  }
  // The start never waits for another program's lock: what cannot be opened or written now
  // waits with the passes (the constructor restores the time-out).
  FDatabase->DBConnector()->SetBusyTimeout(0);
  FDatabase->Open();
  if (FDatabase->MachineTaken())
    throw EVLMServiceAlreadyRunning("another VelmoraMeterSvc is already recording as machine " +
                                    FDatabase->Machine() + " into the " + FDatabase->StoreName());
  if (!FDatabase->UpgradeCopy().empty())
    FErrorLog.Told("upgrade", FDatabase->DatabasePath() +
                                  " now keeps five-minute, hourly and daily rows too; the file as "
                                  "it was is kept as " +
                                  FDatabase->UpgradeCopy());
  if (!FDatabase->UpgradeError().empty())
    FErrorLog.Failed("upgrade", "cannot add the five-minute, hourly and daily rows to " +
                                    FDatabase->DatabasePath() + ": " + FDatabase->UpgradeError() +
                                    "; only the monthly rows are recorded");
  // Passes the store cannot take for a while go to a file beside the database (taken with the
  // database's lock; in a fleet, one service per machine): the same folder, whichever the store.
  // A fleet's database name is the server's business, not a file name: its file has a fixed one.
  TVLMSpillOptions spill;
  if (FDatabase->ProviderLoaded() && !FDatabase->DBName.empty())
    spill.Path =
        FDatabase->Fleet()
            ? (std::filesystem::path(FDatabase->DatabasePath()).parent_path() / "fleet.spill")
                  .string()
            : FDatabase->DatabasePath() + ".spill";
  spill.After = FSpillAfter;
  FWriter = std::make_unique<TVLMTrafficWriter>(*FDatabase, FErrorLog, FQueueBound, spill);
  FWriter->ReplaceProcessSnapshot();
}

void TVLMServiceSystem::InitApplications(const TVLMServiceSettings& Settings) {
  for (const auto& problem : Settings.Problems)
    FErrorLog.Failed("settings", TVLMServiceSettings::Path() + ": " + problem);
  if (!Settings.Applications) return;
  constexpr const char* source = "per-application history";
  FWriter->SetApplicationKeepDays(Settings.ApplicationDays);
  std::string error;
  // A history damaged before the start is set aside like one damaged while it runs.
  if (!FDatabase->AttachApplications(error) &&
      !(FWriter->SetAsideDamagedHistory() && FDatabase->AttachApplications(error))) {
    FErrorLog.Failed(source, "cannot use " + FDatabase->ApplicationsPath() + ": " + error +
                                 "; only the adapters are recorded");
    return;
  }
  if (Settings.ApplicationMethod == "kernel") {
    // The ledger is exact and cheap; where it cannot load (no CAP_BPF, an old kernel, no
    // cgroup2) the capture still names most programs: say why, once, and use it.
    std::string why;
    if (auto kernel = TVLMKernelApplications::Open(Os(), why)) {
      FApplications = std::move(kernel);
      FWriter->SetApplicationMethod(FApplications->Method());
      return;
    }
    FErrorLog.Told("kernel ledger", "cannot count per socket in the kernel: " + why +
                                        "; counting programs' bytes by capture instead");
  }
  auto capture = std::make_unique<TVLMApplicationCapture>(Os());
  if (!capture->Start(error)) {
    FErrorLog.Failed(source, "cannot capture: " + error + "; only the adapters are recorded");
    return;
  }
  FApplications = std::move(capture);
  FWriter->SetApplicationMethod(FApplications->Method());
}

void TVLMServiceSystem::CollectApplications() {
  // The kernel ledger's maps may fail to read: this pass records no applications (their bytes
  // come with the next pass that reads them) and the adapters go on.
  try {
    FApplications->BeginCycle();
    FErrorLog.Succeeded("applications");
  } catch (const std::exception& e) {
    FErrorLog.Failed("applications", e.what());
    return;
  }
  for (auto& usage : FApplications->CollectLocal())
    FWriter->AddLocalApplication(std::move(usage.Path), std::move(usage.Name),
                                 std::move(usage.Group), usage.In, usage.Out);
  SamplingPass([this](TVLMSystemNetBaseAdapter& Base) {
    auto* adapter = static_cast<TVLMServiceAdapter*>(&Base);
    if (!adapter->Mounted() || adapter->AdapterIndex() <= 0 ||
        adapter->Name() == TVLMSystemNetBaseAdapter::kAllConnectionsName)
      return;
    const std::string source = "applications on " + adapter->Name();
    try {
      for (auto& usage :
           FApplications->Collect(static_cast<uint32_t>(adapter->AdapterIndex()), adapter->Name()))
        FWriter->AddApplication(adapter->RecordKey(), std::move(usage.Path), std::move(usage.Name),
                                usage.In, usage.Out, std::move(usage.Group));
      FErrorLog.Succeeded(source);
    } catch (const std::exception& e) {
      FErrorLog.Failed(source, e.what());
    }
  });
}

void TVLMServiceSystem::InitCommonModule() {
  if (!FCommonModule) FCommonModule = &QVGeneralFunctions();
}

std::unique_ptr<TVLMSystemNetBaseAdapter> TVLMServiceSystem::CreateAdapter(
    int32_t IfIndex, const std::string& IfName) {
  auto adapter = std::make_unique<TVLMServiceAdapter>(Os(), this, IfName, IfIndex);
  adapter->SetDatabase(FDatabase.get());
  // Registered through the writer, in order with the passes: mounted now, "Y".
  const uint32_t key = FNextKey++;
  adapter->SetRecording(FWriter.get(), key);
  FWriter->AddChange({TVLMInterfaceChange::Register, key, adapter->Name(), adapter->Description(),
                      adapter->AdapterIndex(), true});
  adapter->InitTraffic();
  return adapter;
}

void TVLMServiceSystem::Run() {
  if (FServiceThread) return;
  FWriter->Start();
  FServiceThread = std::make_unique<TVLMServiceThread>(this, FPeriod);
  FServiceThread->Start();
}

void TVLMServiceSystem::Stop() {
  if (FServiceThread) FServiceThread->Terminate();
}

void TVLMServiceSystem::RunPass() {
  // Every adapter of the pass samples from one reading of the kernel's counters; the follower
  // looks at the same reading first (the sampling pass nests in this counter pass).
  const vlm::platform::CounterPass counters(Os());
  FWriter->BeginPass(Os().now());
  FFollower->Follow();

  // Adapters that appeared just now are sampled too: the pass takes the count after Follow.
  SamplingPass([this](TVLMSystemNetBaseAdapter& Base) {
    auto* adapter = static_cast<TVLMServiceAdapter*>(&Base);
    if (!adapter->Mounted()) return;  // its interface has gone
    const std::string source = "adapter " + adapter->Name();
    try {
      adapter->UpdateTraffic();
      FErrorLog.Succeeded(source);
    } catch (const std::exception& e) {
      FErrorLog.Failed(source, e.what());
    } catch (...) {
      FErrorLog.Failed(source, "unknown error");
    }
  });
  if (FApplications) CollectApplications();
  FWriter->EndPass();
  if (!FWriter->Running()) FWriter->WriteBacklog();
}

bool TVLMServiceSystem::AdapterAppeared(int32_t IfIndex, const std::string& IfName) {
  try {
    auto adapter = CreateAdapter(IfIndex, IfName);
    if (!adapter) return false;
    FErrorLog.Succeeded("adapter " + adapter->Name());
    Append(std::move(adapter));
    return true;
  } catch (const std::exception& e) {
    FErrorLog.Failed("adapter " + IfName, e.what());
    return false;
  }
}

void TVLMServiceSystem::AdapterRenamed(TVLMServiceAdapter& Adapter, const std::string& NewName) {
  const std::string old = Adapter.Name();
  try {
    Adapter.Rename(NewName);
  } catch (const std::exception&) {
    // The name is taken all the same; the rest of the information follows at the next change.
  }
  Adapter.SetMounted(true);
  FErrorLog.Succeeded("adapter " + old);
  FWriter->AddChange({TVLMInterfaceChange::Rename,
                      Adapter.RecordKey(),
                      Adapter.Name(),
                      {},
                      Adapter.AdapterIndex(),
                      true});
}

void TVLMServiceSystem::AdapterReturned(TVLMServiceAdapter& Adapter) {
  try {
    Adapter.ReInitSelfAdapterInfo();  // takes the index it has now
  } catch (const std::exception&) {
  }
  Adapter.SetMounted(true);
  Adapter.SetAlreadyDismounted(false);
  FErrorLog.Succeeded("adapter " + Adapter.Name());
  FWriter->AddChange({TVLMInterfaceChange::Status,
                      Adapter.RecordKey(),
                      Adapter.Name(),
                      {},
                      Adapter.AdapterIndex(),
                      true});
}

void TVLMServiceSystem::AdapterVanished(TVLMServiceAdapter& Adapter) {
  Adapter.SetMounted(false);
  FErrorLog.Failed("adapter " + Adapter.Name(),
                   "the interface has gone; it is recorded again when it comes back");
  FWriter->AddChange({TVLMInterfaceChange::Status,
                      Adapter.RecordKey(),
                      Adapter.Name(),
                      {},
                      Adapter.AdapterIndex(),
                      false});
}

// The service's root object. It is the adapter monitor of the service: building it opens the
// database (and takes the database's lock file: one service per database), replaces the process
// snapshot, lists the adapters (registering each one in the database) and prepares their traffic
// objects; Run starts the worker that samples every adapter once per period, on the clock, and
// the writer that records the passes (service/VLMTrafficWriter.h). The worker follows interfaces
// that appear, are renamed or vanish (service/VLMInterfaceFollower.h).
//
// Errors while building propagate (the service does not start). Errors during a pass are
// reported once per source on the error stream and never end the recording: an adapter that
// cannot be read is skipped for that pass, a sample the database refuses is dropped, a pass the
// database cannot take waits in memory, and the other adapters go on.
#pragma once

#include <chrono>
#include <iostream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "core/VLMReportOnce.h"
#include "core/VLMSystemNetBaseMonitor.h"
#include "service/VLMServiceSettings.h"
#include "service/VLMTrafficWriter.h"

class TQVGeneralFunctions;
class TVLMApplicationSource;
class TVLMDatabaseLockFile;
class TVLMInterfaceFollower;
class TVLMServiceAdapter;
class TVLMServiceDatabase;
class TVLMServiceThread;
class TVLMTrafficWriter;

// Another service already records into the same database.
class EVLMServiceAlreadyRunning : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TVLMServiceSystem : public TVLMSystemNetBaseMonitor {
 public:
  static constexpr std::chrono::milliseconds kDefaultPeriod{1000};
  static constexpr size_t kDefaultSpillAfter = TVLMSpillOptions::kDefaultAfter;

  // `Os` is the platform the service reads (it outlives the root object). `QueueBound`: how
  // many passes may wait for the database before they are folded. `Settings`: the service.conf
  // settings (the per-application history is off by default here; the program passes what its
  // file says). `SpillAfter`: how many passes wait in memory before the oldest go to the spill
  // file beside the database.
  explicit TVLMServiceSystem(
      vlm::platform::Platform& Os, std::ostream& ErrorOut = std::cerr,
      std::chrono::milliseconds Period = kDefaultPeriod, size_t QueueBound = 3600,
      const TVLMServiceSettings& Settings = TVLMServiceSettings::AdaptersOnly(),
      size_t SpillAfter = kDefaultSpillAfter);
  // Stops the worker (waiting for its pass), then releases the database and the adapters.
  ~TVLMServiceSystem() override;

  // Starts the writer and the worker thread.
  void Run();
  // Asks the worker to stop; does not wait. The passes it has taken are all written before the
  // root object is gone.
  void Stop();
  // One sampling pass over every adapter, handed to the writer as one pass (and written at
  // once while the writer thread does not run). Never raises.
  void RunPass();

  // The follower's reports of what happened to the interfaces (worker thread).
  bool AdapterAppeared(int32_t IfIndex, const std::string& IfName);
  void AdapterRenamed(TVLMServiceAdapter& Adapter, const std::string& NewName);
  void AdapterReturned(TVLMServiceAdapter& Adapter);
  void AdapterVanished(TVLMServiceAdapter& Adapter);

  // The factory: a service adapter, registered in the database, with its traffic object.
  std::unique_ptr<TVLMSystemNetBaseAdapter> CreateAdapter(int32_t IfIndex,
                                                          const std::string& IfName) override;

  TVLMServiceDatabase* Database() const { return FDatabase.get(); }
  const TQVGeneralFunctions* CommonModule() const { return FCommonModule; }
  TVLMServiceThread* ServiceThread() const { return FServiceThread.get(); }
  TVLMTrafficWriter* Writer() const { return FWriter.get(); }
  TVLMReportOnce& ErrorLog() { return FErrorLog; }
  // What counts the per-application history (the kernel ledger, or the capture where that
  // cannot load); null while the history is off or neither could start.
  TVLMApplicationSource* Applications() const { return FApplications.get(); }

 private:
  void InitDatabase();
  void InitCommonModule();
  void InitApplications(const TVLMServiceSettings& Settings);
  void CollectApplications();

  TVLMReportOnce FErrorLog;
  const std::chrono::milliseconds FPeriod;
  const size_t FQueueBound;
  const size_t FSpillAfter;
  std::unique_ptr<TVLMServiceThread> FServiceThread;
  std::unique_ptr<TVLMServiceDatabase> FDatabase;
  std::unique_ptr<TVLMDatabaseLockFile> FLockFile;
  std::unique_ptr<TVLMTrafficWriter> FWriter;
  std::unique_ptr<TVLMInterfaceFollower> FFollower;
  std::unique_ptr<TVLMApplicationSource> FApplications;
  uint32_t FNextKey = 0;                               // the next adapter's key for the writer
  const TQVGeneralFunctions* FCommonModule = nullptr;  // the program's global instance
};

// The service's root object. It is the adapter monitor of the service: building it opens the
// database, replaces the process snapshot, lists the adapters (registering each one in the
// database) and prepares their traffic objects; Run starts the worker that samples and records
// every adapter once per period. The adapter list is never refreshed after start-up.
//
// Errors while building propagate (the service does not start). Errors during a pass are
// reported once per source on the error stream and never end the recording: an adapter that
// cannot be read is skipped for that pass, a sample the database refuses is dropped, and the
// other adapters go on.
#pragma once

#include <chrono>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>

#include "core/VLMReportOnce.h"
#include "core/VLMSystemNetBaseMonitor.h"

class TQVGeneralFunctions;
class TVLMServiceDatabase;
class TVLMServiceThread;

class TVLMServiceSystem : public TVLMSystemNetBaseMonitor {
 public:
  static constexpr std::chrono::milliseconds kDefaultPeriod{1000};

  explicit TVLMServiceSystem(std::ostream& ErrorOut = std::cerr,
                             std::chrono::milliseconds Period = kDefaultPeriod);
  // Stops the worker (waiting for its pass), then releases the database and the adapters.
  ~TVLMServiceSystem() override;

  // Starts the worker thread.
  void Run();
  // Asks the worker to stop; does not wait.
  void Stop();
  // One sampling pass over every adapter, recorded in one transaction. Never raises.
  void RunPass();

  // The factory: a service adapter, registered in the database, with its traffic object.
  std::unique_ptr<TVLMSystemNetBaseAdapter> CreateAdapter(int32_t IfIndex,
                                                          const std::string& IfName) override;

  TVLMServiceDatabase* Database() const { return FDatabase.get(); }
  const TQVGeneralFunctions* CommonModule() const { return FCommonModule; }
  TVLMServiceThread* ServiceThread() const { return FServiceThread.get(); }
  TVLMReportOnce& ErrorLog() { return FErrorLog; }

 private:
  void InitDatabase();
  void InitCommonModule();

  TVLMReportOnce FErrorLog;
  const std::chrono::milliseconds FPeriod;
  std::unique_ptr<TVLMServiceThread> FServiceThread;
  std::unique_ptr<TVLMServiceDatabase> FDatabase;
  const TQVGeneralFunctions* FCommonModule = nullptr;  // the program's global instance
};

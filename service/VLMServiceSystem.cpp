#include "service/VLMServiceSystem.h"

#include "QvorShareLib/LibUtils/QvorDatabaseConnection.h"
#include "QvorShareLib/LibUtils/QvorLibObjectFunctions.h"
#include "database/VLMServiceDatabase.h"
#include "platform/Platform.h"
#include "service/VLMServiceAdapter.h"
#include "service/VLMServiceThread.h"

namespace {
constexpr const char* kDatabaseSource = "database";
}

TVLMServiceSystem::TVLMServiceSystem(std::ostream& ErrorOut, std::chrono::milliseconds Period)
    : FErrorLog(ErrorOut, "VLMServiceMain: ", true), FPeriod(Period) {
  // The factory registers every adapter in the database: the database comes first.
  InitDatabase();
  InitCommonModule();
  InitAdapterList();
}

TVLMServiceSystem::~TVLMServiceSystem() {
  FServiceThread.reset();  // waits for the pass in progress
  FCommonModule = nullptr;
  // The adapters' traffic objects point at the database: they go first.
  DestroyAdapters();
  FDatabase.reset();
}

void TVLMServiceSystem::InitDatabase() {
  if (FDatabase) return;
  FDatabase = std::make_unique<TVLMServiceDatabase>(this);
  FDatabase->DBProcessFetchOSProcess();
}

void TVLMServiceSystem::InitCommonModule() {
  if (!FCommonModule) FCommonModule = &QVGeneralFunctions();
}

std::unique_ptr<TVLMSystemNetBaseAdapter> TVLMServiceSystem::CreateAdapter(
    int32_t IfIndex, const std::string& IfName) {
  auto adapter = std::make_unique<TVLMServiceAdapter>(this, IfName, IfIndex);
  adapter->SetDatabase(FDatabase.get());
  if (FDatabase) FDatabase->DBProcessUpdateNetInterface(*adapter);  // mounted now: "Y"
  adapter->InitTraffic();
  return adapter;
}

void TVLMServiceSystem::Run() {
  if (FServiceThread) return;
  FServiceThread = std::make_unique<TVLMServiceThread>(this, FPeriod);
  FServiceThread->Start();
}

void TVLMServiceSystem::Stop() {
  if (FServiceThread) FServiceThread->Terminate();
}

void TVLMServiceSystem::RunPass() {
  bool begun = false;
  try {
    FDatabase->BeginPass();
    begun = true;
  } catch (const std::exception& e) {
    // Without the transaction each sample is written on its own; nothing is lost.
    FErrorLog.Failed(kDatabaseSource, e.what());
  }

  SamplingPass([this](TVLMSystemNetBaseAdapter& Base) {
    auto* adapter = static_cast<TVLMServiceAdapter*>(&Base);
    const std::string source = "adapter " + adapter->Name();
    const std::string recording = "recording " + adapter->Name();
    try {
      adapter->UpdateTraffic();
      FErrorLog.Succeeded(source);
      FErrorLog.Succeeded(recording);
    } catch (const EQVDatabaseError& e) {
      FErrorLog.Succeeded(source);  // the sample was taken; the database refused it
      FErrorLog.Failed(recording, e.what());
    } catch (const std::exception& e) {
      FErrorLog.Failed(source, e.what());
    } catch (...) {
      FErrorLog.Failed(source, "unknown error");
    }
  });

  try {
    FDatabase->EndPass();
    if (begun) FErrorLog.Succeeded(kDatabaseSource);
  } catch (const std::exception& e) {
    FErrorLog.Failed(kDatabaseSource, e.what());
  }
}

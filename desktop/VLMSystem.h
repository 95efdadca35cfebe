// The desktop program's root object: owns the configurator, the network monitor (with its
// threads), the report database and the adapter-GUI binding, and gives every window its way to
// them. One per program run.
//
// Built in the order configurator (settings loaded), monitor (adapters listed, threads running),
// database (located, copied on first run, opened read-only), binding; released in the order
// database, monitor (threads ended before any adapter goes), configurator, binding.
#pragma once

#include <memory>
#include <ostream>

#include "config/VLMSystemConfigurator.h"
#include "database/VLMDatabaseSystem.h"
#include "desktop/VLMMainThreadInvoker.h"
#include "desktop/VLMSystemAdapterGUI.h"
#include "desktop/VLMSystemNetMonitor.h"

struct TVLMSystemOptions {
  // The configurator's options (virtual-screen size, the unreadable-file message, ...).
  TVLMConfiguratorOptions Configurator;
  // The main-thread hand-over of the detail thread (none: in the calling thread).
  std::unique_ptr<TVLMMainThreadInvoker> Invoker;
  TVLMMonitorTiming Timing;
  // Where failure reports of the threads go (none: standard error).
  std::ostream* ErrorOut = nullptr;
  // Makes the adapters' sniffers (none: the real captures).
  TVLMSnifferFactory SnifferFactory;
};

class TVLMSystem {
 public:
  // `Os` is the platform every part reads; it outlives the root object. Raises what the
  // configurator or the adapter listing raise; whatever was built is released.
  explicit TVLMSystem(vlm::platform::Platform& Os, TVLMSystemOptions Options = {});
  ~TVLMSystem();

  TVLMSystem(const TVLMSystem&) = delete;
  TVLMSystem& operator=(const TVLMSystem&) = delete;

  // Binds the main window: `AForm` the window, `AGUIParent` the container of its frames.
  void InitAdapterGUI(void* AForm, void* AGUIParent);
  // Unbinds: clears the container, the rebuild event and the window.
  void DeInitAdapterGUI();

  vlm::platform::Platform& Os() const { return FOs; }
  TVLMSystemConfigurator* AppConfigurator() const { return FAppConfigurator.get(); }
  TVLMSystemNetMonitor* NetMonitor() const { return FNetMonitor.get(); }
  TVLMSystemAdapterGUI* AdapterGUI() const { return FAdapterGUI.get(); }
  TVLMDatabaseSystem* Database() const { return FDatabase.get(); }

 private:
  vlm::platform::Platform& FOs;
  std::unique_ptr<TVLMSystemConfigurator> FAppConfigurator;
  std::unique_ptr<TVLMSystemNetMonitor> FNetMonitor;
  std::unique_ptr<TVLMSystemAdapterGUI> FAdapterGUI;
  std::unique_ptr<TVLMDatabaseSystem> FDatabase;
};

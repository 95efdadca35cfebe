/*
 * Builds the root object's parts in the order configurator, network monitor, database, GUI
 * binding, moving each part its share of the options. The two GUI methods only set or clear the
 * binding's handles.
 */
#include "desktop/VLMSystem.h"

TVLMSystem::TVLMSystem(vlm::platform::Platform& Os, TVLMSystemOptions Options) : FOs(Os) {
  if (!FAppConfigurator)
    FAppConfigurator =
        std::make_unique<TVLMSystemConfigurator>(Os, this, std::move(Options.Configurator));
  if (!FNetMonitor)
    FNetMonitor =
        std::make_unique<TVLMSystemNetMonitor>(Os, this, std::move(Options.Invoker), Options.Timing,
                                               Options.ErrorOut, std::move(Options.SnifferFactory));
  if (!FDatabase) FDatabase = std::make_unique<TVLMDatabaseSystem>(Os, this);
  if (!FAdapterGUI) FAdapterGUI = std::make_unique<TVLMSystemAdapterGUI>(this);
}

// The explicit resets keep the GUI binding alive until last, which reverse declaration order would
// not do.
TVLMSystem::~TVLMSystem() {
  FDatabase.reset();
  FNetMonitor.reset();
  FAppConfigurator.reset();
  FAdapterGUI.reset();
}

void TVLMSystem::InitAdapterGUI(void* AForm, void* AGUIParent) {
  if (!FAdapterGUI) return;
  FAdapterGUI->SetGUIParent(AGUIParent);
  FAdapterGUI->SetForm(AForm);
}

void TVLMSystem::DeInitAdapterGUI() {
  if (!FAdapterGUI) return;
  FAdapterGUI->SetGUIParent(nullptr);
  FAdapterGUI->SetOnPrepareGUI(nullptr);
  FAdapterGUI->SetForm(nullptr);
}

#include "ui/VLMDesktopStart.h"

#include <QGuiApplication>
#include <QScreen>

#include "ui/VLMQtMainThreadInvoker.h"

TVLMDesktopStart VLMStartDesktopEngine(vlm::platform::Platform& Os, TVLMMonitorTiming Timing,
                                       TVLMSnifferFactory SnifferFactory) {
  TVLMDesktopStart start;
  TVLMSystemOptions options;
  const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
  options.Configurator.VirtualScreenWidth = desktop.width();
  options.Configurator.VirtualScreenHeight = desktop.height();
  // The first load runs inside the engine's construction, before any window could show it.
  QStringList& messages = start.Messages;
  options.Configurator.OnConfigFileRejected = [&messages](TVLMSystemConfigurator&,
                                                          const std::string& message) {
    messages.append(QString::fromStdString(message));
  };
  options.Invoker = std::make_unique<vlm::ui::QtMainThreadInvoker>();
  options.Timing = Timing;
  options.SnifferFactory = std::move(SnifferFactory);
  start.System = std::make_unique<TVLMSystem>(Os, std::move(options));
  // The handler captured this function's local list; it has done its work.
  start.System->AppConfigurator()->SetOnConfigFileRejected(nullptr);
  return start;
}

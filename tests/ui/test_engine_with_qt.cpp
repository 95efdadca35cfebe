// The whole engine with the Qt hand-over, ended a hundred times while its threads run and the
// detail thread waits in a hand-over the GUI thread no longer serves.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "tests/ui/WindowFixture.h"
#include "ui/VLMQtMainThreadInvoker.h"

using namespace vlm::test;
using namespace std::chrono_literals;

namespace {
class EngineWithQt : public WindowTest {};
}  // namespace

TEST_F(EngineWithQt, EndingWithAPendingHandOverNeverHangs) {
  for (int round = 0; round < 100; ++round) {
    TVLMSystemOptions options;
    options.Configurator = ConfiguratorOptions();
    options.Invoker = std::make_unique<vlm::ui::QtMainThreadInvoker>();
    options.Timing = {1ms, 1ms, 1ms, 1ms};
    options.SnifferFactory = NoSniffers();
    auto system = std::make_unique<TVLMSystem>(fake(), std::move(options));
    auto& monitor = *system->NetMonitor();
    for (size_t i = 0; i < monitor.AdapterCount(); ++i) {
      monitor.NetAdapter(i)->SetActive(true);
      monitor.NetAdapter(i)->SetActiveSniffing(true);
    }
    // The hand-over goes through the event loop while it is served...
    while (monitor.TimerDetailTraffic()->HandOvers() < 2)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // ...and the next one is left waiting in the queue when the engine ends.
    std::this_thread::sleep_for(2ms);
    system.reset();
  }
  QCoreApplication::processEvents();
}

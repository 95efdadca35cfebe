// One tick of the main window's timer with all 21 graphs listed: every frame's CheckMaxValue
// (peak over the graph's width, rescale, three pushes, texts), the mini window's, and the repaint
// of the whole window, on Qt's offscreen platform. Target: under 5 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>

#include "bench/UiBenchSupport.h"
#include "desktop/VLMSystem.h"
#include "platform/fake/FakePlatform.h"
#include "ui/ScopeGraph.h"
#include "ui/VLMFormMainApp.h"
#include "ui/VLMFormMini.h"
#include "ui/VLMFrameMainTraffic.h"
#include "ui/VLMTheme.h"

namespace {

constexpr int kAdapters = 20;  // plus "All Connections": 21 graphs

struct Meter {
  vlm::platform::fake::FakePlatform fake;  // outlives the engine
  vlm::bench::UiTempFolder folder;
  std::unique_ptr<TVLMSystem> system;
  std::unique_ptr<TVLMFormMainApp> window;
  std::unique_ptr<TVLMFormMini> mini;
  std::vector<std::pair<uint32_t, uint32_t>> counters;
  uint64_t tick = 0;

  Meter() {
    vlm::bench::FakeDesktopMachine(fake, folder.path(), kAdapters);
    TVLMSystemOptions options;
    options.Configurator.VirtualScreenWidth = 1920;
    options.Configurator.VirtualScreenHeight = 1080;
    // The worker threads rest: the benchmark feeds the rates itself.
    options.Timing = {std::chrono::hours(1), std::chrono::hours(1), std::chrono::hours(1),
                      std::chrono::hours(1)};
    system = std::make_unique<TVLMSystem>(fake, std::move(options));
    auto& listed = system->AppConfigurator()->Configuration.NetInterfaceIndexes;
    listed[0] = 0;
    for (int i = 0; i < kAdapters; ++i) listed[i + 1] = 10 + i;
    window = std::make_unique<TVLMFormMainApp>(*system);
    mini = std::make_unique<TVLMFormMini>(*system, window->PopMain);
    window->SetMiniWindow(mini.get());
    window->move(0, 0);  // on the (offscreen) screen, so that the window is exposed and painted
    window->show();
    QCoreApplication::processEvents();  // the window is exposed from here on
    counters.resize(system->NetMonitor()->AdapterCount());
    // A full graph: as many ticks as the graphs hold samples.
    for (int i = 0; i < 1100; ++i) Tick();
  }

  ~Meter() { window->SetMiniWindow(nullptr); }

  // One second of traffic on every adapter, then the timer's tick and the repaint.
  void Tick() {
    ++tick;
    auto& monitor = *system->NetMonitor();
    for (size_t i = 0; i < monitor.AdapterCount(); ++i) {
      const double wave = std::sin(static_cast<double>(tick + 7 * i) / 11.0) * 0.5 + 0.5;
      counters[i].first += static_cast<uint32_t>(250000 * wave);
      counters[i].second += static_cast<uint32_t>(40000 * (1 - wave));
      TVLMRecSummaryTraffic rec;
      rec.dwDataIn = counters[i].first;
      rec.dwDataOut = counters[i].second;
      monitor.NetAdapter(i)->Traffic().TrafficIncoming(rec);
    }
    window->tmMainTimer();
    window->repaint();
  }
};

struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

void BM_TimerTick21Graphs(benchmark::State& state) {
  Meter meter;
  PaintCounter counter;
  for (auto* frame : meter.window->ShownFrames()) frame->VrScope->installEventFilter(&counter);
  for (auto _ : state) meter.Tick();
  state.counters["scope_paints_per_tick"] =
      static_cast<double>(counter.paints) / static_cast<double>(state.iterations());
  state.counters["graphs"] = static_cast<double>(meter.window->ShownFrames().size());
  state.counters["window_height"] = meter.window->height();
}
BENCHMARK(BM_TimerTick21Graphs)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  vlm::ui::ApplyDarkTheme(app);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

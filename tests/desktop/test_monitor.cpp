// The desktop monitor and the root object on a scripted machine: which adapters each thread
// serves, the hand-over per detail pass, holding the threads, surviving a failing adapter, and
// ending the whole engine while a hand-over is pending.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <utility>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "desktop/VLMSystem.h"
#include "tests/desktop/EngineFixture.h"
#include "tests/desktop/ManualMainThread.h"

using namespace std::chrono_literals;
using namespace vlm::test;

namespace {

constexpr TVLMMonitorTiming kFast{1ms, 1ms, 1ms, 1ms};

// Waits (without a time limit of its own: ctest's timeout catches a hang) until `done` holds.
template <typename Pred>
void WaitUntil(Pred done) {
  while (!done()) std::this_thread::sleep_for(1ms);
}

class Engine : public EngineTest {};

}  // namespace

TEST_F(Engine, ListsThePseudoAdapterAndTheListingAndSamplesOnlyActiveAdapters) {
  TVLMSystemNetMonitor monitor(fake(), nullptr, nullptr, kFast, nullptr, NoSniffers());
  ASSERT_EQ(monitor.AdapterCount(), 3u);
  EXPECT_EQ(monitor.NetAdapter(0)->AdapterIndex(), 0);
  EXPECT_EQ(monitor.GetNetAdapter(3)->Name(), "vfake1");
  EXPECT_TRUE(monitor.Running());

  // Nothing shown: the traffic thread passes without reading a counter.
  const auto start = monitor.TimerTraffic()->Passes();
  WaitUntil([&] { return monitor.TimerTraffic()->Passes() > start + 5; });
  EXPECT_EQ(fake().with([](auto& f) { return f.ifEntryCalls + f.ifTableCalls; }), 0);

  // Shown from the next pass on; the first sample reports 0.
  TVLMSystemNetAdapter& eth = *monitor.GetNetAdapter(2);
  SetCounters(2, 1000, 5000);
  eth.SetActive(true);
  WaitUntil([&] { return eth.Traffic().HistoryCount() >= 1; });
  SetCounters(2, 4000, 5000);
  WaitUntil([&] { return eth.Traffic().GetMaxDataIn(4096) == 3000; });
  for (const auto& sample : eth.Traffic().History()) EXPECT_EQ(sample.DataOutPerSec(), 0u);
  EXPECT_EQ(eth.Traffic().History().front().DataInPerSec(), 0u);
  EXPECT_EQ(monitor.GetNetAdapter(3)->Traffic().HistoryCount(), 0u);  // never shown
  EXPECT_EQ(monitor.GetNetAdapter(0)->Traffic().HistoryCount(), 0u);
  // Every counter read of the traffic thread happens inside a counter pass.
  const auto [reads, readsInPass] = fake().with([](auto& f) {
    return std::pair{f.ifEntryCalls + f.ifTableCalls, f.readsInCounterPass};
  });
  EXPECT_GT(reads, 0);
  EXPECT_EQ(readsInPass, reads);
}

TEST_F(Engine, DetailThreadHandsOverOncePerPassEvenWithNothingInspected) {
  auto owned = std::make_unique<ManualMainThread>();
  ManualMainThread& main = *owned;
  TVLMSystemNetMonitor monitor(fake(), nullptr, std::move(owned), kFast, nullptr, NoSniffers());
  TVLMTimerData& detail = *monitor.TimerDetailTraffic();
  for (int i = 1; i <= 3; ++i) {
    main.WaitPosted(i);
    // The detail thread waits in its i-th hand-over: it has begun exactly i passes.
    EXPECT_EQ(detail.Passes(), static_cast<unsigned long>(i));
    EXPECT_EQ(main.Serve(), 1);
  }
  main.WaitPosted(4);
  EXPECT_EQ(detail.HandOvers(), 3u);
}

TEST_F(Engine, HeldThreadsRunNoPassAndStillEnd) {
  auto monitor = std::make_unique<TVLMSystemNetMonitor>(fake(), nullptr, nullptr, kFast, nullptr,
                                                        NoSniffers());
  WaitUntil([&] { return monitor->TimerTraffic()->Passes() > 3; });
  monitor->SetRunning(false);
  EXPECT_FALSE(monitor->Running());
  // No pass begins once SetRunning(false) has returned (a pass under way may still finish).
  const auto traffic = monitor->TimerTraffic()->Passes();
  const auto detail = monitor->TimerDetailTraffic()->Passes();
  const auto sniffer = monitor->TimerSniffer()->Passes();
  std::this_thread::sleep_for(100ms);  // a hundred periods
  EXPECT_EQ(monitor->TimerTraffic()->Passes(), traffic);
  EXPECT_EQ(monitor->TimerDetailTraffic()->Passes(), detail);
  EXPECT_EQ(monitor->TimerSniffer()->Passes(), sniffer);
  monitor->SetRunning(true);
  WaitUntil([&] { return monitor->TimerTraffic()->Passes() > traffic + 3; });
  monitor->SetRunning(false);
  monitor.reset();  // a held monitor ends as well
}

TEST_F(Engine, AFailingAdapterIsSkippedAndReportedOnceWhileTheOthersGoOn) {
  std::ostringstream errors;
  {
    TVLMSystemNetMonitor monitor(fake(), nullptr, nullptr, kFast, &errors, NoSniffers());
    TVLMSystemNetAdapter& good = *monitor.GetNetAdapter(2);
    TVLMSystemNetAdapter& gone = *monitor.GetNetAdapter(3);
    // vfake1 is unplugged: its interface row has gone from the table.
    fake().with([](auto& f) { std::erase_if(f.rows, [](const auto& r) { return r.index == 3; }); });
    gone.SetActive(true);
    good.SetActive(true);
    WaitUntil([&] { return good.Traffic().HistoryCount() >= 20; });
    EXPECT_EQ(gone.Traffic().HistoryCount(), 0u);
  }
  const std::string text = errors.str();
  EXPECT_NE(text.find("VelmoraMeter: traffic: vfake1 (index 3): "), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST_F(Engine, ListingErrorFailsTheConstructionBeforeAnyThread) {
  fake().with([](auto& f) { f.adapters.clear(); });  // no adapter at all: the listing fails
  EXPECT_THROW(TVLMSystemNetMonitor(fake(), nullptr, nullptr, kFast, nullptr, NoSniffers()),
               EIpHlpError);
  TVLMSystemOptions options;
  options.Timing = kFast;
  options.SnifferFactory = NoSniffers();
  EXPECT_THROW(TVLMSystem(fake(), std::move(options)), EIpHlpError);
}

TEST_F(Engine, RootObjectBuildsItsPartsAndBindsTheGui) {
  TVLMSystemOptions options;
  options.Configurator.VirtualScreenWidth = 1920;
  options.Configurator.VirtualScreenHeight = 1080;
  options.Timing = kFast;
  options.SnifferFactory = NoSniffers();
  TVLMSystem system(fake(), std::move(options));
  ASSERT_NE(system.AppConfigurator(), nullptr);
  ASSERT_NE(system.NetMonitor(), nullptr);
  ASSERT_NE(system.Database(), nullptr);
  ASSERT_NE(system.AdapterGUI(), nullptr);
  EXPECT_EQ(system.NetMonitor()->Parent(), &system);
  EXPECT_EQ(system.AppConfigurator()->Configuration.NetInterfaceIndexes[0], 0);
  EXPECT_TRUE(system.Database()->Connected()) << system.Database()->ConnectError();

  int form = 0, container = 0, rebuilds = 0;
  system.InitAdapterGUI(&form, &container);
  system.AdapterGUI()->SetOnPrepareGUI([&](TVLMSystemAdapterGUI& sender) {
    EXPECT_EQ(&sender, system.AdapterGUI());
    ++rebuilds;
  });
  system.AdapterGUI()->DoPrepareGUI();
  EXPECT_EQ(system.AdapterGUI()->Form(), &form);
  EXPECT_EQ(system.AdapterGUI()->GUIParent(), &container);
  system.DeInitAdapterGUI();
  system.AdapterGUI()->DoPrepareGUI();  // unbound: nothing happens
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(system.AdapterGUI()->Form(), nullptr);
  EXPECT_EQ(system.AdapterGUI()->GUIParent(), nullptr);
}

// The whole engine, threads busy and the detail thread blocked in a hand-over that nobody will
// serve, ended a hundred times; a single hang fails the run by its timeout.
TEST_F(Engine, EndingTheWholeEngineWithAPendingHandOverNeverHangs) {
  for (int round = 0; round < 100; ++round) {
    auto owned = std::make_unique<ManualMainThread>();
    ManualMainThread& main = *owned;
    TVLMSystemOptions options;
    options.Configurator.VirtualScreenWidth = 1920;
    options.Configurator.VirtualScreenHeight = 1080;
    options.Invoker = std::move(owned);
    options.Timing = kFast;
    options.SnifferFactory = NoSniffers();
    auto system = std::make_unique<TVLMSystem>(fake(), std::move(options));
    for (size_t i = 0; i < system->NetMonitor()->AdapterCount(); ++i) {
      system->NetMonitor()->NetAdapter(i)->SetActive(true);
      system->NetMonitor()->NetAdapter(i)->SetActiveSniffing(true);
    }
    main.WaitPosted(1);
    if (round % 2) main.Serve();  // every other round one hand-over goes through first
    system.reset();
  }
}

// The GUI thread's share of one detail cycle with 10,000 TCP connections on the TCP page: the
// four page handlers (the TCP page does the work: mark and sweep, look-ups, state counts) and
// the repaint of the window, with 1 % of the connections changing state and 1 % replaced by new
// ones every cycle. The collector's own step runs in the detail thread and is not timed here.
// Target: under 20 ms per cycle.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTabWidget>
#include <QTableView>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "bench/UiBenchSupport.h"
#include "desktop/VLMSystem.h"
#include "platform/fake/FakePlatform.h"
#include "ui/VLMDetailListModel.h"
#include "ui/VLMFormDetailAdapter.h"

namespace {

constexpr int kConnections = 10000;
constexpr uint32_t kIndex = 7;

vlm::platform::TcpTableRow Connection(int i, uint32_t state) {
  vlm::platform::TcpTableRow r;
  r.state = state;
  inet_pton(AF_INET, "10.77.0.2", &r.localAddr);
  r.localPort = htons(static_cast<uint16_t>(20000 + i % 40000));
  r.remoteAddr = htonl(0x0A4D0000u + 3 + static_cast<uint32_t>(i / 40000));
  r.remotePort = htons(static_cast<uint16_t>(443 + i % 7));
  r.owningPid = 1000 + static_cast<uint32_t>(i % 50);
  return r;
}

struct Detail {
  vlm::platform::fake::FakePlatform fake;  // outlives the engine
  vlm::bench::UiTempFolder folder;
  std::unique_ptr<TVLMSystem> system;
  std::unique_ptr<TVLMFormDetailAdapter> window;
  TVLMSystemNetAdapter* adapter = nullptr;
  int cycle = 0;

  explicit Detail(int sortColumn) {
    fake.with([&](auto& f) {
      f.userFolder = folder.path() + "/user";
      f.commonFolder = folder.path() + "/common";
      vlm::platform::AdapterInfo info;
      info.index = kIndex;
      info.adapterName = "bench0";
      info.description = "veth (bench0)";
      info.ipAddressList = {{"10.77.0.2", "255.255.255.0"}};
      f.adapters = {info};
      for (uint32_t pid = 1000; pid < 1050; ++pid)
        f.processes[pid] = {"/usr/bin/server" + std::to_string(pid), "server"};
      f.tcpRows.clear();
      for (int i = 0; i < kConnections; ++i)
        f.tcpRows.push_back(Connection(i, vlm::platform::kTcpEstablished));
    });
    std::filesystem::create_directories(folder.path() + "/user");
    TVLMSystemOptions options;
    options.Configurator.VirtualScreenWidth = 1920;
    options.Configurator.VirtualScreenHeight = 1080;
    options.Timing = {std::chrono::hours(1), std::chrono::hours(1), std::chrono::hours(1),
                      std::chrono::hours(1)};
    options.SnifferFactory = [](TVLMSystemNetAdapter&, const TVLMRecAddressString&,
                                TVLMSnifferMode) { return std::unique_ptr<TQVNetBaseSniffer>(); };
    system = std::make_unique<TVLMSystem>(fake, std::move(options));
    // The detail thread's first pass is over before the adapter is marked: from then on only
    // the benchmark runs detail cycles (the thread would call the handlers from its own thread).
    while (system->NetMonitor()->TimerDetailTraffic()->HandOvers() < 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    adapter = system->NetMonitor()->GetNetAdapter(kIndex);
    window = std::make_unique<TVLMFormDetailAdapter>(*system);
    window->SetAdapterIndex(kIndex);
    window->PcgMain->setCurrentIndex(TVLMFormDetailAdapter::pgNetworkConnection);
    if (sortColumn >= 0) window->LvwTCP->sortByColumn(sortColumn, Qt::AscendingOrder);
    window->show();
    QCoreApplication::processEvents();
    adapter->UpdateDetailTraffic();
    adapter->UpdateGUIDetailTraffic();
  }

  // The machine changes a little: 1 % of the connections change state, 1 % end and as many
  // new ones begin. Then the collector's step (detail thread, untimed).
  void Change() {
    ++cycle;
    fake.with([&](auto& f) {
      for (int k = 0; k < kConnections / 100; ++k) {
        auto& r = f.tcpRows[static_cast<size_t>((cycle * 97 + k * 101) % kConnections)];
        r.state = r.state == vlm::platform::kTcpEstablished ? vlm::platform::kTcpFinWait1
                                                            : vlm::platform::kTcpEstablished;
        f.tcpRows[static_cast<size_t>((cycle * 131 + k * 103) % kConnections)] =
            Connection(kConnections + cycle * 100 + k, vlm::platform::kTcpSynSent);
      }
    });
    adapter->UpdateDetailTraffic();
  }
};

void RunCycles(benchmark::State& state, int sortColumn) {
  Detail d(sortColumn);
  for (auto _ : state) {
    d.Change();
    const auto start = std::chrono::steady_clock::now();
    d.adapter->UpdateGUIDetailTraffic();
    d.window->repaint();
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  state.counters["rows"] = d.window->ModelTCP->Count();
}

void BM_DetailGuiCycle10kTcpRows(benchmark::State& state) {
  RunCycles(state, -1);
}
BENCHMARK(BM_DetailGuiCycle10kTcpRows)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DetailGuiCycle10kTcpRowsSortedByState(benchmark::State& state) {
  RunCycles(state, TVLMFormDetailAdapter::tcState);
}
BENCHMARK(BM_DetailGuiCycle10kTcpRowsSortedByState)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

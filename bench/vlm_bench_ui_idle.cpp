// The desktop meter's idle cost: the real program with three graphs ("All Connections" and the
// first two adapters of this machine) on an X server, left alone for 60 seconds after a 5-second
// warm-up. Reports the share of one core it used over that minute and its peak resident memory.
// Targets: at most 1 % of one core; the memory figure is for the record.
//
// Without a display the program runs itself again under `xvfb-run -a`. The measured window is
// VLM_BENCH_IDLE_SECONDS long (default 60).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "bench/UiBenchSupport.h"
#include "config/VLMSystemConfigurator.h"
#include "platform/linux/LinuxPlatform.h"

namespace {

// utime + stime of a process, in clock ticks (fields 14 and 15 of /proc/<pid>/stat; the command
// name in field 2 may hold blanks, so count from the closing parenthesis).
long long CpuTicks(qint64 pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return utime + stime;
}

// The peak resident set (VmHWM) in KiB.
long long PeakRssKiB(qint64 pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  return -1;
}

// Settings with three graphs: the pseudo adapter and the first two adapters listed here.
int WriteSettings(const std::string& configHome) {
  setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
  TVLMConfiguratorOptions options;
  options.VirtualScreenWidth = 1280;
  options.VirtualScreenHeight = 1024;
  vlm::platform::LinuxPlatform os;
  TVLMSystemConfigurator config(os, nullptr, options);
  std::unique_ptr<IP_ADAPTER_INFO_LIST> list;
  uint32_t size = 0;
  ReadAdaptersInfo(os, list, size);
  auto& listed = config.Configuration.NetInterfaceIndexes;
  listed.fill(-1);
  listed[0] = 0;
  int graphs = 1;
  for (const auto& entry : list->entries) {
    if (graphs == 3) break;
    listed[graphs++] = static_cast<int32_t>(entry.index);
  }
  config.Configuration.WindowPosX = 100;
  config.Configuration.WindowPosY = 100;
  config.SaveConfiguration();
  return graphs;
}

void BM_IdleThreeGraphsUnderX(benchmark::State& state) {
  const char* seconds = std::getenv("VLM_BENCH_IDLE_SECONDS");
  const int idleSeconds = seconds ? std::max(1, std::atoi(seconds)) : 60;
  vlm::bench::UiTempFolder folder;
  const std::string root = folder.path();
  std::filesystem::create_directories(root + "/runtime");
  std::filesystem::permissions(root + "/runtime", std::filesystem::perms::owner_all);
  const int graphs = WriteSettings(root + "/config");

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", QString::fromStdString(root + "/config"));
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(root + "/runtime"));
  env.insert("VLM_COMMON_APPDATA", QString::fromStdString(root + "/common"));
  env.insert("VLM_AUTOSTART_DIR", QString::fromStdString(root));
  env.insert("QT_QPA_PLATFORM", "xcb");

  for (auto _ : state) {
    QProcess meter;
    meter.setProcessEnvironment(env);
    meter.setProcessChannelMode(QProcess::ForwardedChannels);
    meter.start(QStringLiteral(VLM_BIN_DIR "/VelmoraMeter"), {});
    if (!meter.waitForStarted(30000)) {
      state.SkipWithError("the meter did not start");
      return;
    }
    QThread::sleep(5);  // start-up done, first samples drawn
    const auto t0 = std::chrono::steady_clock::now();
    const long long c0 = CpuTicks(meter.processId());
    QThread::sleep(static_cast<unsigned long>(idleSeconds));
    const long long c1 = CpuTicks(meter.processId());
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long long peak = PeakRssKiB(meter.processId());
    const bool running = meter.state() == QProcess::Running;
    meter.terminate();
    if (!meter.waitForFinished(10000)) meter.kill();
    if (!running || c0 < 0 || c1 < 0) {
      state.SkipWithError("the meter ended during the measurement");
      return;
    }
    const double cpu = static_cast<double>(c1 - c0) / static_cast<double>(sysconf(_SC_CLK_TCK));
    state.SetIterationTime(wall);
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    state.counters["cpu_seconds"] = cpu;
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["graphs"] = graphs;
  }
}
BENCHMARK(BM_IdleThreeGraphsUnderX)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    if (std::getenv("VLM_BENCH_UNDER_XVFB")) {
      std::cerr << "vlm_bench_ui_idle: no X display even under xvfb-run\n";
      return 0;
    }
    setenv("VLM_BENCH_UNDER_XVFB", "1", 1);
    std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                            const_cast<char*>("-s"), const_cast<char*>("-screen 0 1280x1024x24")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    std::cerr << "vlm_bench_ui_idle: no X display and no xvfb-run; skipped\n";
    return 0;
  }
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The scripted machine of the engine tests plus what the windows need: the engine with its
// threads resting (they run one pass and then pause for an hour, so the tests drive the rates
// themselves), an autostart folder of our own, and the message and colour dialogs answered.
#pragma once

#include <QColor>
#include <QString>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "desktop/VLMSystem.h"
#include "tests/desktop/EngineFixture.h"
#include "ui/VLMMessage.h"

namespace vlm::test {

inline constexpr int kScreenWidth = 1920;
inline constexpr int kScreenHeight = 1080;

class WindowTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    fake().with([](auto& f) {
      f.adapters.push_back(Entry(5, "vfake5", "10.9.5.2"));
      f.rows.push_back(Row(5, "vfake5", 0, 0));
    });
    std::filesystem::create_directories(root_ / "autostart");
    setenv("VLM_AUTOSTART_DIR", (root_ / "autostart").c_str(), 1);
    previousSink_ =
        VLMSetMessageSink([this](QWidget*, const QString& text) { messages.push_back(text); });
    previousChooser_ = VLMSetColorChooser([this](QWidget*, const QColor&) { return colorAnswer; });
  }

  void TearDown() override {
    VLMSetMessageSink(previousSink_);
    VLMSetColorChooser(previousChooser_);
    unsetenv("VLM_AUTOSTART_DIR");
    EngineTest::TearDown();
  }

  static TVLMConfiguratorOptions ConfiguratorOptions() {
    TVLMConfiguratorOptions options;
    options.VirtualScreenWidth = kScreenWidth;
    options.VirtualScreenHeight = kScreenHeight;
    return options;
  }

  // The engine, its threads resting after their first pass.
  std::unique_ptr<TVLMSystem> MakeSystem(std::unique_ptr<TVLMMainThreadInvoker> invoker = nullptr) {
    using std::chrono::hours;
    TVLMSystemOptions options;
    options.Configurator = ConfiguratorOptions();
    options.Invoker = std::move(invoker);
    options.Timing = {hours(1), hours(1), hours(1), hours(1)};
    options.SnifferFactory = NoSniffers();
    return std::make_unique<TVLMSystem>(fake(), std::move(options));
  }

  // The settings as the file holds them now.
  TVLMRecVelmoraConfig SavedSettings() {
    TVLMSystemConfigurator reread(vlm::test::fake(), nullptr, ConfiguratorOptions());
    return reread.Configuration;
  }

  static void SetListed(TVLMSystem& system, std::vector<int32_t> indexes) {
    auto& listed = system.AppConfigurator()->Configuration.NetInterfaceIndexes;
    listed.fill(-1);
    for (size_t i = 0; i < indexes.size(); ++i) listed[i] = indexes[i];
  }

  // Feeds one period of `down` received and `up` sent bytes into an adapter's traffic object
  // (the first call after its creation only sets the counters, as a first sample does).
  void Feed(TVLMSystemNetAdapter& adapter, uint32_t down, uint32_t up) {
    TVLMRecSummaryTraffic rec;
    auto& state = counters_[&adapter];
    state.first += down;
    state.second += up;
    rec.dwDataIn = state.first;
    rec.dwDataOut = state.second;
    adapter.Traffic().TrafficIncoming(rec);
  }

  std::vector<QString> messages;
  std::optional<QColor> colorAnswer;

 private:
  std::map<TVLMSystemNetAdapter*, std::pair<uint32_t, uint32_t>> counters_;
  VLMMessageSink previousSink_;
  VLMColorChooser previousChooser_;
};

}  // namespace vlm::test

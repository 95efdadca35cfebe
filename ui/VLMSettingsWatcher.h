// Follows the settings file while the meter runs: another program (the `velmora config`
// command, an editor of the user's) may change it at any time, and the meter takes the change in
// within a second.
//
// Both the file and its folder are watched: a save writes a new file and renames it over the
// old one, after which a watch on the file alone would be gone. Bursts of events (one save gives
// several) are gathered for a moment and handled once. GUI thread only.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <functional>

class TVLMSystemConfigurator;

class TVLMSettingsWatcher : public QObject {
  Q_OBJECT

 public:
  // How long events are gathered before the file is read.
  static constexpr int kSettleMs = 150;

  // `Applied` runs after the record took in a change from the file. `Config` must outlive this.
  TVLMSettingsWatcher(TVLMSystemConfigurator& Config, std::function<void()> Applied,
                      QObject* Parent = nullptr);

  // Reads the file now and applies what changed (what the watch does after it settled).
  void CheckNow();

 private:
  void Watch();

  TVLMSystemConfigurator& FConfig;
  std::function<void()> FApplied;
  QFileSystemWatcher FWatcher;
  QTimer FSettle;
};

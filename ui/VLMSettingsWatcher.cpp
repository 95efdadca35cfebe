/*
 * Watches the settings file and its folder and funnels every change event into one single-shot
 * timer. When the timer fires, the watches are set up again and the configurator is asked to
 * reload, and the Applied callback runs only when that reload reports a change.
 */
#include "ui/VLMSettingsWatcher.h"

#include <QFileInfo>

#include "config/VLMSystemConfigurator.h"

TVLMSettingsWatcher::TVLMSettingsWatcher(TVLMSystemConfigurator& Config,
                                         std::function<void()> Applied, QObject* Parent)
    : QObject(Parent), FConfig(Config), FApplied(std::move(Applied)) {
  FSettle.setSingleShot(true);
  FSettle.setInterval(kSettleMs);
  connect(&FSettle, &QTimer::timeout, this, &TVLMSettingsWatcher::CheckNow);
  // start() restarts a running timer, so a burst is read once, kSettleMs after its last event.
  connect(&FWatcher, &QFileSystemWatcher::fileChanged, &FSettle, qOverload<>(&QTimer::start));
  connect(&FWatcher, &QFileSystemWatcher::directoryChanged, &FSettle, qOverload<>(&QTimer::start));
  Watch();
}

void TVLMSettingsWatcher::Watch() {
  const QString file = QString::fromStdString(FConfig.PathConfigFile());
  // Without a path nothing is watched.
  if (file.isEmpty()) return;
  const QString folder = QFileInfo(file).absolutePath();
  if (!FWatcher.directories().contains(folder) && QFileInfo(folder).isDir())
    FWatcher.addPath(folder);
  // A file replaced by a rename is a new file: the old watch went with the old one.
  if (!FWatcher.files().contains(file) && QFileInfo::exists(file)) FWatcher.addPath(file);
}

void TVLMSettingsWatcher::CheckNow() {
  Watch();
  if (FConfig.ReloadConfiguration() && FApplied) FApplied();
}

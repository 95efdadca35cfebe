// The tray companion's side of the plan alerts: it reads the plan state the service leaves in
// its data folder (database/VLMPlanState.h), shows each newly announced threshold as a desktop
// notification (the freedesktop Notifications service on the session bus, where one runs) and
// gives the tool tip a line about the plan nearest its quota.
//
// Which announcements this user has seen is kept in a small file of the user's own, so that a
// tray started again (at the next log-on) does not repeat them, and one started after the
// service announced something still shows it. Notifications are sent without waiting for the
// answer: a slow or missing notification service never holds up the tray.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <set>
#include <string>

class TVLMPlanNotifier : public QObject {
  Q_OBJECT

 public:
  static constexpr int kPollMs = 60 * 1000;

  // `StatePath`: the service's plan state; `SeenPath`: this user's record of what was shown;
  // `Bus`: the session bus (or a test's).
  TVLMPlanNotifier(QString StatePath, QString SeenPath, QDBusConnection Bus,
                   QObject* Parent = nullptr);

  // Polls now and then every kPollMs.
  void Start();
  // Reads the state: notifies what is new, updates the tool-tip line. Returns how many
  // notifications it sent.
  int Poll();

  // "Plan 'mobile': 82 % of 50 GB used, 9 days left" (empty without plans with a quota).
  const QString& ToolTipLine() const { return FToolTipLine; }

 signals:
  void ToolTipLineChanged();

 private:
  QString FStatePath, FSeenPath;
  QDBusConnection FBus;
  std::set<std::string> FSeen;
  bool FSeenLoaded = false;
  QString FToolTipLine;
};

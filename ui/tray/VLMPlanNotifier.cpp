/*
 * Reads the service's plan state once a minute and rebuilds the tool-tip line for the plan nearest
 * its quota. It sends a desktop notification for each alert whose key is not yet in the seen set.
 * That set is loaded from its file on the first Poll only, then pruned to the alerts the state
 * still lists and rewritten whenever it changes.
 */
#include "ui/tray/VLMPlanNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>
#include <QVariantMap>
#include <algorithm>
#include <ctime>

#include "database/VLMPlanFigures.h"
#include "database/VLMPlanState.h"

namespace {

// The cycle start is part of the key, so the same threshold in a new cycle is announced again.
std::string Key(const TVLMPlanAlert& a) {
  return a.Name + "\t" + std::to_string(a.CycleBegin) + "\t" + std::to_string(a.Threshold);
}

}  // namespace

TVLMPlanNotifier::TVLMPlanNotifier(QString StatePath, QString SeenPath, QDBusConnection Bus,
                                   QObject* Parent)
    : QObject(Parent),
      FStatePath(std::move(StatePath)),
      FSeenPath(std::move(SeenPath)),
      FBus(std::move(Bus)) {}

void TVLMPlanNotifier::Start() {
  auto* timer = new QTimer(this);
  timer->setInterval(kPollMs);
  connect(timer, &QTimer::timeout, this, &TVLMPlanNotifier::Poll);
  timer->start();
  Poll();
}

int TVLMPlanNotifier::Poll() {
  if (!FSeenLoaded) {
    QFile seen(FSeenPath);
    // A missing or unreadable file leaves the set empty, so every current alert counts as new.
    if (seen.open(QIODevice::ReadOnly))
      for (const QByteArray& line : seen.readAll().split('\n'))
        if (!line.isEmpty()) FSeen.insert(line.toStdString());
    FSeenLoaded = true;
  }
  const TVLMPlanState state = VLMReadPlanState(FStatePath.toStdString());

  QString line;
  if (const TVLMPlanStateEntry* p = state.Nearest()) {
    TVLMPlan plan;  // sizes in the units that suit them
    const double percent = 100.0 * static_cast<double>(p->Used) / static_cast<double>(*p->Quota);
    // Days left are whole days rounded down and never negative; the percentage is truncated too,
    // so 82.9 % shows as 82.
    const int64_t left =
        std::max<int64_t>(0, p->CycleEnd - static_cast<int64_t>(std::time(nullptr)));
    line = QStringLiteral("Plan '%1': %2 % of %3 used, %4 days left")
               .arg(QString::fromStdString(p->Name))
               .arg(static_cast<int>(percent))
               .arg(QString::fromStdString(VLMPlanSizeText(plan, *p->Quota)))
               .arg(left / 86400);
  }
  if (line != FToolTipLine) {
    FToolTipLine = line;
    emit ToolTipLineChanged();
  }

  int sent = 0;
  std::set<std::string> current;
  for (const TVLMPlanAlert& a : state.Alerts) {
    const std::string key = Key(a);
    current.insert(key);
    if (FSeen.count(key)) continue;
    // Without a bus connection the alert is not marked seen, so a later poll still announces it.
    if (FBus.isConnected()) {
      QDBusMessage call = QDBusMessage::createMethodCall(
          QStringLiteral("org.freedesktop.Notifications"),
          QStringLiteral("/org/freedesktop/Notifications"),
          QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
      // Notify's arguments: application name, no notification to replace, icon, summary, body, no
      // actions, no hints, the server's default timeout.
      call << QStringLiteral("Velmora Meter") << 0u << QStringLiteral("network-transmit-receive")
           << QStringLiteral("Data plan") << QString::fromStdString(a.Text) << QStringList()
           << QVariantMap() << -1;
      FBus.asyncCall(call);
      ++sent;
      FSeen.insert(key);
    }
  }
  // The file is rewritten only when something was sent or a remembered key has left the state.
  if (sent > 0 || std::any_of(FSeen.begin(), FSeen.end(),
                              [&](const std::string& k) { return !current.count(k); })) {
    // Only the announcements the service still keeps are worth remembering.
    std::erase_if(FSeen, [&](const std::string& k) { return !current.count(k); });
    QDir().mkpath(QFileInfo(FSeenPath).absolutePath());
    // If the file cannot be opened, the set in memory is still pruned and updated while the file
    // keeps its old list.
    QSaveFile out(FSeenPath);
    if (out.open(QIODevice::WriteOnly)) {
      for (const std::string& k : FSeen) out.write(QByteArray::fromStdString(k + "\n"));
      out.commit();
    }
  }
  return sent;
}

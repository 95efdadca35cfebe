// The tray's plan alerts on a session bus of the test's own (a dbus-daemon started here) with a
// small Notifications service: each announcement becomes one notification, also across a
// restart of the tray, and the tool tip names the plan nearest its quota.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>
#include <ctime>

#include "database/VLMPlanState.h"
#include "tests/support/TempDir.h"
#include "ui/tray/VLMPlanNotifier.h"

namespace {

// org.freedesktop.Notifications: records every Notify call and answers with an id.
class FakeNotifications : public QDBusVirtualObject {
 public:
  std::vector<QList<QVariant>> Calls;
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QLatin1String("org.freedesktop.Notifications") ||
        message.member() != QLatin1String("Notify"))
      return false;
    Calls.push_back(message.arguments());
    connection.send(message.createReply(QVariant::fromValue(static_cast<uint>(Calls.size()))));
    return true;
  }
};

// A private session bus for the length of one test.
class PrivateBus {
 public:
  PrivateBus() {
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"),
                   QStringLiteral("--print-address=1")});
    if (!daemon_.waitForStarted(5000)) return;
    QDeadlineTimer deadline(5000);
    while (!daemon_.canReadLine() && !deadline.hasExpired()) daemon_.waitForReadyRead(100);
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    daemon_.kill();  // our own child
    daemon_.waitForFinished(5000);
  }
  const QString& address() const { return address_; }

 private:
  QProcess daemon_;
  QString address_;
};

int64_t Now() {
  return static_cast<int64_t>(std::time(nullptr));
}

}  // namespace

TEST(PlanNotifier, EachAnnouncementNotifiedOnceOnTheSessionBus) {
  PrivateBus bus;
  if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon could not be started";
  QDBusConnection server = QDBusConnection::connectToBus(bus.address(), QStringLiteral("server"));
  ASSERT_TRUE(server.isConnected());
  FakeNotifications notifications;
  ASSERT_TRUE(server.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"),
                                           &notifications));
  ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.Notifications")));
  QDBusConnection client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("client"));
  ASSERT_TRUE(client.isConnected());

  vlm::test::TempDir dir;
  const std::string state = dir / "plan-state";
  const QString seen = QString::fromStdString(dir / "user/plan-alerts-seen");
  const int64_t begin = Now() - 20 * 86400;
  TVLMPlanState s;
  s.Plans = {
      {"mobile", begin, Now() + 9 * 86400 + 43200, 41000000000, 50000000000u, 61000000000, Now()},
      {"fibre", begin, Now() + 86400, 10, 1000000000000u, 20, Now()}};
  const std::string text = "Plan 'mobile': 80 % of 50 GB used, 9 days left, forecast 61 GB";
  s.Alerts = {{"mobile", begin, 80, Now(), text}};
  VLMWritePlanState(state, s);

  {
    TVLMPlanNotifier notifier(QString::fromStdString(state), seen, client);
    EXPECT_EQ(notifier.Poll(), 1);
    EXPECT_EQ(notifier.Poll(), 0);
    EXPECT_EQ(notifier.ToolTipLine(),
              QStringLiteral("Plan 'mobile': 82 % of 50 GB used, 9 days left"));
  }
  QTRY_COMPARE_WITH_TIMEOUT(notifications.Calls.size(), size_t{1}, 5000);
  const QList<QVariant>& call = notifications.Calls[0];
  ASSERT_EQ(call.size(), 8);
  EXPECT_EQ(call[0].toString(), QStringLiteral("Velmora Meter"));
  EXPECT_EQ(call[3].toString(), QStringLiteral("Data plan"));
  EXPECT_EQ(call[4].toString().toStdString(), text);

  // The tray started again: nothing repeated; a new announcement is shown.
  TVLMPlanNotifier again(QString::fromStdString(state), seen, client);
  EXPECT_EQ(again.Poll(), 0);
  s.Alerts.push_back({"mobile", begin, 95, Now(), "Plan 'mobile': 95 % of 50 GB used"});
  VLMWritePlanState(state, s);
  EXPECT_EQ(again.Poll(), 1);
  QTRY_COMPARE_WITH_TIMEOUT(notifications.Calls.size(), size_t{2}, 5000);
  EXPECT_EQ(notifications.Calls[1][4].toString(),
            QStringLiteral("Plan 'mobile': 95 % of 50 GB used"));
}

TEST(PlanNotifier, WithoutASessionBusNothingIsLost) {
  vlm::test::TempDir dir;
  const std::string state = dir / "plan-state";
  TVLMPlanState s;
  s.Alerts = {{"mobile", 1, 80, 2, "Plan 'mobile': 80 %"}};
  VLMWritePlanState(state, s);
  const QString seen = QString::fromStdString(dir / "seen");
  TVLMPlanNotifier notifier(QString::fromStdString(state), seen,
                            QDBusConnection(QStringLiteral("no such bus")));
  EXPECT_EQ(notifier.Poll(), 0);
  EXPECT_TRUE(notifier.ToolTipLine().isEmpty());  // no plan with a quota
  // Not marked as seen: a tray that later has a bus still shows it.
  EXPECT_FALSE(QFile::exists(seen));
}

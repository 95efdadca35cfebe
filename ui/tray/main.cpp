// VLMTray, the meter's tray companion (started by the meter and at log-on).
//
//   VLMTray        one per user session; started again, it shows the meter through the running
//                  one and ends
#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "QvorShareLib/LibUtils/QvorLibObjectFunctions.h"
#include "core/VLMMeterMonitor.h"
#include "database/VLMPlanState.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/session/SingleInstanceLock.h"
#include "ui/VLMInstanceChannel.h"
#include "ui/VLMTheme.h"
#include "ui/tray/VLMPlanNotifier.h"
#include "ui/tray/VLMTrayCompanion.h"

namespace {

constexpr const char* kTrayName = "VLMTray";
constexpr const char* kMeterName = "VelmoraMeter";

}  // namespace

int main(int argc, char** argv) {
  // For `velmora doctor`, which does not link the display library: whether this session has a
  // tray host (exit 0) or not (1). Nothing is shown and no lock is taken.
  if (argc == 2 && std::strcmp(argv[1], "--check-tray-host") == 0) {
    QApplication app(argc, argv);
    return QSystemTrayIcon::isSystemTrayAvailable() ? 0 : 1;
  }
  for (int i = 1; i < argc; ++i) {
    const bool help = std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
    std::fputs(
        "usage: VLMTray\n"
        "A tray icon with the live rates of all connections; a click shows the meter.\n",
        help ? stdout : stderr);
    return help ? 0 : 2;
  }

  using vlm::platform::SingleInstanceLock;
  const SingleInstanceLock instance(kTrayName);
  const QString lockPath = QString::fromStdString(instance.path());
  if (instance.result() == SingleInstanceLock::Result::HeldByAnother) {
    // The running one may have just started and not be listening yet: give it a moment.
    const TVLMInstanceChannel::Delivery delivery =
        TVLMInstanceChannel::Send(lockPath, TVLMStartRequest::Show, 5000);
    if (delivery == TVLMInstanceChannel::Delivery::ForeignPeer) {
      std::fprintf(stderr,
                   "VLMTray: %s is served by a program of another user; nothing was sent to it. "
                   "Remove it, or set XDG_RUNTIME_DIR to a folder of your own\n",
                   qPrintable(TVLMInstanceChannel::SocketPath(lockPath)));
      return 1;
    }
    if (delivery != TVLMInstanceChannel::Delivery::Delivered)
      std::fprintf(stderr, "VLMTray: already running, but it could not be reached (%s)\n",
                   qPrintable(TVLMInstanceChannel::SocketPath(lockPath)));
    return 0;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(kTrayName));
  QApplication::setQuitOnLastWindowClosed(false);
  vlm::ui::ApplyDarkTheme(app);
  // Display platforms that draw into memory or nowhere never get a tray; waiting would be
  // forever.
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
    std::fprintf(stderr, "VLMTray: the display platform '%s' has no system tray\n",
                 qPrintable(platform));
    return 1;
  }

  vlm::platform::LinuxPlatform os;  // outlives the monitor
  std::unique_ptr<vlm::MeterMonitor> monitor;
  try {
    monitor = std::make_unique<vlm::MeterMonitor>(os);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "VLMTray: %s\n", e.what());
    return 1;
  }
  const QString folder =
      QFileInfo(QString::fromStdString(QVGeneralFunctions().QVGetModuleName(os))).absolutePath();
  const QString meterLock =
      QString::fromStdString(SingleInstanceLock::RuntimeFolder()) + QLatin1Char('/') + kMeterName;
  TVLMTrayCompanion tray(std::move(monitor), folder + QLatin1Char('/') + kMeterName, meterLock);

  TVLMInstanceChannel channel(lockPath);
  if (instance.result() == SingleInstanceLock::Result::Acquired && !channel.Listen())
    std::fprintf(stderr, "VLMTray: other starts cannot reach this one: %s\n",
                 qPrintable(channel.ErrorText()));
  QObject::connect(&channel, &TVLMInstanceChannel::Requested, &tray,
                   [&tray](TVLMStartRequest r) { tray.RequestMeter(r); });
  // The plan alerts the service announces, as desktop notifications and a tool-tip line.
  TVLMPlanNotifier plans(QString::fromStdString(VLMPlanStatePath(os)),
                         QString::fromStdString(os.userAppDataFolder() +
                                                "/QuorvelDigital/VelmoraMeter/plan-alerts-seen"),
                         QDBusConnection::sessionBus());
  QObject::connect(&plans, &TVLMPlanNotifier::ToolTipLineChanged, &tray,
                   [&] { tray.SetPlanLine(plans.ToolTipLine()); });
  tray.Start();
  plans.Start();
  return app.exec();
}

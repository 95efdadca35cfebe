// The desktop meter's entry: one instance per user session, the dark theme, the engine, the main
// window and the mini window, the event loop; then everything in reverse order.
//
//   VelmoraMeter [--mini | --report | --configuration]
//
// Started while an instance runs, it hands its request to that instance (no option: show and
// raise the meter) and ends with status 0.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "desktop/VLMSystem.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/session/SingleInstanceLock.h"
#include "ui/VLMAccessible.h"
#include "ui/VLMDesktopStart.h"
#include "ui/VLMFormMainApp.h"
#include "ui/VLMFormMini.h"
#include "ui/VLMInstanceChannel.h"
#include "ui/VLMMessage.h"
#include "ui/VLMTheme.h"

namespace {

constexpr const char* kUsage =
    "usage: VelmoraMeter [--mini | --report | --configuration]\n"
    "  --mini           open the mini view\n"
    "  --report         open the bandwidth report\n"
    "  --configuration  open the configuration dialog\n"
    "Started while the meter runs, it passes the request to it (no option: show the meter).\n";

// The request of the command line; nullopt after a usage message (`exitCode` set).
std::optional<TVLMStartRequest> ParseArguments(int argc, char** argv, int& exitCode) {
  TVLMStartRequest request = TVLMStartRequest::Show;
  int chosen = 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      std::fputs(kUsage, stdout);
      exitCode = 0;
      return std::nullopt;
    }
    // Single-dash words are the toolkit's own options (-platform, -display ...).
    if (std::strncmp(a, "--", 2) != 0) continue;
    const std::optional<TVLMStartRequest> r = VLMStartRequestFromWord(QString::fromLatin1(a + 2));
    if (!r || *r == TVLMStartRequest::Show || ++chosen > 1) {
      std::fputs(kUsage, stderr);
      exitCode = 2;
      return std::nullopt;
    }
    request = *r;
  }
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  int exitCode = 0;
  const std::optional<TVLMStartRequest> request = ParseArguments(argc, argv, exitCode);
  if (!request) return exitCode;

  // Before anything else: a second start hands its request to the running instance and ends,
  // touching neither settings nor database. The lock is held until the process ends.
  const vlm::platform::SingleInstanceLock instance(TVLMFormMainApp::kApplicationTitle);
  const QString lockPath = QString::fromStdString(instance.path());
  if (instance.result() == vlm::platform::SingleInstanceLock::Result::HeldByAnother) {
    // The running one may have just started and not be listening yet: give it a moment.
    const TVLMInstanceChannel::Delivery delivery =
        TVLMInstanceChannel::Send(lockPath, *request, 5000);
    if (delivery == TVLMInstanceChannel::Delivery::ForeignPeer) {
      std::fprintf(
          stderr,
          "VelmoraMeter: %s is served by a program of another user; nothing was sent to it. "
          "Remove it, or set XDG_RUNTIME_DIR to a folder of your own\n",
          qPrintable(TVLMInstanceChannel::SocketPath(lockPath)));
      return 1;
    }
    if (delivery != TVLMInstanceChannel::Delivery::Delivered)
      std::fprintf(stderr, "VelmoraMeter: already running, but it could not be reached (%s)\n",
                   qPrintable(TVLMInstanceChannel::SocketPath(lockPath)));
    return 0;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(TVLMFormMainApp::kApplicationTitle));
  QApplication::setWindowIcon(vlm::ui::AppIcon());
  // The main window is a tool window; the program ends by its Close command (or when the
  // window system closes the main window), not when some window happens to be the last.
  QApplication::setQuitOnLastWindowClosed(false);
  vlm::ui::ApplyDarkTheme(app);
  vlm::ui::InstallAccessibleNames();

  vlm::platform::LinuxPlatform os;  // outlives the engine
  TVLMDesktopStart start;
  try {
    start = VLMStartDesktopEngine(os);
  } catch (const std::exception& e) {
    VLMShowMessage(nullptr, QString::fromStdString(e.what()));
    return 1;
  }
  std::unique_ptr<TVLMSystem>& system = start.System;
  // A settings file that could not be read has been set aside; say so once.
  for (const QString& message : start.Messages) VLMShowMessage(nullptr, message);

  int result = 0;
  {
    TVLMFormMainApp mainWindow(*system);
    TVLMFormMini mini(*system, mainWindow.PopMain);
    mainWindow.SetMiniWindow(&mini);
    if (*request == TVLMStartRequest::Mini)
      mainWindow.ShowMiniView();
    else
      mainWindow.show();
    // Later starts reach this instance from now on.
    TVLMInstanceChannel channel(lockPath);
    if (instance.result() == vlm::platform::SingleInstanceLock::Result::Acquired &&
        !channel.Listen())
      std::fprintf(stderr, "VelmoraMeter: other starts cannot reach this one: %s\n",
                   qPrintable(channel.ErrorText()));
    QObject::connect(&channel, &TVLMInstanceChannel::Requested, &mainWindow,
                     [&mainWindow](TVLMStartRequest r) { mainWindow.ExecuteStartRequest(r); });
    if (*request == TVLMStartRequest::Report || *request == TVLMStartRequest::Configuration)
      QTimer::singleShot(0, &mainWindow,
                         [&mainWindow, r = *request] { mainWindow.ExecuteStartRequest(r); });
    result = app.exec();
    mainWindow.SetMiniWindow(nullptr);
  }
  // The windows are gone; the engine ends its threads before it releases the adapters.
  system.reset();
  return result;
}

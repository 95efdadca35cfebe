// The desktop meter's entry: one instance per user session, the dark theme, the engine, the main
// window and the mini window, the event loop; then everything in reverse order.
#include <QApplication>
#include <exception>
#include <memory>

#include "desktop/VLMSystem.h"
#include "platform/session/SingleInstanceLock.h"
#include "ui/VLMDesktopStart.h"
#include "ui/VLMFormMainApp.h"
#include "ui/VLMFormMini.h"
#include "ui/VLMMessage.h"
#include "ui/VLMTheme.h"

int main(int argc, char** argv) {
  // Before anything else: a second start ends at once, silently, touching nothing. The lock is
  // held until the process ends.
  const vlm::platform::SingleInstanceLock instance(TVLMFormMainApp::kApplicationTitle);
  if (instance.result() == vlm::platform::SingleInstanceLock::Result::HeldByAnother) return 0;

  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(TVLMFormMainApp::kApplicationTitle));
  QApplication::setWindowIcon(vlm::ui::AppIcon());
  // The main window is a tool window; the program ends by its Close command (or when the
  // window system closes the main window), not when some window happens to be the last.
  QApplication::setQuitOnLastWindowClosed(false);
  vlm::ui::ApplyDarkTheme(app);

  TVLMDesktopStart start;
  try {
    start = VLMStartDesktopEngine();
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
    mainWindow.show();
    result = app.exec();
    mainWindow.SetMiniWindow(nullptr);
  }
  // The windows are gone; the engine ends its threads before it releases the adapters.
  system.reset();
  return result;
}

// main() of the GUI test programs: a QApplication on the offscreen platform (no display needed),
// in the program's theme, then the Google Test cases. Linked instead of gtest_main.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/VLMAccessible.h"
#include "ui/VLMTheme.h"

int main(int argc, char** argv) {
  // A test never needs a real display; a developer can still ask for one explicitly.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("VelmoraMeter"));
  // The windows are tested (and rendered) in the look the program gives them.
  vlm::ui::ApplyDarkTheme(app);
  vlm::ui::InstallAccessibleNames();
  return RUN_ALL_TESTS();
}

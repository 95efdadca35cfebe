// main() of the GUI test programs: a QApplication on the offscreen platform (no display needed),
// then the Google Test cases. Linked instead of gtest_main.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  // A test never needs a real display; a developer can still ask for one explicitly.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("VelmoraMeter"));
  return RUN_ALL_TESTS();
}

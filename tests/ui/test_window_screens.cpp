// The report window, the configuration dialog and the about box as a person first sees them:
// long adapter names, a full IPv6 address and long program paths, next to the meter and its mini
// window. Every window lies wholly on the screen, the report clear of the meter's windows where
// the screen has room, and no list cuts a text short (a column too narrow for a text must be one
// the list can scroll to).
//
// It runs on whatever platform the test program has: offscreen in ctest, or a real X server with
// a window manager for a look at the frames:
//   Xvfb :53 -screen 0 1280x800x24 & DISPLAY=:53 openbox &
//   DISPLAY=:53 QT_QPA_PLATFORM=xcb VLM_SCREENSHOT_DIR=/tmp/shots
//     build/tests/ui/vlm_test_ui_report --gtest_filter='WindowScreens.*'
// With VLM_SCREENSHOT_DIR set, each window is also saved there as PNG, with the screen around it.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "database/VLMApplicationHistory.h"
#include "tests/report/ReportFixture.h"
#include "tests/ui/WindowFixture.h"
#include "ui/VLMFormAbout.h"
#include "ui/VLMFormConfiguration.h"
#include "ui/VLMFormMainApp.h"
#include "ui/VLMFormMini.h"
#include "ui/VLMFormReport.h"

using namespace vlm::test;

namespace {

const char* const kLongPath =
    "/usr/lib/x86_64-linux-gnu/libexec/long-named-helper/ipe-background-sync-daemon";

class WindowScreens : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (!HaveSqliteCli()) GTEST_SKIP() << "the sqlite3 command line is not installed";
    setenv("VLM_NO_OPEN", "1", 1);
    fake().with([](auto& f) {
      for (auto& a : f.adapters)
        if (a.index == 5) {
          a.description = "Intel Corporation Ethernet Controller I225-V (vfake5)";
          a.ipv6AddressList.resize(1);
          inet_pton(AF_INET6, "fd12:3456:789a:bcde:f012:3456:789a:bcde",
                    a.ipv6AddressList[0].address.data());
          a.ipv6AddressList[0].prefix = 128;
          a.ipv6AddressList[0].scope = "global";
        }
    });
    ASSERT_EQ(WriteReportFixture(root_ / "common"), 0);
    TQVDBConnection connection;
    connection.Protocol = "sqlite";
    connection.Database = ReportDatabasePath(root_ / "common");
    connection.Connect();
    vlm::apps::AttachForWriting(connection, vlm::apps::PathBeside(connection.Database));
    vlm::apps::TVLMApplicationStatements apps(connection);
    apps.AddDay(2, {2025, 3, 14}, kLongPath, "ipe-background-sync-daemon", 90000, 124110000000,
                2000000);
    apps.AddDay(2, {2025, 3, 14}, "/usr/bin/curl", "curl", 300, 30, 330);
  }
  void TearDown() override {
    unsetenv("VLM_NO_OPEN");
    WindowTest::TearDown();
  }

  static QRect Screen() { return QGuiApplication::primaryScreen()->availableGeometry(); }

  // Lets a real window manager map and frame what was shown.
  static void Settle(QWidget& window) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(QGuiApplication::platformName() == QLatin1String("xcb") ? 1500 : 10);
  }

  static void Save(QWidget& window, const QString& name) {
    const QString dir = qEnvironmentVariable("VLM_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QPixmap picture = QGuiApplication::platformName() == QLatin1String("xcb")
                          ? QGuiApplication::primaryScreen()->grabWindow(0)
                          : window.grab();
    ASSERT_TRUE(picture.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
  }

  // Every text of every list of `window` is shown whole: its column is wide enough, or it is in
  // a column the list scrolls to.
  static void ExpectNothingCut(QWidget& window, const std::string& where) {
    for (QTreeWidget* list : window.findChildren<QTreeWidget*>()) {
      if (!list->isVisible()) continue;
      const QFontMetrics metrics(list->font());
      const int last = list->header()->count() - 1;
      for (int c = 0; c <= last; ++c) {
        if (list->isColumnHidden(c)) continue;
        const bool scrolls = list->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
        const int columnWidth = list->columnWidth(c);
        for (int r = 0; r < list->topLevelItemCount(); ++r) {
          const QTreeWidgetItem* item = list->topLevelItem(r);
          const QString text = item->text(c);
          // A row's check box takes room before its text.
          const int box = c == 0 && item->data(0, Qt::CheckStateRole).isValid()
                              ? list->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 6
                              : 0;
          const int needed = metrics.horizontalAdvance(text) + box;
          EXPECT_TRUE(columnWidth > needed || (c == last && scrolls))
              << where << ": " << list->objectName().toStdString() << " column " << c << " ("
              << columnWidth << " px) cuts \"" << text.toStdString() << "\"";
        }
      }
    }
  }

  static void ExpectOnScreen(QWidget& window, const std::string& where) {
    const QRect frame = window.frameGeometry();
    EXPECT_TRUE(Screen().contains(frame))
        << where << ": frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
        << frame.height() << " on a screen of " << Screen().width() << "x" << Screen().height();
  }
};

TEST_F(WindowScreens, ReportConfigurationAndAboutAreWhollyShown) {
  auto system = MakeSystem();
  TVLMFormMainApp window(*system);
  TVLMFormMini mini(*system, window.PopMain);
  window.SetMiniWindow(&mini);
  window.show();
  // The mini window where a user had it, near the screen's bottom right corner.
  mini.move(Screen().right() - 100, Screen().bottom() - 100);
  mini.show();
  Settle(window);

  window.acReport->trigger();
  auto* report = window.findChild<TVLMFormReport*>();
  ASSERT_NE(report, nullptr);
  Settle(*report);
  ExpectOnScreen(*report, "report");
  if (Screen().width() >= 1280) {  // room beside the meter
    for (QWidget* meter : {static_cast<QWidget*>(&window), static_cast<QWidget*>(&mini)})
      EXPECT_FALSE(report->frameGeometry().intersects(meter->frameGeometry()))
          << meter->objectName().toStdString();
  }
  report->CbxApplicationsPeriod->setCurrentIndex(0);
  report->DteApplications->setDate(QDate(2025, 3, 14));
  report->LvwListBandwidth->setCurrentItem(report->LvwListBandwidth->topLevelItem(2));
  const char* pages[] = {"report-general", "report-monthly", "report-annually",
                         "report-applications"};
  for (int page = 0; page < 4; ++page) {
    report->PctReport->setCurrentIndex(page);
    QTest::qWait(50);
    ExpectNothingCut(*report, pages[page]);
    Save(*report, QString::fromLatin1(pages[page]));
  }
  report->close();

  TVLMFormConfiguration dialog(*system, &window);
  dialog.show();
  Settle(dialog);
  ExpectOnScreen(dialog, "configuration");
  Save(dialog, QStringLiteral("configuration-options"));
  dialog.Pager->setCurrentIndex(1);
  for (int i = 0; i < dialog.lvwListAdapter->topLevelItemCount(); ++i)
    if (dialog.lvwListAdapter->topLevelItem(i)->text(1) == QLatin1String("5"))
      dialog.lvwListAdapter->setCurrentItem(dialog.lvwListAdapter->topLevelItem(i));
  for (int tab : {0, 1}) {
    dialog.PagerDetail->setCurrentIndex(tab);
    QTest::qWait(50);
    ExpectNothingCut(dialog, "configuration");
    Save(dialog, QStringLiteral("configuration-adapter-%1").arg(tab));
  }
  dialog.close();

  TVLMFormAbout about(&window);
  about.show();
  Settle(about);
  ExpectOnScreen(about, "about");
  // The product name keeps clear of the window's edge.
  const QRect title = about.LblProduct->geometry();
  EXPECT_GE(title.top(), 12);
  EXPECT_GE(about.width() - 1 - title.right(), 12);
  EXPECT_GE(about.LblProduct->height(), about.LblProduct->sizeHint().height());
  Save(about, QStringLiteral("about"));
  about.close();

  // The menu: Configuration and About tell apart, and Close stands out from the dark menu.
  EXPECT_NE(window.acConfiguration->icon().pixmap(16).toImage(),
            window.acAbout->icon().pixmap(16).toImage());
  for (QAction* action : {window.acConfiguration, window.acAbout, window.acExit}) {
    const QImage icon = action->icon().pixmap(16).toImage().convertToFormat(QImage::Format_ARGB32);
    const QColor menu(0x1F, 0x2A, 0x3E);
    int contrast = 0;
    for (int y = 0; y < icon.height(); ++y)
      for (int x = 0; x < icon.width(); ++x) {
        const QColor c = icon.pixelColor(x, y);
        const double a = c.alphaF();
        const int lightness = static_cast<int>(a * c.lightness() + (1 - a) * menu.lightness());
        contrast = std::max(contrast, std::abs(lightness - menu.lightness()));
      }
    EXPECT_GE(contrast, 100) << action->text().toStdString();
  }
  window.PopMain->popup(window.mapToGlobal(QPoint(10, 10)));
  Settle(*window.PopMain);
  Save(*window.PopMain, QStringLiteral("menu"));
  window.PopMain->close();
  window.SetMiniWindow(nullptr);
}

}  // namespace

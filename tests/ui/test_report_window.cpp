// The "Bandwidth Report" window offscreen, on a database written by the sqlite3 command line:
// pages filled from it, the oldest year shown first, adapters found by interface name (gone ones
// included in the years they have rows), "Tx" holding sent and "Rx" received bytes, one figure
// per adapter on "General", charts that say what their bars are and how much, the export read
// back by xlrd with the window kept open, and PNG grabs of the pages in the build folder
// (ui-report-general.png, ui-report-monthly.png, ui-report-annual.png).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChartView>
#include <QComboBox>
#include <QGroupBox>
#include <QHorizontalBarSeries>
#include <QImage>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QMenu>
#include <QPieSeries>
#include <QPieSlice>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <map>
#include <optional>

#include <QDateEdit>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "database/VLMApplicationHistory.h"
#include "database/VLMPgRecorder.h"
#include "provider/VLMDatabaseConf.h"
#include "tests/report/ReportFixture.h"
#include "tests/sampling/JsonValue.h"
#include "tests/support/PgCluster.h"
#include "tests/ui/AccessibleWalk.h"
#include "tests/ui/WindowFixture.h"
#include "ui/VLMFormMainApp.h"
#include "ui/VLMFormReport.h"

using namespace vlm::test;

namespace {

QStringList Items(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

QStringList Row(const QTreeWidget* list, int row) {
  QStringList texts;
  const QTreeWidgetItem* item = list->topLevelItem(row);
  for (int c = 0; item && c < list->columnCount(); ++c) texts << item->text(c);
  return texts;
}

QString Bytes(int64_t value) {
  return QString::fromStdString(FormatByteCount(value));
}

class ReportWindow : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (!HaveSqliteCli()) GTEST_SKIP() << "the sqlite3 command line is not installed";
    setenv("VLM_NO_OPEN", "1", 1);
  }
  void TearDown() override {
    unsetenv("VLM_NO_OPEN");
    WindowTest::TearDown();
  }
  void Grab(QWidget& window, int page, const char* name) {
    window.findChild<QTabWidget*>(QStringLiteral("PctReport"))->setCurrentIndex(page);
    QCoreApplication::processEvents();
    const QString file = QStringLiteral(VLM_BUILD_DIR "/") + QLatin1String(name);
    ASSERT_TRUE(window.grab().toImage().save(file));
  }
};

TEST_F(ReportWindow, PagesFilledFromTheDatabase) {
  ASSERT_EQ(WriteReportFixture(root_ / "common"), 0);
  auto system = MakeSystem();
  TVLMFormReport report(*system);
  report.show();  // the showing fills the pages
  EXPECT_EQ(report.windowTitle(), "Bandwidth Report");
  EXPECT_TRUE(messages.empty());
  // One machine's own file: no machine to choose.
  EXPECT_FALSE(report.GbxMachine->isVisibleTo(&report));

  // Years newest first, the oldest shown.
  EXPECT_EQ(Items(report.CbxYearGeneral), QStringList({"2026", "2025"}));
  EXPECT_EQ(report.CbxYearGeneral->currentText(), "2025");
  EXPECT_EQ(report.CbxYearMonthly->currentText(), "2025");
  // The adapters present now, without "All Connections", then the gone usb0, which has rows
  // in 2025 (the year "Report Monthly" shows) and so in some year.
  const QStringList present{"veth (vfake0)", "veth (vfake1)", "veth (vfake5)"};
  EXPECT_EQ(Items(report.CbxInterfaceMonthly), present + QStringList{"Old USB \"Dongle\""});
  EXPECT_EQ(Items(report.CbxInterfacePerYear), present + QStringList{"Old USB \"Dongle\""});
  EXPECT_EQ(report.PctReport->tabText(2), "Report Annually");

  // General: every adapter with data, the gone one included; the pie without "All Connections".
  EXPECT_EQ(report.GbxSummaryGeneral->title(), "Summary Bandwidth In 2025");
  ASSERT_EQ(report.LvwListBandwidth->topLevelItemCount(), 4);
  EXPECT_EQ(Row(report.LvwListBandwidth, 0), QStringList({"1", "All Connections", "3.15", "MB"}));
  EXPECT_EQ(Row(report.LvwListBandwidth, 3)[1], "Old USB \"Dongle\"");
  const QList<QPieSlice*> slices = report.PieGeneral->slices();
  ASSERT_EQ(slices.size(), 3);
  EXPECT_EQ(slices[0]->label(), "veth (vfake0)");
  EXPECT_EQ(slices[2]->label(), "Old USB \"Dongle\"");
  EXPECT_TRUE(slices[1]->isExploded());  // vfake1, the biggest
  EXPECT_FALSE(slices[0]->isExploded());
  // The summary: the sum of the adapters, sent as upload and received as download.
  EXPECT_EQ(report.LblValueTotalBw->text(), Bytes(152048 + 3147776 + 5120));
  EXPECT_EQ(report.LblValueUploadBw->text(), Bytes(50512 + 2048 + 1024));
  EXPECT_EQ(report.LblValueDownloadBw->text(), Bytes(101536 + 3145728 + 4096));

  // A row chosen: its sent, received and total bytes of the year.
  report.LvwListBandwidth->setCurrentItem(report.LvwListBandwidth->topLevelItem(2));
  EXPECT_EQ(Row(report.LvwBwPerInterface, 0), QStringList({"Upload", "2.00", "KB"}));
  EXPECT_EQ(Row(report.LvwBwPerInterface, 1), QStringList({"Download", "3.00", "MB"}));
  EXPECT_EQ(Row(report.LvwBwPerInterface, 2), QStringList({"Total", "3.00", "MB"}));

  // Monthly: March of vfake0, 1,536 bytes received under "Rx", 512 sent under "Tx".
  EXPECT_EQ(Row(report.LvwBwPerMonth, 12 - 3),
            QStringList({"March", "512.00", "B", "1.50", "KB", "2.00", "KB"}));
  EXPECT_EQ(Row(report.LvwBwPerMonth, 12 - 8)[0], "August");
  EXPECT_EQ(Row(report.LvwBwPerMonth, 12 - 6),
            QStringList({"June", "0.00", "B", "0.00", "B", "0.00", "B"}));
  const QList<QBarSet*> sets = report.BarsMonthly->barSets();
  ASSERT_EQ(sets.size(), 3);
  EXPECT_EQ(sets[0]->at(2), 1536);  // received, red
  EXPECT_EQ(sets[0]->color(), QColor(255, 0, 0));
  EXPECT_EQ(sets[1]->at(2), 512);  // sent, lime
  // vfake1 was stored under another index (the one the gone usb0 had): found by its name.
  report.CbxInterfaceMonthly->setCurrentIndex(1);
  EXPECT_EQ(Row(report.LvwBwPerMonth, 12 - 3)[3], "3.00");
  EXPECT_EQ(Row(report.LvwBwPerMonth, 12 - 6)[3], "0.00");
  // The gone usb0: its June.
  report.CbxInterfaceMonthly->setCurrentIndex(3);
  EXPECT_EQ(Row(report.LvwBwPerMonth, 12 - 6),
            QStringList({"June", "1.00", "KB", "4.00", "KB", "5.00", "KB"}));
  report.CbxInterfaceMonthly->setCurrentIndex(1);
  report.CbxYearMonthly->setCurrentIndex(0);  // 2026: usb0 has no rows, vfake1 stays chosen
  EXPECT_EQ(Items(report.CbxInterfaceMonthly), present);
  EXPECT_EQ(report.CbxInterfaceMonthly->currentText(), "veth (vfake1)");
  EXPECT_EQ(Row(report.LvwBwPerMonth, 12 - 8),
            QStringList({"August", "1.00", "GB", "5.00", "GB", "6.00", "GB"}));

  // Annually: one row per year, sent under "Tx".
  report.CbxInterfacePerYear->setCurrentIndex(1);
  ASSERT_EQ(report.LvwBwPerYear->topLevelItemCount(), 2);
  EXPECT_EQ(Row(report.LvwBwPerYear, 0),
            QStringList({"2025", Bytes(2048), Bytes(3145728), Bytes(3147776)}));
  EXPECT_EQ(Row(report.LvwBwPerYear, 1)[1], "1.00 GB");
  EXPECT_EQ(report.BarsAnnually->barSets()[2]->at(1), 6442450944.0);
  report.CbxInterfacePerYear->setCurrentIndex(3);  // usb0, gone
  ASSERT_EQ(report.LvwBwPerYear->topLevelItemCount(), 1);
  EXPECT_EQ(Row(report.LvwBwPerYear, 0),
            QStringList({"2025", Bytes(1024), Bytes(4096), Bytes(5120)}));
  report.CbxInterfacePerYear->setCurrentIndex(1);

  Grab(report, 0, "ui-report-general.png");
  Grab(report, 1, "ui-report-monthly.png");
  Grab(report, 2, "ui-report-annual.png");
  EXPECT_EQ(QImage(QStringLiteral(VLM_BUILD_DIR "/ui-report-general.png")).size(),
            QSize(TVLMFormReport::kClientWidth, TVLMFormReport::kClientHeight));
  EXPECT_TRUE(messages.empty());
}

TEST_F(ReportWindow, ExportKeepsTheWindowAndConfirmsTheSavedFile) {
  ASSERT_EQ(WriteReportFixture(root_ / "common"), 0);
  auto system = MakeSystem();
  TVLMFormReport report(*system);
  report.show();
  report.CbxYearGeneral->setCurrentIndex(0);  // the "General" sheet follows the year shown

  // Cancelled: no file, nothing said, and the window stays as it was.
  int asked = 0;
  report.SetSaveFileChooser([&](QWidget*) {
    ++asked;
    return QString();
  });
  report.BtnExportExcel->click();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(report.isVisible());
  EXPECT_EQ(report.CbxYearGeneral->currentText(), "2026");
  EXPECT_EQ(report.LblStatus->text(), "");
  EXPECT_TRUE(messages.empty());

  const std::string file = (root_ / "report.xls").string();
  report.SetSaveFileChooser([&](QWidget*) { return QString::fromStdString(file); });
  report.BtnExportExcel->click();
  EXPECT_TRUE(report.isVisible());
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(report.LblStatus->text(), "Saved " + QString::fromStdString(file));
  int status = -1;
  const JsonValue book = JsonValue::Parse(ReadWorkbook(file, &status));
  ASSERT_EQ(status, 0);
  const auto& sheets = book["sheets"].array();
  ASSERT_EQ(sheets.size(), 3u);
  EXPECT_EQ(sheets[0]["rows"].array()[0].array()[0]["v"].str(), "Data Bandwidth Total in 2026");
  EXPECT_EQ(sheets[1]["name"].str(), "2026");
  // 2026: 13 rows for each of the three present adapters, between the titles and the footer.
  EXPECT_EQ(sheets[1]["rows"].array().size(), 2u + 3 * 13 + 2);
  // 2025: the gone usb0 too, which has rows in that year only.
  const auto& y2025 = sheets[2]["rows"].array();
  ASSERT_EQ(y2025.size(), 2u + 4 * 13 + 2);
  EXPECT_EQ(y2025[2 + 13].array()[0]["v"].str(), "veth (vfake1)");
  EXPECT_EQ(y2025[2 + 13 + 3].array()[3]["v"].number(), 3);  // March, Rx MB
  EXPECT_EQ(y2025[2 + 3 * 13].array()[0]["v"].str(), "Old USB \"Dongle\"");
  EXPECT_EQ(y2025[2 + 3 * 13 + 6].array()[3]["v"].number(), 4);  // June, Rx KB

  // A new showing clears the line.
  report.hide();
  report.show();
  EXPECT_EQ(report.LblStatus->text(), "");
}

// The box below the "General" list shows the chosen row from the reading the list shows, even
// when the service has added to that year since; before a row is chosen it is blank.
TEST_F(ReportWindow, GeneralShowsOneFigurePerAdapter) {
  ASSERT_EQ(WriteReportFixture(root_ / "common"), 0);
  auto system = MakeSystem();
  TVLMFormReport report(*system);
  report.show();
  for (int r = 0; r < 3; ++r)
    EXPECT_EQ(Row(report.LvwBwPerInterface, r).mid(1), QStringList({"", ""})) << r;

  // The service records another 3 MB received on vfake1 in March 2025.
  ASSERT_EQ(ExitCode("sqlite3 '" + ReportDatabasePath(root_ / "common") +
                     "' 'UPDATE vlm_dreport SET bandwidth_receive = bandwidth_receive + 3145728, "
                     "bandwidth_total = bandwidth_total + 3145728 WHERE id_dreport = 3'"),
            0);
  report.LvwListBandwidth->setCurrentItem(report.LvwListBandwidth->topLevelItem(2));
  const QStringList listed = Row(report.LvwListBandwidth, 2);
  EXPECT_EQ(listed[1], "veth (vfake1)");
  EXPECT_EQ(Row(report.LvwBwPerInterface, 2), QStringList({"Total", listed[2], listed[3]}));
  EXPECT_EQ(Row(report.LvwBwPerInterface, 1), QStringList({"Download", "3.00", "MB"}));

  // Another year: blank again until a row is chosen; then the new reading.
  report.CbxYearGeneral->setCurrentIndex(0);
  EXPECT_EQ(Row(report.LvwBwPerInterface, 2).mid(1), QStringList({"", ""}));
  report.CbxYearGeneral->setCurrentIndex(1);
  report.LvwListBandwidth->setCurrentItem(report.LvwListBandwidth->topLevelItem(2));
  EXPECT_EQ(Row(report.LvwBwPerInterface, 1), QStringList({"Download", "6.00", "MB"}));
  EXPECT_EQ(Row(report.LvwBwPerInterface, 2).mid(1), Row(report.LvwListBandwidth, 2).mid(2));
}

// A screen reader finds a name for every control, the charts by their titles, and the pie's
// shares and the totals drawn on it in the chart's description.
TEST_F(ReportWindow, EveryControlHasANameAndThePieIsRead) {
  ASSERT_EQ(WriteReportFixture(root_ / "common"), 0);
  auto system = MakeSystem();
  TVLMFormReport report(*system);
  report.show();
  const std::vector<std::string> faults = AccessibleFaults(&report);
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
  QAccessibleInterface* pie = QAccessible::queryAccessibleInterface(report.ChrReportGeneral);
  EXPECT_EQ(pie->text(QAccessible::Name), "All Connections Total Bandwidth Statistics");
  const QString read = pie->text(QAccessible::Description);
  EXPECT_TRUE(read.contains("veth (vfake1) ")) << read.toStdString();
  EXPECT_TRUE(read.contains("Upload Bandwidth " + report.LblValueUploadBw->text()))
      << read.toStdString();
  EXPECT_TRUE(read.contains("Total Bandwidth All Connections " + report.LblValueTotalBw->text()))
      << read.toStdString();
  EXPECT_EQ(QAccessible::queryAccessibleInterface(report.CbxYearGeneral)->text(QAccessible::Name),
            "Year");
}

// What each bar is (a legend) and how much (a value axis in byte units); the pie's slices named
// after their adapters, each adapter in the same colour in every year.
TEST_F(ReportWindow, ChartsSayWhatAndHowMuch) {
  ASSERT_EQ(WriteReportFixture(root_ / "common"), 0);
  auto system = MakeSystem();
  TVLMFormReport report(*system);
  report.show();
  report.CbxInterfacePerYear->setCurrentIndex(1);  // vfake1: 3 MB in 2025, 6 GB in 2026

  const struct {
    QChartView* view;
    QAbstractBarSeries* series;
    const char* unit;  // of the largest bar
    qreal largest;
  } charts[] = {
      {report.ChrReportMonthly, report.BarsMonthly, " KB", 150000},  // vfake0, July 2025
      {report.ChrReportAnnually, report.BarsAnnually, " GB", 6442450944.0},
  };
  for (const auto& c : charts) {
    SCOPED_TRACE(c.view->objectName().toStdString());
    QStringList names;
    for (QLegendMarker* marker : c.view->chart()->legend()->markers()) names << marker->label();
    EXPECT_TRUE(c.view->chart()->legend()->isVisible());
    EXPECT_EQ(names, QStringList({"Received (Rx)", "Sent (Tx)", "Total"}));
    QCategoryAxis* axis = nullptr;
    for (QAbstractAxis* a : c.series->attachedAxes())
      if (auto* bytes = qobject_cast<QCategoryAxis*>(a)) axis = bytes;
    ASSERT_NE(axis, nullptr);
    EXPECT_TRUE(axis->isVisible());
    EXPECT_TRUE(axis->labelsVisible());
    const QStringList labels = axis->categoriesLabels();
    ASSERT_GE(labels.size(), 2);
    for (const QString& label : labels) EXPECT_TRUE(label.endsWith(c.unit)) << label.toStdString();
    // The axis reaches past the largest bar, and not by more than two steps.
    EXPECT_GE(axis->max(), c.largest);
    EXPECT_LT(axis->endValue(labels[labels.size() - 3]), c.largest);
  }

  // The pie: names, and colours that stay with the adapter.
  auto colours = [&] {
    std::map<QString, QColor> byName;
    for (QPieSlice* slice : report.PieGeneral->slices()) byName[slice->label()] = slice->color();
    return byName;
  };
  const auto y2025 = colours();
  report.CbxYearGeneral->setCurrentIndex(0);
  const auto y2026 = colours();
  ASSERT_EQ(y2025.size(), 3u);
  ASSERT_EQ(y2026.size(), 2u);
  for (const char* name : {"veth (vfake0)", "veth (vfake1)"}) {
    ASSERT_TRUE(y2026.count(name)) << name;
    EXPECT_EQ(y2025.at(name), y2026.at(name)) << name;
  }
  EXPECT_NE(y2025.at("veth (vfake0)"), y2025.at("veth (vfake1)"));
  EXPECT_NE(y2025.at("veth (vfake1)"), y2025.at("Old USB \"Dongle\""));
  // And in the next showing.
  report.hide();
  report.show();
  EXPECT_EQ(colours(), y2025);
}

TEST_F(ReportWindow, EmptyDatabaseOpensEmpty) {
  ASSERT_EQ(WriteReportFixture(root_ / "common", false), 0);
  auto system = MakeSystem();
  TVLMFormReport report(*system);
  report.show();
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(report.CbxYearGeneral->count(), 0);
  EXPECT_EQ(report.LvwListBandwidth->topLevelItemCount(), 0);
  EXPECT_TRUE(report.PieGeneral->slices().isEmpty());
  EXPECT_EQ(report.LblValueTotalBw->text(), "");
  EXPECT_EQ(Row(report.LvwBwPerMonth, 0),
            QStringList({"December", "0.00", "B", "0.00", "B", "0.00", "B"}));
  EXPECT_EQ(report.LvwBwPerYear->topLevelItemCount(), 0);
  Grab(report, 0, "ui-report-empty.png");
}

// The main window's report action opens the window modeless, so the graphs stay usable; a
// second request raises the same window.
TEST_F(ReportWindow, OpenedModelessFromTheMainWindowsReportAction) {
  ASSERT_EQ(WriteReportFixture(root_ / "common"), 0);
  auto system = MakeSystem();
  TVLMFormMainApp window(*system);
  window.show();
  EXPECT_TRUE(window.acReport->isEnabled());
  EXPECT_TRUE(window.PopMain->actions().contains(window.acReport));
  window.acReport->trigger();  // returns at once: nothing runs a loop of its own
  auto* report = window.findChild<TVLMFormReport*>();
  ASSERT_NE(report, nullptr);
  EXPECT_TRUE(report->isVisible());
  EXPECT_FALSE(report->isModal());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(report->CbxYearGeneral->count(), 2);
  // A second request: the same window, still open, its page kept.
  report->PctReport->setCurrentIndex(2);
  window.acReport->trigger();
  EXPECT_TRUE(report->isVisible());
  EXPECT_EQ(report->PctReport->currentIndex(), 2);
  // One window, made on first use and kept.
  EXPECT_EQ(window.findChildren<TVLMFormReport*>().size(), 1);
  report->close();
  window.acReport->trigger();
  EXPECT_TRUE(report->isVisible());
  EXPECT_EQ(window.findChildren<TVLMFormReport*>().size(), 1);
}

// The per-application history beside the report fixture, written through the service's own
// statements: two programs and a bucket on vfake0 and vfake1 in March 2025 and one program in
// 2026.
void WriteApplicationsFixture(const std::filesystem::path& common) {
  TQVDBConnection connection;
  connection.Protocol = "sqlite";
  connection.Database = ReportDatabasePath(common);
  connection.Connect();
  vlm::apps::AttachForWriting(connection, vlm::apps::PathBeside(connection.Database));
  vlm::apps::TVLMApplicationStatements apps(connection);
  apps.AddDay(2, {2025, 3, 14}, "/usr/bin/vlm_sender_two", "vlm_sender_two", 9000, 7000000,
              2000000);
  apps.AddDay(3, {2025, 3, 14}, "/usr/bin/vlm_sender_two", "vlm_sender_two", 1000, 0, 1000);
  apps.AddDay(2, {2025, 3, 14}, "/usr/bin/vlm_sender_one", "vlm_sender_one", 80000, 3000000,
              900000);
  apps.AddDay(2, {2025, 3, 14}, "Kernel", "Kernel", 4200, 4200, 168);
  apps.AddDay(2, {2025, 3, 20}, "/usr/bin/vlm_sender_one", "vlm_sender_one", 5, 5, 10);
  apps.AddDay(2, {2026, 1, 2}, "/usr/bin/curl", "curl", 300, 30, 330);
}

// The "Applications" page: a day, a month and a year chosen, the list largest first and
// sortable by its numbers, the top of the chart; the export's "Applications" sheet per year.
TEST_F(ReportWindow, ApplicationsPageAndSheetFromTheHistory) {
  ASSERT_EQ(WriteReportFixture(root_ / "common"), 0);
  WriteApplicationsFixture(root_ / "common");
  auto system = MakeSystem();
  TVLMFormReport report(*system);
  report.show();
  EXPECT_EQ(report.PctReport->tabText(3), "Applications");

  report.CbxApplicationsPeriod->setCurrentIndex(0);
  report.DteApplications->setDate(QDate(2025, 3, 14));
  ASSERT_EQ(report.LvwApplications->topLevelItemCount(), 3);
  EXPECT_EQ(Row(report.LvwApplications, 0),
            QStringList({"vlm_sender_two", Bytes(10000), Bytes(7000000), Bytes(7010000),
                         Bytes(2000000), "/usr/bin/vlm_sender_two"}));
  EXPECT_EQ(Row(report.LvwApplications, 2)[0], "Kernel");
  EXPECT_EQ(Row(report.LvwApplications, 2)[5], "");  // a bucket has no path
  // Sorted by received bytes, smallest first: by number, not by text ("4.10 KB" < "9.77 KB").
  report.LvwApplications->sortByColumn(1, Qt::AscendingOrder);
  EXPECT_EQ(Row(report.LvwApplications, 0)[0], "Kernel");
  EXPECT_EQ(Row(report.LvwApplications, 2)[0], "vlm_sender_one");
  // The chart lists the largest at the top, which is the last category of a horizontal chart.
  const QList<QBarSet*> sets = report.BarsApplications->barSets();
  ASSERT_EQ(sets.size(), 3u);
  ASSERT_EQ(sets[1]->count(), 3);
  EXPECT_EQ(sets[1]->at(2), 7000000);  // sent by vlm_sender_two

  report.CbxApplicationsPeriod->setCurrentIndex(1);  // March 2025: both days
  EXPECT_EQ(report.DteApplications->displayFormat(), "yyyy-MM");
  report.LvwApplications->sortByColumn(3, Qt::DescendingOrder);
  EXPECT_EQ(Row(report.LvwApplications, 1)[1], Bytes(80005));
  report.CbxApplicationsPeriod->setCurrentIndex(2);
  report.DteApplications->setDate(QDate(2026, 6, 1));
  ASSERT_EQ(report.LvwApplications->topLevelItemCount(), 1);
  EXPECT_EQ(Row(report.LvwApplications, 0)[0], "curl");
  report.DteApplications->setDate(QDate(2024, 6, 1));
  EXPECT_EQ(report.LvwApplications->topLevelItemCount(), 0);
  EXPECT_FALSE(report.LblApplicationsNote->isVisible());

  report.CbxApplicationsPeriod->setCurrentIndex(0);
  report.DteApplications->setDate(QDate(2025, 3, 14));
  Grab(report, 3, "ui-report-applications.png");
  EXPECT_TRUE(messages.empty());

  const std::string file = (root_ / "apps.xls").string();
  report.SetSaveFileChooser([&](QWidget*) { return QString::fromStdString(file); });
  report.BtnExportExcel->click();
  int status = -1;
  const JsonValue book = JsonValue::Parse(ReadWorkbook(file, &status));
  ASSERT_EQ(status, 0);
  const auto& sheets = book["sheets"].array();
  ASSERT_EQ(sheets.size(), 5u);  // General, 2026, 2025, Applications 2026, Applications 2025
  EXPECT_EQ(sheets[3]["name"].str(), "Applications 2026");
  const auto& year = sheets[4];
  EXPECT_EQ(year["name"].str(), "Applications 2025");
  const auto& top = year["rows"].array()[2].array();
  EXPECT_EQ(top[0]["v"].str(), "vlm_sender_two");
  EXPECT_EQ(top[7]["v"].number(), 2000000);  // the busiest second, exact
  EXPECT_EQ(top[8]["v"].str(), "/usr/bin/vlm_sender_two");
  EXPECT_EQ(year["rows"].array().size(), 2u + 3 + 2);
}

// "Show" switches the list between programs and their units or containers: a program split
// between a container and no group is a row in each; the bytes between local programs are in
// a list of their own, shown only when there are any, never among the adapters' rows.
TEST_F(ReportWindow, ApplicationsPageGroupsByUnitOrContainerAndListsLocalTrafficApart) {
  ASSERT_EQ(WriteReportFixture(root_ / "common"), 0);
  {
    TQVDBConnection connection;
    connection.Protocol = "sqlite";
    connection.Database = ReportDatabasePath(root_ / "common");
    connection.Connect();
    vlm::apps::AttachForWriting(connection, vlm::apps::PathBeside(connection.Database));
    vlm::apps::TVLMApplicationStatements apps(connection);
    const vlm::apps::TVLMDay day{2025, 3, 14};
    apps.AddDay(2, day, "/usr/sbin/nginx", "nginx", 500000, 9000000, 90000, "nginx.service");
    apps.AddDay(2, day, "/usr/bin/curl", "curl", 40000, 2000000, 20000, "nginx.service");
    apps.AddDay(2, day, "/usr/bin/curl", "curl", 70000, 1000, 7000, "docker 0123456789ab");
    apps.AddDay(3, day, "/usr/bin/curl", "curl", 3000, 300, 3300);
    apps.AddDay(2, day, "Kernel", "Kernel", 4200, 4200, 168);
    apps.AddLocal(day, "/usr/bin/redis-server", "redis-server", "redis.service", 600000, 600000,
                  12000);
  }
  auto system = MakeSystem();
  TVLMFormReport report(*system);
  report.show();
  report.CbxApplicationsPeriod->setCurrentIndex(0);
  report.DteApplications->setDate(QDate(2025, 3, 14));
  ASSERT_EQ(report.LvwApplications->topLevelItemCount(), 3);  // nginx, curl, Kernel
  EXPECT_EQ(Row(report.LvwApplications, 1),
            QStringList({"curl", Bytes(113000), Bytes(2001300), Bytes(2114300), Bytes(20000),
                         "/usr/bin/curl"}));
  EXPECT_FALSE(report.GrpLocalApplications->isHidden());
  ASSERT_EQ(report.LvwLocalApplications->topLevelItemCount(), 1);
  EXPECT_EQ(Row(report.LvwLocalApplications, 0)[0], "redis-server");

  report.CbxApplicationsShow->setCurrentIndex(1);
  EXPECT_EQ(report.LvwApplications->headerItem()->text(0), "Unit or container");
  ASSERT_EQ(report.LvwApplications->topLevelItemCount(), 4);
  EXPECT_EQ(Row(report.LvwApplications, 0),
            QStringList({"nginx.service", Bytes(540000), Bytes(11000000), Bytes(11540000),
                         Bytes(90000), "nginx, curl"}));
  EXPECT_EQ(Row(report.LvwApplications, 1)[0], "docker 0123456789ab");
  EXPECT_EQ(Row(report.LvwApplications, 1)[1], Bytes(70000));
  EXPECT_EQ(Row(report.LvwApplications, 2)[0], "Kernel");
  EXPECT_EQ(
      Row(report.LvwApplications, 3),  // curl's bytes in no group stay its own
      QStringList({"curl", Bytes(3000), Bytes(300), Bytes(3300), Bytes(20000), "/usr/bin/curl"}));
  ASSERT_EQ(report.LvwLocalApplications->topLevelItemCount(), 1);
  EXPECT_EQ(Row(report.LvwLocalApplications, 0)[0], "redis.service");
  EXPECT_EQ(Row(report.LvwLocalApplications, 0)[5], "redis-server");
  Grab(report, 3, "ui-report-applications-grouped.png");

  // A day without local traffic hides its list.
  report.DteApplications->setDate(QDate(2025, 3, 15));
  EXPECT_EQ(report.LvwApplications->topLevelItemCount(), 0);
  EXPECT_TRUE(report.GrpLocalApplications->isHidden());
  EXPECT_TRUE(messages.empty());
}

// In a fleet the window reads one machine's schema at a time, chosen under "Machine".
TEST_F(ReportWindow, AFleetHasAMachineChooser) {
  if (const std::string why = PgCluster::Unavailable(); !why.empty())
    GTEST_SKIP() << "no PostgreSQL: " << why;
  PgCluster pg;
  ASSERT_TRUE(pg.ok()) << pg.error();
  pg.psql("CREATE DATABASE fleet");
  // Two machines' rows, written as their services would.
  TVLMPgSettings settings;
  settings.Host = pg.socketDir();
  settings.Port = std::to_string(pg.port());
  settings.Database = "fleet";
  settings.User = "postgres";
  const struct {
    const char* machine;
    const char* adapter;
    int64_t sent, received;
  } rows[] = {{"m1", "eth0", 1024, 3072}, {"m2", "wlan0", 5 << 20, 7 << 20}};
  for (const auto& r : rows) {
    TVLMPgConnection connection;
    connection.Connect(settings);
    TVLMPgRecorder recorder(connection, r.machine);
    ASSERT_TRUE(recorder.LockMachine());
    recorder.Open();
    recorder.Begin();
    const int32_t id =
        recorder.RegisterInterface(r.adapter, 3, std::string(r.adapter) + " NIC", true);
    const int32_t all =
        recorder.RegisterInterface("{ ALL CONNECTIONS }", 0, "All Connections", true);
    recorder.AddSample({id, 2026, 5}, r.sent, r.received);
    recorder.AddSample({all, 2026, 5}, r.sent, r.received);
    recorder.Commit();
  }
  const std::string conf =
      pg.writeConf((root_ / "database.conf").string(), "fleet", "postgres", "m1");
  setenv(vlm::provider::kDatabaseConfEnv, conf.c_str(), 1);
  auto system = MakeSystem();
  TVLMFormReport report(*system);
  report.show();
  unsetenv(vlm::provider::kDatabaseConfEnv);
  EXPECT_TRUE(messages.empty());

  // This machine's rows first; the adapters are the ones it recorded.
  EXPECT_TRUE(report.GbxMachine->isVisibleTo(&report));
  EXPECT_EQ(report.GbxMachine->title(), "Machine");
  EXPECT_EQ(Items(report.CbxMachine), QStringList({"m1", "m2"}));
  EXPECT_EQ(report.CbxMachine->currentText(), "m1");
  EXPECT_EQ(Items(report.CbxInterfaceMonthly), QStringList({"eth0 NIC"}));
  EXPECT_EQ(Items(report.CbxYearGeneral), QStringList({"2026"}));
  EXPECT_EQ(report.LblValueTotalBw->text(), Bytes(4096));
  EXPECT_EQ(Row(report.LvwBwPerMonth, 12 - 5),
            QStringList({"May", "1.00", "KB", "3.00", "KB", "4.00", "KB"}));

  // The other machine: every page follows.
  report.CbxMachine->setCurrentIndex(1);
  EXPECT_EQ(Items(report.CbxInterfacePerYear), QStringList({"wlan0 NIC"}));
  EXPECT_EQ(report.LblValueTotalBw->text(), Bytes(12 << 20));
  EXPECT_EQ(Row(report.LvwListBandwidth, 0)[1], "wlan0 NIC");
  EXPECT_EQ(Row(report.LvwBwPerMonth, 12 - 5),
            QStringList({"May", "5.00", "MB", "7.00", "MB", "12.00", "MB"}));
  ASSERT_EQ(report.LvwBwPerYear->topLevelItemCount(), 1);
  EXPECT_EQ(Row(report.LvwBwPerYear, 0)[3], Bytes(12 << 20));
  Grab(report, 0, "ui-report-fleet.png");
  EXPECT_TRUE(messages.empty());
}

// "Days" and "Hours": the last 30 days and 48 hours up to the platform's clock, received and
// sent bars in the colours of the other charts, the list newest first; the repeated hour of the
// end of daylight saving as two bars.
TEST_F(ReportWindow, DaysAndHoursPages) {
  ASSERT_EQ(WriteReportFixture(root_ / "common"), 0);
  ASSERT_EQ(WriteTierFixture(root_ / "common"), 0);
  // The zone the rows were recorded in, for this test only.
  struct TZone {
    std::optional<std::string> saved;
    TZone() {
      if (const char* zone = getenv("TZ")) saved = zone;
      setenv("TZ", "Europe/Berlin", 1);
      tzset();
    }
    ~TZone() {
      if (saved)
        setenv("TZ", saved->c_str(), 1);
      else
        unsetenv("TZ");
      tzset();
    }
  } zone;
  fake().clock = std::chrono::system_clock::from_time_t(1743415200);  // 2025-03-31 12:00
  auto system = MakeSystem();
  TVLMFormReport report(*system);
  report.show();
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(report.PctReport->tabText(4), "Days");
  EXPECT_EQ(report.PctReport->tabText(5), "Hours");
  EXPECT_EQ(Items(report.CbxInterfaceDays),
            QStringList({"All Connections", "veth (vfake0)", "veth (vfake1)", "veth (vfake5)",
                         "Old USB \"Dongle\""}));

  // "All Connections" first: 5 GB on 2025-03-30, the day before the last bar.
  const QList<QBarSet*> sets = report.BarsDays->barSets();
  ASSERT_EQ(sets.size(), 2);
  EXPECT_EQ(sets[0]->color(), QColor(255, 0, 0));  // received
  EXPECT_EQ(sets[1]->color(), QColor(0, 255, 0));  // sent
  ASSERT_EQ(sets[0]->count(), 30);
  EXPECT_EQ(sets[0]->at(28), 5368713120.0);
  EXPECT_EQ(sets[1]->at(28), 401.0);
  EXPECT_EQ(sets[0]->at(29), 0.0);
  // The time axis marks every seventh day back from the last.
  QCategoryAxis* days = nullptr;
  for (QAbstractAxis* axis : report.BarsDays->attachedAxes())
    if (axis->objectName() == "TimeAxis") days = qobject_cast<QCategoryAxis*>(axis);
  ASSERT_NE(days, nullptr);
  EXPECT_EQ(days->categoriesLabels(), QStringList({"03-03", "03-10", "03-17", "03-24", "03-31"}));
  EXPECT_EQ(days->endValue("03-31"), 29.0);

  report.CbxInterfaceDays->setCurrentIndex(1);  // vfake0
  EXPECT_EQ(sets[0]->at(29), 8000.0);
  EXPECT_EQ(sets[1]->at(27), 200.0);
  ASSERT_EQ(report.LvwBwPerDay->topLevelItemCount(), 30);
  EXPECT_EQ(Row(report.LvwBwPerDay, 0),
            QStringList({"2025-03-31", Bytes(800), Bytes(8000), Bytes(8800)}));
  EXPECT_EQ(Row(report.LvwBwPerDay, 29)[0], "2025-03-02");
  Grab(report, 4, "ui-report-days.png");

  // Half past three on the night daylight saving ends: 02:00 came twice.
  fake().clock = std::chrono::system_clock::from_time_t(1761445800);
  report.CbxInterfaceHours->setCurrentIndex(1);
  const QList<QBarSet*> hours = report.BarsHours->barSets();
  ASSERT_EQ(hours.size(), 2);
  ASSERT_EQ(hours[0]->count(), 48);
  EXPECT_EQ(hours[0]->at(45), 10.0);
  EXPECT_EQ(hours[0]->at(46), 20.0);
  EXPECT_EQ(hours[0]->at(47), 30.0);
  EXPECT_EQ(hours[1]->at(47), 3.0);
  EXPECT_EQ(Row(report.LvwBwPerHour, 0),
            QStringList({"10-26 03:00", Bytes(3), Bytes(30), Bytes(33)}));
  EXPECT_EQ(Row(report.LvwBwPerHour, 1)[0], "10-26 02:00 +01");
  EXPECT_EQ(Row(report.LvwBwPerHour, 2)[0], "10-26 02:00");
  // Every twelfth hour back from the last: a day before 03:00 (+01:00) was 04:00 (+02:00).
  QCategoryAxis* hourMarks = nullptr;
  for (QAbstractAxis* axis : report.BarsHours->attachedAxes())
    if (axis->objectName() == "TimeAxis") hourMarks = qobject_cast<QCategoryAxis*>(axis);
  ASSERT_NE(hourMarks, nullptr);
  EXPECT_EQ(hourMarks->categoriesLabels(),
            QStringList({"24 16:00", "25 04:00", "25 16:00", "26 03:00"}));
  Grab(report, 5, "ui-report-hours.png");
  EXPECT_TRUE(messages.empty());
}

}  // namespace

// The "Bandwidth Report" window offscreen, on a database written by the sqlite3 command line:
// pages filled from it, the oldest year shown first, adapters found by interface name, "Tx"
// holding sent and "Rx" received bytes, the export read back by xlrd, and PNG grabs of the three
// pages in the build folder (ui-report-general.png, ui-report-monthly.png, ui-report-annual.png).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBarSeries>
#include <QBarSet>
#include <QChartView>
#include <QComboBox>
#include <QGroupBox>
#include <QHorizontalBarSeries>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPieSeries>
#include <QPieSlice>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "tests/report/ReportFixture.h"
#include "tests/sampling/JsonValue.h"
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

  // Years newest first, the oldest shown.
  EXPECT_EQ(Items(report.CbxYearGeneral), QStringList({"2026", "2025"}));
  EXPECT_EQ(report.CbxYearGeneral->currentText(), "2025");
  EXPECT_EQ(report.CbxYearMonthly->currentText(), "2025");
  // The adapters present now, without "All Connections".
  const QStringList present{"veth (vfake0)", "veth (vfake1)", "veth (vfake5)"};
  EXPECT_EQ(Items(report.CbxInterfaceMonthly), present);
  EXPECT_EQ(Items(report.CbxInterfacePerYear), present);

  // General: every adapter with data, the gone one included; the pie without "All Connections".
  EXPECT_EQ(report.GbxSummaryGeneral->title(), "Summary Bandwidth In 2025");
  ASSERT_EQ(report.LvwListBandwidth->topLevelItemCount(), 4);
  EXPECT_EQ(Row(report.LvwListBandwidth, 0), QStringList({"1", "All Connections", "3.15", "MB"}));
  EXPECT_EQ(Row(report.LvwListBandwidth, 3)[1], "Old USB \"Dongle\"");
  const QList<QPieSlice*> slices = report.PieGeneral->slices();
  ASSERT_EQ(slices.size(), 3);
  EXPECT_EQ(slices[0]->label(), "2");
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
  report.CbxYearMonthly->setCurrentIndex(0);  // 2026
  EXPECT_EQ(Row(report.LvwBwPerMonth, 12 - 8),
            QStringList({"August", "1.00", "GB", "5.00", "GB", "6.00", "GB"}));

  // Annually: one row per year, sent under "Tx".
  report.CbxInterfacePerYear->setCurrentIndex(1);
  ASSERT_EQ(report.LvwBwPerYear->topLevelItemCount(), 2);
  EXPECT_EQ(Row(report.LvwBwPerYear, 0),
            QStringList({"2025", Bytes(2048), Bytes(3145728), Bytes(3147776)}));
  EXPECT_EQ(Row(report.LvwBwPerYear, 1)[1], "1.00 GB");
  EXPECT_EQ(report.BarsAnnually->barSets()[2]->at(1), 6442450944.0);

  Grab(report, 0, "ui-report-general.png");
  Grab(report, 1, "ui-report-monthly.png");
  Grab(report, 2, "ui-report-annual.png");
  EXPECT_EQ(QImage(QStringLiteral(VLM_BUILD_DIR "/ui-report-general.png")).size(),
            QSize(TVLMFormReport::kClientWidth, TVLMFormReport::kClientHeight));
  EXPECT_TRUE(messages.empty());
}

TEST_F(ReportWindow, ExportExcelWritesTheWorkbookAndCloses) {
  ASSERT_EQ(WriteReportFixture(root_ / "common"), 0);
  auto system = MakeSystem();
  TVLMFormReport report(*system);
  report.show();
  report.CbxYearGeneral->setCurrentIndex(0);  // the "General" sheet follows the year shown

  // Cancelled: no file, and the window closes all the same.
  int asked = 0;
  report.SetSaveFileChooser([&](QWidget*) {
    ++asked;
    return QString();
  });
  report.BtnExportExcel->click();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(report.isVisible());
  EXPECT_EQ(report.result(), QDialog::Accepted);

  const std::string file = (root_ / "report.xls").string();
  report.SetSaveFileChooser([&](QWidget*) { return QString::fromStdString(file); });
  report.show();
  EXPECT_EQ(report.CbxYearGeneral->currentText(), "2025");  // a new showing starts over
  report.BtnExportExcel->click();
  EXPECT_FALSE(report.isVisible());
  EXPECT_TRUE(messages.empty());
  int status = -1;
  const JsonValue book = JsonValue::Parse(ReadWorkbook(file, &status));
  ASSERT_EQ(status, 0);
  const auto& sheets = book["sheets"].array();
  ASSERT_EQ(sheets.size(), 3u);
  EXPECT_EQ(sheets[0]["rows"].array()[0].array()[0]["v"].str(), "Data Bandwidth Total in 2025");
  EXPECT_EQ(sheets[1]["name"].str(), "2026");
  // 13 rows for each of the three present adapters, between the titles and the footer lines.
  EXPECT_EQ(sheets[2]["rows"].array().size(), 2u + 3 * 13 + 2);
  EXPECT_EQ(sheets[2]["rows"].array()[2 + 13].array()[0]["v"].str(), "veth (vfake1)");
  EXPECT_EQ(sheets[2]["rows"].array()[2 + 13 + 3].array()[3]["v"].number(), 3);  // March, Rx MB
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

TEST_F(ReportWindow, OpenedModallyFromTheMainWindowsReportAction) {
  ASSERT_EQ(WriteReportFixture(root_ / "common"), 0);
  auto system = MakeSystem();
  TVLMFormMainApp window(*system);
  EXPECT_TRUE(window.acReport->isEnabled());
  EXPECT_TRUE(window.PopMain->actions().contains(window.acReport));
  TVLMFormReport* shown = nullptr;
  for (int round = 0; round < 2; ++round) {
    QTimer::singleShot(0, [&] {
      shown = qobject_cast<TVLMFormReport*>(QApplication::activeModalWidget());
      if (shown) shown->accept();
    });
    window.acReport->trigger();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->CbxYearGeneral->count(), 2);
  }
  // One window, made on first use and kept.
  EXPECT_EQ(window.findChildren<TVLMFormReport*>().size(), 1);
}

}  // namespace

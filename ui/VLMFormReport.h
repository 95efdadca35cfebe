// The "Bandwidth Report" window: what the service has recorded, in three pages.
//   "General"         per year: every adapter's total, a pie of the real adapters' shares, the
//                     "All Connections" summary and, for a chosen row, its sent/received/total
//   "Report Monthly"  the twelve months of a chosen adapter and year
//   "Report Annualy"  every year of a chosen adapter
// and "Export Excel", which writes one year's totals and every year's months of every adapter
// to a workbook (.xls, or .xlsx by the name) and opens it with the desktop's program for it
// (not when VLM_NO_OPEN=1).
//
// Every showing refills all pages from the database; the window opens on the oldest year. The
// adapter choosers list the adapters present now (not "All Connections"), and their rows are
// found by interface name. "Tx" columns hold sent bytes, "Rx" columns received bytes.
//
// A database error is shown in a message and leaves the page as far as it got.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

#include "database/VLMReportData.h"

class QBarSeries;
class QChart;
class QChartView;
class QComboBox;
class QGroupBox;
class QHorizontalBarSeries;
class QLabel;
class QPieSeries;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TVLMSystem;

class TVLMFormReport : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 796;
  static constexpr int kClientHeight = 513;

  // `System` must outlive the window.
  explicit TVLMFormReport(TVLMSystem& System, QWidget* Parent = nullptr);
  ~TVLMFormReport() override;

  // Asks for the file to export to; "" when the user cancels. None (the default): the file
  // dialog. Tests install an answer.
  using TSaveFileChooser = std::function<QString(QWidget* Parent)>;
  void SetSaveFileChooser(TSaveFileChooser Chooser) { FSaveFileChooser = std::move(Chooser); }

  // Refills every page (what showing the window does).
  void FormShow();
  void CbxYearGeneralChange();
  void LvwListBandwidthSelectItem(QTreeWidgetItem* Item);
  void CbxInterfaceMonthlyChange();
  void CbxInterfacePerYearChange();
  void BtnExportExcelClick();

  const QString& StrYear() const { return FStrYear; }

  // The components.
  QTabWidget* PctReport = nullptr;
  QWidget* TshGeneral = nullptr;
  QWidget* TshReportMonthly = nullptr;
  QWidget* TshReportAnnualy = nullptr;
  QChartView* ChrReportGeneral = nullptr;
  QPieSeries* PieGeneral = nullptr;
  QGroupBox* GbxSummaryGeneral = nullptr;
  QLabel* LblValueTotalBw = nullptr;
  QLabel* LblValueUploadBw = nullptr;
  QLabel* LblValueDownloadBw = nullptr;
  QComboBox* CbxYearGeneral = nullptr;
  QTreeWidget* LvwListBandwidth = nullptr;
  QTreeWidget* LvwBwPerInterface = nullptr;
  QComboBox* CbxInterfaceMonthly = nullptr;
  QComboBox* CbxYearMonthly = nullptr;
  QTreeWidget* LvwBwPerMonth = nullptr;
  QChartView* ChrReportMonthly = nullptr;
  QHorizontalBarSeries* BarsMonthly = nullptr;
  QComboBox* CbxInterfacePerYear = nullptr;
  QTreeWidget* LvwBwPerYear = nullptr;
  QChartView* ChrReportAnnually = nullptr;
  QBarSeries* BarsAnnually = nullptr;
  QPushButton* BtnOK = nullptr;
  QPushButton* BtnExportExcel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* BuildGeneralPage();
  QWidget* BuildMonthlyPage();
  QWidget* BuildAnnualPage();
  // Runs a handler; a failure is shown in a message.
  void Guarded(const std::function<void()>& Handler);
  std::optional<TVLMReportAdapter> ChosenAdapter(const QComboBox* Box) const;

  TVLMSystem& FSystem;
  TSaveFileChooser FSaveFileChooser;
  std::optional<TVLMReportAdapter> FAdapterAnnuallySelected;
  std::optional<TVLMReportAdapter> FAdapterMonthlySelected;
  QString FStrYear;
  bool FFilling = false;  // choosers being refilled: their change signals are not handlers' cue
};

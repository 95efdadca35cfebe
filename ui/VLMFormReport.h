// The "Bandwidth Report" window: what the service has recorded, in these pages:
//   "General"         per year: every adapter's total, a pie of the real adapters' shares, the
//                     "All Connections" summary and, for a chosen row, its sent/received/total
//   "Report Monthly"  the twelve months of a chosen adapter and year
//   "Report Annually" every year of a chosen adapter
//   "Applications"    the programs (and the buckets of traffic without one) of a chosen day,
//                     month or year from the service's per-application history: a bar chart of
//                     the top ten and the whole list, sortable by any column, one row per
//                     program or (switched by "Show") per systemd unit or container; bytes
//                     between local programs in a list of their own, on no adapter; a plain
//                     note instead when the history cannot be read (it is root's and the
//                     group velmora's)
//   "Days"            the last 30 days of a chosen adapter (or "All Connections") as bars of
//                     received and sent bytes, and as a list, newest first
//   "Hours"           the same for the last 48 hours
// and "Export Excel", which writes one year's totals and every year's months of every adapter
// to a workbook (.xls, or .xlsx by the name) and opens it with the desktop's program for it
// (not when VLM_NO_OPEN=1).
//
// Every showing refills all pages from the database; the window opens on the oldest year. The
// adapter choosers list the adapters present now (not "All Connections", except first on "Days"
// and "Hours") and after them every
// gone adapter that has rows: in the chosen year on "Report Monthly", in any year on "Report
// Annually". Rows are found by interface name. "Tx" columns hold sent bytes, "Rx" columns
// received bytes.
//
// On "General" the box below the list shows the chosen row's figures from the same reading as
// the list, so one adapter never shows two totals; before a row is chosen it is blank. The
// charts carry a value axis in byte units and a legend; the pie names its slices and gives each
// adapter the same colour in every year.
//
// The window is modeless: the meter's graphs stay usable while it is open. Present() shows it
// clear of the meter's windows, or raises it when it is already shown. An export, saved or
// cancelled, leaves it open; a saved file is named in its status line.
//
// When the store is a fleet's PostgreSQL database, a "Machine" chooser above the pages picks the
// machine whose rows every page shows (this machine's at first); the adapter choosers then list
// the adapters that machine has recorded.
//
// A database error is shown in a message and leaves the page as far as it got.
#pragma once

#include <QDialog>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>

#include "database/VLMPeriodReport.h"
#include "database/VLMReportData.h"

class QBarSeries;
class QChart;
class QChartView;
class QComboBox;
class QDateEdit;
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

  // Shows the window placed clear of `Avoid` (the meter's windows), or raises it when it is
  // shown already.
  void Present(const QList<QRect>& Avoid);

  // Refills every page (what showing the window does).
  void FormShow();
  void CbxYearGeneralChange();
  void LvwListBandwidthSelectItem(QTreeWidgetItem* Item);
  void CbxInterfaceMonthlyChange();
  // The year of "Report Monthly" changed: its adapters follow, then its rows.
  void CbxYearMonthlyChange();
  void CbxInterfacePerYearChange();
  // Refill "Days" and "Hours" for their chosen adapter, up to the platform's clock now.
  void CbxInterfaceDaysChange();
  void CbxInterfaceHoursChange();
  void BtnExportExcelClick();
  // Refills the "Applications" page for the chosen period.
  void ApplicationsPeriodChange();
  void CbxMachineChange();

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
  QWidget* TshDays = nullptr;
  QComboBox* CbxInterfaceDays = nullptr;
  QTreeWidget* LvwBwPerDay = nullptr;
  QChartView* ChrReportDays = nullptr;
  QBarSeries* BarsDays = nullptr;
  QWidget* TshHours = nullptr;
  QComboBox* CbxInterfaceHours = nullptr;
  QTreeWidget* LvwBwPerHour = nullptr;
  QChartView* ChrReportHours = nullptr;
  QBarSeries* BarsHours = nullptr;
  QWidget* TshApplications = nullptr;
  QComboBox* CbxApplicationsPeriod = nullptr;  // "Day", "Month", "Year"
  QComboBox* CbxApplicationsShow = nullptr;    // "Programs", "Units and containers"
  QDateEdit* DteApplications = nullptr;
  QLabel* LblApplicationsNote = nullptr;
  QTreeWidget* LvwApplications = nullptr;
  QTreeWidget* LvwLocalApplications = nullptr;  // between local programs
  QWidget* GrpLocalApplications = nullptr;
  QChartView* ChrApplications = nullptr;
  QHorizontalBarSeries* BarsApplications = nullptr;
  QLabel* LblStatus = nullptr;  // the status line: what the last export wrote
  QPushButton* BtnOK = nullptr;
  QPushButton* BtnExportExcel = nullptr;
  QGroupBox* GbxMachine = nullptr;  // shown in a fleet only
  QComboBox* CbxMachine = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* BuildGeneralPage();
  QWidget* BuildMonthlyPage();
  QWidget* BuildAnnualPage();
  QWidget* BuildApplicationsPage();
  // "Days" or "Hours": a chooser, a list and a chart of received and sent bars.
  QWidget* BuildPeriodPage(const char* Name, const char* Column, const QString& Title,
                           QComboBox*& Chooser, QTreeWidget*& List, QChartView*& Chart,
                           QBarSeries*& Bars);
  // Shows what `Read` gives (one period per label, oldest first) in `List`, newest first, under
  // `Labels`, and in `Bars`, with every `Every`-th bar from the newest marked with its `Marks`
  // text. A failure to read is told in the status line, not in a message: it would recur on
  // every refill.
  void ShowPeriods(const std::function<std::vector<TVLMPeriodRow>()>& Read,
                   const QStringList& Labels, const QStringList& Marks, int Every,
                   QTreeWidget* List, QBarSeries* Bars);
  // Runs a handler; a failure is shown in a message.
  void Guarded(const std::function<void()>& Handler);
  std::optional<TVLMReportAdapter> ChosenAdapter(const QComboBox* Box) const;
  // Refills the choosers and pages for the chosen machine.
  void FillPages();
  // The adapters of the "Report Monthly" chooser for its year, the choice kept where it can be.
  void FillMonthlyAdapters();
  // Moves the window clear of FAvoid, wholly on the screen.
  void PlaceClear();

  TVLMSystem& FSystem;
  TSaveFileChooser FSaveFileChooser;
  std::optional<TVLMReportAdapter> FAdapterAnnuallySelected;
  std::optional<TVLMReportAdapter> FAdapterMonthlySelected;
  // The adapters present now (in a fleet: the chosen machine's), and the rows of the year shown
  // on "General" as the list shows them.
  std::vector<TVLMReportAdapter> FPresentAdapters;
  std::vector<TVLMInterfaceTotal> FYearRows;
  QList<QRect> FAvoid;  // the meter's windows when the window was last presented
  QSize FPlacedFrame;   // the frame's size at the last placement
  QString FStrYear;
  bool FFilling = false;  // choosers being refilled: their change signals are not handlers' cue
};

#include "ui/VLMFormReport.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QPieSeries>
#include <QPieSlice>
#include <QPushButton>
#include <QRandomGenerator>
#include <QShowEvent>
#include <QTabWidget>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <exception>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "database/VLMReportExport.h"
#include "desktop/VLMSystem.h"
#include "ui/VLMMessage.h"

namespace {

const QColor kReceivedColour(255, 0, 0);  // red
const QColor kSentColour(0, 255, 0);      // lime
const QColor kTotalColour(0, 0, 255);     // blue

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString Year(int year) {
  return QString::number(year);
}

// A refresh mostly shows what was shown before: texts, rows and items are only touched where
// they change, since every change makes the views and charts lay out and draw again.
void SetText(QTreeWidgetItem* item, int column, const QString& text) {
  if (item->text(column) != text) item->setText(column, text);
}

// Number and unit of a byte count in two adjacent columns.
void SetAmount(QTreeWidgetItem* item, int column, int64_t bytes) {
  std::string number, unit;
  SplitByteCount(bytes, number, unit);
  SetText(item, column, FromUtf8(number));
  SetText(item, column + 1, FromUtf8(unit));
}

// The items of a chooser: texts, each with its data (an adapter's interface name).
void SetItems(QComboBox* box, const QList<std::pair<QString, QString>>& items) {
  bool same = box->count() == items.size();
  for (qsizetype i = 0; same && i < items.size(); ++i)
    same = box->itemText(static_cast<int>(i)) == items[i].first &&
           box->itemData(static_cast<int>(i)).toString() == items[i].second;
  if (same) return;
  box->clear();
  for (const auto& [text, data] : items) box->addItem(text, data);
}

struct TColumn {
  const char* Title;
  int Width;  // 0: the rest
  bool Right;
};

QTreeWidget* MakeList(const char* name, std::initializer_list<TColumn> columns, QWidget* parent) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(QString::fromLatin1(name));
  list->setRootIsDecorated(false);
  list->setAllColumnsShowFocus(true);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setUniformRowHeights(true);
  // The columns are sized to fit; a long description is cut short rather than scrolled.
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setColumnCount(static_cast<int>(columns.size()));
  QStringList titles;
  for (const TColumn& c : columns) titles << QString::fromLatin1(c.Title);
  list->setHeaderLabels(titles);
  int i = 0;
  for (const TColumn& c : columns) {
    if (c.Width) list->setColumnWidth(i, c.Width);
    if (c.Right) list->headerItem()->setTextAlignment(i, Qt::AlignRight | Qt::AlignVCenter);
    ++i;
  }
  list->header()->setStretchLastSection(true);
  list->setProperty("rightColumns", [&] {
    QList<QVariant> right;
    for (const TColumn& c : columns) right << c.Right;
    return right;
  }());
  return list;
}

// A row whose columns take the list's alignment.
QTreeWidgetItem* AddRow(QTreeWidget* list, const QStringList& texts) {
  auto* item = new QTreeWidgetItem(list, texts);
  const QList<QVariant> right = list->property("rightColumns").toList();
  for (int c = 0; c < right.size(); ++c)
    if (right[c].toBool()) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
  return item;
}

// The rows of a list, reusing the items it has.
void SetRows(QTreeWidget* list, const QList<QStringList>& rows) {
  while (list->topLevelItemCount() > rows.size())
    delete list->takeTopLevelItem(list->topLevelItemCount() - 1);
  for (qsizetype r = 0; r < rows.size(); ++r) {
    if (r < list->topLevelItemCount()) {
      QTreeWidgetItem* item = list->topLevelItem(static_cast<int>(r));
      for (qsizetype c = 0; c < rows[r].size(); ++c) SetText(item, static_cast<int>(c), rows[r][c]);
    } else {
      AddRow(list, rows[r]);
    }
  }
}

QGroupBox* Group(const QString& caption, QWidget* content, QWidget* parent) {
  auto* box = new QGroupBox(caption, parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addWidget(content);
  return box;
}

QChartView* MakeChart(const char* name, const QString& title, QWidget* parent) {
  auto* chart = new QChart();
  if (parent->palette().color(QPalette::Window).lightness() < 128)
    chart->setTheme(QChart::ChartThemeDark);
  chart->setTitle(title);
  chart->legend()->hide();
  chart->setMargins(QMargins(4, 4, 4, 4));
  auto* view = new QChartView(chart, parent);
  view->setObjectName(QString::fromLatin1(name));
  view->setRenderHint(QPainter::Antialiasing);
  return view;
}

// Sets the bars: one set per direction (received red, sent lime, total blue), one group per
// category. The sets are made once and their values updated in place: a chart builds graphics
// items for every set and bar, and rebuilding them is most of what a refresh would cost.
void FillBars(QAbstractBarSeries* series, const QStringList& categories,
              const std::vector<TVLMBandwidth>& values) {
  const QList<QBarSet*> sets = series->barSets();
  qreal highest = 0;
  for (qsizetype s = 0; s < sets.size(); ++s) {
    QBarSet* set = sets[s];
    QList<qreal> list;
    list.reserve(static_cast<qsizetype>(values.size()));
    for (const TVLMBandwidth& v : values) {
      const int64_t bytes = s == 0 ? v.Receive : s == 1 ? v.Send : v.Total;
      list << static_cast<qreal>(bytes);
      highest = std::max(highest, static_cast<qreal>(bytes));
    }
    if (set->count() == list.size()) {
      for (qsizetype i = 0; i < list.size(); ++i)
        if (set->at(i) != list[i]) set->replace(i, list[i]);
    } else {
      set->remove(0, set->count());
      set->append(list);
    }
  }
  for (QAbstractAxis* axis : series->attachedAxes()) {
    if (auto* category = qobject_cast<QBarCategoryAxis*>(axis)) {
      if (category->categories() != categories) {
        category->clear();
        category->append(categories);
      }
    } else if (auto* value = qobject_cast<QValueAxis*>(axis)) {
      value->setRange(0, highest > 0 ? highest * 1.1 : 1);
    }
  }
}

void AttachAxes(QChart* chart, QAbstractBarSeries* series, bool horizontal) {
  const std::pair<const char*, QColor> sets[] = {
      {"Rx", kReceivedColour}, {"Tx", kSentColour}, {"Total", kTotalColour}};
  for (const auto& [name, colour] : sets) {
    auto* set = new QBarSet(QString::fromLatin1(name));
    set->setColor(colour);
    set->setBorderColor(colour);
    series->append(set);
  }
  chart->addSeries(series);
  auto* categories = new QBarCategoryAxis();
  auto* values = new QValueAxis();
  chart->addAxis(categories, horizontal ? Qt::AlignLeft : Qt::AlignBottom);
  chart->addAxis(values, horizontal ? Qt::AlignBottom : Qt::AlignLeft);
  series->attachAxis(categories);
  series->attachAxis(values);
  values->setLabelsVisible(false);
  if (horizontal) categories->setTitleText(QStringLiteral("Month"));
}

QString AskSaveFile(QWidget* parent) {
  QFileDialog dialog(parent, QStringLiteral("Save to XLS File"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilters({QStringLiteral("Microsoft Excel File (*.xls)"),
                         QStringLiteral("Office Open XML Workbook (*.xlsx)")});
  dialog.setDefaultSuffix(QStringLiteral("xls"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

}  // namespace

TVLMFormReport::TVLMFormReport(TVLMSystem& System, QWidget* Parent)
    : QDialog(Parent), FSystem(System) {
  setObjectName(QStringLiteral("VLMFormReport"));
  setWindowTitle(QStringLiteral("Bandwidth Report"));
  setFixedSize(kClientWidth, kClientHeight);

  PctReport = new QTabWidget(this);
  PctReport->setObjectName(QStringLiteral("PctReport"));
  TshGeneral = BuildGeneralPage();
  TshReportMonthly = BuildMonthlyPage();
  TshReportAnnualy = BuildAnnualPage();
  PctReport->addTab(TshGeneral, QStringLiteral("General"));
  PctReport->addTab(TshReportMonthly, QStringLiteral("Report Monthly"));
  PctReport->addTab(TshReportAnnualy, QStringLiteral("Report Annualy"));

  BtnOK = new QPushButton(QStringLiteral("OK"), this);
  BtnOK->setObjectName(QStringLiteral("BtnOK"));
  BtnOK->setDefault(true);
  BtnExportExcel = new QPushButton(QStringLiteral("Export Excel"), this);
  BtnExportExcel->setObjectName(QStringLiteral("BtnExportExcel"));
  connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(BtnExportExcel, &QPushButton::clicked, this, [this] {
    BtnExportExcelClick();
    accept();
  });
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(BtnExportExcel);
  buttons->addWidget(BtnOK);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addWidget(PctReport, 1);
  layout->addLayout(buttons);

  connect(CbxYearGeneral, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) Guarded([this] { CbxYearGeneralChange(); });
  });
  connect(LvwListBandwidth, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    Guarded([this, item] { LvwListBandwidthSelectItem(item); });
  });
  for (QComboBox* box : {CbxInterfaceMonthly, CbxYearMonthly})
    connect(box, &QComboBox::currentIndexChanged, this, [this] {
      if (!FFilling) Guarded([this] { CbxInterfaceMonthlyChange(); });
    });
  connect(CbxInterfacePerYear, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) Guarded([this] { CbxInterfacePerYearChange(); });
  });
}

TVLMFormReport::~TVLMFormReport() = default;

QWidget* TVLMFormReport::BuildGeneralPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("TshGeneral"));

  CbxYearGeneral = new QComboBox(page);
  CbxYearGeneral->setObjectName(QStringLiteral("CbxYearGeneral"));
  LvwListBandwidth = MakeList("LvwListBandwidth",
                              {{"ID", 30, false},
                               {"Network Connection", 150, false},
                               {"Total Bandwidth", 110, true},
                               {"Unit", 0, false}},
                              page);
  LvwBwPerInterface =
      MakeList("LvwBwPerInterface",
               {{"Bandwidth", 100, false}, {"Amount", 150, true}, {"Unit", 0, false}}, page);
  for (const char* caption : {"Upload", "Download", "Total"})
    AddRow(LvwBwPerInterface,
           {QString::fromLatin1(caption), QStringLiteral("000.000.000"), QStringLiteral("B")});
  LvwBwPerInterface->setFixedHeight(96);
  LvwBwPerInterface->setSelectionMode(QAbstractItemView::NoSelection);

  ChrReportGeneral = MakeChart("ChrReportGeneral",
                               QStringLiteral("All Connections Total Bandwidth Statistics"), page);
  PieGeneral = new QPieSeries();
  PieGeneral->setPieSize(0.6);
  PieGeneral->setVerticalPosition(0.6);
  ChrReportGeneral->chart()->addSeries(PieGeneral);

  // The summary sits on the chart, in its top-left corner.
  GbxSummaryGeneral = new QGroupBox(QStringLiteral("Summary Bandwidth In 20xx"), ChrReportGeneral);
  GbxSummaryGeneral->setObjectName(QStringLiteral("GbxSummaryGeneral"));
  auto* summary = new QGridLayout(GbxSummaryGeneral);
  summary->setContentsMargins(6, 4, 6, 4);
  summary->setVerticalSpacing(2);
  QLabel** values[] = {&LblValueTotalBw, &LblValueUploadBw, &LblValueDownloadBw};
  const char* names[] = {"LblValueTotalBw", "LblValueUploadBw", "LblValueDownloadBw"};
  const char* captions[] = {"Total Bandwidth All Connections", "Upload Bandwidth",
                            "Download Bandwidth"};
  for (int i = 0; i < 3; ++i) {
    summary->addWidget(new QLabel(QString::fromLatin1(captions[i]), GbxSummaryGeneral), i, 0);
    summary->addWidget(new QLabel(QStringLiteral(":"), GbxSummaryGeneral), i, 1);
    *values[i] = new QLabel(QStringLiteral("000.000.00 MB"), GbxSummaryGeneral);
    (*values[i])->setObjectName(QString::fromLatin1(names[i]));
    (*values[i])->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    (*values[i])->setMinimumWidth(90);
    summary->addWidget(*values[i], i, 2);
  }
  GbxSummaryGeneral->move(8, 36);
  GbxSummaryGeneral->adjustSize();

  auto* left = new QVBoxLayout();
  left->addWidget(Group(QStringLiteral("Year"), CbxYearGeneral, page));
  left->addWidget(
      Group(QStringLiteral("List Bandwidth Each Network Connection"), LvwListBandwidth, page), 1);
  left->addWidget(
      Group(QStringLiteral("List Bandwidth Each Network Connection"), LvwBwPerInterface, page));
  auto* layout = new QHBoxLayout(page);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(left, 0);
  layout->addWidget(ChrReportGeneral, 1);
  page->setLayout(layout);
  LvwListBandwidth->setMinimumWidth(350);
  return page;
}

QWidget* TVLMFormReport::BuildMonthlyPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("TshReportMonthly"));
  CbxInterfaceMonthly = new QComboBox(page);
  CbxInterfaceMonthly->setObjectName(QStringLiteral("CbxInterfaceMonthly"));
  CbxYearMonthly = new QComboBox(page);
  CbxYearMonthly->setObjectName(QStringLiteral("CbxYearMonthly"));
  LvwBwPerMonth = MakeList("LvwBwPerMonth",
                           {{"Month", 80, false},
                            {"Tx", 60, true},
                            {"", 30, false},
                            {"Rx", 60, true},
                            {"", 30, false},
                            {"Total", 60, true},
                            {"", 30, false}},
                           page);
  // December at the top, January at the bottom.
  for (int m = 11; m >= 0; --m)
    AddRow(LvwBwPerMonth, {FromUtf8(std::string(kVLMMonthNames[static_cast<size_t>(m)])),
                           QStringLiteral("0"), QStringLiteral("B"), QStringLiteral("0"),
                           QStringLiteral("B"), QStringLiteral("0"), QStringLiteral("B")});
  ChrReportMonthly = MakeChart(
      "ChrReportMonthly", QStringLiteral("Selected Interface Monthly Bandwidth Statistics"), page);
  BarsMonthly = new QHorizontalBarSeries();
  BarsMonthly->setBarWidth(0.65);
  AttachAxes(ChrReportMonthly->chart(), BarsMonthly, true);

  auto* choosers = new QHBoxLayout();
  choosers->addWidget(Group(QStringLiteral("Network Connections"), CbxInterfaceMonthly, page), 3);
  choosers->addWidget(Group(QStringLiteral("Year"), CbxYearMonthly, page), 1);
  auto* left = new QVBoxLayout();
  left->addLayout(choosers);
  left->addWidget(Group(QStringLiteral("Bandwidth per Month"), LvwBwPerMonth, page), 1);
  auto* layout = new QHBoxLayout(page);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(left, 0);
  layout->addWidget(ChrReportMonthly, 1);
  LvwBwPerMonth->setMinimumWidth(370);
  return page;
}

QWidget* TVLMFormReport::BuildAnnualPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("TshReportAnnualy"));
  CbxInterfacePerYear = new QComboBox(page);
  CbxInterfacePerYear->setObjectName(QStringLiteral("CbxInterfacePerYear"));
  LvwBwPerYear = MakeList(
      "LvwBwPerYear",
      {{"Year", 80, false}, {"Tx", 80, true}, {"Rx", 80, true}, {"Total Bandwidth", 90, true}},
      page);
  ChrReportAnnually =
      MakeChart("ChrReportAnnually",
                QStringLiteral("Selected Interface Annually Bandwidth Statistics"), page);
  BarsAnnually = new QBarSeries();
  AttachAxes(ChrReportAnnually->chart(), BarsAnnually, false);

  auto* left = new QVBoxLayout();
  left->addWidget(Group(QStringLiteral("Network Connections"), CbxInterfacePerYear, page));
  left->addWidget(Group(QStringLiteral("Bandwidth per Year"), LvwBwPerYear, page), 1);
  auto* layout = new QHBoxLayout(page);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(left, 0);
  layout->addWidget(ChrReportAnnually, 1);
  LvwBwPerYear->setMinimumWidth(360);
  return page;
}

void TVLMFormReport::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TVLMFormReport::Guarded(const std::function<void()>& Handler) {
  try {
    Handler();
  } catch (const std::exception& e) {
    VLMShowMessage(this, QString::fromUtf8(e.what()));
  }
}

std::optional<TVLMReportAdapter> TVLMFormReport::ChosenAdapter(const QComboBox* Box) const {
  if (Box->currentIndex() < 0) return std::nullopt;
  return TVLMReportAdapter{Box->currentText().toStdString(),
                           Box->currentData().toString().toStdString()};
}

void TVLMFormReport::FormShow() {
  TVLMDatabaseSystem* db = FSystem.Database();
  FFilling = true;
  // The adapters present now, without "All Connections".
  QList<std::pair<QString, QString>> adapters;
  if (TVLMSystemNetMonitor* monitor = FSystem.NetMonitor())
    for (TVLMSystemNetBaseAdapter* adapter : monitor->ListAdapter())
      if (adapter->AdapterIndex() > 0)
        adapters.append({FromUtf8(adapter->Description()), FromUtf8(adapter->Name())});
  SetItems(CbxInterfacePerYear, adapters);
  SetItems(CbxInterfaceMonthly, adapters);
  // The years, newest first; the window opens on the oldest.
  QList<std::pair<QString, QString>> years;
  for (int year : db ? db->DBGetListYearData() : std::vector<int>{}) years.append({Year(year), {}});
  SetItems(CbxYearGeneral, years);
  SetItems(CbxYearMonthly, years);
  CbxYearGeneral->setCurrentIndex(CbxYearGeneral->count() - 1);
  CbxYearMonthly->setCurrentIndex(CbxYearMonthly->count() - 1);
  CbxInterfacePerYear->setCurrentIndex(CbxInterfacePerYear->count() > 0 ? 0 : -1);
  CbxInterfaceMonthly->setCurrentIndex(CbxInterfaceMonthly->count() > 0 ? 0 : -1);
  FFilling = false;
  FAdapterAnnuallySelected = ChosenAdapter(CbxInterfacePerYear);
  FAdapterMonthlySelected = ChosenAdapter(CbxInterfaceMonthly);

  if (!db || !db->Connected()) {
    VLMShowMessage(this, QStringLiteral("The traffic database cannot be read: ") +
                             FromUtf8(db ? db->ConnectError() : std::string("no database")));
  }
  Guarded([this] { CbxYearGeneralChange(); });
  Guarded([this] { CbxInterfaceMonthlyChange(); });
  Guarded([this] { CbxInterfacePerYearChange(); });
}

void TVLMFormReport::CbxYearGeneralChange() {
  FStrYear = CbxYearGeneral->currentText();
  GbxSummaryGeneral->setTitle(QStringLiteral("Summary Bandwidth In ") + FStrYear);
  // A new year starts without a chosen row; the rows below keep what they showed.
  LvwListBandwidth->setCurrentItem(nullptr);
  LvwListBandwidth->clearSelection();
  std::vector<TVLMInterfaceTotal> rows;
  if (!FStrYear.isEmpty())  // no data yet: empty list, pie and summary
    rows = FSystem.Database()->DBGetInterfaceTotalBandwidth(FStrYear.toInt());
  QList<QStringList> texts;
  std::vector<const TVLMInterfaceTotal*> shares;  // the pie shows the real adapters only
  for (const TVLMInterfaceTotal& row : rows) {
    std::string number, unit;
    SplitByteCount(row.Bytes.Total, number, unit);
    texts.append({QString::number(row.IdInterface), FromUtf8(row.Description), FromUtf8(number),
                  FromUtf8(unit)});
    if (row.InterfaceIndex > 0) shares.push_back(&row);
  }
  SetRows(LvwListBandwidth, texts);
  // Slices are kept and updated while their number stays (see FillBars); their colours are
  // drawn anew every time.
  if (PieGeneral->count() != static_cast<qsizetype>(shares.size())) {
    PieGeneral->clear();
    for (size_t i = 0; i < shares.size(); ++i)
      PieGeneral->append(QString(), 0)->setLabelVisible(true);
  }
  const QList<QPieSlice*> slices = PieGeneral->slices();
  QPieSlice* biggest = nullptr;
  auto* random = QRandomGenerator::global();
  for (size_t i = 0; i < shares.size(); ++i) {
    QPieSlice* slice = slices[static_cast<qsizetype>(i)];
    slice->setLabel(QString::number(shares[i]->IdInterface));
    slice->setValue(static_cast<qreal>(shares[i]->Bytes.Total));
    const int r = static_cast<int>(random->bounded(255u));
    const int g = static_cast<int>(random->bounded(255u));
    const int b = static_cast<int>(random->bounded(255u));
    slice->setColor(QColor(r, g, b));
    slice->setExploded(false);
    // A slice of nothing has no area: its label would only pile up on its neighbours'.
    slice->setLabelVisible(slice->value() > 0);
    if (slice->value() > 0 && (!biggest || slice->value() > biggest->value())) biggest = slice;
  }
  // A year in which nothing was recorded yet has no shares to show.
  PieGeneral->setVisible(biggest != nullptr);
  if (biggest) {
    biggest->setExploded(true);
    biggest->setExplodeDistanceFactor(0.2);
  }
  const TVLMInterfaceTotal* all = VLMAllConnectionsTotal(rows);
  const std::pair<QLabel*, int64_t TVLMBandwidth::*> summary[] = {
      {LblValueTotalBw, &TVLMBandwidth::Total},
      {LblValueUploadBw, &TVLMBandwidth::Send},
      {LblValueDownloadBw, &TVLMBandwidth::Receive}};
  for (const auto& [label, bytes] : summary) {
    const QString text = all ? FromUtf8(FormatByteCount(all->Bytes.*bytes)) : QString();
    if (label->text() != text) label->setText(text);
  }
  GbxSummaryGeneral->adjustSize();
}

void TVLMFormReport::LvwListBandwidthSelectItem(QTreeWidgetItem* Item) {
  if (!Item || FStrYear.isEmpty()) return;
  bool ok = false;
  const int key = Item->text(0).trimmed().toInt(&ok);
  const std::optional<TVLMBandwidth> bytes =
      FSystem.Database()->DBGetInterfaceDetailBandwidth(FStrYear.toInt(), ok ? key : 0);
  // No data: the rows keep what they showed.
  if (!bytes) return;
  SetAmount(LvwBwPerInterface->topLevelItem(0), 1, bytes->Send);
  SetAmount(LvwBwPerInterface->topLevelItem(1), 1, bytes->Receive);
  SetAmount(LvwBwPerInterface->topLevelItem(2), 1, bytes->Total);
}

void TVLMFormReport::CbxInterfaceMonthlyChange() {
  FAdapterMonthlySelected = ChosenAdapter(CbxInterfaceMonthly);
  const QString year = CbxYearMonthly->currentText();
  TVLMMonthlyBandwidth months{};
  if (FAdapterMonthlySelected && !year.isEmpty())
    months = FSystem.Database()->DBGetInterfaceMonthlyBandwidth(
        year.toInt(), FAdapterMonthlySelected->InterfaceName);
  for (size_t m = 0; m < 12; ++m) {
    QTreeWidgetItem* row = LvwBwPerMonth->topLevelItem(11 - static_cast<int>(m));
    SetAmount(row, 1, months[m].Send);
    SetAmount(row, 3, months[m].Receive);
    SetAmount(row, 5, months[m].Total);
  }
  QStringList categories;
  for (std::string_view name : kVLMMonthNames) categories << FromUtf8(std::string(name));
  FillBars(BarsMonthly, categories, std::vector<TVLMBandwidth>(months.begin(), months.end()));
}

void TVLMFormReport::CbxInterfacePerYearChange() {
  FAdapterAnnuallySelected = ChosenAdapter(CbxInterfacePerYear);
  std::vector<TVLMYearBandwidth> years;
  if (FAdapterAnnuallySelected)
    years = FSystem.Database()->DBGetInterfaceAnnuallyBandwidth(
        FAdapterAnnuallySelected->InterfaceName);
  QList<QStringList> texts;
  QStringList categories;
  std::vector<TVLMBandwidth> values;
  for (const TVLMYearBandwidth& y : years) {
    texts.append({Year(y.Year), FromUtf8(FormatByteCount(y.Bytes.Send)),
                  FromUtf8(FormatByteCount(y.Bytes.Receive)),
                  FromUtf8(FormatByteCount(y.Bytes.Total))});
    categories << Year(y.Year);
    values.push_back(y.Bytes);
  }
  SetRows(LvwBwPerYear, texts);
  FillBars(BarsAnnually, categories, values);
}

void TVLMFormReport::BtnExportExcelClick() {
  const QString file = FSaveFileChooser ? FSaveFileChooser(this) : AskSaveFile(this);
  if (file.isEmpty()) return;
  Guarded([&] {
    std::vector<int> years;
    for (int i = 0; i < CbxYearGeneral->count(); ++i)
      years.push_back(CbxYearGeneral->itemText(i).toInt());
    std::vector<TVLMReportAdapter> adapters;
    for (int i = 0; i < CbxInterfacePerYear->count(); ++i)
      adapters.push_back({CbxInterfacePerYear->itemText(i).toStdString(),
                          CbxInterfacePerYear->itemData(i).toString().toStdString()});
    std::optional<int> general;
    if (LvwListBandwidth->topLevelItemCount() > 0 && !CbxYearGeneral->currentText().isEmpty())
      general = CbxYearGeneral->currentText().toInt();
    TVLMDatabaseSystem* db = FSystem.Database();
    if (!db) throw std::runtime_error("There is no traffic database");
    VLMExportReport(*db, file.toStdString(), general, years, adapters);
    if (qEnvironmentVariable("VLM_NO_OPEN") != QLatin1String("1"))
      QDesktopServices::openUrl(QUrl::fromLocalFile(file));
  });
}

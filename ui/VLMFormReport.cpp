/*
 * Builds and fills the bandwidth report dialog: pages for one year's totals with a pie, the months
 * of one year, the years of one adapter, the last 30 days, the last 48 hours and per-application
 * totals, each pairing a list with a chart. The constructor builds every page and then connects
 * each chooser to its Change handler through Guarded, which shows a thrown exception as a message.
 * FormShow and FillPages reload the choosers with FFilling set, which mutes those handlers, and
 * FillPages then runs each handler once in turn. The helpers in the anonymous namespace update
 * lists, choosers and chart series in place, touching only what differs. MakeList stores column
 * alignment and minimum widths as properties on each list, and AddRow, FitColumns and
 * ApplicationsPeriodChange read them back.
 */
#include "ui/VLMFormReport.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QPieSeries>
#include <QPieSlice>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "database/VLMApplicationHistory.h"
#include "database/VLMReportAdapters.h"
#include "database/VLMReportExport.h"
#include "desktop/VLMSystem.h"
#include "ui/VLMClearPlacement.h"
#include "ui/VLMMessage.h"

namespace {

// The three direction colours are used by the bar sets. AttachAxes also compares against
// kTotalColour to recognise the total set and stop before it when a chart has no total.
const QColor kReceivedColour(255, 0, 0);  // red
const QColor kSentColour(0, 255, 0);      // lime
const QColor kTotalColour(0, 0, 255);     // blue

// Passing the explicit length means a string with embedded NUL bytes is converted whole, not cut
// at the first one.
QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Years are shown as plain decimal text. The choosers, the export and the handlers parse them back
// with toInt, so this text must stay a bare number.
QString Year(int year) {
  return QString::number(year);
}

// A refresh mostly shows what was shown before: texts, rows and items are only touched where
// they change, since every change makes the views and charts lay out and draw again.
void SetText(QTreeWidgetItem* item, int column, const QString& text) {
  // The item must not be null. Callers pass rows that the page builders or SetRows created.
  if (item->text(column) != text) item->setText(column, text);
}

// Number and unit of a byte count in two adjacent columns.
void SetAmount(QTreeWidgetItem* item, int column, int64_t bytes) {
  // SplitByteCount picks the unit. The number goes into `column` and the unit into `column + 1`,
  // so the list needs that next column, as in the monthly list's unnamed unit columns.
  std::string number, unit;
  SplitByteCount(bytes, number, unit);
  SetText(item, column, FromUtf8(number));
  SetText(item, column + 1, FromUtf8(unit));
}

// The items of a chooser: texts, each with its data (an adapter's interface name).
void SetItems(QComboBox* box, const QList<std::pair<QString, QString>>& items) {
  // The chooser is kept only if every text and its data match item by item. Any difference, a
  // reorder included, rebuilds it, and the current index is lost, so callers reselect afterwards
  // (FillPages, FillMonthlyAdapters).
  bool same = box->count() == items.size();
  for (qsizetype i = 0; same && i < items.size(); ++i)
    same = box->itemText(static_cast<int>(i)) == items[i].first &&
           box->itemData(static_cast<int>(i)).toString() == items[i].second;
  if (same) return;
  // clear and addItem emit currentIndexChanged. Callers set FFilling around this so the page
  // handlers do not run on a half-built chooser.
  box->clear();
  for (const auto& [text, data] : items) box->addItem(text, data);
}

// One column for MakeList: its header text, its starting width in pixels (also its minimum for
// FitColumns), and whether its cells align right.
struct TColumn {
  const char* Title;
  int Width;  // 0: the rest
  bool Right;
};

// Builds a flat list that selects whole rows. It stores two per-column properties, rightColumns
// and minimumWidths, which AddRow, FitColumns and ApplicationsPeriodChange read back. A list not
// made here lacks them, so its cells stay left-aligned and its columns get no minimum.
QTreeWidget* MakeList(const char* name, std::initializer_list<TColumn> columns, QWidget* parent) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(QString::fromLatin1(name));
  list->setRootIsDecorated(false);
  list->setAllColumnsShowFocus(true);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setUniformRowHeights(true);
  // The columns are fitted to their texts (FitColumns); what the last one holds beyond the
  // list's width (a long path) is scrolled to, never cut.
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Sets a floor for every section, including a column described with width 0, so a column fitted
  // to short contents still leaves a grip to drag.
  list->header()->setMinimumSectionSize(24);
  list->setColumnCount(static_cast<int>(columns.size()));
  QStringList titles;
  for (const TColumn& c : columns) titles << QString::fromLatin1(c.Title);
  list->setHeaderLabels(titles);
  int i = 0;
  for (const TColumn& c : columns) {
    // A width of 0 leaves the header's default width. The last column stretches to the list's
    // width in any case.
    if (c.Width) list->setColumnWidth(i, c.Width);
    if (c.Right) list->headerItem()->setTextAlignment(i, Qt::AlignRight | Qt::AlignVCenter);
    ++i;
  }
  list->header()->setStretchLastSection(true);
  // These lambdas are called on the spot and turn the initializer list into QVariant lists. They
  // capture by reference, which works because they run while `columns` is still in scope.
  list->setProperty("rightColumns", [&] {
    QList<QVariant> right;
    for (const TColumn& c : columns) right << c.Right;
    return right;
  }());
  list->setProperty("minimumWidths", [&] {
    QList<QVariant> widths;
    for (const TColumn& c : columns) widths << c.Width;
    return widths;
  }());
  return list;
}

// Every column as wide as its widest text and its title, and never narrower than its starting
// width. With `Reserve` the list asks its layout for room to show all but the last column whole
// (the last may scroll); without, the list scrolls to what its share of the page does not show.
// Called after each fill: the window can then never cut a figure to "118.36 ...".
void FitColumns(QTreeWidget* list, bool Reserve = true) {
  // Worked example for the bandwidth list: minimums 30, 150, 110, 0; widest cells or titles 25,
  // 180, 90; last title 40. Widths become 30, 180 and 110, and the last column fits its contents.
  // `needed` is 30 + 180 + 110 + 40, plus the frames and a scroll bar.
  const QList<QVariant> minimum = list->property("minimumWidths").toList();
  const int last = list->columnCount() - 1;
  int needed = 0;
  for (int c = 0; c <= last; ++c) {
    // sectionSizeHint is the header's own need for the title text, so no column ends up narrower
    // than its title.
    const int title = list->header()->sectionSizeHint(c);
    // The cast calls the public QAbstractItemView declaration. QTreeView's override of
    // sizeHintForColumn is protected, and the call still dispatches to it virtually.
    const int content =
        std::max(title, static_cast<const QAbstractItemView*>(list)->sizeHintForColumn(c));
    const int width = std::max(content, c < minimum.size() ? minimum[c].toInt() : 0);
    if (list->columnWidth(c) != width) list->setColumnWidth(c, width);
    // The last column counts only its title or starting width, never its contents. A long path
    // there makes the list scroll rather than widen the page.
    needed += c == last ? std::max(title, c < minimum.size() ? minimum[c].toInt() : 0) : width;
  }
  // Adds both frame edges and a vertical scroll bar's width, reserved even when no scroll bar
  // shows, so rows added later do not push a column out of view.
  needed += 2 * list->frameWidth() + list->verticalScrollBar()->sizeHint().width();
  // Without Reserve, the columns are still resized but the list's minimum width is left as it was.
  if (!Reserve) return;
  if (list->minimumWidth() != needed) list->setMinimumWidth(needed);
}

// A row whose columns take the list's alignment.
QTreeWidgetItem* AddRow(QTreeWidget* list, const QStringList& texts) {
  // The item is appended as a top-level row. If the list sorts, Qt moves it to its sorted place.
  auto* item = new QTreeWidgetItem(list, texts);
  const QList<QVariant> right = list->property("rightColumns").toList();
  for (int c = 0; c < right.size(); ++c)
    if (right[c].toBool()) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
  return item;
}

// The rows of a list, reusing the items it has.
void SetRows(QTreeWidget* list, const QList<QStringList>& rows) {
  // Surplus rows are deleted from the end first, so the remaining indices match `rows` one to one.
  // Existing rows are then rewritten cell by cell and any missing ones appended. Example: 5 items
  // and 3 rows delete items 4 and 3; 2 items and 3 rows rewrite two and add one.
  while (list->topLevelItemCount() > rows.size())
    delete list->takeTopLevelItem(list->topLevelItemCount() - 1);
  for (qsizetype r = 0; r < rows.size(); ++r) {
    if (r < list->topLevelItemCount()) {
      QTreeWidgetItem* item = list->topLevelItem(static_cast<int>(r));
      // Only the columns in the new row are written. Extra columns of a reused item keep their old
      // text.
      for (qsizetype c = 0; c < rows[r].size(); ++c) SetText(item, static_cast<int>(c), rows[r][c]);
    } else {
      AddRow(list, rows[r]);
    }
  }
}

// Wraps one widget in a captioned group box with 6-pixel margins. The caption doubles as the
// widget's accessible name unless it already has one.
QGroupBox* Group(const QString& caption, QWidget* content, QWidget* parent) {
  auto* box = new QGroupBox(caption, parent);
  // A closed combo box is otherwise read by its value ("2026"); a list, by nothing.
  if (content->accessibleName().isEmpty()) content->setAccessibleName(caption);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addWidget(content);
  return box;
}

QChartView* MakeChart(const char* name, const QString& title, QWidget* parent) {
  auto* chart = new QChart();
  // The dark theme is chosen when the parent's window colour has a lightness below 128 of 255. The
  // palette is read once, when the chart is built.
  if (parent->palette().color(QPalette::Window).lightness() < 128)
    chart->setTheme(QChart::ChartThemeDark);
  chart->setTitle(title);
  // Which colour is which direction: the bar charts show their legend (AttachAxes); the pie
  // names its slices instead.
  chart->legend()->hide();
  // The bottom alignment matters only once AttachAxes shows the legend.
  chart->legend()->setAlignment(Qt::AlignBottom);
  chart->setMargins(QMargins(4, 4, 4, 4));
  auto* view = new QChartView(chart, parent);
  view->setObjectName(QString::fromLatin1(name));
  // A chart is a picture to a screen reader: its title names it, its figures are in the lists
  // beside it (the pie's are in its description, see FillGeneral).
  view->setAccessibleName(title);
  view->viewport()->setAccessibleName(title);  // what takes the focus inside it
  // Antialiasing smooths the pie's edges and the bar outlines.
  view->setRenderHint(QPainter::Antialiasing);
  return view;
}

// The value axis of a bar chart: the bars keep their exact byte counts, and the axis marks
// round numbers in the unit the largest bar is shown in ("2 GB", "4 GB", ...), about four of
// them, with a little room above the largest bar.
void SetByteAxis(QCategoryAxis* axis, qreal highest) {
  // Worked example: highest is 5 × 1024³ bytes and its unit "GB". Then divisor is 1024³ and top is
  // 5. rough is 1.25, power is 1 and fraction is 1.25, so step is 2. steps is ceil(5.25 / 2) = 3,
  // giving the labels "2 GB", "4 GB" and "6 GB" and a range up to 6 × 1024³. Any unit other than
  // KB to TB gets divisor 1.
  std::string number, unit;
  SplitByteCount(static_cast<int64_t>(highest), number, unit);
  const qreal divisor = std::pow(1024.0, unit == "KB"   ? 1
                                         : unit == "MB" ? 2
                                         : unit == "GB" ? 3
                                         : unit == "TB" ? 4
                                                        : 0);
  // At least 1 in the shown unit. A zero or tiny maximum still gives a positive step, and log10
  // below stays finite. Example: highest 0 with unit "B" gives top 1, step 0.5 raised to 1, and
  // the marks "1 B" and "2 B".
  const qreal top = std::max<qreal>(highest / divisor, 1);
  const qreal rough = top / 4;
  const qreal power = std::pow(10.0, std::floor(std::log10(rough)));
  const qreal fraction = rough / power;
  // Rounds a quarter of the top up to 1, 2, 5 or 10 times a power of ten, so the marks fall on
  // round numbers.
  qreal step = power * (fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10);
  if (unit == "B") step = std::max<qreal>(step, 1);  // no fractions of a byte
  // Adds 5 % headroom above the largest bar and always keeps at least one step.
  const int steps = std::max(1, static_cast<int>(std::ceil(top * 1.05 / step)));
  QStringList labels;
  for (int i = 1; i <= steps; ++i)
    labels << QString::number(i * step, 'g', 6) + QLatin1Char(' ') + QString::fromStdString(unit);
  // If the labels and the range are unchanged, nothing is touched, so a refresh with the same
  // maximum leaves the axis alone.
  if (axis->categoriesLabels() == labels && axis->max() == steps * step * divisor) return;
  // Categories are removed by label. The labels are all distinct, being different multiples of one
  // step.
  for (const QString& old : axis->categoriesLabels()) axis->remove(old);
  axis->setStartValue(0);
  // Each category ends at i × step × divisor bytes. With labels on values, each mark sits at the
  // raw byte count the bars use.
  for (int i = 1; i <= steps; ++i) axis->append(labels[i - 1], i * step * divisor);
  axis->setRange(0, steps * step * divisor);
}

// Sets the bars: one set per direction (received red, sent lime, total blue), one group per
// category. The sets are made once and their values updated in place: a chart builds graphics
// items for every set and bar, and rebuilding them is most of what a refresh would cost.
void FillBars(QAbstractBarSeries* series, const QStringList& categories,
              const std::vector<TVLMBandwidth>& values) {
  // The sets are read in AttachAxes order: index 0 takes receive, 1 takes send, and any later one
  // the total. A chart built without the total has just the first two.
  const QList<QBarSet*> sets = series->barSets();
  qreal highest = 0;
  for (qsizetype s = 0; s < sets.size(); ++s) {
    QBarSet* set = sets[s];
    QList<qreal> list;
    list.reserve(static_cast<qsizetype>(values.size()));
    for (const TVLMBandwidth& v : values) {
      const int64_t bytes = s == 0 ? v.Receive : s == 1 ? v.Send : v.Total;
      list << static_cast<qreal>(bytes);
      // The axis maximum is the largest value across all sets, total included when present.
      highest = std::max(highest, static_cast<qreal>(bytes));
    }
    // If the count is the same, only differing values are replaced. Otherwise the set is emptied
    // and refilled, which rebuilds its bars.
    if (set->count() == list.size()) {
      for (qsizetype i = 0; i < list.size(); ++i)
        if (set->at(i) != list[i]) set->replace(i, list[i]);
    } else {
      set->remove(0, set->count());
      set->append(list);
    }
  }
  // The category axis gets new names only when they differ. The byte axis is found by its object
  // name, so a period page's TimeAxis, also a QCategoryAxis, is left to ShowPeriods.
  for (QAbstractAxis* axis : series->attachedAxes()) {
    if (auto* category = qobject_cast<QBarCategoryAxis*>(axis)) {
      if (category->categories() != categories) {
        category->clear();
        category->append(categories);
      }
    } else if (auto* bytes = qobject_cast<QCategoryAxis*>(axis);
               bytes && bytes->objectName() == QLatin1String("ByteAxis")) {
      SetByteAxis(bytes, highest);
    }
  }
}

// Creates the coloured sets, adds the series to the chart and attaches two axes: categories, and
// bytes on a QCategoryAxis named ByteAxis for FillBars to find. `horizontal` puts the categories
// on the left. Each call appends new sets and axes, so it is called once per series.
void AttachAxes(QChart* chart, QAbstractBarSeries* series, bool horizontal, bool withTotal = true) {
  const std::pair<const char*, QColor> sets[] = {
      {"Received (Rx)", kReceivedColour}, {"Sent (Tx)", kSentColour}, {"Total", kTotalColour}};
  for (const auto& [name, colour] : sets) {
    // The total is the last entry, so breaking here skips only the total set.
    if (!withTotal && colour == kTotalColour) break;
    auto* set = new QBarSet(QString::fromLatin1(name));
    set->setColor(colour);
    set->setBorderColor(colour);
    series->append(set);
  }
  chart->addSeries(series);
  auto* categories = new QBarCategoryAxis();
  auto* values = new QCategoryAxis();
  values->setObjectName(QStringLiteral("ByteAxis"));
  values->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  chart->addAxis(categories, horizontal ? Qt::AlignLeft : Qt::AlignBottom);
  chart->addAxis(values, horizontal ? Qt::AlignBottom : Qt::AlignLeft);
  series->attachAxis(categories);
  series->attachAxis(values);
  // Labels the byte axis as for an empty chart until the first FillBars.
  SetByteAxis(values, 0);
  if (horizontal) categories->setTitleText(QStringLiteral("Month"));
  // The last value label is centred on the chart's right edge: room for its right half.
  if (horizontal) chart->setMargins(QMargins(4, 4, 22, 4));
  chart->legend()->show();
}

// The pie's colours: one per adapter key, the same in every year and every showing, chosen to
// stay apart from each other on the dark and the light chart theme.
QColor AdapterColour(int32_t IdInterface) {
  // The colour depends only on the adapter key modulo 12, so one adapter keeps its colour across
  // years.
  static const QColor palette[] = {
      QColor(0x4E, 0x79, 0xA7), QColor(0xF2, 0x8E, 0x2B), QColor(0x59, 0xA1, 0x4F),
      QColor(0xE1, 0x57, 0x59), QColor(0x76, 0xB7, 0xB2), QColor(0xED, 0xC9, 0x48),
      QColor(0xB0, 0x7A, 0xA1), QColor(0xFF, 0x9D, 0xA7), QColor(0x9C, 0x75, 0x5F),
      QColor(0xBA, 0xB0, 0xAC), QColor(0x86, 0xBC, 0xB6), QColor(0xD3, 0x72, 0x95)};
  constexpr int count = static_cast<int>(std::size(palette));
  // The double modulo keeps negative keys in range. In C++, -1 % 12 is -1; adding 12 and taking %
  // 12 again gives 11.
  return palette[((IdInterface % count) + count) % count];
}

// A row of the applications list that sorts its byte columns by their numbers, not their texts.
class TApplicationItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& Other) const override {
    // Compares the UserRole numbers that ApplicationsPeriodChange stores on the four byte columns.
    // Columns without them, such as the name and path, fall back to a locale-aware text
    // comparison. An item outside any tree sorts on column 0.
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    const QVariant mine = data(column, Qt::UserRole), theirs = Other.data(column, Qt::UserRole);
    if (mine.isValid() && theirs.isValid()) return mine.toULongLong() < theirs.toULongLong();
    return text(column).localeAwareCompare(Other.text(column)) < 0;
  }
};

QString AskSaveFile(QWidget* parent) {
  // A modal save dialog that returns an empty string when cancelled. The default suffix is added
  // when the typed name has no suffix.
  QFileDialog dialog(parent, QStringLiteral("Save to XLS File"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilters({QStringLiteral("Microsoft Excel File (*.xls)"),
                         QStringLiteral("Office Open XML Workbook (*.xlsx)")});
  dialog.setDefaultSuffix(QStringLiteral("xls"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

}  // namespace

// Order matters here: the page builders create the choosers and lists that the connections at the
// end refer to, so those connects must come after them.
TVLMFormReport::TVLMFormReport(TVLMSystem& System, QWidget* Parent)
    : QDialog(Parent), FSystem(System) {
  setObjectName(QStringLiteral("VLMFormReport"));
  setWindowTitle(QStringLiteral("Bandwidth Report"));
  // The designed size is where it starts; it can be widened for long names and paths.
  setWindowFlag(Qt::WindowMaximizeButtonHint);
  setSizeGripEnabled(true);
  // The dialog starts at kClientWidth by kClientHeight. The size grip and the maximise button let
  // it grow from there.
  resize(kClientWidth, kClientHeight);

  PctReport = new QTabWidget(this);
  PctReport->setAccessibleName(QStringLiteral("Report pages"));
  PctReport->setObjectName(QStringLiteral("PctReport"));
  TshGeneral = BuildGeneralPage();
  TshReportMonthly = BuildMonthlyPage();
  TshReportAnnualy = BuildAnnualPage();
  PctReport->addTab(TshGeneral, QStringLiteral("General"));
  PctReport->addTab(TshReportMonthly, QStringLiteral("Report Monthly"));
  PctReport->addTab(TshReportAnnualy, QStringLiteral("Report Annually"));
  // BuildPeriodPage fills the four member pointers passed by reference, so one builder serves both
  // the Days and the Hours page.
  TshDays = BuildPeriodPage("TshDays", "Day", QStringLiteral("Last 30 Days Bandwidth Statistics"),
                            CbxInterfaceDays, LvwBwPerDay, ChrReportDays, BarsDays);
  TshHours =
      BuildPeriodPage("TshHours", "Hour", QStringLiteral("Last 48 Hours Bandwidth Statistics"),
                      CbxInterfaceHours, LvwBwPerHour, ChrReportHours, BarsHours);
  TshApplications = BuildApplicationsPage();
  PctReport->addTab(TshApplications, QStringLiteral("Applications"));
  // After the pages that were there before, which keep their places.
  PctReport->addTab(TshDays, QStringLiteral("Days"));
  PctReport->addTab(TshHours, QStringLiteral("Hours"));

  BtnOK = new QPushButton(QStringLiteral("OK"), this);
  BtnOK->setObjectName(QStringLiteral("BtnOK"));
  BtnOK->setDefault(true);
  BtnExportExcel = new QPushButton(QStringLiteral("Export Excel"), this);
  BtnExportExcel->setObjectName(QStringLiteral("BtnExportExcel"));
  connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
  // The window stays open after an export, cancelled or not: its status line tells what was
  // written.
  connect(BtnExportExcel, &QPushButton::clicked, this, &TVLMFormReport::BtnExportExcelClick);
  LblStatus = new QLabel(this);
  LblStatus->setObjectName(QStringLiteral("LblStatus"));
  LblStatus->setAccessibleName(QStringLiteral("Status"));
  LblStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(LblStatus, 1);
  buttons->addWidget(BtnExportExcel);
  buttons->addWidget(BtnOK);
  CbxMachine = new QComboBox(this);
  CbxMachine->setObjectName(QStringLiteral("CbxMachine"));
  GbxMachine = Group(QStringLiteral("Machine"), CbxMachine, this);
  // The machine chooser shows only for a fleet database. With no database at all it stays hidden.
  GbxMachine->setVisible(FSystem.Database() && FSystem.Database()->Fleet());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addWidget(GbxMachine);
  layout->addWidget(PctReport, 1);
  layout->addLayout(buttons);

  // Each chooser handler runs only when FFilling is false, so a refill by the program does not run
  // a handler for every index it passes through. Guarded turns an exception into a message instead
  // of letting it reach Qt's event loop.
  connect(CbxYearGeneral, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) Guarded([this] { CbxYearGeneralChange(); });
  });
  // This one is not gated by FFilling. CbxYearGeneralChange clears the current item, which sends a
  // null item, and LvwListBandwidthSelectItem ignores it.
  connect(LvwListBandwidth, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    Guarded([this, item] { LvwListBandwidthSelectItem(item); });
  });
  connect(CbxInterfaceMonthly, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) Guarded([this] { CbxInterfaceMonthlyChange(); });
  });
  connect(CbxYearMonthly, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) Guarded([this] { CbxYearMonthlyChange(); });
  });
  connect(CbxInterfacePerYear, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) Guarded([this] { CbxInterfacePerYearChange(); });
  });
  connect(CbxInterfaceDays, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) Guarded([this] { CbxInterfaceDaysChange(); });
  });
  connect(CbxInterfaceHours, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) Guarded([this] { CbxInterfaceHoursChange(); });
  });
  connect(CbxMachine, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) Guarded([this] { CbxMachineChange(); });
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
  // Blank until a row of the list above is chosen.
  for (const char* caption : {"Upload", "Download", "Total"})
    AddRow(LvwBwPerInterface, {QString::fromLatin1(caption), QString(), QString()});
  // A fixed height of 96 pixels for the three rows keeps this list from growing with the page.
  LvwBwPerInterface->setFixedHeight(96);
  // NoSelection: these rows only show the chosen adapter's figures.
  LvwBwPerInterface->setSelectionMode(QAbstractItemView::NoSelection);

  ChrReportGeneral = MakeChart("ChrReportGeneral",
                               QStringLiteral("All Connections Total Bandwidth Statistics"), page);
  // One pie series lives as long as the dialog. CbxYearGeneralChange reuses and updates its
  // slices.
  PieGeneral = new QPieSeries();
  // The pie takes 60 % of the plot and sits 60 % of the way down, leaving the top left for the
  // summary box drawn over it.
  PieGeneral->setPieSize(0.6);
  PieGeneral->setVerticalPosition(0.6);
  ChrReportGeneral->chart()->addSeries(PieGeneral);

  // The summary sits on the chart, in its top-left corner.
  GbxSummaryGeneral = new QGroupBox(QStringLiteral("Summary Bandwidth In 20xx"), ChrReportGeneral);
  // This group box is a child of the chart view and belongs to no layout. It floats at the fixed
  // position set by move below.
  GbxSummaryGeneral->setObjectName(QStringLiteral("GbxSummaryGeneral"));
  auto* summary = new QGridLayout(GbxSummaryGeneral);
  summary->setContentsMargins(6, 4, 6, 4);
  summary->setVerticalSpacing(2);
  // Pointers to the three label members let one loop create, name and store them. Rows 0 to 2 hold
  // total, upload and download.
  QLabel** values[] = {&LblValueTotalBw, &LblValueUploadBw, &LblValueDownloadBw};
  const char* names[] = {"LblValueTotalBw", "LblValueUploadBw", "LblValueDownloadBw"};
  const char* captions[] = {"Total Bandwidth All Connections", "Upload Bandwidth",
                            "Download Bandwidth"};
  for (int i = 0; i < 3; ++i) {
    summary->addWidget(new QLabel(QString::fromLatin1(captions[i]), GbxSummaryGeneral), i, 0);
    summary->addWidget(new QLabel(QStringLiteral(":"), GbxSummaryGeneral), i, 1);
    *values[i] = new QLabel(QStringLiteral("000.000.00 MB"), GbxSummaryGeneral);
    (*values[i])->setObjectName(QString::fromLatin1(names[i]));
    (*values[i])->setAccessibleName(QString::fromLatin1(captions[i]));
    (*values[i])->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    (*values[i])->setMinimumWidth(90);
    // The placeholder text and the 90-pixel minimum give the box a starting width before any year
    // is shown.
    summary->addWidget(*values[i], i, 2);
  }
  // Placed at (8, 36) inside the chart view, below the chart title. adjustSize fits it to its
  // labels and is called again after each year's values.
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
  // Fitting right after building means the empty lists already reserve room for their titles.
  FitColumns(LvwListBandwidth);
  FitColumns(LvwBwPerInterface);
  return page;
}

QWidget* TVLMFormReport::BuildMonthlyPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("TshReportMonthly"));
  CbxInterfaceMonthly = new QComboBox(page);
  CbxInterfaceMonthly->setObjectName(QStringLiteral("CbxInterfaceMonthly"));
  CbxYearMonthly = new QComboBox(page);
  CbxYearMonthly->setObjectName(QStringLiteral("CbxYearMonthly"));
  // The unnamed columns hold the unit SetAmount writes after each figure. The rows below are added
  // December first, so row r holds month 11 − r, which CbxInterfaceMonthlyChange relies on.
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
  // A horizontal series puts the months on the left axis (AttachAxes with true), drawn upwards
  // from January.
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
  FitColumns(LvwBwPerMonth);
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
  // Vertical bars, one group per year with the three direction sets.
  BarsAnnually = new QBarSeries();
  AttachAxes(ChrReportAnnually->chart(), BarsAnnually, false);

  auto* left = new QVBoxLayout();
  left->addWidget(Group(QStringLiteral("Network Connections"), CbxInterfacePerYear, page));
  left->addWidget(Group(QStringLiteral("Bandwidth per Year"), LvwBwPerYear, page), 1);
  auto* layout = new QHBoxLayout(page);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(left, 0);
  layout->addWidget(ChrReportAnnually, 1);
  FitColumns(LvwBwPerYear);
  return page;
}

// Name must carry a three-letter prefix ("TshDays"): mid(3) gives the page name used for the
// chooser's object name. Any page name other than "Days" gets the Hours list and chart names.
QWidget* TVLMFormReport::BuildPeriodPage(const char* Name, const char* Column, const QString& Title,
                                         QComboBox*& Chooser, QTreeWidget*& List,
                                         QChartView*& Chart, QBarSeries*& Bars) {
  auto* page = new QWidget(this);
  page->setObjectName(QString::fromLatin1(Name));
  const QString name = QString::fromLatin1(Name).mid(3);  // "Days", "Hours"
  Chooser = new QComboBox(page);
  Chooser->setObjectName(QStringLiteral("CbxInterface") + name);
  List = MakeList(name == QLatin1String("Days") ? "LvwBwPerDay" : "LvwBwPerHour",
                  {{Column, 90, false}, {"Tx", 80, true}, {"Rx", 80, true}, {"Total", 80, true}},
                  page);
  Chart =
      MakeChart(name == QLatin1String("Days") ? "ChrReportDays" : "ChrReportHours", Title, page);
  // Thin gaps at bar width 0.9 and no total set, since thirty or forty-eight groups share the
  // width.
  Bars = new QBarSeries();
  Bars->setBarWidth(0.9);
  AttachAxes(Chart->chart(), Bars, false, false);
  // Thirty or forty-eight bars side by side leave no room for a label each: the time axis marks
  // every few periods instead (ShowPeriods), on an axis of positions in place of categories.
  for (QAbstractAxis* axis : Bars->attachedAxes())
    if (qobject_cast<QBarCategoryAxis*>(axis)) {
      // Detach, remove from the chart, then delete. AttachAxes' category axis gives way to the
      // time axis created below. attachedAxes returned a list before the loop began, so detaching
      // does not disturb the iteration.
      Bars->detachAxis(axis);
      Chart->chart()->removeAxis(axis);
      delete axis;
    }
  // ShowPeriods finds this axis by the name "TimeAxis". FillBars skips it because it is not named
  // ByteAxis.
  auto* time = new QCategoryAxis();
  time->setObjectName(QStringLiteral("TimeAxis"));
  time->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  // No grid lines, as the marks fall only on every few bars.
  time->setGridLineVisible(false);
  Chart->chart()->addAxis(time, Qt::AlignBottom);
  Bars->attachAxis(time);
  // The newest mark is centred on the last bar, at the chart's right edge: room for its half.
  Chart->chart()->setMargins(QMargins(4, 4, 28, 4));

  auto* left = new QVBoxLayout();
  left->addWidget(Group(QStringLiteral("Network Connections"), Chooser, page));
  left->addWidget(Group(QStringLiteral("Bandwidth per ") + QString::fromLatin1(Column), List, page),
                  1);
  auto* layout = new QHBoxLayout(page);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(left, 0);
  layout->addWidget(Chart, 1);
  FitColumns(List);
  return page;
}

// An exception from Read goes to the status line instead of a message, and the page still shows
// one row and bar per label. The resize pads a short or empty read with default rows and drops any
// surplus, so `periods` always has exactly as many entries as `Labels`.
void TVLMFormReport::ShowPeriods(const std::function<std::vector<TVLMPeriodRow>()>& Read,
                                 const QStringList& Labels, const QStringList& Marks, int Every,
                                 QTreeWidget* List, QBarSeries* Bars) {
  std::vector<TVLMPeriodRow> periods;
  try {
    periods = Read();
  } catch (const std::exception& e) {
    LblStatus->setText(FromUtf8(e.what()));
  }
  periods.resize(static_cast<size_t>(Labels.size()));
  QList<QStringList> texts;
  std::vector<TVLMBandwidth> values;
  // The list runs newest first, by reverse index, while the bars below run oldest first from left
  // to right.
  for (qsizetype i = Labels.size(); i-- > 0;) {
    const TVLMPeriodRow& r = periods[static_cast<size_t>(i)];
    const auto received = static_cast<int64_t>(r.Received), sent = static_cast<int64_t>(r.Sent);
    // The list shows Tx before Rx, while the bar sets are received, sent, total.
    texts.append({Labels[i], FromUtf8(FormatByteCount(sent)), FromUtf8(FormatByteCount(received)),
                  FromUtf8(FormatByteCount(received + sent))});
  }
  for (const TVLMPeriodRow& r : periods)
    values.push_back({static_cast<int64_t>(r.Received), static_cast<int64_t>(r.Sent),
                      static_cast<int64_t>(r.Total())});
  SetRows(List, texts);
  FitColumns(List);
  FillBars(Bars, Labels, values);
  // Bar i stands at position i: a mark on every `Every`-th bar counted back from the newest,
  // labelled with that bar's `Marks` text.
  for (QAbstractAxis* axis : Bars->attachedAxes()) {
    auto* time = qobject_cast<QCategoryAxis*>(axis);
    if (!time || time->objectName() != QLatin1String("TimeAxis")) continue;
    // The marks are rebuilt on every refresh because the labels move with the clock.
    for (const QString& old : time->categoriesLabels()) time->remove(old);
    // Bar i is centred on position i, so the axis runs from −0.5 to Labels.size() − 0.5 and each
    // bar fills its own unit of width.
    time->setStartValue(-0.5);
    // Appended in rising order, as the axis wants its categories.
    for (qsizetype i = (Marks.size() - 1) % Every; i < Marks.size(); i += Every)
      time->append(Marks[i], static_cast<qreal>(i));
    time->setRange(-0.5, static_cast<qreal>(Labels.size()) - 0.5);
  }
}

// The clock is read through FSystem.Os() rather than the system clock. The thirty labels are
// consecutive local days ending today, stepped through as day numbers from firstDay.
void TVLMFormReport::CbxInterfaceDaysChange() {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(FSystem.Os().now().time_since_epoch())
          .count();
  const std::time_t t = static_cast<std::time_t>(now);
  std::tm local{};
  // localtime_r is the POSIX form that writes into the caller's struct.
  localtime_r(&t, &local);
  const int y = local.tm_year + 1900, m = local.tm_mon + 1, d = local.tm_mday;
  constexpr int kDays = 30;
  const int64_t firstDay = VLMDaysFromCivil(y, m, d) - (kDays - 1);
  QStringList labels, marks;
  for (int i = 0; i < kDays; ++i) {
    int dy = 0, dm = 0, dd = 0;
    VLMCivilFromDays(firstDay + i, dy, dm, dd);
    labels << QStringLiteral("%1-%2-%3")
                  .arg(dy)
                  .arg(dm, 2, 10, QLatin1Char('0'))
                  .arg(dd, 2, 10, QLatin1Char('0'));
    // mid(5) drops the year and its dash, leaving month and day for the mark.
    marks << labels.back().mid(5);  // "03-31"
  }
  // The chooser's data is the adapter's interface name. An empty name means no adapter, and the
  // read returns nothing.
  const QString adapter = CbxInterfaceDays->currentData().toString();
  TVLMDatabaseSystem* db = FSystem.Database();
  // The lambda captures the locals by reference. It runs only inside ShowPeriods, while they still
  // exist.
  ShowPeriods(
      [&]() -> std::vector<TVLMPeriodRow> {
        if (!db || !db->Connected() || adapter.isEmpty()) return {};
        // The range runs from the local midnight that starts the first day to the midnight after
        // today, as UTC seconds. The summed rows are then laid into kDays slots from firstDay, one
        // per label.
        const int64_t begin = VLMLocalMidnight(y, m, d - (kDays - 1)).Utc;
        const int64_t end = VLMLocalMidnight(y, m, d + 1).Utc;
        return VLMDaySlots(
            VLMSumTierRows(db->DBGetTierRows(TVLMTier::Day, {adapter.toStdString()}, begin, end),
                           1),
            firstDay, kDays);
      },
      labels, marks, 7, LvwBwPerDay, BarsDays);
}

// The hours are 48 starts, 3600 s apart in UTC, ending with the start of the current local hour.
// Across a daylight-saving change the local labels skip or repeat an hour, and the repeat is
// handled below.
void TVLMFormReport::CbxInterfaceHoursChange() {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(FSystem.Os().now().time_since_epoch())
          .count();
  constexpr int kHours = 48;
  const int64_t last = VLMLocalHourStart(now).Utc;
  std::vector<int64_t> starts;
  QStringList labels, marks;
  for (int i = 0; i < kHours; ++i) {
    // i = 0 gives last − 47 × 3600 and i = 47 gives last itself, so starts run oldest to newest
    // like the labels.
    starts.push_back(last - int64_t{kHours - 1 - i} * 3600);
    const std::time_t t = static_cast<std::time_t>(starts.back());
    std::tm local{};
    localtime_r(&t, &local);
    QString label = QStringLiteral("%1-%2 %3:%4")
                        .arg(local.tm_mon + 1, 2, 10, QLatin1Char('0'))
                        .arg(local.tm_mday, 2, 10, QLatin1Char('0'))
                        .arg(local.tm_hour, 2, 10, QLatin1Char('0'))
                        .arg(local.tm_min, 2, 10, QLatin1Char('0'));
    // The hour that repeats when daylight saving ends: a chart needs its labels apart.
    if (labels.contains(label))
      label += QStringLiteral(" %1%2")
                   .arg(local.tm_gmtoff < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                   .arg(std::abs(local.tm_gmtoff) / 3600, 2, 10, QLatin1Char('0'));
    labels << label;
    marks << label.mid(3, 8);  // "26 03:00": marks must differ as well
  }
  const QString adapter = CbxInterfaceHours->currentData().toString();
  TVLMDatabaseSystem* db = FSystem.Database();
  ShowPeriods(
      [&]() -> std::vector<TVLMPeriodRow> {
        if (!db || !db->Connected() || adapter.isEmpty()) return {};
        // The end is last + 3600, so the current hour is covered whole. VLMSlots places the sums
        // at the 48 starts, matching the labels one to one.
        return VLMSlots(VLMSumTierRows(db->DBGetTierRows(TVLMTier::Hour, {adapter.toStdString()},
                                                         starts.front(), last + 3600),
                                       1),
                        starts);
      },
      labels, marks, 12, LvwBwPerHour, BarsHours);
}

QWidget* TVLMFormReport::BuildApplicationsPage() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("TshApplications"));
  CbxApplicationsPeriod = new QComboBox(page);
  CbxApplicationsPeriod->setObjectName(QStringLiteral("CbxApplicationsPeriod"));
  CbxApplicationsPeriod->setAccessibleName(QStringLiteral("Period"));
  // The period kinds stay in this order: 0 Day, 1 Month, 2 Year. The format table and
  // ApplicationsPeriodChange index by it.
  CbxApplicationsPeriod->addItems(
      {QStringLiteral("Day"), QStringLiteral("Month"), QStringLiteral("Year")});
  // The date edit starts on the system's current date, not on FSystem.Os().
  DteApplications = new QDateEdit(QDate::currentDate(), page);
  DteApplications->setObjectName(QStringLiteral("DteApplications"));
  DteApplications->setAccessibleName(QStringLiteral("Date"));
  DteApplications->setCalendarPopup(true);
  DteApplications->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  LblApplicationsNote = new QLabel(page);
  LblApplicationsNote->setObjectName(QStringLiteral("LblApplicationsNote"));
  LblApplicationsNote->setWordWrap(true);
  LblApplicationsNote->hide();
  CbxApplicationsShow = new QComboBox(page);
  CbxApplicationsShow->setObjectName(QStringLiteral("CbxApplicationsShow"));
  CbxApplicationsShow->setAccessibleName(QStringLiteral("Show"));
  CbxApplicationsShow->addItems(
      {QStringLiteral("Programs"), QStringLiteral("Units and containers")});
  // Both application lists share these columns and start sorted by Total (column 3), largest
  // first. Each row is a TApplicationItem so the byte columns sort by number.
  const auto makeList = [&](const char* Name) {
    QTreeWidget* list = MakeList(Name,
                                 {{"Application", 110, false},
                                  {"Rx", 64, true},
                                  {"Tx", 64, true},
                                  {"Total", 64, true},
                                  {"Peak /s", 68, true},
                                  {"Path", 0, false}},
                                 page);
    list->setSortingEnabled(true);
    list->sortByColumn(3, Qt::DescendingOrder);
    FitColumns(list, false);  // its chart needs the room more
    return list;
  };
  LvwApplications = makeList("LvwApplications");
  LvwLocalApplications = makeList("LvwLocalApplications");
  ChrApplications = MakeChart("ChrApplications", QStringLiteral("Top Ten Applications"), page);
  BarsApplications = new QHorizontalBarSeries();
  AttachAxes(ChrApplications->chart(), BarsApplications, true);
  // The category axis shows application names, so the "Month" title AttachAxes gives horizontal
  // charts is cleared.
  for (QAbstractAxis* axis : BarsApplications->attachedAxes())
    if (auto* category = qobject_cast<QBarCategoryAxis*>(axis)) category->setTitleText({});

  auto* choosers = new QWidget(page);
  auto* row = new QHBoxLayout(choosers);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(CbxApplicationsPeriod);
  row->addWidget(DteApplications, 1);
  row->addWidget(CbxApplicationsShow);
  auto* left = new QVBoxLayout();
  left->addWidget(Group(QStringLiteral("Period"), choosers, page));
  left->addWidget(LblApplicationsNote);
  left->addWidget(Group(QStringLiteral("Applications"), LvwApplications, page), 3);
  GrpLocalApplications =
      Group(QStringLiteral("Between Local Programs (on no adapter)"), LvwLocalApplications, page);
  // Hidden until a period has traffic between local programs (see ApplicationsPeriodChange).
  GrpLocalApplications->hide();
  left->addWidget(GrpLocalApplications, 1);
  auto* layout = new QHBoxLayout(page);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(left, 3);
  // The lists and the chart share the page width 3 to 2.
  layout->addWidget(ChrApplications, 2);

  // The display format follows the period. In Year only the year shows, but the date kept still
  // has its day and month, which Day brings back. The clamp covers index −1.
  connect(CbxApplicationsPeriod, &QComboBox::currentIndexChanged, this, [this](int kind) {
    static const QString formats[] = {QStringLiteral("yyyy-MM-dd"), QStringLiteral("yyyy-MM"),
                                      QStringLiteral("yyyy")};
    DteApplications->setDisplayFormat(formats[std::clamp(kind, 0, 2)]);
    if (!FFilling) Guarded([this] { ApplicationsPeriodChange(); });
  });
  connect(DteApplications, &QDateEdit::dateChanged, this, [this] {
    if (!FFilling) Guarded([this] { ApplicationsPeriodChange(); });
  });
  connect(CbxApplicationsShow, &QComboBox::currentIndexChanged, this, [this] {
    if (!FFilling) Guarded([this] { ApplicationsPeriodChange(); });
  });
  return page;
}

// A period is a year plus month and day, 0 where the kind ignores them: Day (0) keeps both, Month
// (1) only the month, Year (2) neither. Example: a date in March read as Month gives {year, 3, 0}.
void TVLMFormReport::ApplicationsPeriodChange() {
  const QDate date = DteApplications->date();
  const int kind = CbxApplicationsPeriod->currentIndex();
  const vlm::apps::TVLMApplicationPeriod period{date.year(), kind <= 1 ? date.month() : 0,
                                                kind == 0 ? date.day() : 0};
  const bool grouped = CbxApplicationsShow->currentIndex() == 1;
  std::vector<vlm::apps::TVLMApplicationTotal> apps, local;
  QString note;
  TVLMDatabaseSystem* db = FSystem.Database();
  if (db && db->Connected()) {
    // The per-application history sits beside the traffic database and is attached for reading.
    // AttachForReading reports through `unreadable` whether the file could not be read.
    const std::string path = vlm::apps::PathBeside(db->DatabasePath());
    bool unreadable = false;
    try {
      vlm::apps::AttachForReading(*db->DBConnector(), path, unreadable);
      apps = grouped ? vlm::apps::ReadGroupedTotals(*db->DBConnector(), period)
                     : vlm::apps::ReadTotals(*db->DBConnector(), period);
      local = vlm::apps::ReadLocal(*db->DBConnector(), period, grouped);
    } catch (const std::exception& e) {
      // When `unreadable` is set, the user gets the group membership note instead of the exception
      // text.
      note = unreadable ? QStringLiteral(
                              "The per-application history is readable only by root "
                              "and the members of the group velmora. Ask an "
                              "administrator to add you to that group.")
                        : FromUtf8(e.what());
    }
  }
  // The note shows only when non-empty, so a later successful read hides an earlier one.
  LblApplicationsNote->setText(note);
  LblApplicationsNote->setVisible(!note.isEmpty());

  const QString first =
      grouped ? QStringLiteral("Unit or container") : QStringLiteral("Application");
  const QString last = grouped ? QStringLiteral("Path or programs") : QStringLiteral("Path");
  // Both lists are refilled the same way. Each pair holds a pointer to its vector, so the loop
  // copies no rows.
  for (auto [list, rows] :
       {std::pair{LvwApplications, &apps}, std::pair{LvwLocalApplications, &local}}) {
    list->headerItem()->setText(0, first);
    list->headerItem()->setText(5, last);
    // Sorting is off while filling so items do not move as they are inserted. Turning it back on
    // re-sorts by the list's current column and order.
    list->setSortingEnabled(false);
    // Unlike SetRows, these lists are cleared and rebuilt, since sorting puts rows out of the
    // read's order.
    list->clear();
    const QList<QVariant> right = list->property("rightColumns").toList();
    for (const auto& app : *rows) {
      auto* item = new TApplicationItem(list);
      const uint64_t values[] = {app.Received, app.Sent, app.Total(), app.Peak};
      item->setText(0, FromUtf8(app.Name));
      for (int c = 0; c < 4; ++c) {
        item->setText(c + 1, FromUtf8(FormatByteCount(static_cast<int64_t>(values[c]))));
        // The raw counts stored under UserRole let TApplicationItem sort by number. "1.5 GB" would
        // sort below "900 MB" as text.
        item->setData(c + 1, Qt::UserRole, QVariant::fromValue<qulonglong>(values[c]));
      }
      // A group lists its programs where a program shows its executable.
      QString where = app.Path == app.Name ? QString() : FromUtf8(app.Path);
      if (!app.Programs.empty()) {
        QStringList programs;
        for (const auto& program : app.Programs) programs << FromUtf8(program);
        where = programs.join(QStringLiteral(", "));
      }
      item->setText(5, where);
      item->setToolTip(5, where);
      // The alignment is set here because these items are not added through AddRow.
      for (int c = 0; c < right.size(); ++c)
        if (right[c].toBool()) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    }
    list->setSortingEnabled(true);
    FitColumns(list, false);  // its chart needs the room more
  }
  // The local group shows only when the period has local rows.
  GrpLocalApplications->setVisible(!local.empty());

  // The top ten, largest at the top (a horizontal chart lists its categories upwards).
  const size_t shown = std::min<size_t>(apps.size(), 10);
  QStringList categories;
  std::vector<TVLMBandwidth> values;
  for (size_t i = shown; i-- > 0;) {
    categories << FromUtf8(apps[i].Name);
    values.push_back({static_cast<int64_t>(apps[i].Received), static_cast<int64_t>(apps[i].Sent),
                      static_cast<int64_t>(apps[i].Total())});
  }
  FillBars(BarsApplications, categories, values);
}

// Only non-spontaneous shows reload the pages, that is a show() from the program rather than a
// window-system restore.
void TVLMFormReport::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

// Only std::exception is caught; other thrown types pass through.
void TVLMFormReport::Guarded(const std::function<void()>& Handler) {
  try {
    Handler();
  } catch (const std::exception& e) {
    VLMShowMessage(this, QString::fromUtf8(e.what()));
  }
}

// The description is the chooser's text and the interface name its data. With nothing selected the
// result is nullopt, and callers then read no data.
std::optional<TVLMReportAdapter> TVLMFormReport::ChosenAdapter(const QComboBox* Box) const {
  if (Box->currentIndex() < 0) return std::nullopt;
  return TVLMReportAdapter{Box->currentText().toStdString(),
                           Box->currentData().toString().toStdString()};
}

// In a fleet, the machine chooser is refilled with FFilling set and reselects the machine the
// database reports. If that name is not listed, findText gives −1 and no machine is chosen.
void TVLMFormReport::FormShow() {
  TVLMDatabaseSystem* db = FSystem.Database();
  if (db && db->Fleet() && db->Connected()) {
    FFilling = true;
    QList<std::pair<QString, QString>> machines;
    std::vector<std::string> names;
    // If the machine list cannot be read, the message is shown and the chooser is left empty.
    Guarded([&] { names = db->DBGetListMachines(); });
    for (const std::string& name : names) machines.append({FromUtf8(name), {}});
    SetItems(CbxMachine, machines);
    CbxMachine->setCurrentIndex(CbxMachine->findText(FromUtf8(db->ReportMachine())));
    FFilling = false;
  }
  FillPages();
}

// The chosen machine is stored in the database object before refilling, since every page reads
// through it.
void TVLMFormReport::CbxMachineChange() {
  TVLMDatabaseSystem* db = FSystem.Database();
  if (!db || CbxMachine->currentIndex() < 0) return;
  db->SetReportMachine(CbxMachine->currentText().toStdString());
  FillPages();
}

// Reloads every chooser with FFilling set, then runs each page handler once. With no database, the
// choosers end up empty and the pages show nothing.
void TVLMFormReport::FillPages() {
  TVLMDatabaseSystem* db = FSystem.Database();
  FFilling = true;
  LblStatus->clear();
  // The years, newest first; the window opens on the oldest.
  QList<std::pair<QString, QString>> years;
  std::vector<int> known;
  if (db) Guarded([&] { known = db->DBGetListYearData(); });
  for (int year : known) years.append({Year(year), {}});
  SetItems(CbxYearGeneral, years);
  SetItems(CbxYearMonthly, years);
  // The years run newest first, so index count − 1 is the oldest. With no years it is −1 and
  // nothing is selected.
  CbxYearGeneral->setCurrentIndex(CbxYearGeneral->count() - 1);
  CbxYearMonthly->setCurrentIndex(CbxYearMonthly->count() - 1);

  // The adapters present now, without "All Connections"; in a fleet the chosen machine's.
  FPresentAdapters.clear();
  if (db && db->Fleet()) {
    std::vector<TVLMKnownInterface> interfaces;
    Guarded([&] { interfaces = db->DBGetListInterface(); });
    for (const TVLMKnownInterface& i : interfaces)
      if (i.InterfaceIndex > 0) FPresentAdapters.push_back({i.Description, i.InterfaceName});
  } else if (TVLMSystemNetMonitor* monitor = FSystem.NetMonitor()) {
    for (TVLMSystemNetBaseAdapter* adapter : monitor->ListAdapter())
      if (adapter->AdapterIndex() > 0)
        FPresentAdapters.push_back({adapter->Description(), adapter->Name()});
  }
  // "Report Annually" lists, after them, every gone adapter with rows in any year.
  std::vector<TVLMInterfaceTotal> recorded;
  // One Guarded covers all years, so a failure on one year skips the years after it and keeps the
  // rows already gathered.
  if (db && db->Connected())
    Guarded([&] {
      for (int year : known) {
        std::vector<TVLMInterfaceTotal> rows = db->DBGetInterfaceTotalBandwidth(year);
        recorded.insert(recorded.end(), rows.begin(), rows.end());
      }
    });
  QList<std::pair<QString, QString>> adapters;
  for (const TVLMReportAdapter& a : VLMReportAdapters(FPresentAdapters, recorded))
    adapters.append({FromUtf8(a.Description), FromUtf8(a.InterfaceName)});
  SetItems(CbxInterfacePerYear, adapters);
  // The annual chooser starts on its first adapter, or on none when it is empty.
  CbxInterfacePerYear->setCurrentIndex(CbxInterfacePerYear->count() > 0 ? 0 : -1);
  // "Days" and "Hours" start with "All Connections"; a choice made before is kept.
  adapters.prepend(
      {QStringLiteral("All Connections"), FromUtf8(std::string(kVLMAllConnectionsName))});
  // The interface name chosen before is remembered and looked up after the refill. If it is gone,
  // findData gives −1, which falls back to index 0, "All Connections".
  for (QComboBox* box : {CbxInterfaceDays, CbxInterfaceHours}) {
    const QString chosen = box->currentData().toString();
    SetItems(box, adapters);
    box->setCurrentIndex(std::max(0, box->findData(chosen)));
  }
  // FFilling is cleared before the handlers below, which would otherwise be skipped by nothing but
  // read stale state.
  FFilling = false;
  FAdapterAnnuallySelected = ChosenAdapter(CbxInterfacePerYear);

  // Unreadable database: the message comes first, and the handlers still run so the pages show
  // empty figures.
  if (!db || !db->Connected()) {
    VLMShowMessage(this, QStringLiteral("The traffic database cannot be read: ") +
                             FromUtf8(db ? db->ConnectError() : std::string("no database")));
  }
  // Each handler has its own Guarded, so one failing page does not stop the rest.
  // CbxYearMonthlyChange also refills the monthly adapter chooser.
  Guarded([this] { CbxYearGeneralChange(); });
  Guarded([this] { CbxYearMonthlyChange(); });
  Guarded([this] { CbxInterfacePerYearChange(); });
  Guarded([this] { CbxInterfaceDaysChange(); });
  Guarded([this] { CbxInterfaceHoursChange(); });
  Guarded([this] { ApplicationsPeriodChange(); });
}

// Lists the present adapters plus those recorded in the chosen year. An exception from the read is
// not caught here; it reaches the caller's Guarded.
void TVLMFormReport::FillMonthlyAdapters() {
  const QString year = CbxYearMonthly->currentText();
  std::vector<TVLMInterfaceTotal> rows;
  TVLMDatabaseSystem* db = FSystem.Database();
  if (db && !year.isEmpty()) rows = db->DBGetInterfaceTotalBandwidth(year.toInt());
  QList<std::pair<QString, QString>> adapters;
  for (const TVLMReportAdapter& a : VLMReportAdapters(FPresentAdapters, rows))
    adapters.append({FromUtf8(a.Description), FromUtf8(a.InterfaceName)});
  const QString chosen = CbxInterfaceMonthly->currentData().toString();
  // FFilling covers only the refill, so CbxInterfaceMonthlyChange is not run once per index here;
  // CbxYearMonthlyChange calls it after.
  FFilling = true;
  SetItems(CbxInterfaceMonthly, adapters);
  const int kept = CbxInterfaceMonthly->findData(chosen);
  // The previous adapter is kept if it is still listed; otherwise the first is taken, or none when
  // the list is empty.
  CbxInterfaceMonthly->setCurrentIndex(kept >= 0                          ? kept
                                       : CbxInterfaceMonthly->count() > 0 ? 0
                                                                          : -1);
  FFilling = false;
}

// The adapters must be refilled before the months are read, since the chosen adapter may not exist
// in the new year.
void TVLMFormReport::CbxYearMonthlyChange() {
  FillMonthlyAdapters();
  CbxInterfaceMonthlyChange();
}

// Only a hidden window records the rectangles to avoid and places itself. An already visible one
// is just raised and activated.
void TVLMFormReport::Present(const QList<QRect>& Avoid) {
  if (!isVisible()) {
    FAvoid = Avoid;
    show();
    PlaceClear();
    // A window manager frames a window after it is mapped, and only then is its full size
    // known: the placement is redone when the frame has grown since.
    for (int ms : {100, 400, 1200})
      QTimer::singleShot(ms, this, [this] {
        if (isVisible() && frameGeometry().size() != FPlacedFrame) PlaceClear();
      });
  }
  raise();
  activateWindow();
}

void TVLMFormReport::PlaceClear() {
  // The frame size is recorded after each placement, so the timers in Present act only on a
  // change.
  vlm::ui::VLMMoveClearOf(*this, FAvoid);
  FPlacedFrame = frameGeometry().size();
}

// FYearRows is the snapshot the list shows, and LvwListBandwidthSelectItem reads it by row index.
// The list rows must therefore stay in FYearRows order, which SetRows keeps.
void TVLMFormReport::CbxYearGeneralChange() {
  FStrYear = CbxYearGeneral->currentText();
  GbxSummaryGeneral->setTitle(QStringLiteral("Summary Bandwidth In ") + FStrYear);
  // A new year starts without a chosen row, and the box below shows nothing until one is.
  LvwListBandwidth->setCurrentItem(nullptr);
  LvwListBandwidth->clearSelection();
  for (int r = 0; r < LvwBwPerInterface->topLevelItemCount(); ++r) {
    SetText(LvwBwPerInterface->topLevelItem(r), 1, QString());
    SetText(LvwBwPerInterface->topLevelItem(r), 2, QString());
  }
  FYearRows.clear();
  if (!FStrYear.isEmpty())  // no data yet: empty list, pie and summary
    FYearRows = FSystem.Database()->DBGetInterfaceTotalBandwidth(FStrYear.toInt());
  // Each adapter under the one name the choosers and the export give it.
  VLMNameLikePresent(FYearRows, FPresentAdapters);
  const std::vector<TVLMInterfaceTotal>& rows = FYearRows;
  QList<QStringList> texts;
  std::vector<const TVLMInterfaceTotal*> shares;  // the pie shows the real adapters only
  for (const TVLMInterfaceTotal& row : rows) {
    std::string number, unit;
    SplitByteCount(row.Bytes.Total, number, unit);
    texts.append({QString::number(row.IdInterface), FromUtf8(row.Description), FromUtf8(number),
                  FromUtf8(unit)});
    // The pie gets only rows with a positive index. The list shows every row.
    if (row.InterfaceIndex > 0) shares.push_back(&row);
  }
  SetRows(LvwListBandwidth, texts);
  FitColumns(LvwListBandwidth);
  // Slices are kept and updated while their number stays (see FillBars). Each is named after
  // its adapter and keeps that adapter's colour from year to year, so that years compare.
  if (PieGeneral->count() != static_cast<qsizetype>(shares.size())) {
    PieGeneral->clear();
    for (size_t i = 0; i < shares.size(); ++i)
      PieGeneral->append(QString(), 0)->setLabelVisible(true);
  }
  const QList<QPieSlice*> slices = PieGeneral->slices();
  QPieSlice* biggest = nullptr;
  for (size_t i = 0; i < shares.size(); ++i) {
    QPieSlice* slice = slices[static_cast<qsizetype>(i)];
    slice->setLabel(FromUtf8(shares[i]->Description));
    slice->setValue(static_cast<qreal>(shares[i]->Bytes.Total));
    slice->setColor(AdapterColour(shares[i]->IdInterface));
    slice->setExploded(false);
    // A slice of nothing has no area: its label would only pile up on its neighbours'.
    slice->setLabelVisible(slice->value() > 0);
    // The biggest slice is the largest non-zero one. On a tie, the first keeps it.
    if (slice->value() > 0 && (!biggest || slice->value() > biggest->value())) biggest = slice;
  }
  // A year in which nothing was recorded yet has no shares to show.
  PieGeneral->setVisible(biggest != nullptr);
  if (biggest) {
    // The biggest slice is pulled out by 0.2 of the radius. Every slice was un-exploded above, so
    // only one stands out.
    biggest->setExploded(true);
    biggest->setExplodeDistanceFactor(0.2);
  }
  // If rows has no "All Connections" total, all three summary labels are left empty.
  const TVLMInterfaceTotal* all = VLMAllConnectionsTotal(rows);
  // Member pointers pick, for each label, the field of TVLMBandwidth it shows.
  const std::pair<QLabel*, int64_t TVLMBandwidth::*> summary[] = {
      {LblValueTotalBw, &TVLMBandwidth::Total},
      {LblValueUploadBw, &TVLMBandwidth::Send},
      {LblValueDownloadBw, &TVLMBandwidth::Receive}};
  for (const auto& [label, bytes] : summary) {
    const QString text = all ? FromUtf8(FormatByteCount(all->Bytes.*bytes)) : QString();
    if (label->text() != text) label->setText(text);
  }
  // Resizes the floating box to the new texts, since it is in no layout that would do it.
  GbxSummaryGeneral->adjustSize();
  // The pie and the summary drawn on it are not in the accessibility tree (a chart is one
  // picture, and a chart view lists no children of its own): its description reads them.
  QStringList described;
  // percentage() is a fraction from 0 to 1. Multiplied by 100 and rounded, 0.376 reads as "38 %".
  for (QPieSlice* slice : PieGeneral->slices())
    if (slice->value() > 0)
      described
          << QStringLiteral("%1 %2 %").arg(slice->label()).arg(qRound(slice->percentage() * 100));
  for (const auto& [label, bytes] : summary) {
    (void)bytes;
    if (!label->text().isEmpty())
      described << label->accessibleName() + QStringLiteral(" ") + label->text();
  }
  ChrReportGeneral->setAccessibleDescription(described.join(QStringLiteral(", ")));
}

// The list row index maps straight to FYearRows, as both were filled in the same order.
void TVLMFormReport::LvwListBandwidthSelectItem(QTreeWidgetItem* Item) {
  if (!Item) return;
  // The chosen row's figures from the reading the list shows, not a newer one: the service
  // keeps adding to the current year, and one adapter must not show two totals.
  const int row = LvwListBandwidth->indexOfTopLevelItem(Item);
  // A row outside FYearRows is ignored, so the box keeps its blank figures.
  if (row < 0 || row >= static_cast<int>(FYearRows.size())) return;
  const TVLMBandwidth& bytes = FYearRows[static_cast<size_t>(row)].Bytes;
  // Upload is the Send count and Download the Receive count, in rows 0, 1 and 2 as
  // BuildGeneralPage added them.
  SetAmount(LvwBwPerInterface->topLevelItem(0), 1, bytes.Send);
  SetAmount(LvwBwPerInterface->topLevelItem(1), 1, bytes.Receive);
  SetAmount(LvwBwPerInterface->topLevelItem(2), 1, bytes.Total);
  FitColumns(LvwBwPerInterface);
}

// months[0] is January. Row 11 − m holds month m, because BuildMonthlyPage added the rows December
// first. Without an adapter or a year, `months` stays as initialised by {}.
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
  FitColumns(LvwBwPerMonth);
  QStringList categories;
  for (std::string_view name : kVLMMonthNames) categories << FromUtf8(std::string(name));
  // The categories start with January. A horizontal chart draws January at the bottom, matching
  // the list's December-at-top order.
  FillBars(BarsMonthly, categories, std::vector<TVLMBandwidth>(months.begin(), months.end()));
}

// Years are listed and charted in the order the database returns them; with no adapter chosen,
// both are emptied.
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
  FitColumns(LvwBwPerYear);
  FillBars(BarsAnnually, categories, values);
}

void TVLMFormReport::BtnExportExcelClick() {
  // FSaveFileChooser, when set, replaces the dialog.
  const QString file = FSaveFileChooser ? FSaveFileChooser(this) : AskSaveFile(this);
  if (file.isEmpty()) return;  // cancelled: nothing written, the window stays as it is
  bool saved = false;
  Guarded([&] {
    std::vector<int> years;
    // The export covers every year in the general chooser, newest first. The general sheet is
    // asked for only when the list has rows and a year is chosen.
    for (int i = 0; i < CbxYearGeneral->count(); ++i)
      years.push_back(CbxYearGeneral->itemText(i).toInt());
    std::optional<int> general;
    if (LvwListBandwidth->topLevelItemCount() > 0 && !CbxYearGeneral->currentText().isEmpty())
      general = CbxYearGeneral->currentText().toInt();
    TVLMDatabaseSystem* db = FSystem.Database();
    if (!db) throw std::runtime_error("There is no traffic database");
    // The present adapters: each year sheet adds the gone ones that have rows in its year.
    VLMExportReport(*db, file.toStdString(), general, years, FPresentAdapters);
    saved = true;
    // Setting VLM_NO_OPEN to 1 keeps the saved file from being opened in the desktop's default
    // application.
    if (qEnvironmentVariable("VLM_NO_OPEN") != QLatin1String("1"))
      QDesktopServices::openUrl(QUrl::fromLocalFile(file));
  });
  // The status line changes only on success. A failure shows Guarded's message and leaves the
  // previous status in place.
  if (saved) LblStatus->setText(QStringLiteral("Saved %1").arg(QDir::toNativeSeparators(file)));
}

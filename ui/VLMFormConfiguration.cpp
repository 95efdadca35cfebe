/*
 * A two-page settings dialog: one page holds the general options, colours, graph type and traffic
 * display; the other lists the network adapters with check marks beside tabs of details for the
 * current one. On show, the controls are loaded from the configurator's record, which is kept as
 * FLoaded, and the adapter list is rebuilt; any user edit enables Apply. OK and Apply both go
 * through StoreControlsToConfig, which builds a record from the controls, merges the edits over
 * the current record, saves it and prepares the adapter GUI again; Apply then updates the windows,
 * while OK closes the dialog. Each adapter row finds its adapter through a hidden index column.
 */
#include "ui/VLMFormConfiguration.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <optional>

#include "desktop/VLMSystem.h"
#include "ui/ColorSwatch.h"
#include "ui/VLMColor.h"
#include "ui/VLMMessage.h"
#include "ui/VLMPlacement.h"

using vlm::ui::ColorSwatch;

namespace {

// Holds the adapter index as text; rows are mapped back to adapters by parsing it with toInt.
constexpr int kIndexColumn = 1;  // the zero-width column with the interface index

// `label` names the box for screen readers: a closed combo box is otherwise read by its value
// ("80", "MAX").
QComboBox* DropDown(QWidget* parent, const char* name, const QStringList& items,
                    const QString& label) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->addItems(items);
  // The accessible name is read when a screen reader asks for it, so it can be set after the box
  // exists.
  box->setAccessibleName(label);
  return box;
}

QCheckBox* CheckBox(QWidget* parent, const char* name, const QString& caption) {
  auto* box = new QCheckBox(caption, parent);
  box->setObjectName(QString::fromLatin1(name));
  return box;
}

// The widest value a property list shows: a full IPv6 address with its prefix and scope.
const QString kWidestValue = QStringLiteral("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/128 global");

// Starts the two columns at 100 and 380 pixels. With the last section not stretched, wide columns
// keep their width and the list scrolls sideways.
QTreeWidget* PropertyList(QWidget* parent, const char* name, const QString& accessibleName) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(QString::fromLatin1(name));
  list->setAccessibleName(accessibleName);
  list->setColumnCount(2);
  list->setHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
  list->setColumnWidth(0, 100);
  list->setColumnWidth(1, 380);
  list->setRootIsDecorated(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Columns wider than the list scroll rather than cut their texts.
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list->header()->setStretchLastSection(false);
  return list;
}

// Each column as wide as its widest text and title, never narrower than its starting width;
// the values at least as wide as a full IPv6 address.
void FitColumns(QTreeWidget* list) {
  // The padding is two focus-frame margins plus two average characters, added only to the measured
  // width of kWidestValue, which on its own has no room for the cell's margins.
  const int padding = 2 * list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) +
                      list->fontMetrics().averageCharWidth() * 2;
  // Each column takes the largest of its starting width, its title and its widest text: contents
  // 150 pixels wide give 150, contents 60 wide keep 100. The cast calls sizeHintForColumn through
  // QAbstractItemView, where it is public.
  const int property =
      std::max({100, list->header()->sectionSizeHint(0),
                static_cast<const QAbstractItemView*>(list)->sizeHintForColumn(0)});
  const int value = std::max({380, list->header()->sectionSizeHint(1),
                              static_cast<const QAbstractItemView*>(list)->sizeHintForColumn(1),
                              list->fontMetrics().horizontalAdvance(kWidestValue) + padding});
  list->setColumnWidth(0, property);
  list->setColumnWidth(1, value);
}

void AddRow(QTreeWidget* list, const QString& property, const QString& value) {
  new QTreeWidgetItem(list, {property, value});
}

// One row per non-empty address of `entries`; only the row of the list's first entry carries
// the property text. With `withMask` an address shows its subnet mask as `velmora adapters`
// does: "192.0.2.7/255.255.255.0".
void AddAddressRows(QTreeWidget* list, const QString& property, const TVLMAddressList& entries,
                    bool withMask = false) {
  // Entries with an empty address give no row. The property text goes on index 0 only, so when the
  // first entry is skipped no row carries it.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].IpAddress.empty()) continue;
    std::string value = entries[i].IpAddress;
    // The mask is appended only when asked for and present; otherwise the bare address is shown.
    if (withMask && !entries[i].IpMask.empty()) value += "/" + entries[i].IpMask;
    AddRow(list, i == 0 ? property : QString(), QString::fromStdString(value));
  }
}

// One row per IPv6 address, "2001:db8::1/64 global"; the first carries the property text.
void AddIPv6Rows(QTreeWidget* list, const QString& property, const TVLMIPv6AddressList& entries) {
  // Unlike AddAddressRows, every IPv6 entry gives a row, with its prefix number and scope text.
  for (size_t i = 0; i < entries.size(); ++i)
    AddRow(list, i == 0 ? property : QString(),
           QStringLiteral("%1/%2 %3")
               .arg(QString::fromStdString(entries[i].Address))
               .arg(entries[i].Prefix)
               .arg(QString::fromStdString(entries[i].Scope)));
}

// Used for the DHCP and WINS flags.
QString YesNo(bool value) {
  return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

}  // namespace

// The two pages are built first because they create the controls that the connects below refer to.
TVLMFormConfiguration::TVLMFormConfiguration(TVLMSystem& System, QWidget* Parent,
                                             TVLMWindowFeatures Features)
    : QDialog(Parent), FSystem(System), FFeatures(Features) {
  setObjectName(QStringLiteral("VLMFormConfiguration"));
  setWindowTitle(QStringLiteral("Velmora Meter Configuration"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMaximizeButtonHint);
  // The designed size is where it starts; it can be enlarged for long names and addresses.
  setSizeGripEnabled(true);

  Pager = new QTabWidget(this);
  Pager->setObjectName(QStringLiteral("Pager"));
  Pager->setAccessibleName(QStringLiteral("Configuration pages"));
  Pager->addTab(BuildConfigurationPage(), QStringLiteral("Configuration"));
  Pager->addTab(BuildAdapterPage(), QStringLiteral("Network Adapter"));

  btnSave = new QPushButton(QStringLiteral("OK"), this);
  btnSave->setObjectName(QStringLiteral("btnSave"));
  // Being the default button, OK is the one that Return triggers.
  btnSave->setDefault(true);
  btnApply = new QPushButton(QStringLiteral("Apply"), this);
  btnApply->setObjectName(QStringLiteral("btnApply"));
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(btnSave);
  bottom->addWidget(btnApply);
  bottom->addWidget(btnCancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Pager, 1);
  layout->addLayout(bottom);
  // Starts at the designed client size; the layout may demand more if its contents need it.
  resize(kClientWidth, kClientHeight);

  connect(btnSave, &QPushButton::clicked, this, &TVLMFormConfiguration::btnSaveClick);
  connect(btnApply, &QPushButton::clicked, this, &TVLMFormConfiguration::btnApplyClick);
  connect(btnCancel, &QPushButton::clicked, this, &TVLMFormConfiguration::btnCancelClick);
  // BtnReloadAdapter only exists once BuildAdapterPage has run, so this connect has to stay after
  // the tabs are added.
  connect(BtnReloadAdapter, &QPushButton::clicked, this,
          &TVLMFormConfiguration::BtnReloadAdapterClick);
}

// Creates the option, colour, graph and traffic controls, places the four groups in a two-by-two
// grid and connects each control to the Apply tracking.
QWidget* TVLMFormConfiguration::BuildConfigurationPage() {
  auto* page = new QWidget(this);

  auto* general = new QGroupBox(QStringLiteral("General Options"), page);
  cbxConfigShowWindowCaption =
      CheckBox(general, "cbxConfigShowWindowCaption", QStringLiteral("Show Window Caption "));
  cbxConfigAlwaysOnTop = CheckBox(general, "cbxConfigAlwaysOnTop", QStringLiteral("Window On Top"));
  cbxConfigLaunchAtStartup =
      CheckBox(general, "cbxConfigLaunchAtStartup", QStringLiteral("Launch Tray at Log-on"));
  cbxConfigTransparent =
      CheckBox(general, "cbxConfigTransparent", QStringLiteral("Transparent Windows"));
  QStringList percents;
  // Ten items, "10" to "100". LoadControlsFromConfig selects the stored percentage by this text,
  // not by position.
  for (int p = 10; p <= 100; p += 10) percents << QString::number(p);
  cbxConfigTransparentValue =
      DropDown(general, "cbxConfigTransparentValue", percents, QStringLiteral("Percent Visible"));
  cbxConfigStartWithMinimize =
      CheckBox(general, "cbxConfigStartWithMinimize", QStringLiteral("Start With Minimize "));
  cbxConfigAnimateGridLines =
      CheckBox(general, "cbxConfigAnimateGridLines", QStringLiteral("Animate Grid Lines"));
  CbxConfigModeView = DropDown(general, "CbxConfigModeView",
                               {QStringLiteral("Mini View"), QStringLiteral("Normal View")},
                               QStringLiteral("Start with Mode View"));
  auto* modeLabel = new QLabel(QStringLiteral("Start with Mode View"), general);
  // Kept in the record and carried through the dialog, but nothing acts on them.
  for (QWidget* hidden :
       {static_cast<QWidget*>(cbxConfigStartWithMinimize),
        static_cast<QWidget*>(cbxConfigAnimateGridLines), static_cast<QWidget*>(CbxConfigModeView),
        static_cast<QWidget*>(modeLabel)})
    hidden->setVisible(false);
  auto* percentRow = new QHBoxLayout;
  percentRow->addWidget(cbxConfigTransparent);
  percentRow->addWidget(cbxConfigTransparentValue);
  auto* percentLabel = new QLabel(QStringLiteral("% Visible"), general);
  percentLabel->setBuddy(cbxConfigTransparentValue);
  percentRow->addWidget(percentLabel);
  percentRow->addStretch(1);
  auto* generalLayout = new QVBoxLayout(general);
  generalLayout->addWidget(cbxConfigShowWindowCaption);
  generalLayout->addWidget(cbxConfigAlwaysOnTop);
  generalLayout->addWidget(cbxConfigLaunchAtStartup);
  generalLayout->addLayout(percentRow);
  generalLayout->addWidget(cbxConfigStartWithMinimize);
  generalLayout->addWidget(cbxConfigAnimateGridLines);
  generalLayout->addWidget(modeLabel);
  generalLayout->addWidget(CbxConfigModeView);
  LblPlatformNote = new QLabel(VLMWindowFeaturesNote(FFeatures), general);
  LblPlatformNote->setObjectName(QStringLiteral("LblPlatformNote"));
  LblPlatformNote->setWordWrap(true);
  // The note depends on the window features given to the constructor; when it is empty the label
  // is hidden so it leaves no blank row.
  LblPlatformNote->setVisible(!LblPlatformNote->text().isEmpty());
  generalLayout->addWidget(LblPlatformNote);

  // Adds a colour swatch in column 0 with its caption as buddy in column 1. The accessible name is
  // trimmed because some captions end in a space. Pressing the swatch opens the colour dialog for
  // that swatch.
  auto swatchRow = [this](QGridLayout* grid, int row, ColorSwatch*& swatch, const char* name,
                          const QString& label, QWidget* parent) {
    swatch = new ColorSwatch(parent);
    swatch->setObjectName(QString::fromLatin1(name));
    swatch->setAccessibleName(label.trimmed());
    grid->addWidget(swatch, row, 0);
    auto* caption = new QLabel(label, parent);
    caption->setBuddy(swatch);
    grid->addWidget(caption, row, 1);
    // The pointer is copied into a local so the slot holds the swatch itself, not the reference
    // parameter that belongs to this call.
    ColorSwatch* target = swatch;
    connect(swatch, &ColorSwatch::pressed, this, [this, target] { SetColorFromDialog(target); });
  };

  auto* display = new QGroupBox(QStringLiteral("Display Color"), page);
  auto* displayGrid = new QGridLayout(display);
  swatchRow(displayGrid, 0, shpConfigGridColor, "shpConfigGridColor",
            QStringLiteral("Monitor Grid Color"), display);
  swatchRow(displayGrid, 1, shpConfigBackColor, "shpConfigBackColor",
            QStringLiteral("Monitor Background Color"), display);
  displayGrid->setColumnStretch(1, 1);

  auto* graph = new QGroupBox(QStringLiteral("Graph Display"), page);
  auto* graphGrid = new QGridLayout(graph);
  swatchRow(graphGrid, 0, shpConfigUpGraphColor, "shpConfigUpGraphColor",
            QStringLiteral("Upload / Transmit (Tx) Graph "), graph);
  swatchRow(graphGrid, 1, shpConfigDownGraphColor, "shpConfigDownGraphColor",
            QStringLiteral("Download / Receive (Rx) Graph "), graph);
  cbxConfigGraphType =
      DropDown(graph, "cbxConfigGraphType", {QStringLiteral("Bar"), QStringLiteral("Line")},
               QStringLiteral("Graph Type"));
  auto* graphTypeLabel = new QLabel(QStringLiteral("Graph Type"), graph);
  graphTypeLabel->setBuddy(cbxConfigGraphType);
  // The graph type box goes in column 2, right of its label, leaving column 0 to the swatches
  // above.
  graphGrid->addWidget(graphTypeLabel, 2, 1);
  graphGrid->addWidget(cbxConfigGraphType, 2, 2);
  graphGrid->setColumnStretch(1, 1);

  auto* traffic = new QGroupBox(QStringLiteral("Data Traffic"), page);
  cbxConfigTrafficMAXAVG =
      DropDown(traffic, "cbxConfigTrafficMAXAVG",
               {QStringLiteral("None"), QStringLiteral("MAX"), QStringLiteral("AVG")},
               QStringLiteral("Show MAX, AVG Traffic"));
  cbxConfigTrafficBps =
      DropDown(traffic, "cbxConfigTrafficBps",
               {QStringLiteral("Bytes per second"), QStringLiteral("Bit per second")},
               QStringLiteral("Bytes / bit per second"));
  auto* trafficForm = new QFormLayout(traffic);
  trafficForm->addRow(QStringLiteral("Show MAX, AVG Traffic"), cbxConfigTrafficMAXAVG);
  trafficForm->addRow(QStringLiteral("Bytes / bit per second"), cbxConfigTrafficBps);

  auto* grid = new QGridLayout(page);
  grid->addWidget(general, 0, 0);
  grid->addWidget(display, 0, 1);
  grid->addWidget(graph, 1, 0);
  grid->addWidget(traffic, 1, 1);
  // The groups share the page's height between them rather than leaving a band of nothing
  // below them.
  grid->setRowStretch(0, 1);
  grid->setRowStretch(1, 1);

  // Pairs each check box with its field in the record through a pointer to member, so one loop can
  // connect them all.
  const std::pair<QCheckBox*, bool TVLMRecVelmoraConfig::*> boxes[] = {
      {cbxConfigShowWindowCaption, &TVLMRecVelmoraConfig::ShowWindowCaption},
      {cbxConfigAlwaysOnTop, &TVLMRecVelmoraConfig::AlwaysOnTop},
      {cbxConfigLaunchAtStartup, &TVLMRecVelmoraConfig::LaunchAtStartup},
      {cbxConfigTransparent, &TVLMRecVelmoraConfig::TransparentWindows},
      {cbxConfigStartWithMinimize, &TVLMRecVelmoraConfig::StartWithMinimize},
      {cbxConfigAnimateGridLines, &TVLMRecVelmoraConfig::AnimateGridLines},
  };
  for (const auto& [box, field] : boxes) {
    QCheckBox* b = box;
    auto f = field;
    // clicked is only sent for a user's click, not for setChecked, so loading the controls does
    // not enable Apply. The box is compared with the configurator's current record, not with
    // FLoaded.
    connect(b, &QCheckBox::clicked, this,
            [this, b, f] { CheckBoxClicked(b, FSystem.AppConfigurator()->Configuration.*f); });
  }
  // The percentage follows the box while the dialog is open.
  connect(cbxConfigTransparent, &QCheckBox::toggled, cbxConfigTransparentValue,
          &QWidget::setEnabled);
  for (QComboBox* box : {cbxConfigTransparentValue, cbxConfigGraphType, CbxConfigModeView,
                         cbxConfigTrafficMAXAVG, cbxConfigTrafficBps})
    connect(box, &QComboBox::activated, this, &TVLMFormConfiguration::EventOnConfigurationChange);
  return page;
}

// Builds the adapter list with its hidden index column, the over-limit note, the Reload button and
// the tabs of details, and connects selection and check changes.
QWidget* TVLMFormConfiguration::BuildAdapterPage() {
  auto* page = new QWidget(this);
  auto* group = new QGroupBox(QStringLiteral("Network Adapters"), page);

  lvwListAdapter = new QTreeWidget(group);
  lvwListAdapter->setObjectName(QStringLiteral("lvwListAdapter"));
  lvwListAdapter->setAccessibleName(QStringLiteral("Network Adapters"));
  lvwListAdapter->setColumnCount(2);
  lvwListAdapter->setHeaderLabels(
      {QStringLiteral("Network Adapter Name"), QStringLiteral("Index")});
  lvwListAdapter->setHeaderHidden(true);
  lvwListAdapter->setColumnHidden(kIndexColumn, true);
  lvwListAdapter->setRootIsDecorated(false);
  lvwListAdapter->setSelectionBehavior(QAbstractItemView::SelectRows);
  // A long description widens its column and scrolls rather than being cut.
  lvwListAdapter->header()->setStretchLastSection(false);
  // The name column grows to its longest description; the horizontal scroll bar takes over when
  // that exceeds the list.
  lvwListAdapter->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  lvwListAdapter->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

  BtnReloadAdapter = new QPushButton(QStringLiteral("Reload Adapter"), group);
  BtnReloadAdapter->setObjectName(QStringLiteral("BtnReloadAdapter"));
  LblAdapterLimit = new QLabel(group);
  LblAdapterLimit->setObjectName(QStringLiteral("LblAdapterLimit"));
  LblAdapterLimit->setWordWrap(true);
  // Shown only when more adapters are checked than there are graph slots.
  LblAdapterLimit->setVisible(false);

  PagerDetail = new QTabWidget(group);
  PagerDetail->setObjectName(QStringLiteral("PagerDetail"));
  PagerDetail->setAccessibleName(QStringLiteral("Adapter details"));
  lvwDetailInfoAdapter =
      PropertyList(PagerDetail, "lvwDetailInfoAdapter", QStringLiteral("Detail Info"));
  lvwIPAddress = PropertyList(PagerDetail, "lvwIPAddress", QStringLiteral("IP Addresses"));
  lvwDNS = PropertyList(PagerDetail, "lvwDNS", QStringLiteral("DNS"));
  lvwDHCP = PropertyList(PagerDetail, "lvwDHCP", QStringLiteral("DHCP"));
  lvwWINS = PropertyList(PagerDetail, "lvwWINS", QStringLiteral("WINS"));
  PagerDetail->addTab(lvwDetailInfoAdapter, QStringLiteral("Detail Info"));
  PagerDetail->addTab(lvwIPAddress, QStringLiteral("IP Addresses"));
  PagerDetail->addTab(lvwDNS, QStringLiteral("DNS"));
  PagerDetail->addTab(lvwDHCP, QStringLiteral("DHCP"));
  PagerDetail->addTab(lvwWINS, QStringLiteral("WINS"));
  for (QTreeWidget* list : {lvwDetailInfoAdapter, lvwIPAddress, lvwDNS, lvwDHCP, lvwWINS})
    FitColumns(list);
  // Opens on what every adapter has; Linux has no WINS, so that page is always empty.
  PagerDetail->setCurrentWidget(lvwDetailInfoAdapter);

  auto* left = new QVBoxLayout;
  left->addWidget(lvwListAdapter, 1);
  left->addWidget(LblAdapterLimit);
  left->addWidget(BtnReloadAdapter, 0, Qt::AlignLeft);
  auto* groupLayout = new QHBoxLayout(group);
  groupLayout->addLayout(left, 1);
  groupLayout->addWidget(PagerDetail, 2);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(group);

  // currentItemChanged sends a null item when the list is cleared; only a real row shows its
  // details.
  connect(lvwListAdapter, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
    if (current) lvwListAdapterSelectItem(current);
  });
  // itemChanged is sent for any change in column 0, including the texts and check marks that
  // LoadAdapterList sets while it fills the rows; each one recounts the checks and enables Apply.
  connect(lvwListAdapter, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int column) {
    if (column == 0) lvwListAdapterItemChecked();
  });
  return page;
}

void TVLMFormConfiguration::showEvent(QShowEvent* event) {
  // The controls are filled before the base class shows the window, so it never appears with stale
  // values.
  FormShow();
  QDialog::showEvent(event);
  // Centred on the desktop, and wholly on it.
  const QRect screen = vlm::ui::VLMPrimaryAvailableGeometry();
  // Without an available area only the keep-on-screen step below is done.
  if (!screen.isEmpty()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen.center());
    // Centring the frame rather than the client area keeps the title bar within the centring.
    move(frame.topLeft());
  }
  vlm::ui::VLMKeepOnScreen(*this);
}

void TVLMFormConfiguration::FormShow() {
  // The record comes first, then the adapters; LoadAdapterList clears Apply itself, and this
  // function clears it again afterwards.
  LoadControlsFromConfig();
  LoadAdapterList();
  btnApply->setEnabled(false);
}

void TVLMFormConfiguration::LoadControlsFromConfig() {
  const TVLMRecVelmoraConfig& c = FSystem.AppConfigurator()->Configuration;
  // FLoaded is both the base for unchanged fields when storing and the first record given to
  // VLMMergeConfig.
  FLoaded = c;
  cbxConfigShowWindowCaption->setChecked(c.ShowWindowCaption);
  cbxConfigAlwaysOnTop->setChecked(c.AlwaysOnTop);
  cbxConfigLaunchAtStartup->setChecked(c.LaunchAtStartup);
  cbxConfigTransparent->setChecked(c.TransparentWindows);
  cbxConfigTransparentValue->setCurrentIndex(
      cbxConfigTransparentValue->findText(QString::number(c.TransparentValue)));
  cbxConfigTransparentValue->setEnabled(c.TransparentWindows);
  cbxConfigStartWithMinimize->setChecked(c.StartWithMinimize);
  cbxConfigAnimateGridLines->setChecked(c.AnimateGridLines);
  // The stored mode is used directly as the item index: 0 is the mini view, 1 the normal view.
  CbxConfigModeView->setCurrentIndex(c.ModeView);
  shpConfigGridColor->setColor(VLMToQColor(c.GridColor));
  shpConfigBackColor->setColor(VLMToQColor(c.BackgroundColor));
  shpConfigUpGraphColor->setColor(VLMToQColor(c.ChannelUploadColor));
  shpConfigDownGraphColor->setColor(VLMToQColor(c.ChannelDownloadColor));
  // One box serves both channels: it shows the download type, and storing writes the choice to
  // both.
  cbxConfigGraphType->setCurrentIndex(c.ChannelDownloadGraphType);
  cbxConfigTrafficMAXAVG->setCurrentIndex(c.TrafficShowMAXAVG);
  cbxConfigTrafficBps->setCurrentIndex(c.TrafficShowBps);
}

void TVLMFormConfiguration::LoadAdapterList() {
  TVLMSystemNetMonitor& monitor = *FSystem.NetMonitor();
  TVLMSystemConfigurator& config = *FSystem.AppConfigurator();
  // The monitor refreshes its adapters before they are listed, so Reload picks up adapters added
  // or removed since.
  monitor.UpdateAdapter();
  lvwListAdapter->clear();
  for (TVLMSystemNetBaseAdapter* adapter : monitor.ListAdapter()) {
    auto* row = new QTreeWidgetItem(lvwListAdapter);
    row->setText(0, QString::fromStdString(adapter->Description()));
    row->setText(kIndexColumn, QString::number(adapter->AdapterIndex()));
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    // The check mark comes from whether the configurator finds that adapter index in its record.
    row->setCheckState(
        0, config.FindAdapterByIndex(adapter->AdapterIndex()) ? Qt::Checked : Qt::Unchecked);
  }
  // Recounting the checks updates the limit note but also enables Apply, hence the reset below.
  lvwListAdapterItemChecked();
  // Setting the check marks counted as changes; they are not.
  btnApply->setEnabled(false);
}

void TVLMFormConfiguration::lvwListAdapterSelectItem(QTreeWidgetItem* Item) {
  lvwDetailInfoAdapter->clear();
  bool ok = false;
  // A text that does not parse becomes index 0, which is then looked up like any other index.
  const int32_t index = Item->text(kIndexColumn).trimmed().toInt(&ok);
  ShowAdapterDetail(ok ? index : 0);
}

void TVLMFormConfiguration::ShowAdapterDetail(int32_t Index) {
  const TVLMSystemNetBaseAdapter* adapter =
      FSystem.NetMonitor()->GetAdapter(static_cast<uint32_t>(Index));
  // With no adapter for the index nothing is added.
  if (!adapter) return;
  auto text = [](const std::string& s) { return QString::fromStdString(s); };
  // The pseudo adapter's stored name "{ ALL CONNECTIONS }" is a key, not a name for people.
  AddRow(lvwDetailInfoAdapter, QStringLiteral("Name"),
         adapter->AdapterIndex() == kVLMAllConnectionsIndex ? text(adapter->Description())
                                                            : text(adapter->Name()));
  AddRow(lvwDetailInfoAdapter, QStringLiteral("Description"), text(adapter->Description()));
  AddRow(lvwDetailInfoAdapter, QStringLiteral("Physical Address"), text(adapter->Address()));
  AddRow(lvwDetailInfoAdapter, QStringLiteral("Type"), text(adapter->IfType()));

  lvwIPAddress->clear();
  // Current and configured addresses show their masks; gateways, DNS, DHCP and WINS servers show
  // the bare address.
  AddAddressRows(lvwIPAddress, QStringLiteral("Current IP Addresses"),
                 adapter->ListCurrentIPAddress(), true);
  AddAddressRows(lvwIPAddress, QStringLiteral("IP Addresses"), adapter->ListIPAddress(), true);
  AddIPv6Rows(lvwIPAddress, QStringLiteral("IPv6 Addresses"), adapter->ListIPv6Address());
  AddAddressRows(lvwIPAddress, QStringLiteral("Gateway"), adapter->ListGateway());

  lvwDNS->clear();
  AddAddressRows(lvwDNS, QStringLiteral("DNS"), adapter->ListDNSAddress());

  lvwDHCP->clear();
  AddRow(lvwDHCP, QStringLiteral("DHCP Enabled"), YesNo(adapter->DHCPEnabled()));
  // The lease rows are added only when the adapter gives a time text.
  if (const std::string obtained = adapter->DHCPLeaseObtained(); !obtained.empty())
    AddRow(lvwDHCP, QStringLiteral("DHCP Lease Obtained"), text(obtained));
  if (const std::string expires = adapter->DHCPLeaseExpired(); !expires.empty())
    AddRow(lvwDHCP, QStringLiteral("DHCP Lease Expires"), text(expires));
  AddAddressRows(lvwDHCP, QStringLiteral("DHCP Server"), adapter->ListDHCPServerAddress());

  lvwWINS->clear();
  AddRow(lvwWINS, QStringLiteral("Have WINS"), YesNo(adapter->HaveWINS()));
  AddAddressRows(lvwWINS, QStringLiteral("WINS Primary Server"), adapter->ListWINSPrimaryAddress());
  AddAddressRows(lvwWINS, QStringLiteral("WINS Secondary Server"),
                 adapter->ListWINSSecondaryAddress());

  // Refit after filling, so each column grows to the new addresses and never shrinks below its
  // starting width.
  for (QTreeWidget* list : {lvwDetailInfoAdapter, lvwIPAddress, lvwDNS, lvwDHCP, lvwWINS})
    FitColumns(list);
}

void TVLMFormConfiguration::lvwListAdapterItemChecked() {
  int checked = 0;
  for (int i = 0; i < lvwListAdapter->topLevelItemCount(); ++i)
    if (lvwListAdapter->topLevelItem(i)->checkState(0) == Qt::Checked) ++checked;
  // The text is updated even while the note is hidden, and the note shows from one checked adapter
  // past kVLMAdapterSlots on.
  LblAdapterLimit->setVisible(checked > kVLMAdapterSlots);
  LblAdapterLimit->setText(
      QStringLiteral("%1 adapters are checked, but at most %2 graphs can be shown: the first %2 "
                     "checked in the list are kept.")
          .arg(checked)
          .arg(kVLMAdapterSlots));
  // Every change in the check marks counts as an edit.
  EventOnConfigurationChange();
}

void TVLMFormConfiguration::EventOnConfigurationChange() {
  btnApply->setEnabled(true);
}

void TVLMFormConfiguration::CheckBoxClicked(QCheckBox* Box, bool Stored) {
  // Switching a box back to the stored value leaves Apply as it is.
  if (Box->isChecked() != Stored) EventOnConfigurationChange();
}

void TVLMFormConfiguration::SetColorFromDialog(ColorSwatch* Swatch) {
  if (const std::optional<QColor> chosen = VLMChooseColor(this, Swatch->color()))
    Swatch->setColor(*chosen);
  // Apply is enabled even when the colour dialog was cancelled and the swatch kept its colour.
  EventOnConfigurationChange();
}

bool TVLMFormConfiguration::StoreControlsToConfig() {
  TVLMSystemConfigurator& config = *FSystem.AppConfigurator();
  // Starting from FLoaded keeps the fields that the dialog has no control for at their loaded
  // values.
  TVLMRecVelmoraConfig c = FLoaded;
  c.AlwaysOnTop = cbxConfigAlwaysOnTop->isChecked();
  c.ShowWindowCaption = cbxConfigShowWindowCaption->isChecked();
  c.LaunchAtStartup = cbxConfigLaunchAtStartup->isChecked();
  c.TransparentWindows = cbxConfigTransparent->isChecked();
  c.StartWithMinimize = cbxConfigStartWithMinimize->isChecked();
  // No percentage chosen (the record held a value not in the list): the value stays.
  bool ok = false;
  // The items are "10" to "100"; with no choice the text is empty and ok stays false.
  const uint32_t percent = cbxConfigTransparentValue->currentText().toUInt(&ok);
  if (ok) c.TransparentValue = percent;
  c.AnimateGridLines = cbxConfigAnimateGridLines->isChecked();
  // The item index is cast straight to the record's enum, so the item order must follow the enum's
  // values.
  c.ModeView = static_cast<TVLMModeViewForm>(CbxConfigModeView->currentIndex());
  c.GridColor = VLMFromQColor(shpConfigGridColor->color());
  c.BackgroundColor = VLMFromQColor(shpConfigBackColor->color());
  c.ChannelDownloadColor = VLMFromQColor(shpConfigDownGraphColor->color());
  c.ChannelUploadColor = VLMFromQColor(shpConfigUpGraphColor->color());
  const auto graphType = static_cast<TVLMChannelGraphType>(cbxConfigGraphType->currentIndex());
  c.ChannelDownloadGraphType = graphType;
  c.ChannelUploadGraphType = graphType;
  // The checked rows top to bottom; beyond the last slot they are dropped (the dialog says so).
  c.NetInterfaceIndexes.fill(kVLMEmptySlot);
  int slot = 0;
  for (int i = 0; i < lvwListAdapter->topLevelItemCount() && slot < kVLMAdapterSlots; ++i) {
    const QTreeWidgetItem* row = lvwListAdapter->topLevelItem(i);
    if (row->checkState(0) == Qt::Checked)
      c.NetInterfaceIndexes[slot++] = row->text(kIndexColumn).trimmed().toInt();
  }
  c.TrafficShowMAXAVG = static_cast<TVLMMAXAVGTraffic>(cbxConfigTrafficMAXAVG->currentIndex());
  c.TrafficShowBps = static_cast<TVLMBytesps>(cbxConfigTrafficBps->currentIndex());

  // What was edited here, over the record as it is now (the settings file may have brought a
  // change in while the dialog was open).
  config.Configuration = VLMMergeConfig(FLoaded, c, config.Configuration);
  // Set before the save: the record in memory has already changed, so after a failed save the next
  // attempt merges over that record.
  FLoaded = config.Configuration;
  try {
    config.SaveConfiguration();
  } catch (const std::exception& e) {
    VLMShowMessage(this, QString::fromStdString(e.what()));
    return false;
  }
  // Taken again after the save so FLoaded matches the record as it stands once saved.
  FLoaded = config.Configuration;
  // The adapter GUI may be absent; when present it is prepared again from the new record.
  if (FSystem.AdapterGUI()) FSystem.AdapterGUI()->DoPrepareGUI();
  return true;
}

void TVLMFormConfiguration::btnSaveClick() {
  if (!StoreControlsToConfig()) return;
  // The dialog closes only after a successful save; when saving fails its message has been shown
  // and the dialog stays open.
  accept();
}

void TVLMFormConfiguration::btnApplyClick() {
  if (!StoreControlsToConfig()) return;
  // Only Apply asks the configurator to update the windows after the change; OK goes straight to
  // accept.
  FSystem.AppConfigurator()->DoUpdWinAfterConfigChanged();
  // Apply is disabled only after a successful store; when saving fails it stays enabled so the
  // user can try again.
  btnApply->setEnabled(false);
}

void TVLMFormConfiguration::btnCancelClick() {
  // Nothing is stored; what earlier Apply clicks saved remains in force.
  reject();
}

void TVLMFormConfiguration::BtnReloadAdapterClick() {
  // Rebuilds the list from the monitor and the record, so check marks changed but not yet applied
  // are replaced by the stored ones.
  LoadAdapterList();
}

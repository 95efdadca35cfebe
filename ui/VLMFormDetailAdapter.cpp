/*
 * Shows one adapter's traffic in four tabbed lists: per-process rates, address-pair activity split
 * into this host's own conversations and everything else, TCP connections and listening ports.
 * SetAdapterIndex releases any earlier adapter, rebuilds the local-address and network lists,
 * empties every model and binds four callbacks on the adapter's detail-traffic object, which then
 * feed the page handlers; Unbind, reached from done and the destructor, clears those callbacks and
 * stops active sniffing. Each list handler changes its model only while its tab is current. Three
 * of the lists drop vanished rows by writing Live or Dead into a hidden mark cell and matching
 * rows by a composite key. Double-click or Return on an activity or TCP row opens the sniffing
 * window filtered on that row.
 */
#include "ui/VLMFormDetailAdapter.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "QvorShareLib/LibUtils/QvorNetSniffer.h"
#include "QvorShareLib/LibUtils/QvorNetSnifferHelper.h"
#include "desktop/VLMSystem.h"
#include "platform/Platform.h"
#include "platform/session/CaptureHelperPath.h"
#include "ui/TitlePanel.h"
#include "ui/VLMDetailListModel.h"
#include "ui/VLMFormSniffingAdapter.h"

namespace {

// Texts written into the hidden mark cell of the listening, TCP and activity models; kZero resets
// the activity age cell.
const QString kLive = QStringLiteral("Live");
const QString kDead = QStringLiteral("Dead");
const QString kZero = QStringLiteral("0");

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

QString Num(uint64_t v) {
  return QString::number(v);
}

// toULongLong gives 0 for text that is not a number, so an empty cell reads as 0.
uint64_t Value(const QString& cell) {
  return cell.toULongLong();
}

using TColumns = std::vector<TVLMDetailListModel::TColumn>;

// Shared by both activity models, which are made with acAge + 1 cells per row: the two cells past
// these seven visible columns hold the mark and the age.
const TColumns kActivityColumns = {{"Process Name", 100},
                                   {"PID", 50},
                                   {"Local Address", 100, false, true},
                                   {"Remote Address", 310, false, true},
                                   {"Tx (Bytes/s)", 80, true},
                                   {"Rx (Bytes/s)", 80, true},
                                   {"Total (Bytes/s)", 90, true}};

// The width of the widest address a row may show: eight groups of four of the font's widest
// hexadecimal digit (glyph widths differ: "ffff" is narrower than "dddd"), seven colons and the
// zone of a link-local address.
int WidestAddress(const QFontMetrics& Metrics) {
  // Worked example: a widest digit of 8 px, a colon of 3 px and a zone text of 30 px give 32 * 8 +
  // 7 * 3 + 30 = 307 px.
  int digit = 0;
  for (QChar c : QStringLiteral("0123456789abcdef"))
    digit = std::max(digit, Metrics.horizontalAdvance(c));
  return 32 * digit + 7 * Metrics.horizontalAdvance(QLatin1Char(':')) +
         Metrics.horizontalAdvance(QStringLiteral("%eth0"));
}

// Surrounding blanks are ignored; only the two all-zero forms count, so "0:0:0:0:0:0:0:0" is not
// treated as unspecified.
bool IsUnspecified(const QString& Address) {
  const QString a = Address.trimmed();
  return a == QLatin1String("0.0.0.0") || a == QLatin1String("::");
}

// The dotted address as a host-order number; false for anything else (IPv6 included).
bool IPv4Value(const QString& Address, uint32_t& Value) {
  const QStringList parts = Address.trimmed().split(QLatin1Char('.'));
  if (parts.size() != 4) return false;
  Value = 0;
  for (const QString& part : parts) {
    bool ok = false;
    const uint v = part.toUInt(&ok);
    if (!ok || v > 255) return false;
    Value = (Value << 8) | v;
  }
  return true;
}

// One status line: pairs of a fixed caption and its value label, `PerRow` pairs to a row. The
// line never sets the window's width: a value that grows (a drop count, a rate of ten digits)
// must not widen the window at the next showing or tab change, so its lines take what width
// the window has and the longest one is broken into rows instead.
QWidget* StatusLine(QWidget* Parent, std::initializer_list<std::pair<const char*, QLabel**>> Items,
                    std::initializer_list<const char*> Initial, int PerRow = 8) {
  // Ignored horizontal policy: the line's size hint does not count toward the window's width.
  auto* line = new QWidget(Parent);
  line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* rows = new QVBoxLayout(line);
  rows->setContentsMargins(4, 2, 4, 2);
  rows->setSpacing(2);
  QHBoxLayout* layout = nullptr;
  int inRow = 0;
  auto initial = Initial.begin();
  for (const auto& [caption, label] : Items) {
    // A new row starts before the first pair and after every PerRow pairs; four pairs with PerRow
    // 3 give a row of three and a row of one, each closed with a stretch.
    if (!layout || inRow == PerRow) {
      if (layout) layout->addStretch();
      layout = new QHBoxLayout;
      rows->addLayout(layout);
      inRow = 0;
    }
    ++inRow;
    layout->addWidget(new QLabel(caption, line));
    *label = new QLabel(*initial++, line);
    QFont bold = (*label)->font();
    bold.setBold(true);
    (*label)->setFont(bold);
    layout->addWidget(*label);
    layout->addSpacing(16);
  }
  if (layout) layout->addStretch();
  return line;
}

// Key of a listening row: PID text, protocol, port and local address joined by '|'. The same
// string is stored with the row on Append and looked up with Find, so both must be built the same
// way.
std::string ListenKey(const TVLMObjectDetailTraffic& r) {
  return PidText(r) + '|' + r.Protocol() + '|' + std::to_string(r.LocalPort()) + '|' +
         r.LocalAddress();
}

// Into a buffer that is reused from row to row: ten thousand connections, no allocation each.
void TCPKey(const TVLMObjectDetailTraffic& r, std::string& key) {
  // Cleared first, so the buffer holds only this row's key: PID, local address and port, remote
  // address and port, in that order.
  key.clear();
  key += PidText(r);
  key += '|';
  key += r.LocalAddress();
  key += '|';
  key += std::to_string(r.LocalPort());
  key += '|';
  key += r.RemoteAddress();
  key += '|';
  key += std::to_string(r.RemotePort());
}

}  // namespace

// Builds every model and view before any adapter is bound; no callback arrives until
// SetAdapterIndex calls Bind.
TVLMFormDetailAdapter::TVLMFormDetailAdapter(TVLMSystem& System, QWidget* Parent)
    : QDialog(Parent), FSystem(System) {
  setWindowTitle("Detail Network Traffic");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  resize(kClientWidth, kClientHeight);

  auto* title = new vlm::ui::TitlePanel(this);
  LblAdapter = title->Label();
  LblCapture = new QLabel(this);
  LblCapture->setWordWrap(true);
  LblCapture->setTextInteractionFlags(Qt::TextSelectableByMouse);
  LblCapture->setStyleSheet(
      "QLabel { background: #FFF4CE; color: #4A3B00; border: 1px solid #E0C060; padding: 4px; }");
  LblCapture->hide();

  // pcBwTotal + 1 cells per row: exactly the nine visible columns, with no hidden cells, so
  // process rows carry no mark.
  ModelMain = new TVLMDetailListModel({{"Process Name", 120},
                                       {"File Path", 150},
                                       {"PID", 50},
                                       {"Tx (Bytes/s)", 80, true},
                                       {"Rx (Bytes/s)", 80, true},
                                       {"Total (Bytes/s)", 100, true},
                                       {"Bandw. Tx", 80, true},
                                       {"Bandw. Rx", 80, true},
                                       {"Bandw. Total", 80, true}},
                                      pcBwTotal + 1, this);
  // The two activity models are separate instances over the same column set; the handler picks one
  // per new row.
  ModelNetworkActivity = new TVLMDetailListModel(kActivityColumns, acAge + 1, this);
  ModelForwNetworkActivity = new TVLMDetailListModel(kActivityColumns, acAge + 1, this);
  // tcMark + 1 cells against seven visible columns: the handler's Append adds the raw local and
  // remote addresses and the mark after them.
  ModelTCP = new TVLMDetailListModel({{"Process Name", 200},
                                      {"PID", 50},
                                      {"Local Address", 150, false, true},
                                      {"Local Port", 80},
                                      {"Remote Address", 150, false, true},
                                      {"Remote Port", 80},
                                      {"State", 100}},
                                     tcMark + 1, this);
  // lcMark + 1 cells against six visible columns: the raw address and the mark follow.
  ModelListening = new TVLMDetailListModel({{"Process Name", 150},
                                            {"File Path", 330},
                                            {"PID", 50},
                                            {"Address", 180, false, true},
                                            {"Port", 50},
                                            {"Protocol", 60}},
                                           lcMark + 1, this);

  // Without scroll buttons every one of the four tabs stays in view at once.
  PcgMain = new QTabWidget(this);
  PcgMain->setAccessibleName("Detail Network Traffic");
  PcgMain->setUsesScrollButtons(false);

  // Process Network Activity
  auto* TshProcessNetActivity = new QWidget;
  {
    auto* v = new QVBoxLayout(TshProcessNetActivity);
    v->setContentsMargins(2, 2, 2, 2);
    LvwMain = MakeList(ModelMain, TshProcessNetActivity);
    LvwMain->setAccessibleName("Process Network Activity");
    v->addWidget(LvwMain, 1);
    v->addWidget(StatusLine(TshProcessNetActivity,
                            {{"Number of Records :", &LblInfoNumberProcess},
                             {"Total Tx :", &LblInfoTotalTx},
                             {"Total Rx :", &LblInfoTotalRx}},
                            {"0 process records", "0 Bytes/s", "0 Bytes/s"}));
  }
  // Network Activity: two titled lists with a splitter between them
  auto* TshNetworkActivity = new QWidget;
  {
    auto* v = new QVBoxLayout(TshNetworkActivity);
    v->setContentsMargins(2, 2, 2, 2);
    auto* splitter = new QSplitter(Qt::Vertical, TshNetworkActivity);
    // Builds one titled box with its list inside the splitter and wires the double-click and the
    // Return-key filter; the returned view is stored in the member.
    auto titled = [&](const char* caption, TVLMDetailListModel* model) {
      auto* box = new QGroupBox(caption, splitter);
      auto* l = new QVBoxLayout(box);
      l->setContentsMargins(2, 2, 2, 2);
      QTableView* view = MakeList(model, box);
      view->setAccessibleName(caption);
      view->setToolTip("Double Click on Item to show Sniffing Form");
      connect(view, &QTableView::doubleClicked, this,
              &TVLMFormDetailAdapter::LvwNetworkActivityDblClick);
      view->installEventFilter(this);
      l->addWidget(view);
      splitter->addWidget(box);
      return view;
    };
    LvwNetworkActivity = titled("Network Activity On Local Addresses", ModelNetworkActivity);
    LvwForwNetworkActivity =
        titled("Broadcast, Forwarding and Other Network Activity", ModelForwNetworkActivity);
    v->addWidget(splitter, 1);
    // Four pairs, three to a row, so the drop count sits on a second row and its growth cannot
    // push the totals off.
    v->addWidget(StatusLine(TshNetworkActivity,
                            {{"Number of Records :", &LblInfoNetActivityRecords},
                             {"Total Tx :", &LblInfoTotalTxNetActivity},
                             {"Total Rx :", &LblInfoTotalRxNetActivity},
                             {"Dropped by the kernel :", &LblInfoDropped}},
                            {"0 activity records", "0 Bytes/s", "0 Bytes/s", "0 packets"}, 3));
  }
  // TCP Connection
  auto* TshNetworkConnection = new QWidget;
  {
    auto* v = new QVBoxLayout(TshNetworkConnection);
    v->setContentsMargins(2, 2, 2, 2);
    LvwTCP = MakeList(ModelTCP, TshNetworkConnection);
    LvwTCP->setAccessibleName("TCP Connection");
    LvwTCP->setToolTip("Double Click on Item to show Sniffing Form");
    connect(LvwTCP, &QTableView::doubleClicked, this, &TVLMFormDetailAdapter::LvwTCPDblClick);
    LvwTCP->installEventFilter(this);
    v->addWidget(LvwTCP, 1);
    v->addWidget(StatusLine(TshNetworkConnection,
                            {{"Number of Records :", &LblInfoTCPConnectionNumRecord},
                             {"ESTABLISHED :", &LblInfoEstablished},
                             {"SYN STATE :", &LblInfoSynState},
                             {"FIN STATE :", &LblInfoFinState},
                             {"CLOSED STATE :", &LblInfoClosed}},
                            {"0 connection records", "0", "0", "0", "0"}));
  }
  // Listening Ports
  auto* TshListeningPorts = new QWidget;
  {
    auto* v = new QVBoxLayout(TshListeningPorts);
    v->setContentsMargins(2, 2, 2, 2);
    LvwListening = MakeList(ModelListening, TshListeningPorts);
    LvwListening->setAccessibleName("Listening Ports");
    v->addWidget(LvwListening, 1);
    v->addWidget(StatusLine(TshListeningPorts,
                            {{"Number of Records :", &LblInfoListeningNumRecord}}, {"0 records"}));
  }
  // The tab order must match the TPage values: PageActive compares currentIndex with them
  // directly.
  PcgMain->addTab(TshProcessNetActivity, "Process Network Activity");
  PcgMain->addTab(TshNetworkActivity, "Network Activity");
  PcgMain->addTab(TshNetworkConnection, "TCP Connection");
  PcgMain->addTab(TshListeningPorts, "Listening Ports");
  // Starts on the process page, so only EventOnGetListProcNetwork fills its list until the user
  // changes tab.
  PcgMain->setCurrentIndex(pgProcessNetActivity);

  auto* PnlControl = new QWidget(this);
  auto* buttons = new QHBoxLayout(PnlControl);
  buttons->addStretch();
  btnOK = new QPushButton("OK", PnlControl);
  btnOK->setDefault(true);
  buttons->addWidget(btnOK);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(title);
  layout->addWidget(LblCapture);
  layout->addWidget(PcgMain, 1);
  layout->addWidget(PnlControl);

  // Centred on the primary screen's free area; without a screen the window keeps the position the
  // platform gives it.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

TVLMFormDetailAdapter::~TVLMFormDetailAdapter() {
  // Clears the callbacks before the window goes, so the adapter no longer calls handlers of a
  // destroyed object.
  Unbind();
}

QTableView* TVLMFormDetailAdapter::MakeList(TVLMDetailListModel* Model, QWidget* Parent) {
  // One proxy per view, owned by the dialog; views show the proxy, so rows seen by a view must be
  // mapped back to the model with mapToSource.
  auto* proxy = new QSortFilterProxyModel(this);
  proxy->setSourceModel(Model);
  // Texts are compared as texts, numbers included ("100" before "20").
  proxy->setSortRole(Qt::DisplayRole);
  auto* view = new QTableView(Parent);
  view->setModel(proxy);
  view->setShowGrid(true);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setSortingEnabled(true);
  // Column -1 leaves the proxy unsorted, so rows appear in the model's order.
  view->sortByColumn(-1, Qt::AscendingOrder);  // arrival order until a header is clicked
  view->verticalHeader()->hide();
  view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Fixed row height from the font, so every row is measured the same.
  view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
  view->horizontalHeader()->setHighlightSections(false);
  view->setWordWrap(false);
  for (int c = 0; c < static_cast<int>(Model->Columns().size()); ++c)
    view->setColumnWidth(c, Model->Columns()[c].Width);
  // Registered so showEvent can widen this view's columns again once the style's fonts are known.
  FListViews.append({view, Model});
  WidenColumns(*view, *Model);
  return view;
}

// --- binding ----------------------------------------------------------------------------------

void TVLMFormDetailAdapter::SetAdapterIndex(uint32_t Value) {
  // Whatever was bound before is released first, as closing does.
  Unbind();
  // Stored even when no adapter is found; the double-click handlers read this index, not FAdapter.
  FAdapterIndex = Value;
  TVLMSystemNetAdapter* adapter =
      FSystem.NetMonitor() ? FSystem.NetMonitor()->GetNetAdapter(static_cast<int32_t>(Value))
                           : nullptr;
  // Set before UpdateListLocalAddress and UpdateCaptureBanner, which read FAdapter; Bind runs only
  // afterwards, so no callback can meet the old lists.
  FAdapter = adapter;
  LblAdapter->setText(adapter ? Q(adapter->Description()) : QString());
  UpdateListLocalAddress();
  for (TVLMDetailListModel* m :
       {ModelMain, ModelNetworkActivity, ModelForwNetworkActivity, ModelTCP, ModelListening})
    m->Clear();
  UpdateCaptureBanner();
  if (adapter) Bind(adapter);
}

// Each callback captures this; they stay set until Unbind replaces them with empty functions.
void TVLMFormDetailAdapter::Bind(TVLMSystemNetAdapter* Adapter) {
  TVLMSystemNetDetailTraffic& detail = Adapter->DetailTraffic();
  detail.SetOnGetListListening([this](const TVLMDetailList& L) { EventOnGetListListening(L); });
  detail.SetOnGetListTCPConnection(
      [this](const TVLMDetailList& L) { EventOnGetListTCPConnection(L); });
  detail.SetOnGetListNetworkActivity(
      [this](const TVLMDetailList& L) { EventOnGetListNetworkActivity(L); });
  detail.SetOnGetListProcNetwork([this](const TVLMDetailList& L) { EventOnGetListProcNetwork(L); });
  // The capture stays open while nobody reads it, and the kernel drops what its buffer cannot
  // hold meanwhile: those are no drops of this window's capture.
  Adapter->RestartDropCount();
  LblInfoDropped->setText(QStringLiteral("0 packets"));
  // Sniffing is switched on last, after the callbacks and the drop counter are ready.
  Adapter->SetActiveSniffing(true);
}

// A second call does nothing, since FAdapter is null after the first; SetAdapterIndex, done and
// the destructor may all call it.
void TVLMFormDetailAdapter::Unbind() {
  if (!FAdapter) return;
  TVLMSystemNetDetailTraffic& detail = FAdapter->DetailTraffic();
  detail.SetOnGetListListening({});
  detail.SetOnGetListTCPConnection({});
  detail.SetOnGetListNetworkActivity({});
  detail.SetOnGetListProcNetwork({});
  FAdapter->SetActiveSniffing(false);
  FAdapter = nullptr;
}

// accept and reject both end here, so OK and closing the dialog release the adapter and its
// capture.
void TVLMFormDetailAdapter::done(int Result) {
  Unbind();
  QDialog::done(Result);
}

void TVLMFormDetailAdapter::UpdateListLocalAddress() {
  // The wildcard and loopback addresses of both families always count as local, whichever adapter
  // is bound.
  FListLocalAddress = {"0.0.0.0", "127.0.0.1", "::", "::1"};
  FListNetworks.clear();
  if (!FAdapter) return;
  for (const auto& address : FAdapter->ListIPAddress()) {
    if (address.IpAddress.empty()) continue;
    FListLocalAddress << Q(address.IpAddress);
    uint32_t a = 0, m = 0;
    // Only pairs where both address and mask parse as IPv4 are kept; FListNetworks serves the
    // directed-broadcast test in IsGroupAddress.
    if (IPv4Value(Q(address.IpAddress), a) && IPv4Value(Q(address.IpMask), m))
      FListNetworks.push_back({a, m});
  }
  // A link-local address is this adapter's only in its zone: the socket tables write it with
  // the interface's name ("fe80::1%eth0"), and so does this list.
  const QString zone = QLatin1Char('%') + Q(FAdapter->Name());
  // Only entries whose Scope is "link" get the zone; other IPv6 addresses are kept bare.
  for (const auto& address : FAdapter->ListIPv6Address())
    FListLocalAddress << Q(address.Address) + (address.Scope == "link" ? zone : QString());
}

bool TVLMFormDetailAdapter::IsLocalAddress(const QString& Address) const {
  return IsLocalAddress(Address.toStdString());
}

bool TVLMFormDetailAdapter::IsLocalAddress(const std::string& Address) const {
  // A view over the std::string's bytes, read as Latin-1, used only within this call.
  const QLatin1String text(Address.data(), static_cast<qsizetype>(Address.size()));
  // Captured packets carry no zone: one on this adapter's link matches its link-local address.
  const bool zoneless = Address.find('%') == std::string::npos;
  for (const QString& local : FListLocalAddress) {
    if (local == text) return true;
    // Example: a captured "fe80::1" against the listed "fe80::1%eth0": the list entry is longer,
    // holds '%' at index 7 and starts with the text, so it matches. An address that carries its
    // own zone must match an entry exactly.
    if (zoneless && local.size() > text.size() && local.at(text.size()) == QLatin1Char('%') &&
        local.startsWith(text))
      return true;
  }
  return false;
}

// Surrounding blanks are trimmed before both the IPv6 prefix test and the IPv4 parse.
bool TVLMFormDetailAdapter::IsGroupAddress(const QString& Address) const {
  const QString a = Address.trimmed();
  // IPv6 has no broadcast; its multicast groups are ff00::/8.
  if (a.startsWith(QLatin1String("ff"), Qt::CaseInsensitive) && a.contains(QLatin1Char(':')))
    return true;
  uint32_t v = 0;
  if (!IPv4Value(a, v)) return false;
  if (v == 0xFFFFFFFFu || (v >> 28) == 0xE) return true;  // limited broadcast, 224.0.0.0/4
  // The directed broadcast of one of this adapter's networks.
  for (const auto& [address, mask] : FListNetworks)
    if (mask != 0xFFFFFFFFu && mask != 0 && v == ((address & mask) | ~mask)) return true;
  return false;
}

// Only exact texts are replaced; the raw address is stored in a hidden cell so the sniffing filter
// can use it.
QString TVLMFormDetailAdapter::DisplayAddress(const QString& Address) {
  if (Address == "0.0.0.0") return QStringLiteral("Unspecified/0.0.0.0");
  if (Address == "::") return QStringLiteral("Unspecified/::");
  if (Address == "127.0.0.1" || Address == "::1") return QStringLiteral("Loopback");
  return Address;
}

// Every sniffer is checked and each failing one overwrites text, so the last failure in the list
// is the one shown; with no failure the banner is hidden.
void TVLMFormDetailAdapter::UpdateCaptureBanner() {
  QString text;
  if (FAdapter) {
    for (const auto& sniffer : FAdapter->ListSniffer()) {
      if (const auto* pcap = dynamic_cast<const TQVNetSnifferPCap*>(sniffer.get());
          pcap && !pcap->Initialized())
        text = "Packets cannot be captured on this adapter: " + Q(pcap->LastError());
      if (const auto* helper = dynamic_cast<const TQVNetSnifferHelper*>(sniffer.get());
          helper && !helper->Initialized()) {
        const QString why = Q(helper->LastError());
        text = "Packets cannot be captured on this adapter: " + why;
        // Refused for want of the right: the right is membership of the helper's group.
        if (why.contains("not a member") || why.contains("ermission denied")) {
          // Without USER in the environment the command shows the word USER in place of a login
          // name.
          QString user = qEnvironmentVariable("USER");
          if (user.isEmpty()) user = QStringLiteral("USER");
          text += QStringLiteral(
                      "\nMembers of the group %1 may capture. Ask an administrator to "
                      "run (as root), then log in again:\nadduser %2 %1")
                      .arg(QString::fromLatin1(vlm::platform::kCaptureGroup), user);
        }
      }
    }
  }
  // The text is set only when it differs, since this runs every cycle.
  if (LblCapture->text() != text) LblCapture->setText(text);
  LblCapture->setVisible(!text.isEmpty());
}

void TVLMFormDetailAdapter::UpdateDropped() {
  // Counted from the binding on (the adapter restarts its count there), refreshed every cycle.
  if (FAdapter) LblInfoDropped->setText(Num(FAdapter->DroppedPackets()) + " packets");
}

void TVLMFormDetailAdapter::WidenColumns(QTableView& View, const TVLMDetailListModel& Model) {
  // The designed widths are where a column starts; none is narrower than its caption, and an
  // address column holds a whole IPv6 address. Measured again once the window is shown, when
  // the views have the fonts of their style; a column is only ever widened.
  const QFontMetrics cells = View.fontMetrics();
  const QFontMetrics header = View.horizontalHeader()->fontMetrics();
  // Padding is twice the style's header margin plus 16 px for the sort indicator area.
  const int padding = 2 * View.style()->pixelMetric(QStyle::PM_HeaderMargin) + 16;
  for (int c = 0; c < static_cast<int>(Model.Columns().size()); ++c) {
    const auto& column = Model.Columns()[c];
    // The caption is measured with the header's font, the address with the cells' font.
    int width = header.horizontalAdvance(QString::fromLatin1(column.Caption)) + padding;
    if (column.Address) width = std::max(width, WidestAddress(cells) + 12);
    if (width > View.columnWidth(c)) View.setColumnWidth(c, width);
  }
}

void TVLMFormDetailAdapter::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  for (const auto& [view, model] : FListViews) WidenColumns(*view, *model);
}

// sizeHintForColumn measures only the rows in sight, so scrolling to wider rows widens the column
// at the next cycle.
void TVLMFormDetailAdapter::FitColumns(QTableView* View) {
  // A column grows to the widest text in sight and never shrinks (a width the user chose
  // stays); the window keeps its size, the list scrolls.
  const int columns = View->model()->columnCount();
  // Public as the item view's (QTableView narrows its access), measured over the rows in sight.
  const QAbstractItemView& view = *View;
  for (int c = 0; c < columns; ++c) {
    const int wanted = view.sizeHintForColumn(c);
    if (wanted > View->columnWidth(c)) View->setColumnWidth(c, wanted);
  }
}

// True only when the tab at index Page is current; depends on the order of the addTab calls.
bool TVLMFormDetailAdapter::PageActive(TPage Page) const {
  return PcgMain->currentIndex() == Page;
}

// --- page handlers ------------------------------------------------------------------------------

void TVLMFormDetailAdapter::EventOnGetListListening(const TVLMDetailList& List) {
  // The drop count and the banner are refreshed even when the listening tab is hidden.
  UpdateDropped();        // first handler of every cycle
  UpdateCaptureBanner();  // a helper that stopped since the last cycle is shown from now on
  if (!PageActive(pgListeningPorts)) return;
  TVLMDetailListModel& m = *ModelListening;
  // An empty list empties the page at once, skipping the Dead stage.
  if (List.empty()) {
    m.Clear();
    return;
  }
  // Sweep: rows still Dead from the previous pass go now, all others are set Dead, and each one
  // found again below is set Live. A listener that vanishes stays one pass as Dead and is removed
  // at the next.
  m.RemoveIf([&](int row) { return m.Cell(row, lcMark) == kDead; });
  for (int row = 0; row < m.Count(); ++row) m.SetCell(row, lcMark, kDead);
  for (const auto& r : List) {
    const QString address = Q(r->LocalAddress());
    // Sockets on addresses of other adapters are skipped; the four wildcard and loopback addresses
    // always pass.
    if (!IsLocalAddress(address)) continue;
    std::string key = ListenKey(*r);
    if (const int row = m.Find(key); row >= 0) {
      m.SetCell(row, lcMark, kLive);
      continue;
    }
    // Eight cells: six visible, then the raw address and the mark. The key is moved, as it is not
    // used again.
    m.Append({Q(r->ProgramName()), Q(r->PathFile()), Q(PidText(*r)), DisplayAddress(address),
              Num(r->LocalPort()), Q(r->Protocol()), address, kLive},
             std::move(key));
  }
  LblInfoListeningNumRecord->setText(Num(m.Count()) + " records");
  FitColumns(LvwListening);
}

void TVLMFormDetailAdapter::EventOnGetListTCPConnection(const TVLMDetailList& List) {
  if (!PageActive(pgNetworkConnection)) return;
  TVLMDetailListModel& m = *ModelTCP;
  if (List.empty()) {
    m.Clear();
    return;
  }
  // The same two-pass sweep as the listening page, on the TCP mark cell.
  m.RemoveIf([&](int row) { return m.Cell(row, tcMark) == kDead; });
  for (int row = 0; row < m.Count(); ++row) m.SetCell(row, tcMark, kDead);
  std::string key;
  for (const auto& r : List) {
    if (!IsLocalAddress(r->LocalAddress())) continue;
    // One buffer serves every record; Append gets a copy, as the buffer is reused for the next
    // record.
    TCPKey(*r, key);
    if (const int row = m.Find(key); row >= 0) {
      m.SetCell(row, tcMark, kLive);
      // The row follows the connection's current state.
      if (m.Cell(row, tcState) != QLatin1String(r->TCPState().c_str()))
        m.SetCell(row, tcState, Q(r->TCPState()));
      continue;
    }
    const QString local = Q(r->LocalAddress()), remote = Q(r->RemoteAddress());
    m.Append({Q(r->ProgramName()), Q(PidText(*r)), DisplayAddress(local), Num(r->LocalPort()),
              DisplayAddress(remote), Num(r->RemotePort()), Q(r->TCPState()), local, remote, kLive},
             key);
  }
  // Counts every row, Dead ones included. States outside these names, such as TIME-WAIT, count
  // only in the record total.
  int established = 0, syn = 0, fin = 0, closed = 0;
  for (int row = 0; row < m.Count(); ++row) {
    const QString& state = m.Cell(row, tcState);
    if (state == "ESTABLISHED")
      ++established;
    else if (state == "SYN-SENT" || state == "SYN-RCVD")
      ++syn;
    else if (state == "FIN-WAIT1" || state == "FIN-WAIT2")
      ++fin;
    else if (state == "CLOSED")
      ++closed;
  }
  LblInfoEstablished->setText(Num(established));
  LblInfoSynState->setText(Num(syn));
  LblInfoFinState->setText(Num(fin));
  LblInfoClosed->setText(Num(closed));
  LblInfoTCPConnectionNumRecord->setText(Num(m.Count()) + " connection records");
  FitColumns(LvwTCP);
}

void TVLMFormDetailAdapter::EventOnGetListNetworkActivity(const TVLMDetailList& List) {
  if (!PageActive(pgNetworkActivity)) return;
  TVLMDetailListModel* lists[] = {ModelNetworkActivity, ModelForwNetworkActivity};
  if (List.empty()) {
    for (auto* m : lists) m->Clear();
    return;
  }
  // Ageing: a row that is not fed is "Dead" for a while, and goes at the eighth pass after it was
  // last fed.
  for (auto* m : lists) {
    m->RemoveIf(
        [&](int row) { return m->Cell(row, acMark) == kDead && Value(m->Cell(row, acAge)) > 5; });
    // Trace: a row last fed at pass N is Dead with age 0 at N+1, reaches age 6 at N+7 and is
    // removed by the RemoveIf at N+8.
    for (int row = 0; row < m->Count(); ++row) {
      if (m->Cell(row, acMark) != kDead) {
        m->SetCell(row, acMark, kDead);
        m->SetCell(row, acAge, kZero);
      } else {
        m->SetCell(row, acAge, Num(Value(m->Cell(row, acAge)) + 1));
      }
    }
  }
  // A row shows the sum of this cycle's flows between its two addresses: the first flow of the
  // cycle starts it from 0, the others add to it.
  std::set<std::pair<TVLMDetailListModel*, int>> fed;
  for (const auto& r : List) {
    // The key joins the two addresses in an order chosen by FlagSent; the same two strings become
    // the row's Local and Remote cells if the row is new.
    const std::string& localSide = r->FlagSent() ? r->LocalAddress() : r->RemoteAddress();
    const std::string& remoteSide = r->FlagSent() ? r->RemoteAddress() : r->LocalAddress();
    std::string key = localSide + '|' + remoteSide;
    TVLMDetailListModel* m = nullptr;
    int row = -1;
    // Both lists are searched, so a key already shown in one list is updated there and never added
    // to the other.
    for (auto* list : lists)
      if ((row = list->Find(key)) >= 0) {
        m = list;
        break;
      }
    if (m) {
      uint64_t tx = Value(m->Cell(row, acTx)), rx = Value(m->Cell(row, acRx));
      // insert reports true only the first time this row is met in this cycle, which is when its
      // old rates are dropped.
      if (fed.insert({m, row}).second) tx = rx = 0;
      // Each flow adds only to its own direction: sent flows to Tx, others to Rx.
      if (r->FlagSent())
        tx += r->TxSpeed();
      else
        rx += r->RxSpeed();
      m->SetCell(row, acTx, Num(tx));
      m->SetCell(row, acRx, Num(rx));
      m->SetCell(row, acTotal, Num(tx + rx));
      m->SetCell(row, acMark, kLive);
      m->SetCell(row, acAge, kZero);
      continue;
    }
    const QString local = Q(localSide), remote = Q(remoteSide);
    // The upper list holds this computer's own conversations: one side is local, neither is
    // unspecified (0.0.0.0 or ::, a host without an address yet) and the other side is one
    // host, not a broadcast or multicast group. The rest goes below: broadcasts and multicasts
    // (those this computer sends included), traffic between other hosts, DHCP from 0.0.0.0.
    const bool upper = (IsLocalAddress(local) || IsLocalAddress(remote)) && !IsUnspecified(local) &&
                       !IsUnspecified(remote) && !IsGroupAddress(local) && !IsGroupAddress(remote);
    m = upper ? lists[0] : lists[1];
    const QString name = Q(r->ProgramName());
    // A process the traffic object could not name shows "-" for its PID; the double-click handler
    // turns "-" back into 0.
    const QString pid =
        name == TVLMSystemNetDetailTraffic::kUnknownProcess ? QStringLiteral("-") : Num(r->PID());
    // A new row takes Total from TotalSpeed, while an updated row's Total is recomputed as Tx plus
    // Rx.
    row = m->Append({name, pid, local, remote, Num(r->TxSpeed()), Num(r->RxSpeed()),
                     Num(r->TotalSpeed()), kLive, kZero},
                    std::move(key));
    fed.insert({m, row});
  }
  // Dead rows keep their last rates, so they count in these totals until they are removed.
  uint64_t tx = 0, rx = 0;
  int records = 0;
  for (auto* m : lists) {
    records += m->Count();
    for (int row = 0; row < m->Count(); ++row) {
      tx += Value(m->Cell(row, acTx));
      rx += Value(m->Cell(row, acRx));
    }
  }
  LblInfoNetActivityRecords->setText(Num(records) + " activity records");
  LblInfoTotalTxNetActivity->setText(Num(tx) + " Bytes/s");
  LblInfoTotalRxNetActivity->setText(Num(rx) + " Bytes/s");
  FitColumns(LvwNetworkActivity);
  FitColumns(LvwForwNetworkActivity);
}

void TVLMFormDetailAdapter::EventOnGetListProcNetwork(const TVLMDetailList& List) {
  // No sweep here: rows are only added or updated, and go only when SetAdapterIndex clears the
  // model. An empty list changes nothing.
  if (!PageActive(pgProcessNetActivity) || List.empty()) return;
  TVLMDetailListModel& m = *ModelMain;
  for (const auto& r : List) {
    const std::string pid = PidText(*r);
    // Rows are keyed by the PID text alone, so a process keeps one row for every cycle it appears
    // in.
    const int row = m.Find(pid);
    if (row < 0) {
      m.Append({Q(r->ProgramName()), Q(r->PathFile()), Q(pid), Num(r->TxSpeed()), Num(r->RxSpeed()),
                Num(r->TotalSpeed()), Num(r->TxBandwidth()), Num(r->RxBandwidth()),
                Num(r->TotalBandwidth())},
               pid);
      continue;
    }
    m.SetCell(row, pcTx, Num(r->TxSpeed()));
    m.SetCell(row, pcRx, Num(r->RxSpeed()));
    m.SetCell(row, pcTotal, Num(r->TotalSpeed()));
    m.SetCell(row, pcBwTx, Num(r->TxBandwidth()));
    m.SetCell(row, pcBwRx, Num(r->RxBandwidth()));
    m.SetCell(row, pcBwTotal, Num(r->TotalBandwidth()));
  }
  uint64_t tx = 0, rx = 0;
  for (int row = 0; row < m.Count(); ++row) {
    tx += Value(m.Cell(row, pcTx));
    rx += Value(m.Cell(row, pcRx));
  }
  LblInfoNumberProcess->setText(Num(m.Count()) + " Process records");
  LblInfoTotalTx->setText(Num(tx) + " Bytes/s");
  LblInfoTotalRx->setText(Num(rx) + " Bytes/s");
  FitColumns(LvwMain);
}

// --- double-clicks ------------------------------------------------------------------------------

bool TVLMFormDetailAdapter::eventFilter(QObject* Watched, QEvent* Event) {
  // Only plain Return or Enter, with nothing but the keypad modifier, is taken; every other event
  // goes to the base filter.
  if (Event->type() != QEvent::KeyPress) return QDialog::eventFilter(Watched, Event);
  const auto* key = static_cast<QKeyEvent*>(Event);
  if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
      (key->modifiers() & ~Qt::KeypadModifier))
    return QDialog::eventFilter(Watched, Event);
  // The filter is installed on the TCP view and the two activity views only, so any view that is
  // not LvwTCP is an activity view.
  auto* view = qobject_cast<QTableView*>(Watched);
  // Without a selected row, Return keeps its usual meaning (the OK button).
  if (!view || !view->currentIndex().isValid() || !view->selectionModel()->hasSelection())
    return QDialog::eventFilter(Watched, Event);
  if (view == LvwTCP)
    LvwTCPDblClick(view->currentIndex());
  else
    LvwNetworkActivityDblClick(view->currentIndex());
  // Consumed, so the dialog's default OK button is not pressed as well.
  return true;
}

TVLMFormSniffingAdapter& TVLMFormDetailAdapter::Sniffing() {
  // Created on first use with this dialog as parent, then reused for every later double-click.
  if (!FSniffing) FSniffing = new TVLMFormSniffingAdapter(FSystem, this);
  // A window already open starts again with the new filter.
  if (FSniffing->isVisible()) FSniffing->done(QDialog::Rejected);
  return *FSniffing;
}

void TVLMFormDetailAdapter::LvwNetworkActivityDblClick(const QModelIndex& Index) {
  // An adapter index of 0 opens nothing.
  if (FAdapterIndex == 0 || !Index.isValid()) return;
  // The index belongs to the sorted proxy; its row is mapped to the model row before any cell is
  // read.
  const auto* proxy = qobject_cast<const QSortFilterProxyModel*>(Index.model());
  const auto* m = qobject_cast<const TVLMDetailListModel*>(proxy->sourceModel());
  const int row = proxy->mapToSource(Index).row();
  TVLMFormSniffingAdapter& sniffing = Sniffing();
  // When the activity tab is not current, the filter setters are skipped and only the adapter
  // index is set before opening.
  if (PageActive(pgNetworkActivity)) {
    sniffing.SetProgramName(m->Cell(row, acName).toStdString());
    const QString pid = m->Cell(row, acPID).trimmed();
    sniffing.SetPID(pid == "-" ? 0 : pid.toUInt());
    sniffing.SetSrcAddress(m->Cell(row, acLocal).toStdString());
    // Ports 0: activity rows hold no ports, so the filter names only the two addresses.
    sniffing.SetSrcPort(0);
    sniffing.SetDestAddress(m->Cell(row, acRemote).toStdString());
    sniffing.SetDestPort(0);
    sniffing.SetPacketType("ALL");
  }
  sniffing.SetAdapterIndex(FAdapterIndex);
  // Opened window-modal, unlike the TCP path, which shows the same window without modality.
  sniffing.open();  // modal
}

void TVLMFormDetailAdapter::LvwTCPDblClick(const QModelIndex& Index) {
  if (FAdapterIndex == 0 || !Index.isValid()) return;
  const auto* proxy = qobject_cast<const QSortFilterProxyModel*>(Index.model());
  const int row = proxy->mapToSource(Index).row();
  // Reads ModelTCP directly, since only LvwTCP calls this handler.
  const TVLMDetailListModel& m = *ModelTCP;
  TVLMFormSniffingAdapter& sniffing = Sniffing();
  if (PageActive(pgNetworkConnection)) {
    sniffing.SetProgramName(m.Cell(row, tcName).toStdString());
    const QString pid = m.Cell(row, tcPID).trimmed();
    sniffing.SetPID(pid == "-" ? 0 : pid.toUInt());
    // The raw addresses, not the display texts: "Loopback" would match no packet.
    sniffing.SetSrcAddress(m.Cell(row, tcRawLocal).toStdString());
    // Port cells hold the numbers written by Num, so toUInt reads them back unchanged.
    sniffing.SetSrcPort(m.Cell(row, tcLocalPort).toUInt());
    sniffing.SetDestAddress(m.Cell(row, tcRawRemote).toStdString());
    sniffing.SetDestPort(m.Cell(row, tcRemotePort).toUInt());
    sniffing.SetPacketType("TCP");
  }
  sniffing.SetAdapterIndex(FAdapterIndex);
  sniffing.show();  // not modal
}

/*
 * Filters the packets of one bound adapter, keeps them in a shared block and shows one at a time,
 * with its properties in a list and its bytes in a hex view where the headers are marked.
 * KeepPacket runs on the adapter's handler and appends under the block's lock. The timer, the
 * Prev/Next buttons and ShowPacket read the block under that same lock. Showing the window
 * (FormShow) copies the filter into the block and opens it. done (FormClose) closes it and drops
 * what was kept, so a show, close, show cycle starts each time from an empty list.
 */
#include "ui/VLMFormSniffingAdapter.h"

#include <QComboBox>
#include <QDate>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "desktop/VLMSystem.h"
#include "ui/HexView.h"
#include "ui/TitlePanel.h"

namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// Hardware addresses as the adapter listing and the command line write them: upper case.
QString MacText(const TMacAddr& Mac) {
  return Q(BytesToHexText(Mac.data(), static_cast<int32_t>(Mac.size())));
}

// Copies the bytes of `v` from index `From` to its end. `From` is clamped to the size, so a start
// past the end gives an empty array rather than a negative length.
QByteArray Bytes(const std::vector<uint8_t>& v, size_t From = 0) {
  From = std::min(From, v.size());
  return QByteArray(reinterpret_cast<const char*>(v.data() + From),
                    static_cast<qsizetype>(v.size() - From));
}

}  // namespace

// Regions are half-open [from, to) byte ranges, and `add` drops any that would be empty. Example:
// a 60-byte frame with network 14, transport 34 and payload 54 gives Link 0-14, IPv4 14-34, "TCP
// Header" 34-54 and Payload 54-60. A network offset of 0 yields no link region. An offset past the
// capture is clamped to its size, so a truncated frame still gets regions that end inside the
// bytes.
TVLMFormSniffingAdapter::TPacketView TVLMFormSniffingAdapter::PacketView(
    const TQVObjPacket& Packet) {
  TPacketView view;
  const std::vector<uint8_t>& frame = Packet.FrameBuf();
  // No frame kept: the data bytes are shown with no regions at all.
  if (frame.empty()) {
    view.Bytes = Bytes(Packet.DataBuf());
    return view;
  }
  view.Bytes = Bytes(frame);
  const qsizetype size = view.Bytes.size();
  // Each part from where it starts to where the next known one starts, within the capture.
  const qsizetype network = std::min<qsizetype>(Packet.NetworkOffset(), size);
  // An offset of 0 means "not known" here and becomes -1, so later steps can tell an absent part
  // from one at the very start.
  const qsizetype transport =
      Packet.TransportOffset() ? std::min<qsizetype>(Packet.TransportOffset(), size) : -1;
  const qsizetype payload =
      Packet.PayloadOffset() ? std::min<qsizetype>(Packet.PayloadOffset(), size) : -1;
  // 0x86DD is the IPv6 EtherType; any other value is labelled as IPv4.
  const bool v6 = Packet.EtherProto() == 0x86DD;
  const QString type = Q(Packet.PacketType());
  auto add = [&](const QString& name, qsizetype from, qsizetype to, const QColor& color) {
    if (to > from) view.Regions.push_back({from, to, name, color});
  };
  // The IP header runs to the next known part: the transport header if there is one, else the
  // payload, else the end of the capture.
  const qsizetype ipEnd = transport >= 0 ? transport : payload >= 0 ? payload : size;
  add(QStringLiteral("Link Header"), 0, network, QColor(0x4F, 0x81, 0xBD, 70));
  add(v6 ? QStringLiteral("IPv6 Header") : QStringLiteral("IPv4 Header"), network, ipEnd,
      QColor(0x9B, 0xBB, 0x59, 70));
  // The transport region is named after the packet type (e.g. "UDP Header"). A type that is empty
  // or "-" becomes "Transport Header".
  if (transport >= 0)
    add((type.isEmpty() || type == "-" ? QStringLiteral("Transport") : type) +
            QStringLiteral(" Header"),
        transport, payload >= 0 ? payload : size, QColor(0xF7, 0x96, 0x46, 70));
  if (payload >= 0) add(QStringLiteral("Payload"), payload, size, QColor(0x80, 0x80, 0x80, 40));
  return view;
}

// Builds the widgets and wiring only. Nothing is captured until an adapter is bound and the window
// is shown, because the shared block starts with Closed set to true.
TVLMFormSniffingAdapter::TVLMFormSniffingAdapter(TVLMSystem& System, QWidget* Parent)
    : QDialog(Parent), FSystem(System), FShared(std::make_shared<TShared>()) {
  setWindowTitle("Adapter Sniffing Monitor Form");
  setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  resize(kClientWidth, kClientHeight);

  auto* title = new vlm::ui::TitlePanel(this);
  LblAdapter = title->Label();

  // The filter: shown, never edited.
  auto* PnlPacketFilter = new QGroupBox(this);
  auto* grid = new QGridLayout(PnlPacketFilter);
  EdtPID = new QLineEdit("00000", PnlPacketFilter);
  EdtProgramName = new QLineEdit("Program Name", PnlPacketFilter);
  CbxPacketType = new QComboBox(PnlPacketFilter);
  CbxPacketType->addItems({"ALL", "TCP", "UDP", "ICMP"});
  EdtSrcAddress = new QLineEdit("Local Address", PnlPacketFilter);
  SdtSrcPort = new QSpinBox(PnlPacketFilter);
  EdtDestAddress = new QLineEdit("Remote Address", PnlPacketFilter);
  SdtDestPort = new QSpinBox(PnlPacketFilter);
  // A QSpinBox clamps its value to its range, 0..99 by default. The full int range lets any stored
  // port show as it stands.
  for (QSpinBox* port : {SdtSrcPort, SdtDestPort})
    port->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  grid->addWidget(new QLabel("PID :"), 0, 0);
  grid->addWidget(EdtPID, 0, 1);
  grid->addWidget(new QLabel("Program :"), 0, 2);
  grid->addWidget(EdtProgramName, 0, 3);
  grid->addWidget(new QLabel("Packet :"), 0, 4);
  grid->addWidget(CbxPacketType, 0, 5);
  grid->addWidget(new QLabel("Local Addr / Port :"), 1, 0);
  grid->addWidget(EdtSrcAddress, 1, 1, 1, 2);
  grid->addWidget(new QLabel("/"), 1, 3, Qt::AlignRight);
  grid->addWidget(SdtSrcPort, 1, 4);
  grid->addWidget(new QLabel("Remote Addr / Port :"), 2, 0);
  grid->addWidget(EdtDestAddress, 2, 1, 1, 2);
  grid->addWidget(new QLabel("/"), 2, 3, Qt::AlignRight);
  grid->addWidget(SdtDestPort, 2, 4);
  // The filter is read-only: FormShow fills these controls from the setters, and the block's copy
  // is taken from them.
  for (QWidget* w : {static_cast<QWidget*>(EdtPID), static_cast<QWidget*>(EdtProgramName),
                     static_cast<QWidget*>(CbxPacketType), static_cast<QWidget*>(EdtSrcAddress),
                     static_cast<QWidget*>(SdtSrcPort), static_cast<QWidget*>(EdtDestAddress),
                     static_cast<QWidget*>(SdtDestPort)})
    w->setEnabled(false);
  // One label stands before an address and its port: each field gets a name of its own.
  const std::pair<QWidget*, const char*> names[] = {{EdtPID, "PID"},
                                                    {EdtProgramName, "Program"},
                                                    {CbxPacketType, "Packet"},
                                                    {EdtSrcAddress, "Local Address"},
                                                    {SdtSrcPort, "Local Port"},
                                                    {EdtDestAddress, "Remote Address"},
                                                    {SdtDestPort, "Remote Port"}};
  for (const auto& [w, name] : names) w->setAccessibleName(QString::fromLatin1(name));

  MPHMain = new vlm::ui::HexView(this);
  MPHMain->setAccessibleName(QStringLiteral("Packet Data"));
  lvwPacketProperties = new QTreeWidget(this);
  lvwPacketProperties->setAccessibleName(QStringLiteral("Packet Properties"));
  lvwPacketProperties->setColumnCount(2);
  lvwPacketProperties->setHeaderLabels({"Property", "Value"});
  lvwPacketProperties->setColumnWidth(0, 80);
  lvwPacketProperties->setColumnWidth(1, 380);
  // The names are never cut: the first column is as wide as its widest entry (80 at least).
  lvwPacketProperties->header()->setMinimumSectionSize(80);
  lvwPacketProperties->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  // A value (an IPv6 address) is never cut either: the list scrolls when the window is narrow.
  lvwPacketProperties->header()->setStretchLastSection(false);
  lvwPacketProperties->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  lvwPacketProperties->setRootIsDecorated(false);
  lvwPacketProperties->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvwPacketProperties->setStyleSheet(
      "QTreeWidget::item { border-bottom: 1px solid palette(mid); "
      "border-right: 1px solid palette(mid); }");
  // The hex view and the property list sit side by side, and the user can drag the divider between
  // them.
  auto* centre = new QSplitter(Qt::Horizontal, this);
  centre->addWidget(MPHMain);
  centre->addWidget(lvwPacketProperties);
  // The hex view first gets a whole row (offsets, 16 bytes, their characters); the property
  // list has the rest, and what the window grows by.
  centre->setStretchFactor(0, 0);
  centre->setStretchFactor(1, 1);
  // The starting split: the hex view gets its hinted width and the list gets the rest of the
  // design width.
  centre->setSizes({MPHMain->sizeHint().width(), kClientWidth - MPHMain->sizeHint().width()});

  auto* PnlControl = new QWidget(this);
  auto* bottom = new QHBoxLayout(PnlControl);
  auto* count = new QVBoxLayout;
  auto* countLine = new QHBoxLayout;
  LblValueNumPacket = new QLabel("0 Packets", PnlControl);
  countLine->addWidget(new QLabel("Packet Found :", PnlControl));
  countLine->addWidget(LblValueNumPacket);
  countLine->addStretch();
  // A range of 0..0 turns the bar into a busy indicator. It is shown while a packet is being
  // looked for and hidden by ShowPacket once one is displayed.
  AswNextPacket = new QProgressBar(PnlControl);
  AswNextPacket->setRange(0, 0);  // busy: a running marquee
  AswNextPacket->setTextVisible(false);
  AswNextPacket->setMaximumHeight(8);
  AswNextPacket->hide();
  count->addLayout(countLine);
  count->addWidget(AswNextPacket);
  bottom->addLayout(count, 1);
  BtnPrevPacket = new QPushButton("Prev Packet", PnlControl);
  BtnNextPacket = new QPushButton("Next Packet", PnlControl);
  BtnOK = new QPushButton("OK", PnlControl);
  bottom->addWidget(BtnPrevPacket);
  bottom->addWidget(BtnNextPacket);
  bottom->addWidget(BtnOK);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addWidget(title);
  layout->addWidget(PnlPacketFilter);
  layout->addWidget(centre, 1);
  layout->addWidget(PnlControl);

  // A one-second tick refreshes the packet count and shows the first kept packet. It runs only
  // between FormShow and FormClose.
  TimMain = new QTimer(this);
  TimMain->setInterval(1000);
  connect(TimMain, &QTimer::timeout, this, &TVLMFormSniffingAdapter::TimMainTimer);
  connect(BtnNextPacket, &QPushButton::clicked, this, &TVLMFormSniffingAdapter::BtnNextPacketClick);
  connect(BtnPrevPacket, &QPushButton::clicked, this, &TVLMFormSniffingAdapter::BtnPrevPacketClick);
  // OK goes through QDialog::accept and so through the overridden done, which discards the kept
  // packets.
  connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
}

// The adapter may outlive the window. It stops delivering whole packets and its handler is
// dropped. The handler's lambda holds only the shared block, so a call already under way still
// finds valid memory.
TVLMFormSniffingAdapter::~TVLMFormSniffingAdapter() {
  if (FAdapter) {
    FAdapter->SetWholePackets(false);
    FAdapter->SetOnPacketAvailable({});
  }
}

// The index is stored even when no adapter matches it (no net monitor, or GetNetAdapter gives
// null). Then the label is cleared and nothing is bound.
void TVLMFormSniffingAdapter::SetAdapterIndex(uint32_t Value) {
  FAdapterIndex = Value;
  TVLMSystemNetAdapter* adapter =
      FSystem.NetMonitor() ? FSystem.NetMonitor()->GetNetAdapter(static_cast<int32_t>(Value))
                           : nullptr;
  // One adapter at a time: the one bound before stops feeding this window.
  if (FAdapter && FAdapter != adapter) {
    FAdapter->SetWholePackets(false);
    FAdapter->SetOnPacketAvailable({});
  }
  FAdapter = adapter;
  // Bound while open: the new adapter captures whole packets for it at once.
  if (FAdapter && !Closed()) FAdapter->SetWholePackets(true);
  if (FAdapter) {
    // The handler holds the shared block, never the window.
    FAdapter->SetOnPacketAvailable(
        [shared = FShared](const TQVRecPacket& APacket) { KeepPacket(*shared, APacket); });
    LblAdapter->setText(Q(FAdapter->Description()));
  } else {
    LblAdapter->clear();
  }
  // Clearing the pause lets the next timer tick show the packet at the current position again.
  FPaused = false;
}

// Same path as the adapter's own handler: any caller feeds the shared block, never the widgets.
void TVLMFormSniffingAdapter::EventOnPacketAvailable(const TQVRecPacket& APacket) {
  KeepPacket(*FShared, APacket);
}

// Runs on the sniffer thread. Every check and the append happen under the block's lock, so the
// filter cannot change halfway through one packet. Each filter field that is empty or 0 is
// skipped. Ports are compared in host order, after converting the packet's network-order value.
void TVLMFormSniffingAdapter::KeepPacket(TShared& s, const TQVRecPacket& APacket) {
  std::lock_guard lock(s.Lock);
  // The window is closed, or was never shown: the packet is dropped, so nothing piles up in
  // between.
  if (s.Closed) return;
  if (!s.SrcAddress.empty() && APacket.strLocalAddress != s.SrcAddress) return;
  if (!s.DestAddress.empty() && APacket.strRemoteAddress != s.DestAddress) return;
  if (s.SrcPort > 0 && NetToHostPort(APacket.intLocalPort) != s.SrcPort) return;
  if (s.DestPort > 0 && NetToHostPort(APacket.intRemotePort) != s.DestPort) return;
  if (!s.PacketType.empty() && APacket.strPacketType != s.PacketType) return;
  s.Packets.emplace_back(APacket);
  // At kMaxKeptPackets the oldest is evicted. The current position then moves down by one so it
  // still names the packet on screen. Example: showing index 5 when index 0 is dropped leaves the
  // same packet at index 4.
  if (s.Packets.size() > static_cast<size_t>(kMaxKeptPackets)) {
    s.Packets.pop_front();
    if (s.CountShow > 0) --s.CountShow;  // still the same packet
  }
}

// Each accessor takes the lock because the sniffer thread may be writing at the same time.
int TVLMFormSniffingAdapter::KeptPackets() const {
  std::lock_guard lock(FShared->Lock);
  return static_cast<int>(FShared->Packets.size());
}

int TVLMFormSniffingAdapter::CountShow() const {
  std::lock_guard lock(FShared->Lock);
  return FShared->CountShow;
}

bool TVLMFormSniffingAdapter::Closed() const {
  std::lock_guard lock(FShared->Lock);
  return FShared->Closed;
}

// Spontaneous show events come from the window system, for example restoring a minimised window.
// Only an explicit show resets the view and reopens capture.
void TVLMFormSniffingAdapter::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  if (!Event->spontaneous()) FormShow();
}

// Order matters. The controls are filled first, then the block's filter is copied from those
// controls, and only then is Closed cleared. That way no packet is ever judged against a
// half-written filter.
void TVLMFormSniffingAdapter::FormShow() {
  ClearView();
  AswNextPacket->show();
  // A PID of 0 is shown as an empty field.
  EdtPID->setText(FPID ? QString::number(FPID) : QString());
  EdtProgramName->setText(Q(FProgramName));
  EdtSrcAddress->setText(Q(FSrcAddress));
  SdtSrcPort->setValue(static_cast<int>(FSrcPort));
  EdtDestAddress->setText(Q(FDestAddress));
  SdtDestPort->setValue(static_cast<int>(FDestPort));
  // A type not in the list gives findText -1, which leaves no selection. Then currentIndex() is
  // not above 0, and the filter takes any type, just as "ALL" at index 0 does.
  CbxPacketType->setCurrentIndex(CbxPacketType->findText(Q(FPacketType)));
  {
    // The worker's copy of the filter, as the controls now show it.
    std::lock_guard lock(FShared->Lock);
    FShared->SrcAddress = EdtSrcAddress->text().toStdString();
    FShared->DestAddress = EdtDestAddress->text().toStdString();
    // The spin boxes allow negative values; zero and anything below it mean "any port".
    FShared->SrcPort = SdtSrcPort->value() > 0 ? static_cast<uint32_t>(SdtSrcPort->value()) : 0;
    FShared->DestPort = SdtDestPort->value() > 0 ? static_cast<uint32_t>(SdtDestPort->value()) : 0;
    FShared->PacketType = CbxPacketType->currentIndex() > 0
                              ? CbxPacketType->currentText().toStdString()
                              : std::string();
    FShared->CountShow = 0;
    FShared->Closed = false;
  }
  // While the window is open its adapter captures whole packets for it.
  if (FAdapter) FAdapter->SetWholePackets(true);
  TimMain->start();
}

// Every way of closing (accept, reject, the system menu) goes through done. Capture therefore
// always stops before the dialog hides.
void TVLMFormSniffingAdapter::done(int Result) {
  FormClose();
  QDialog::done(Result);
}

// The timer stops first, so no tick runs after the packets are cleared. Setting Closed makes
// KeepPacket drop packets that are still arriving.
void TVLMFormSniffingAdapter::FormClose() {
  TimMain->stop();
  if (FAdapter) FAdapter->SetWholePackets(false);
  {
    std::lock_guard lock(FShared->Lock);
    FShared->Closed = true;
    FShared->Packets.clear();
    FShared->CountShow = 0;
  }
  MPHMain->Clear();
  FPaused = false;
  LblValueNumPacket->setText("0 Packets");
}

void TVLMFormSniffingAdapter::ClearView() {
  MPHMain->Clear();
  lvwPacketProperties->clear();
}

// Updates the count every tick, but shows a packet only once: the first tick that finds any
// packets shows it and then sets the pause. After that, only Prev/Next change what is shown, until
// SetAdapterIndex or FormClose clears the pause.
void TVLMFormSniffingAdapter::TimMainTimer() {
  const int kept = KeptPackets();
  LblValueNumPacket->setText(QString::number(kept) + " Packets");
  if (kept > 0 && !FPaused) {
    ShowPacket();
    FPaused = true;
  }
}

// Example: 1.25 is day 1, 1899-12-31, with 0.25 × 86,400,000 = 21,600,000 ms, which is 06:00:00. A
// fraction that rounds to a whole day wraps to 0 ms, so only the date is written. floor keeps the
// fraction non-negative for values below zero.
QString TVLMFormSniffingAdapter::PacketDateText(double DateTime) {
  const double days = std::floor(DateTime);
  const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(days));
  const int ms = static_cast<int>(std::llround((DateTime - days) * 86400000.0)) % 86400000;
  const QLocale locale = QLocale::system();
  QString text = locale.toString(date, QLocale::ShortFormat);
  if (ms != 0)
    text += " " + locale.toString(QTime::fromMSecsSinceStartOfDay(ms), QLocale::LongFormat);
  return text;
}

// The packet is copied out under the lock and the widgets are built after it is released, so the
// sniffer thread is never held up by drawing. The position is clamped into the kept range.
// Example: a position of 7 with 3 kept shows index 2. Seq.No counts from 1.
void TVLMFormSniffingAdapter::ShowPacket() {
  TQVObjPacket packet;
  int position = 0;
  {
    std::lock_guard lock(FShared->Lock);
    if (FShared->Packets.empty()) return;
    position = qBound(0, FShared->CountShow, static_cast<int>(FShared->Packets.size()) - 1);
    packet = FShared->Packets[static_cast<size_t>(position)];
  }
  lvwPacketProperties->clear();
  const std::pair<const char*, QString> rows[] = {
      {"Seq.No", QString::number(position + 1)},
      {"Packet", Q(packet.PacketType())},
      {"Packet Date", PacketDateText(packet.PacketDT())},
      {"Local Addr", Q(packet.LocalAddress())},
      {"Local Mac Addr", MacText(packet.EtherSrc())},
      {"Local Port", QString::number(NetToHostPort(packet.LocalPort()))},
      {"Remote Addr", Q(packet.RemoteAddress())},
      {"Remote Mac Addr", MacText(packet.EtherDest())},
      {"Remote Port", QString::number(NetToHostPort(packet.RemotePort()))},
      {"Packet Size", Q(FormatByteCount(packet.PacketSize()))},
  };
  for (const auto& [property, value] : rows)
    lvwPacketProperties->addTopLevelItem(new QTreeWidgetItem({property, value}));
  // The whole frame with its headers marked when the capture kept it, else the data bytes.
  const TPacketView view = PacketView(packet);
  // Each marked region also gets a list row with inclusive byte bounds and its length. Example:
  // region 14-34 reads "bytes 14-33 (20 bytes)". Its name cell takes the region's colour.
  for (const vlm::ui::HexView::Region& region : view.Regions) {
    auto* item = new QTreeWidgetItem({region.Name, QStringLiteral("bytes %1-%2 (%3 bytes)")
                                                       .arg(region.Start)
                                                       .arg(region.End - 1)
                                                       .arg(region.End - region.Start)});
    item->setBackground(0, region.Color);
    lvwPacketProperties->addTopLevelItem(item);
  }
  MPHMain->SetData(view.Bytes, view.Regions);
  AswNextPacket->hide();
}

// The move is checked and applied under one lock, against the count at that moment. A step past
// either end (e.g. -1 from position 0) does nothing and leaves the view as it is.
void TVLMFormSniffingAdapter::Step(int Delta) {
  {
    std::lock_guard lock(FShared->Lock);
    const int target = FShared->CountShow + Delta;
    if (target < 0 || target >= static_cast<int>(FShared->Packets.size())) return;
    FShared->CountShow = target;
  }
  // The busy bar is shown while the view is cleared and rebuilt; ShowPacket hides it again.
  AswNextPacket->show();
  ClearView();
  ShowPacket();
}

void TVLMFormSniffingAdapter::BtnNextPacketClick() {
  Step(+1);
}

void TVLMFormSniffingAdapter::BtnPrevPacketClick() {
  Step(-1);
}

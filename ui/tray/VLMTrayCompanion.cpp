/*
 * Samples the "All Connections" adapter once per second through a MeterMonitor and keeps the last
 * kLength receive and transmit rates. From these it redraws the tray icon and tool tip, sending
 * the icon only when the history changed. Menu commands and clicks hand requests to a running
 * meter through the instance channel, or start the meter program. Start must run before the icon
 * shows; without a tray host a timer polls until one appears. Pausing stops sampling, greys the
 * icon and drops the first sample after the pause.
 */
#include "ui/tray/VLMTrayCompanion.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <exception>

#include "core/VLMMeterMonitor.h"
#include "ui/VLMGraphLogic.h"

// Both queues are trimmed from the front separately, so each keeps at most kLength of its newest
// values.
void TVLMTrayHistory::Add(uint64_t DataIn, uint64_t DataOut) {
  In.push_back(DataIn);
  Out.push_back(DataOut);
  while (In.size() > kLength) In.pop_front();
  while (Out.size() > kLength) Out.pop_front();
}

void TVLMTrayHistory::Clear() {
  In.clear();
  Out.clear();
}

QImage VLMDrawTrayImage(const TVLMTrayHistory& History, bool Paused, int Size) {
  QImage image(Size, Size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = Size / 16.0;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x18, 0x3B, 0x6A));
  p.drawRoundedRect(QRectF(0, 0, Size, Size), 3 * s, 3 * s);
  const QRectF plot(1.5 * s, 1.5 * s, Size - 3 * s, Size - 3 * s);
  p.setBrush(Qt::black);
  p.drawRect(plot);

  // The scale starts from 1024 so a near-idle history stays low. The top comes from
  // VLMScopeTopValue of the highest value in either queue.
  uint64_t peak = 1024;
  for (uint64_t v : History.In) peak = std::max(peak, v);
  for (uint64_t v : History.Out) peak = std::max(peak, v);
  const double top = static_cast<double>(VLMScopeTopValue(peak));
  const size_t n = TVLMTrayHistory::kLength;
  const qreal step = plot.width() / (n - 1);
  // The newest value sits at the right edge; older ones step to the left.
  auto point = [&](const std::deque<uint64_t>& values, size_t i) {
    // A short history is right-aligned: with 3 values of 24 the offset is 21, so the values land
    // on columns 21, 22 and 23, the last on plot.right().
    const size_t offset = n - values.size();
    const qreal x = plot.left() + (offset + i) * step;
    // Values above top are clamped to the plot's upper edge.
    const qreal y = plot.bottom() - plot.height() * std::min(1.0, values[i] / top);
    return QPointF(x, y);
  };
  const QColor down = Paused ? QColor(0x80, 0x80, 0x80) : QColor(255, 0, 0);
  const QColor up = Paused ? QColor(0xC0, 0xC0, 0xC0) : QColor(0, 255, 0);
  p.setClipRect(plot);
  if (!History.In.empty()) {
    QPainterPath area;
    // The area starts and ends on the bottom edge, so filling it gives the shape under the receive
    // curve.
    area.moveTo(point(History.In, 0).x(), plot.bottom());
    for (size_t i = 0; i < History.In.size(); ++i) area.lineTo(point(History.In, i));
    area.lineTo(plot.right(), plot.bottom());
    area.closeSubpath();
    p.fillPath(area, down);
  }
  if (!History.Out.empty()) {
    QPolygonF line;
    for (size_t i = 0; i < History.Out.size(); ++i) line << point(History.Out, i);
    p.setPen(QPen(up, std::max<qreal>(1.0, 1.2 * s)));
    p.setBrush(Qt::NoBrush);
    // A single value gets a second point at the right edge, so the polyline always has two points.
    if (line.size() == 1) line << QPointF(plot.right(), line.front().y());
    p.drawPolyline(line);
  }
  if (Paused) {
    // Two bars, the usual sign of a pause.
    p.setClipping(false);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 220));
    p.drawRect(QRectF(5 * s, 4 * s, 2 * s, 8 * s));
    p.drawRect(QRectF(9 * s, 4 * s, 2 * s, 8 * s));
  }
  p.end();
  return image;
}

QString VLMTrayToolTip(uint64_t DataIn, uint64_t DataOut, bool Paused) {
  QString tip = QStringLiteral("Velmora Meter - All Connections\n");
  if (Paused) return tip + QStringLiteral("Paused");
  return tip + QStringLiteral("DL = ") + QString::fromStdString(VLMFormatRate(DataIn, false)) +
         QStringLiteral(", UP = ") + QString::fromStdString(VLMFormatRate(DataOut, false));
}

TVLMTrayCompanion::TVLMTrayCompanion(std::unique_ptr<vlm::MeterMonitor> Monitor,
                                     QString MeterProgram, QString MeterLock, QObject* Parent)
    : QObject(Parent),
      FMonitor(std::move(Monitor)),
      FMeterProgram(std::move(MeterProgram)),
      FMeterLock(std::move(MeterLock)),
      FNotice([](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); }) {
  // The icon stays hidden until Start or the host timer shows it; the Refresh here gives it a
  // first image and tool tip.
  CreateMenu();
  FIcon.setContextMenu(FMenu.get());
  connect(&FIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger) ShowMeter();
  });
  FSampleTimer = new QTimer(this);
  FSampleTimer->setInterval(kSampleIntervalMs);
  connect(FSampleTimer, &QTimer::timeout, this, &TVLMTrayCompanion::Sample);
  FHostTimer = new QTimer(this);
  FHostTimer->setInterval(kHostPollMs);
  connect(FHostTimer, &QTimer::timeout, this, [this] {
    // Keeps polling every kHostPollMs until a host appears, then shows the icon and stops itself.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    FHostTimer->stop();
    FIcon.show();
  });
  Refresh();
}

TVLMTrayCompanion::~TVLMTrayCompanion() {
  FIcon.hide();
}

void TVLMTrayCompanion::CreateMenu() {
  FMenu = std::make_unique<QMenu>();
  auto add = [this](const QString& caption) {
    QAction* action = FMenu->addAction(caption);
    // Each action's QObject parent is the companion, not the menu.
    action->setParent(this);
    return action;
  };
  acShowMeter = add(QStringLiteral("Show meter"));
  acMiniView = add(QStringLiteral("Mini view"));
  acReport = add(QStringLiteral("Report"));
  acConfiguration = add(QStringLiteral("Configuration"));
  FMenu->addSeparator();
  acPause = add(QStringLiteral("Pause"));
  acPause->setCheckable(true);
  acQuit = add(QStringLiteral("Quit"));
  connect(acShowMeter, &QAction::triggered, this, &TVLMTrayCompanion::ShowMeter);
  connect(acMiniView, &QAction::triggered, this, [this] { RequestMeter(TVLMStartRequest::Mini); });
  connect(acReport, &QAction::triggered, this, [this] { RequestMeter(TVLMStartRequest::Report); });
  connect(acConfiguration, &QAction::triggered, this,
          [this] { RequestMeter(TVLMStartRequest::Configuration); });
  connect(acPause, &QAction::toggled, this, &TVLMTrayCompanion::SetPaused);
  connect(acQuit, &QAction::triggered, qApp, &QCoreApplication::quit);
}

void TVLMTrayCompanion::Start() {
  Sample();  // the first sample only sets the counters' starting point
  FSampleTimer->start();
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    FIcon.show();
    return;
  }
  WaitForHost();
}

void TVLMTrayCompanion::WaitForHost() {
  FNotice(QStringLiteral("VLMTray: no system tray is available; waiting for one to appear"));
  FHostTimer->start();
}

void TVLMTrayCompanion::Sample() {
  if (FPaused) return;
  // The adapter list is reread on every kAdapterRefreshPasses-th unpaused pass (30, 60, ...);
  // passes skipped by a pause do not count.
  if (++FPasses % kAdapterRefreshPasses == 0) {
    try {
      FMonitor->UpdateAdapter();
    } catch (const std::exception&) {
      // The listing failed this time; the adapters already known go on being counted.
    }
  }
  // Only "All Connections" is shown; it reads the whole table, which its own adapters keep in
  // the list of rows that count.
  const vlm::MeterAdapter* all = nullptr;
  try {
    FMonitor->ForEachInPass([&all](vlm::MeterAdapter& adapter) {
      // Only the adapter with index 0 is kept, and only if its traffic update succeeded; otherwise
      // the pass ends without touching history, icon or tool tip.
      if (adapter.AdapterIndex() == 0 && adapter.UpdateTraffic()) all = &adapter;
    });
  } catch (const std::exception&) {
    // The table could not be read this second; the next pass tries again.
  }
  if (!all) return;
  // Set by SetPaused(false): one reading is left out of the history, but Refresh still runs.
  if (FSkipNext) {
    FSkipNext = false;
  } else {
    FHistory.Add(all->Traffic().DataInPerSec(), all->Traffic().DataOutPerSec());
  }
  Refresh();
}

void TVLMTrayCompanion::Refresh() {
  // An idle link gives the same picture second after second: the icon is sent to the tray
  // host only when it changes.
  if (!FIconDrawn || !(FShownHistory == FHistory)) {
    // Rebuilt when the history differs from the shown one or when a pause change cleared
    // FIconDrawn, since the history alone does not carry the pause state.
    FIcon.setIcon(QIcon(QPixmap::fromImage(VLMDrawTrayImage(FHistory, FPaused))));
    FShownHistory = FHistory;
    FIconDrawn = true;
  }
  QString tip = VLMTrayToolTip(FHistory.LastIn(), FHistory.LastOut(), FPaused);
  if (!FPlanLine.isEmpty()) tip += QLatin1Char('\n') + FPlanLine;
  // The tool tip is likewise set only when its text changes.
  if (tip != FIcon.toolTip()) FIcon.setToolTip(tip);
}

void TVLMTrayCompanion::SetPlanLine(const QString& Line) {
  FPlanLine = Line;
  Refresh();
}

void TVLMTrayCompanion::SetPaused(bool Paused) {
  // A call with the unchanged state does nothing, which also ends the loop when setChecked emits
  // toggled back into this slot.
  if (Paused == FPaused) return;
  FPaused = Paused;
  if (acPause->isChecked() != Paused) acPause->setChecked(Paused);
  // Only resuming arms the skip; clearing FIconDrawn forces the grey or coloured image to be
  // redrawn.
  if (!Paused) FSkipNext = true;
  FIconDrawn = false;
  Refresh();
}

void TVLMTrayCompanion::ShowMeter() {
  RequestMeter(TVLMStartRequest::Show);
}

void TVLMTrayCompanion::RequestMeter(TVLMStartRequest Request) {
  // A timeout of 0 makes one attempt without waiting. Any result but NotRunning, including a
  // failed delivery, ends here without starting the program.
  if (TVLMInstanceChannel::Send(FMeterLock, Request, 0) !=
      TVLMInstanceChannel::Delivery::NotRunning)
    return;
  // No meter listens: start one with the same request. Should one be starting right now, the
  // new start hands its request over to it.
  QStringList arguments;
  if (Request != TVLMStartRequest::Show)
    arguments << QStringLiteral("--") + VLMStartRequestWord(Request);
  // A failed start is only reported through FNotice.
  if (!QProcess::startDetached(FMeterProgram, arguments))
    FNotice(QStringLiteral("VLMTray: cannot start %1").arg(FMeterProgram));
}

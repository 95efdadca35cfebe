// VLMTray, the meter's tray companion: a tray icon that draws the last seconds of "All
// Connections" (receive in red, transmit in lime, as the graphs draw them), a tool tip with the
// rates in text, and a menu that reaches the meter. It measures by itself, through the same
// core monitor as the command line (interface counters only, no capture), once per second.
//
// The meter is reached through its start hand-over: a request to the running instance, or, when
// none runs, a start of the program with the matching option.
//
// Without a tray host (no StatusNotifier or XEmbed tray) the companion says so once and waits
// for one; the icon appears when a host does.
#pragma once

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "ui/VLMInstanceChannel.h"

class QAction;
class QMenu;
class QTimer;

namespace vlm {
class MeterMonitor;
}

// The last seconds of receive and transmit rates, newest last.
struct TVLMTrayHistory {
  static constexpr size_t kLength = 24;
  std::deque<uint64_t> In;
  std::deque<uint64_t> Out;

  void Add(uint64_t DataIn, uint64_t DataOut);
  void Clear();
  uint64_t LastIn() const { return In.empty() ? 0 : In.back(); }
  uint64_t LastOut() const { return Out.empty() ? 0 : Out.back(); }
  bool operator==(const TVLMTrayHistory&) const = default;
};

// The icon image: receive as a red area, transmit as a lime line over it, both scaled to 120 %
// of the highest rate shown (at least 1 KB/s, so an idle link stays at the bottom). `Paused`
// greys the image.
QImage VLMDrawTrayImage(const TVLMTrayHistory& History, bool Paused, int Size = 32);

// "Velmora Meter - All Connections", then the two rates (or "Paused").
QString VLMTrayToolTip(uint64_t DataIn, uint64_t DataOut, bool Paused);

class TVLMTrayCompanion : public QObject {
  Q_OBJECT

 public:
  static constexpr int kSampleIntervalMs = 1000;
  static constexpr int kHostPollMs = 2000;
  // How often the adapter list is read again, so that interfaces that come later are counted.
  static constexpr int kAdapterRefreshPasses = 30;

  // `Monitor` measures; `MeterProgram` is the meter to start when none runs; `MeterLock` the
  // meter's single-instance lock file, next to which it listens.
  TVLMTrayCompanion(std::unique_ptr<vlm::MeterMonitor> Monitor, QString MeterProgram,
                    QString MeterLock, QObject* Parent = nullptr);
  ~TVLMTrayCompanion() override;

  // Shows the icon, or says once that no tray host is there and waits for one.
  void Start();

  // One measuring pass: the newest rates into the history, the icon and the tool tip.
  void Sample();

  // The menu's commands.
  void ShowMeter();
  void RequestMeter(TVLMStartRequest Request);
  void SetPaused(bool Paused);
  bool Paused() const { return FPaused; }

  QSystemTrayIcon& TrayIcon() { return FIcon; }
  QMenu* Menu() const { return FMenu.get(); }
  const TVLMTrayHistory& History() const { return FHistory; }

  // A line about the data plans under the rates in the tool tip (empty: none).
  void SetPlanLine(const QString& Line);

  // Where the "no tray host" notice goes (standard error by default).
  void SetNotice(std::function<void(const QString&)> Notice) { FNotice = std::move(Notice); }

  QAction* acShowMeter = nullptr;
  QAction* acMiniView = nullptr;
  QAction* acReport = nullptr;
  QAction* acConfiguration = nullptr;
  QAction* acPause = nullptr;
  QAction* acQuit = nullptr;

 private:
  void CreateMenu();
  void WaitForHost();
  void Refresh();

  std::unique_ptr<vlm::MeterMonitor> FMonitor;
  QString FMeterProgram;
  QString FMeterLock;
  QSystemTrayIcon FIcon;
  std::unique_ptr<QMenu> FMenu;
  QTimer* FSampleTimer = nullptr;
  QTimer* FHostTimer = nullptr;
  TVLMTrayHistory FHistory;
  TVLMTrayHistory FShownHistory;  // what the icon shows now
  bool FIconDrawn = false;
  bool FPaused = false;
  bool FSkipNext = false;  // the first period after a pause spans the pause: not shown
  int FPasses = 0;
  QString FPlanLine;
  std::function<void(const QString&)> FNotice;
};

// The main window: a small tool window (no taskbar button, no window buttons) that stacks one
// graph frame per listed adapter and refreshes them all from one one-second timer. Its
// right-click menu is the program's only command surface: mini view, report, configuration,
// help, about, close. It applies the display settings to itself and to the mini window, keeps
// the autostart entry in line with them, and saves its position on Close.
//
// Frames are created once, when their adapter is first listed, and never destroyed while the
// window lives: a frame whose adapter is dropped from the list is hidden and comes back at its
// old place when the adapter is listed again. The window grows by one frame height for every
// frame created and never shrinks on its own.
#pragma once

#include <QList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "ui/VLMWindowFeatures.h"

class QAction;
class QMenu;
class QSplitter;
class QTimer;
class TVLMFormAbout;
class TVLMFormDetailAdapter;
class TVLMFormConfiguration;
class TVLMSettingsWatcher;
class TVLMFormMini;
class TVLMFormReport;
class TVLMFrameMainTraffic;
class TVLMSystem;
enum class TVLMStartRequest;

class TVLMFormMainApp : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDesignClientWidth = 366;
  static constexpr int kDesignClientHeight = 70;
  static constexpr int kTimerInterval = 1000;
  // Ticks without keyboard or mouse-button input after which the working set is trimmed.
  static constexpr uint32_t kIdleTicks = 60;
  static constexpr const char* kApplicationTitle = "VelmoraMeter";
  static constexpr const char* kCompanionProgram = "VLMTray";
  static constexpr const char* kFrameNamePrefix = "VLMFrameNet_";
  // The narrowest the window gets: the rate texts of a graph still fit beside each other.
  static constexpr int kMinimumWidth = 200;
  static constexpr const char* kHelpPage = "help.html";

  // Builds the frames for the listed adapters, starts the timer, applies the settings and
  // restores the position. `System` must outlive the window. `Features` say what the display
  // platform lets the window do (by default, what the running platform does).
  explicit TVLMFormMainApp(TVLMSystem& System, QWidget* Parent = nullptr,
                           TVLMWindowFeatures Features = VLMCurrentWindowFeatures());
  ~TVLMFormMainApp() override;

  // The mini window (created after this one, owned by the caller); the window drives and
  // configures it from now on, and its keys are the main window's.
  void SetMiniWindow(TVLMFormMini* Mini);
  TVLMFormMini* MiniWindow() const { return FMini; }

  // Re-lays out the frames after the list of adapters changed (also the binding's rebuild event).
  void PrepareAdapterFrames();
  // Applies the display settings (also the configurator's settings-changed event).
  void UpdateWinAfterConfigChanged();
  // Moves the window to the stored position (a position never chosen: the default place of the
  // screen), kept wholly on screen.
  void RestoreWindowPosition();
  // Moves (and if need be shrinks) the window so that it lies wholly on a screen.
  void KeepOnScreen();
  // Stores the window's position and saves the settings; a platform that cannot tell where the
  // window is leaves the stored position as it was.
  void SaveWindowPosition();
  const TVLMWindowFeatures& WindowFeatures() const { return FFeatures; }
  // The Close command: save position and settings, stop, unbind, end the event loop. A save
  // error is shown and the program goes on running.
  void CloseApplication();

  TVLMFormConfiguration* Configuration() const { return FConfiguration; }
  TVLMSettingsWatcher* SettingsWatcher() const { return FSettingsWatcher; }

  TVLMFrameMainTraffic* FindAdapterFrame(int AdapterIndex) const;
  // The detail window of an adapter (index above 0), made on first use.
  void ShowDetailWindow(int AdapterIndex);
  TVLMFormDetailAdapter* DetailWindow() const { return FDetail; }
  const QList<TVLMFrameMainTraffic*>& ListAdapterGUI() const { return FListAdapterGUI; }
  // The frames in the order the splitter shows them.
  QList<TVLMFrameMainTraffic*> ShownFrames() const;
  int ClientHeightToApply() const { return FClientHeight; }

  // Seams for tests: the millisecond tick count and what trimming the working set does.
  void SetTickSource(std::function<uint32_t()> Source);
  void SetWorkingSetTrimmer(std::function<void()> Trimmer);
  // Where Help looks for its page (default: help.html beside the program).
  void SetHelpPage(const QString& Path) { FHelpPage = Path; }
  QString HelpPage() const;
  // Shows the page in the desktop's browser; false when no program to open it is found.
  bool OpenHelpPage(const QString& Page) const;

  // The components.
  QSplitter* OmpMain = nullptr;
  QMenu* PopMain = nullptr;
  QAction* acMiniView = nullptr;
  QAction* acReport = nullptr;
  QAction* acConfiguration = nullptr;
  QAction* acHelp = nullptr;
  QAction* acAbout = nullptr;
  QAction* acExit = nullptr;
  QAction* acMenu = nullptr;  // Shift+F10: the menu from the keyboard
  QTimer* tmMain = nullptr;

 public slots:
  void tmMainTimer();
  void acMiniViewExecute();
  void acReportExecute();
  void acHelpExecute();
  void acAboutExecute();
  void acConfigurationExecute();
  // Opens the menu at the focused control (Shift+F10), its first item selected.
  void ShowMenuFromKeyboard();

  // What another start of the program (or the tray companion) asks for.
  // Shows the normal view (leaving the mini view) and brings it to the front.
  void ShowMeter();
  // Switches to the mini view (when not in it) and brings the mini window to the front.
  void ShowMiniView();
  // The Report and Configuration commands, as if chosen from the menu.
  void OpenReport();
  void OpenConfiguration();
  // One of the four above, by request.
  void ExecuteStartRequest(TVLMStartRequest Request);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // The application-wide input watch.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateActions();
  void StartCompanion();
  void InitMainWindow();
  void BindAdapterGUI();
  void UnbindAdapterGUI();
  void SaveConfigBeforeTerminate();
  void ApplyWindowFlags(bool Caption, bool OnTop);
  void ApplicationStateChanged(Qt::ApplicationState State);
  // The settings file changed under the running meter: show what it says now.
  void SettingsFileChanged();
  void ScreensChanged();
  QString ProgramFolder() const;

  // Resizes the window; where a tiling compositor floats only fixed-size windows, the width is
  // fixed (the height follows the graphs).
  void ApplySize(int Width, int Height);

  TVLMSystem& FSystem;
  TVLMWindowFeatures FFeatures;
  TVLMFormMini* FMini = nullptr;
  std::unique_ptr<TVLMFormMini> FOwnedMini;  // made here when none was given
  TVLMFormAbout* FAbout = nullptr;
  TVLMFormDetailAdapter* FDetail = nullptr;
  TVLMFormReport* FReport = nullptr;  // made on first use, kept with the window
  TVLMFormConfiguration* FConfiguration = nullptr;
  TVLMSettingsWatcher* FSettingsWatcher = nullptr;
  QList<TVLMFrameMainTraffic*> FListAdapterGUI;
  int FClientHeight = kDesignClientHeight;
  QPoint FRestoredPosition;
  QString FHelpPage;  // the stored position the window was last moved to
  uint32_t FLastTick = 0;
  std::function<uint32_t()> FTickSource;
  std::function<void()> FTrimmer;
};

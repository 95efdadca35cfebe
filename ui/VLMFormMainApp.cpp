#include "ui/VLMFormMainApp.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QSplitter>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <chrono>
#include <exception>

#include "QvorShareLib/LibUtils/QvorLibObjectFunctions.h"
#include "desktop/VLMSystem.h"
#include "platform/session/Autostart.h"
#include "platform/session/SingleInstanceLock.h"
#include "platform/session/WorkingSet.h"
#include "ui/VLMFormAbout.h"
#include "ui/VLMFormConfiguration.h"
#include "ui/VLMFormDetailAdapter.h"
#include "ui/VLMFormMini.h"
#include "ui/VLMFormReport.h"
#include "ui/VLMFrameMainTraffic.h"
#include "ui/VLMFrameMiniTraffic.h"
#include "ui/VLMGraphLogic.h"
#include "ui/VLMInstanceChannel.h"
#include "ui/VLMMenuIcons.h"
#include "ui/VLMMessage.h"
#include "ui/VLMPlacement.h"
#include "ui/VLMSettingsWatcher.h"
#include "ui/VLMTheme.h"

namespace {

uint32_t SteadyTickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

TVLMFormMainApp::TVLMFormMainApp(TVLMSystem& System, QWidget* Parent, TVLMWindowFeatures Features)
    : QWidget(Parent),
      FSystem(System),
      FFeatures(Features),
      FTickSource(&SteadyTickCount),
      FTrimmer(&vlm::platform::TrimWorkingSet) {
  setObjectName(QStringLiteral("VLMFormMainApp"));
  setWindowTitle(QString::fromLatin1(kApplicationTitle));
  setWindowIcon(vlm::ui::AppIcon());
  setMinimumWidth(kMinimumWidth);
  ApplySize(kDesignClientWidth, kDesignClientHeight);
  FClientHeight = kDesignClientHeight;
  FLastTick = FTickSource();

  OmpMain = new QSplitter(Qt::Vertical, this);
  OmpMain->setObjectName(QStringLiteral("OmpMain"));
  OmpMain->setChildrenCollapsible(false);
  OmpMain->setHandleWidth(3);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(OmpMain);

  CreateActions();
  tmMain = new QTimer(this);
  tmMain->setObjectName(QStringLiteral("tmMain"));
  tmMain->setInterval(kTimerInterval);
  connect(tmMain, &QTimer::timeout, this, &TVLMFormMainApp::tmMainTimer);

  qApp->installEventFilter(this);
  // Every window of the program (this one, the mini window, the dialogs) stays on screen with
  // the frame the window manager gives it.
  qApp->installEventFilter(new vlm::ui::VLMScreenKeeper(this));
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          &TVLMFormMainApp::ApplicationStateChanged);
  // A screen that goes (or shrinks) may take a window with it: bring it back. Queued, so that
  // Qt has moved its windows off the old screen first.
  connect(qApp, &QGuiApplication::screenRemoved, this, &TVLMFormMainApp::ScreensChanged,
          Qt::QueuedConnection);
  connect(qApp, &QGuiApplication::primaryScreenChanged, this, &TVLMFormMainApp::ScreensChanged,
          Qt::QueuedConnection);

  InitMainWindow();
}

TVLMFormMainApp::~TVLMFormMainApp() {
  qApp->removeEventFilter(this);
  tmMain->stop();
  FSystem.AppConfigurator()->SetOnUpdWinAfterConfigChanged(nullptr);
  FSystem.AppConfigurator()->SetOnSaveConfigBeforeTerminate(nullptr);
  if (FSystem.AdapterGUI()->Form() == this) FSystem.DeInitAdapterGUI();
}

void TVLMFormMainApp::CreateActions() {
  PopMain = new QMenu(this);
  PopMain->setObjectName(QStringLiteral("PopMain"));
  // The desktop's icon theme where it has the icon, Qt's own picture otherwise.
  auto make = [this](const char* name, const QString& caption, const QKeySequence& shortcut,
                     const char* themeIcon, QStyle::StandardPixmap icon) {
    auto* action =
        new QAction(QIcon::fromTheme(QString::fromLatin1(themeIcon), style()->standardIcon(icon)),
                    caption, this);
    action->setObjectName(QString::fromLatin1(name));
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    addAction(action);  // the shortcuts work while the window has the focus
    PopMain->addAction(action);
    return action;
  };
  acMiniView =
      make("acMiniView", QStringLiteral("Mini View Mode"), QKeySequence(Qt::CTRL | Qt::Key_M),
           "view-restore", QStyle::SP_TitleBarMinButton);
  acReport = make("acReport", QStringLiteral("Report"), QKeySequence(Qt::CTRL | Qt::Key_R),
                  "x-office-spreadsheet", QStyle::SP_FileDialogDetailedView);
  acConfiguration =
      make("acConfiguration", QStringLiteral("Configuration"), QKeySequence(Qt::Key_F3),
           "preferences-system", QStyle::SP_FileDialogInfoView);
  acHelp = make("acHelp", QStringLiteral("Help"), QKeySequence(Qt::Key_F1), "help-contents",
                QStyle::SP_DialogHelpButton);
  PopMain->addSeparator();
  acAbout =
      make("acAbout", QStringLiteral("About"), {}, "help-about", QStyle::SP_MessageBoxInformation);
  acExit = make("acExit", QStringLiteral("Close"), QKeySequence(Qt::CTRL | Qt::Key_X),
                "application-exit", QStyle::SP_DialogCloseButton);
  // Our own pictures, as SVG: Fusion's fallbacks are soft at 1.5x, show an "i" twice and a
  // near-black cross on the dark menu.
  acMiniView->setIcon(vlm::ui::MenuIcon(QStringLiteral("mini-view")));
  acReport->setIcon(vlm::ui::MenuIcon(QStringLiteral("report")));
  acConfiguration->setIcon(vlm::ui::MenuIcon(QStringLiteral("configuration")));
  acHelp->setIcon(vlm::ui::MenuIcon(QStringLiteral("help")));
  acAbout->setIcon(vlm::ui::MenuIcon(QStringLiteral("about")));
  acExit->setIcon(vlm::ui::MenuIcon(QStringLiteral("close")));
  // Laptops have no Menu key: Shift+F10 opens the menu too (the Menu key itself arrives as a
  // context-menu event). Not an item of the menu.
  acMenu = new QAction(QStringLiteral("Menu"), this);
  acMenu->setObjectName(QStringLiteral("acMenu"));
  acMenu->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10));
  addAction(acMenu);
  connect(acMenu, &QAction::triggered, this, &TVLMFormMainApp::ShowMenuFromKeyboard);
  connect(acMiniView, &QAction::triggered, this, &TVLMFormMainApp::acMiniViewExecute);
  connect(acReport, &QAction::triggered, this, &TVLMFormMainApp::acReportExecute);
  connect(acConfiguration, &QAction::triggered, this, &TVLMFormMainApp::acConfigurationExecute);
  connect(acHelp, &QAction::triggered, this, &TVLMFormMainApp::acHelpExecute);
  connect(acAbout, &QAction::triggered, this, &TVLMFormMainApp::acAboutExecute);
  connect(acExit, &QAction::triggered, this, &TVLMFormMainApp::CloseApplication);
}

QString TVLMFormMainApp::ProgramFolder() const {
  return QFileInfo(QString::fromStdString(QVGeneralFunctions().QVGetModuleName(FSystem.Os())))
      .absolutePath();
}

void TVLMFormMainApp::StartCompanion() {
  // Asked of this user's own companion, through the lock it holds while it runs: a process of
  // the same name run by another user (or one that has ended but not been reaped) is not this
  // user's tray.
  using vlm::platform::SingleInstanceLock;
  if (SingleInstanceLock::IsHeld(SingleInstanceLock::RuntimeFolder(), kCompanionProgram)) return;
  // The companion is outside this program; when it is missing the start simply fails.
  QProcess::startDetached(
      ProgramFolder() + QLatin1Char('/') + QString::fromLatin1(kCompanionProgram), {});
}

void TVLMFormMainApp::InitMainWindow() {
  StartCompanion();
  BindAdapterGUI();
  PrepareAdapterFrames();
  TVLMSystemConfigurator& config = *FSystem.AppConfigurator();
  config.SetOnUpdWinAfterConfigChanged(
      [this](TVLMSystemConfigurator&) { UpdateWinAfterConfigChanged(); });
  config.SetOnSaveConfigBeforeTerminate(
      [this](TVLMSystemConfigurator&) { SaveConfigBeforeTerminate(); });
  UpdateWinAfterConfigChanged();
  RestoreWindowPosition();
  FSettingsWatcher = new TVLMSettingsWatcher(
      *FSystem.AppConfigurator(), [this] { SettingsFileChanged(); }, this);
}

void TVLMFormMainApp::SettingsFileChanged() {
  // The list of graphs, the display settings and, when it was changed there, the position.
  const TVLMRecVelmoraConfig& config = FSystem.AppConfigurator()->Configuration;
  const QPoint stored(static_cast<int16_t>(config.WindowPosX),
                      static_cast<int16_t>(config.WindowPosY));
  PrepareAdapterFrames();
  UpdateWinAfterConfigChanged();
  if (stored != FRestoredPosition) RestoreWindowPosition();
}

void TVLMFormMainApp::ScreensChanged() {
  KeepOnScreen();
  if (FMini && FMini->isVisible()) vlm::ui::VLMKeepOnScreen(*FMini);
}

void TVLMFormMainApp::KeepOnScreen() {
  vlm::ui::VLMKeepOnScreen(*this);
}

void TVLMFormMainApp::BindAdapterGUI() {
  FSystem.InitAdapterGUI(this, this);
  FSystem.AdapterGUI()->SetOnPrepareGUI([this](TVLMSystemAdapterGUI&) { PrepareAdapterFrames(); });
  tmMain->start();
}

void TVLMFormMainApp::UnbindAdapterGUI() {
  tmMain->stop();
  FSystem.DeInitAdapterGUI();
}

void TVLMFormMainApp::ShowDetailWindow(int AdapterIndex) {
  if (AdapterIndex <= 0) return;
  // One shared window, made on first use and shown without blocking the main window.
  if (!FDetail) FDetail = new TVLMFormDetailAdapter(FSystem, this);
  FDetail->SetAdapterIndex(static_cast<uint32_t>(AdapterIndex));
  FDetail->show();
  FDetail->raise();
  FDetail->activateWindow();
}

TVLMFrameMainTraffic* TVLMFormMainApp::FindAdapterFrame(int AdapterIndex) const {
  for (TVLMFrameMainTraffic* frame : FListAdapterGUI)
    if (frame->AdapterIndex() == AdapterIndex) return frame;
  return nullptr;
}

QList<TVLMFrameMainTraffic*> TVLMFormMainApp::ShownFrames() const {
  QList<TVLMFrameMainTraffic*> shown;
  for (int i = 0; i < OmpMain->count(); ++i)
    if (auto* frame = qobject_cast<TVLMFrameMainTraffic*>(OmpMain->widget(i))) shown.append(frame);
  return shown;
}

void TVLMFormMainApp::PrepareAdapterFrames() {
  TVLMSystemConfigurator* config = FSystem.AppConfigurator();
  // Out of the splitter, all of them; the listed ones go back below in creation order.
  for (TVLMFrameMainTraffic* frame : FListAdapterGUI) {
    frame->hide();
    frame->setParent(this);
    frame->SetActive(config && config->FindAdapterByIndex(frame->AdapterIndex()));
  }
  if (config) {
    for (int32_t index : config->Configuration.NetInterfaceIndexes) {
      if (index < 0 || FindAdapterFrame(index)) continue;
      auto* frame = new TVLMFrameMainTraffic(FSystem, this);
      frame->SetAdapterIndex(index);
      frame->setProperty("tag", index);
      frame->setObjectName(QString::fromLatin1(kFrameNamePrefix) + QString::number(index));
      frame->SetAdapter(FSystem.NetMonitor()->GetNetAdapter(index));
      frame->SetActive(true);
      connect(frame, &TVLMFrameMainTraffic::DetailRequested, this,
              &TVLMFormMainApp::ShowDetailWindow);
      FListAdapterGUI.append(frame);
      FClientHeight += TVLMFrameMainTraffic::kDesignHeight;
    }
  }
  ApplySize(width(), FClientHeight);
  // A window grown by more graphs may reach past the screen's edge; taller than the screen,
  // it is cut to it and the graphs share the height.
  KeepOnScreen();
  FClientHeight = height();
  int shown = 0;
  for (TVLMFrameMainTraffic* frame : FListAdapterGUI) {
    if (!frame->Active()) continue;
    OmpMain->addWidget(frame);
    frame->show();
    ++shown;
  }
  // Every pane added divides the height equally again.
  if (shown > 0) OmpMain->setSizes(QList<int>(shown, std::max(1, OmpMain->height() / shown)));
}

void TVLMFormMainApp::ApplyWindowFlags(bool Caption, bool OnTop) {
  // A tool window has no taskbar button; neither variant has a system menu or window buttons.
  Qt::WindowFlags flags = Qt::Tool;
  if (Caption)
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  else
    flags |= Qt::FramelessWindowHint;
  if (OnTop) flags |= Qt::WindowStaysOnTopHint;
  if (windowFlags() == flags) return;
  // Changing the flags of a shown window hides it; it comes back where it was.
  const bool visible = isVisible();
  const QPoint position = pos();
  setWindowFlags(flags);
  move(position);
  if (visible) show();
}

void TVLMFormMainApp::UpdateWinAfterConfigChanged() {
  const TVLMRecVelmoraConfig& config = FSystem.AppConfigurator()->Configuration;
  ApplyWindowFlags(config.ShowWindowCaption, config.AlwaysOnTop);
  // Start at log-on; without the rights to the machine-wide entry nothing happens.
  if (config.LaunchAtStartup)
    vlm::platform::RegisterAutostart(kApplicationTitle, (ProgramFolder() + QLatin1Char('/') +
                                                         QString::fromLatin1(kCompanionProgram))
                                                            .toStdString());
  else
    vlm::platform::UnregisterAutostart(kApplicationTitle);
  for (TVLMFrameMainTraffic* frame : FListAdapterGUI) frame->ApplyWindowSettings(config);
  const int blend = config.TransparentWindows ? VLMAlphaBlendValue(config.TransparentValue) : 255;
  setWindowOpacity(blend / 255.0);
  if (FMini) FMini->UpdateWinAfterConfigChanged();
  // A caption added or taken away changes the window's outer size.
  KeepOnScreen();
}

void TVLMFormMainApp::RestoreWindowPosition() {
  const TVLMRecVelmoraConfig& config = FSystem.AppConfigurator()->Configuration;
  // The record keeps 16 bits per edge; read as signed, a window left of or above the primary
  // screen (a negative edge) comes back where it was.
  FRestoredPosition =
      QPoint(static_cast<int16_t>(config.WindowPosX), static_cast<int16_t>(config.WindowPosY));
  QPoint position = FRestoredPosition;
  if (VLMWindowUnplaced(config)) {
    // Made by a program without a screen: the place a first start gives, on this desktop.
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    position = QPoint(desktop.width() - 400, desktop.height() - 150);
  }
  move(position);
  KeepOnScreen();
}

void TVLMFormMainApp::SaveWindowPosition() {
  TVLMSystemConfigurator& config = *FSystem.AppConfigurator();
  // Where the compositor places the windows Qt reports 0,0: saving that would send the next
  // session that can place windows to the corner.
  if (FFeatures.Position) {
    config.Configuration.WindowPosX = static_cast<uint16_t>(x());
    config.Configuration.WindowPosY = static_cast<uint16_t>(y());
  }
  config.SaveConfiguration();
}

void TVLMFormMainApp::ApplySize(int Width, int Height) {
  if (!FFeatures.FixedSizeFloats) {
    resize(Width, Height);
    return;
  }
  Width = std::max(Width, kMinimumWidth);
  setMinimumWidth(Width);
  setMaximumWidth(Width);
  resize(Width, Height);
}

void TVLMFormMainApp::SaveConfigBeforeTerminate() {
  SaveWindowPosition();
}

void TVLMFormMainApp::CloseApplication() {
  try {
    SaveConfigBeforeTerminate();
  } catch (const std::exception& e) {
    VLMShowMessage(this, QString::fromStdString(e.what()));
    return;
  }
  UnbindAdapterGUI();
  QCoreApplication::quit();
}

void TVLMFormMainApp::SetMiniWindow(TVLMFormMini* Mini) {
  if (FMini)
    for (QAction* action : actions()) FMini->removeAction(action);
  FMini = Mini;
  if (!FMini) return;
  // A tiling compositor would fill the screen with the 69 x 55 graph unless its size is fixed.
  if (FFeatures.FixedSizeFloats)
    FMini->setFixedSize(TVLMFormMini::kClientWidth, TVLMFormMini::kClientHeight);
  // F1, F3 and Ctrl+X work while the mini window is the active one, too.
  FMini->addActions(actions());
  FMini->UpdateWinAfterConfigChanged();
}

void TVLMFormMainApp::SetTickSource(std::function<uint32_t()> Source) {
  FTickSource = std::move(Source);
  FLastTick = FTickSource();
}

void TVLMFormMainApp::SetWorkingSetTrimmer(std::function<void()> Trimmer) {
  FTrimmer = std::move(Trimmer);
}

void TVLMFormMainApp::tmMainTimer() {
  setWindowTitle(QString::fromLatin1(kApplicationTitle));
  if (FListAdapterGUI.isEmpty()) return;
  for (TVLMFrameMainTraffic* frame : FListAdapterGUI)
    if (frame->Active()) frame->CheckMaxValue();
  if (FMini) FMini->FrameAllConn->CheckMaxValue();
  // No key or mouse button for a minute: give the heap's free pages back, every tick until the
  // next input.
  if (static_cast<uint32_t>(FTickSource() - FLastTick) / kTimerInterval > kIdleTicks && FTrimmer) {
    FTrimmer();
    // Handle what queued up meanwhile, as the trim may have taken a moment.
    QCoreApplication::processEvents();
  }
}

bool TVLMFormMainApp::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
      FLastTick = FTickSource();
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
      if (button == Qt::LeftButton || button == Qt::RightButton) FLastTick = FTickSource();
      break;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void TVLMFormMainApp::ApplicationStateChanged(Qt::ApplicationState State) {
  if (!FMini || !FMini->isVisible() || !FMini->windowHandle()) return;
  const bool onTop = FSystem.AppConfigurator()->Configuration.AlwaysOnTop;
  // Raised above everything while the meter is the active application, an ordinary window
  // otherwise; neither moves or resizes it.
  if (State == Qt::ApplicationActive && onTop)
    FMini->windowHandle()->setFlag(Qt::WindowStaysOnTopHint, true);
  else if (State != Qt::ApplicationActive)
    FMini->windowHandle()->setFlag(Qt::WindowStaysOnTopHint, false);
}

void TVLMFormMainApp::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  KeepOnScreen();
}

void TVLMFormMainApp::resizeEvent(QResizeEvent* event) {
  FClientHeight = height();
  QWidget::resizeEvent(event);
}

void TVLMFormMainApp::contextMenuEvent(QContextMenuEvent* event) {
  PopMain->popup(event->globalPos());
}

void TVLMFormMainApp::ShowMenuFromKeyboard() {
  // At the control that has the focus, else in the middle of whichever of the two windows is
  // the active one.
  QWidget* anchor = QApplication::focusWidget();
  if (!anchor || (anchor->window() != this && anchor->window() != FMini))
    anchor = (FMini && FMini->isVisible() && !isVisible()) ? static_cast<QWidget*>(FMini) : this;
  PopMain->popup(anchor->mapToGlobal(anchor->rect().center()));
  PopMain->setActiveAction(PopMain->actions().value(0));
}

void TVLMFormMainApp::closeEvent(QCloseEvent* event) {
  // Closed by the window system rather than the Close command: the program ends without
  // saving, as it always has.
  event->accept();
  QCoreApplication::quit();
}

void TVLMFormMainApp::acMiniViewExecute() {
  if (!FMini) {
    FOwnedMini = std::make_unique<TVLMFormMini>(FSystem, PopMain);
    SetMiniWindow(FOwnedMini.get());
  }
  if (isVisible()) {
    FMini->show();
    acMiniView->setText(QStringLiteral("Normal View Mode"));
    hide();
  } else {
    FMini->hide();
    show();
    acMiniView->setText(QStringLiteral("Mini View Mode"));
  }
}

void TVLMFormMainApp::acReportExecute() {
  // Modeless, so the graphs stay usable beside it; a second request raises it.
  if (!FReport) FReport = new TVLMFormReport(FSystem, this);
  QList<QRect> meter;
  for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(FMini)})
    if (w && w->isVisible()) meter << w->frameGeometry();
  FReport->Present(meter);
}

void TVLMFormMainApp::ShowMeter() {
  if (!isVisible() && FMini && FMini->isVisible()) acMiniViewExecute();
  show();
  raise();
  activateWindow();
}

void TVLMFormMainApp::ShowMiniView() {
  if (!FMini || !FMini->isVisible()) {
    if (!isVisible()) show();  // the switch goes from the shown main window to the mini one
    acMiniViewExecute();
  }
  FMini->raise();
  FMini->activateWindow();
}

void TVLMFormMainApp::OpenReport() {
  acReport->trigger();
}

void TVLMFormMainApp::OpenConfiguration() {
  acConfiguration->trigger();
}

void TVLMFormMainApp::ExecuteStartRequest(TVLMStartRequest Request) {
  switch (Request) {
    case TVLMStartRequest::Show:
      ShowMeter();
      break;
    case TVLMStartRequest::Mini:
      ShowMiniView();
      break;
    case TVLMStartRequest::Report:
      OpenReport();
      break;
    case TVLMStartRequest::Configuration:
      OpenConfiguration();
      break;
  }
}

QString TVLMFormMainApp::HelpPage() const {
  // The help page ships beside the program.
  return FHelpPage.isEmpty() ? ProgramFolder() + QLatin1Char('/') + QString::fromLatin1(kHelpPage)
                             : FHelpPage;
}

void TVLMFormMainApp::acHelpExecute() {
  const QString page = HelpPage();
  if (!QFileInfo(page).isFile()) {
    VLMShowMessage(this, QStringLiteral("The help page was not found. It was looked for at %1.")
                             .arg(QDir::toNativeSeparators(page)));
    return;
  }
  if (!OpenHelpPage(page))
    VLMShowMessage(this, QStringLiteral("The help page could not be opened: no program to show "
                                        "web pages was found (xdg-open, of the package "
                                        "xdg-utils). Open %1 in a web browser.")
                             .arg(QDir::toNativeSeparators(page)));
}

bool TVLMFormMainApp::OpenHelpPage(const QString& Page) const {
  // Qt hands a local file to xdg-open without telling whether there is one: without it the
  // request can come back as a success for a process that never started, and F1 did nothing.
  // Look for the opener first.
  if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(Page));
}

void TVLMFormMainApp::acConfigurationExecute() {
  if (!FConfiguration) FConfiguration = new TVLMFormConfiguration(FSystem, this, FFeatures);
  FConfiguration->exec();
}

void TVLMFormMainApp::acAboutExecute() {
  if (!FAbout) FAbout = new TVLMFormAbout(this);
  FAbout->exec();
}

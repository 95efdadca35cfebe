// The main window and its graph frames on the scripted machine: what default settings give, the
// rebuild rules, one refresh of a frame, the texts, closing a graph, the colour buttons, the
// settings step, the idle trim and the Close command.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <iterator>
#include <sstream>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "tests/ui/WindowFixture.h"
#include "ui/CaptionPanel.h"
#include "ui/CloseImage.h"
#include "ui/LedButton.h"
#include "ui/ScopeGraph.h"
#include "ui/VLMFormMainApp.h"
#include "ui/VLMFormMini.h"
#include "ui/VLMFrameMainTraffic.h"
#include "ui/VLMFrameMiniTraffic.h"

using namespace vlm::test;
using vlm::ui::ScopeGraph;

namespace {

class MainWindow : public WindowTest {};

std::vector<int> Indexes(const QList<TVLMFrameMainTraffic*>& frames) {
  std::vector<int> out;
  for (auto* f : frames) out.push_back(f->AdapterIndex());
  return out;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST_F(MainWindow, DefaultSettingsGiveOneFrameForAllConnections) {
  auto system = MakeSystem();
  TVLMFormMainApp window(*system);
  ASSERT_EQ(window.ListAdapterGUI().size(), 1);
  TVLMFrameMainTraffic* frame = window.ListAdapterGUI().front();
  EXPECT_EQ(frame->objectName(), "VLMFrameNet_0");
  EXPECT_EQ(frame->AdapterIndex(), 0);
  EXPECT_EQ(frame->Adapter(), system->NetMonitor()->GetNetAdapter(0));
  EXPECT_EQ(frame->LblInterface->text(), "All Connections");
  EXPECT_TRUE(frame->Active());
  EXPECT_TRUE(frame->Adapter()->Active());  // the traffic thread samples it
  EXPECT_EQ(Indexes(window.ShownFrames()), std::vector<int>{0});

  // The stored default is that of the settings' virtual screen; the window itself lies wholly
  // on the screen it really has (the offscreen one is smaller).
  EXPECT_EQ(system->AppConfigurator()->Configuration.WindowPosX, kScreenWidth - 400);
  EXPECT_EQ(system->AppConfigurator()->Configuration.WindowPosY, kScreenHeight - 150);
  EXPECT_TRUE(
      QGuiApplication::primaryScreen()->availableGeometry().contains(window.frameGeometry()));
  EXPECT_EQ(qRound(window.windowOpacity() * 255), 204);
  EXPECT_EQ(window.height(), TVLMFormMainApp::kDesignClientHeight + 100);
  EXPECT_EQ(window.windowTitle(), "VelmoraMeter");
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  EXPECT_FALSE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);  // no taskbar button
  EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(window.tmMain->isActive());
  EXPECT_EQ(window.tmMain->interval(), 1000);
  EXPECT_EQ(system->AdapterGUI()->Form(), &window);

  // Start at log-on: the entry runs the companion beside the program.
  const std::string entry = ReadFile(root_ / "autostart" / "VelmoraMeter.desktop");
  EXPECT_NE(entry.find("Exec=\"" + std::string(VLM_BIN_DIR) + "/VLMTray\""), std::string::npos)
      << entry;

  // The menu: order, captions, shortcuts; the two windows of later work are shown disabled.
  const QList<QAction*> items = window.PopMain->actions();
  ASSERT_EQ(items.size(), 7);
  const char* captions[] = {"Mini View Mode", "Report", "Configuration", "Help", "",
                            "About",          "Close"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(items[i]->text(), captions[i]);
    // Every command carries a small icon that the menu shows at 16 x 16.
    if (!items[i]->isSeparator()) {
      EXPECT_FALSE(items[i]->icon().pixmap(16, 16).isNull()) << i;
    }
  }
  EXPECT_TRUE(items[4]->isSeparator());
  EXPECT_EQ(window.acConfiguration->shortcut(), QKeySequence(Qt::Key_F3));
  EXPECT_EQ(window.acHelp->shortcut(), QKeySequence(Qt::Key_F1));
  EXPECT_EQ(window.acExit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_X));
  EXPECT_TRUE(window.acReport->isEnabled());
  EXPECT_TRUE(window.acConfiguration->isEnabled());
  EXPECT_TRUE(window.acReport->isVisible());
  EXPECT_TRUE(window.acConfiguration->isVisible());
}

TEST_F(MainWindow, RebuildKeepsCreationOrderReusesFramesAndNeverShrinks) {
  auto system = MakeSystem();
  SetListed(*system, {3, 5});
  TVLMFormMainApp window(*system);
  window.show();
  EXPECT_EQ(Indexes(window.ShownFrames()), (std::vector<int>{3, 5}));
  const int height = window.height();
  EXPECT_EQ(height, TVLMFormMainApp::kDesignClientHeight + 200);
  TVLMFrameMainTraffic* frame3 = window.FindAdapterFrame(3);

  SetListed(*system, {5});
  system->AdapterGUI()->DoPrepareGUI();
  EXPECT_EQ(Indexes(window.ShownFrames()), std::vector<int>{5});
  EXPECT_FALSE(frame3->Active());
  EXPECT_FALSE(frame3->isVisible());
  EXPECT_FALSE(system->NetMonitor()->GetNetAdapter(3)->Active());
  EXPECT_EQ(window.height(), height);

  SetListed(*system, {5, 3});  // listed again, now after 5
  system->AdapterGUI()->DoPrepareGUI();
  EXPECT_EQ(Indexes(window.ShownFrames()), (std::vector<int>{3, 5}));
  EXPECT_EQ(window.FindAdapterFrame(3), frame3);
  EXPECT_EQ(window.ListAdapterGUI().size(), 2);
  EXPECT_TRUE(system->NetMonitor()->GetNetAdapter(3)->Active());
  EXPECT_EQ(window.height(), height);
  // The panes share the height equally.
  const QList<int> sizes = window.OmpMain->sizes();
  EXPECT_LE(std::abs(sizes[0] - sizes[1]), 1);

  // A newly listed adapter grows the window by one frame; one the monitor does not know gets a
  // frame without data.
  SetListed(*system, {5, 3, 0, 42});
  system->AdapterGUI()->DoPrepareGUI();
  EXPECT_EQ(Indexes(window.ShownFrames()), (std::vector<int>{3, 5, 0, 42}));
  EXPECT_EQ(window.height(), height + 200);
  EXPECT_EQ(window.FindAdapterFrame(42)->Adapter(), nullptr);
  window.FindAdapterFrame(42)->CheckMaxValue();  // nothing bound: nothing happens
  EXPECT_EQ(window.FindAdapterFrame(42)->VrScope->sampleCount(2), 0);
}

TEST_F(MainWindow, CheckMaxValueScalesToThePeakAndPushesTheThreeChannels) {
  struct Case {
    uint32_t up, down;
    int64_t max, ch0, ch1, ch2;
  } cases[] = {
      {0, 0, 1000, 0, 0, 0},    {0, 5, 6, 0, 0, 5}, {12, 0, 14, 0, 12, 0},
      {25, 3, 30, 3, 25, 3},    {2, 0, 2, 0, 2, 0}, {300, 500, 600, 300, 300, 500},
      {0, 500, 600, 0, 0, 500},
  };
  auto system = MakeSystem();
  system->AppConfigurator()->Configuration.TrafficShowBps = bsBytesps;
  for (const Case& c : cases) {
    TVLMSystemNetAdapter adapter(fake(), nullptr, 2, "vfake0");
    TVLMFrameMainTraffic frame(*system, nullptr);
    frame.SetAdapter(&adapter);
    Feed(adapter, 0, 0);
    Feed(adapter, c.down, c.up);
    frame.CheckMaxValue();
    const ScopeGraph& scope = *frame.VrScope;
    EXPECT_EQ(scope.maxValue(), c.max) << c.up << "/" << c.down;
    EXPECT_EQ(scope.value(0), c.ch0);
    EXPECT_EQ(scope.value(1), c.ch1);
    EXPECT_EQ(scope.value(2), c.ch2);
    EXPECT_EQ(frame.LblRateDown->text().toStdString(), FormatBytesPerSecond(c.down));
    EXPECT_EQ(frame.LblRateUp->text().toStdString(), FormatBytesPerSecond(c.up));
    EXPECT_EQ(frame.LblInterface->text(), "veth (vfake0)");
  }
}

TEST_F(MainWindow, PeakLooksBackOverTheGraphWidthOnly) {
  auto system = MakeSystem();
  TVLMSystemNetAdapter adapter(fake(), nullptr, 2, "vfake0");
  TVLMFrameMainTraffic frame(*system, nullptr);
  frame.SetAdapter(&adapter);
  frame.VrScope->resize(10, 40);
  Feed(adapter, 0, 0);
  Feed(adapter, 1000, 0);
  for (int i = 0; i < 9; ++i) Feed(adapter, 10, 0);
  frame.CheckMaxValue();
  EXPECT_EQ(frame.VrScope->maxValue(), 1200);  // 1000 is still among the newest 10 samples
  Feed(adapter, 10, 0);
  frame.CheckMaxValue();
  EXPECT_EQ(frame.VrScope->maxValue(), 12);  // now it has scrolled out
}

TEST_F(MainWindow, RatesAndSummaryLineFollowTheSettings) {
  SetFormatSettings({'.', ','});
  auto system = MakeSystem();
  TVLMRecVelmoraConfig& config = system->AppConfigurator()->Configuration;
  config.TrafficShowBps = bsBitps;
  TVLMFormMainApp window(*system);
  TVLMFrameMainTraffic& frame = *window.FindAdapterFrame(0);
  TVLMSystemNetAdapter& all = *system->NetMonitor()->GetNetAdapter(0);
  Feed(all, 0, 0);
  Feed(all, 125, 25);
  frame.CheckMaxValue();
  EXPECT_EQ(frame.LblRateDown->text(), "1.00 Kbps");
  EXPECT_EQ(frame.LblRateUp->text().toStdString(), FormatBitsPerSecond(200));
  EXPECT_EQ(frame.PnlInfoRate->caption(), "MAX : 1.00 Kbps");

  config.TrafficShowMAXAVG = maAVG;  // (125 + 25) / 2 = 75 bytes, 600 bits
  frame.CheckMaxValue();
  EXPECT_EQ(frame.PnlInfoRate->caption().toStdString(), "AVG : " + FormatBitsPerSecond(600));
  config.TrafficShowBps = bsBytesps;
  config.TrafficShowMAXAVG = maNone;
  frame.CheckMaxValue();
  EXPECT_EQ(frame.PnlInfoRate->caption(), "");
  EXPECT_EQ(frame.LblRateDown->text().toStdString(), FormatBytesPerSecond(125));
}

TEST_F(MainWindow, TheLastGraphCannotBeClosedAnotherOneIsRemovedAndSaved) {
  auto system = MakeSystem();
  TVLMFormMainApp window(*system);
  window.show();
  window.FindAdapterFrame(0)->JvImage1->click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Application show monitoring at least 1 adapter");
  EXPECT_EQ(Indexes(window.ShownFrames()), std::vector<int>{0});
  EXPECT_EQ(SavedSettings().NetInterfaceIndexes[0], 0);

  SetListed(*system, {0, 2});
  system->AdapterGUI()->DoPrepareGUI();
  EXPECT_EQ(Indexes(window.ShownFrames()), (std::vector<int>{0, 2}));
  window.FindAdapterFrame(0)->JvImage1->click();  // closes the pseudo adapter's graph
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(Indexes(window.ShownFrames()), std::vector<int>{2});
  EXPECT_FALSE(system->NetMonitor()->GetNetAdapter(0)->Active());
  const TVLMRecVelmoraConfig saved = SavedSettings();  // saved at once
  EXPECT_EQ(saved.NetInterfaceIndexes[0], 2);
  EXPECT_EQ(saved.NetInterfaceIndexes[1], -1);
}

TEST_F(MainWindow, ColourButtonsRecolourEveryGraphWithoutSaving) {
  auto system = MakeSystem();
  SetListed(*system, {0, 2});
  TVLMFormMainApp window(*system);
  TVLMFormMini mini(*system, window.PopMain);
  window.SetMiniWindow(&mini);
  const uint32_t savedUpload = SavedSettings().ChannelUploadColor;

  colorAnswer = std::nullopt;  // cancelled: nothing changes
  window.FindAdapterFrame(2)->BtnUpload->click();
  EXPECT_EQ(system->AppConfigurator()->Configuration.ChannelUploadColor, savedUpload);

  colorAnswer = QColor(1, 2, 3);
  window.FindAdapterFrame(2)->BtnUpload->click();
  EXPECT_EQ(system->AppConfigurator()->Configuration.ChannelUploadColor, 0x030201u);
  for (auto* frame : window.ListAdapterGUI()) {
    EXPECT_EQ(frame->VrScope->channelColor(1), QColor(1, 2, 3));
    EXPECT_EQ(frame->BtnUpload->litColor(), QColor(1, 2, 3));
    // The overlap is the blend of the new upload colour and the download colour (red).
    EXPECT_EQ(frame->VrScope->channelColor(0), QColor(0x80, 1, 1));
  }
  EXPECT_EQ(mini.FrameAllConn->VrScope->channelColor(1), QColor(1, 2, 3));
  colorAnswer = QColor(9, 8, 7);
  window.FindAdapterFrame(0)->BtnDownload->click();
  EXPECT_EQ(system->AppConfigurator()->Configuration.ChannelDownloadColor, 0x070809u);
  EXPECT_EQ(SavedSettings().ChannelUploadColor, savedUpload);  // the file is not touched
  window.SetMiniWindow(nullptr);
}

TEST_F(MainWindow, SettingsStepAppliesStyleBorderOpacityAndAutostart) {
  auto system = MakeSystem();
  TVLMFormMainApp window(*system);
  window.show();
  TVLMRecVelmoraConfig& config = system->AppConfigurator()->Configuration;
  config.ChannelDownloadGraphType = cgtLine;
  config.ShowWindowCaption = false;
  config.AlwaysOnTop = false;
  config.AnimateGridLines = false;
  config.TransparentValue = 50;
  config.LaunchAtStartup = false;
  system->AppConfigurator()->DoUpdWinAfterConfigChanged();
  ScopeGraph& scope = *window.FindAdapterFrame(0)->VrScope;
  EXPECT_EQ(scope.style(), ScopeGraph::Style::Lines);
  EXPECT_FALSE(scope.channelVisible(0));
  EXPECT_FALSE(scope.animateGrid());
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(window.isVisible());  // a change of border does not hide the window
  EXPECT_EQ(qRound(window.windowOpacity() * 255), 128);
  // Off: the user's entry hides the machine's one for this user.
  EXPECT_NE(ReadFile(root_ / "autostart" / "VelmoraMeter.desktop").find("Hidden=true"),
            std::string::npos);
  config.TransparentWindows = false;
  config.ChannelDownloadGraphType = cgtBar;
  system->AppConfigurator()->DoUpdWinAfterConfigChanged();
  EXPECT_EQ(qRound(window.windowOpacity() * 255), 255);
  EXPECT_EQ(scope.style(), ScopeGraph::Style::Bars);
  EXPECT_TRUE(scope.channelVisible(0));

  // Without a border the menu still opens with a right click anywhere on the graphs.
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), scope.mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(&scope, &click);
  EXPECT_TRUE(window.PopMain->isVisible());
  window.PopMain->hide();
}

TEST_F(MainWindow, IdleTrimRunsEveryTickAfterAMinuteWithoutInputUntilTheNextInput) {
  auto system = MakeSystem();
  TVLMFormMainApp window(*system);
  window.show();
  uint32_t now = 5000;
  int trims = 0;
  window.SetTickSource([&] { return now; });  // the last input: now
  window.SetWorkingSetTrimmer([&] { ++trims; });
  auto tick = [&] {
    now += 1000;
    window.tmMainTimer();
  };
  for (int i = 0; i < 60; ++i) tick();  // 60 s: not yet
  EXPECT_EQ(trims, 0);
  tick();  // 61 s: more than 60 intervals
  tick();
  tick();
  EXPECT_EQ(trims, 3);
  QTest::keyClick(&window, Qt::Key_A);  // any key counts as input
  for (int i = 0; i < 60; ++i) tick();
  EXPECT_EQ(trims, 3);
  QTest::mouseClick(window.FindAdapterFrame(0)->VrScope, Qt::RightButton);  // so does a click
  for (int i = 0; i < 60; ++i) tick();
  EXPECT_EQ(trims, 3);
  tick();
  EXPECT_EQ(trims, 4);
  window.PopMain->hide();
  // The tick count wraps after 49 days; the difference is taken modulo 2^32.
  now = 0xFFFFFF00u;
  QTest::keyClick(&window, Qt::Key_A);
  now += 2000;
  window.tmMainTimer();
  EXPECT_EQ(trims, 4);
}

TEST_F(MainWindow, CloseCommandSavesThePositionStopsAndUnbinds) {
  auto system = MakeSystem();
  TVLMFormMainApp window(*system);
  window.show();
  window.move(123, 45);
  window.acExit->trigger();
  const TVLMRecVelmoraConfig saved = SavedSettings();
  EXPECT_EQ(saved.WindowPosX, 123);
  EXPECT_EQ(saved.WindowPosY, 45);
  EXPECT_FALSE(window.tmMain->isActive());
  EXPECT_EQ(system->AdapterGUI()->Form(), nullptr);
  EXPECT_FALSE(system->AdapterGUI()->OnPrepareGUI());
}

TEST_F(MainWindow, NegativeEdgesSurviveTheSixteenBitPositionAndComeBackOnScreen) {
  auto system = MakeSystem();
  {
    TVLMFormMainApp window(*system);
    window.move(-300, -20);
    window.SaveWindowPosition();
  }
  EXPECT_EQ(static_cast<int16_t>(SavedSettings().WindowPosX), -300);
  EXPECT_EQ(static_cast<int16_t>(SavedSettings().WindowPosY), -20);
  // No screen lies left of or above this one: the window comes back at its corner.
  TVLMFormMainApp again(*system);
  EXPECT_EQ(again.pos(), QGuiApplication::primaryScreen()->availableGeometry().topLeft());
}

TEST_F(MainWindow, DoubleClickAsksForDetailOnlyForARealAdapter) {
  auto system = MakeSystem();
  SetListed(*system, {0, 2});
  TVLMFormMainApp window(*system);
  QSignalSpy all(window.FindAdapterFrame(0), &TVLMFrameMainTraffic::DetailRequested);
  QSignalSpy real(window.FindAdapterFrame(2), &TVLMFrameMainTraffic::DetailRequested);
  QTest::mouseDClick(window.FindAdapterFrame(0)->VrScope, Qt::LeftButton);
  QTest::mouseDClick(window.FindAdapterFrame(2)->VrScope, Qt::LeftButton);
  EXPECT_EQ(all.count(), 0);
  ASSERT_EQ(real.count(), 1);
  EXPECT_EQ(real.front().front().toInt(), 2);
}

// F1 on a desktop without a program to open web pages says so, with the page to open by hand.
TEST_F(MainWindow, HelpWithoutABrowserOpenerSaysWhatToOpen) {
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  const auto empty = root_ / "no-programs";
  std::filesystem::create_directories(empty);
  setenv("PATH", empty.c_str(), 1);
  auto system = MakeSystem();
  TVLMFormMainApp window(*system);
  const QString page = QString::fromStdString((root_ / "help.html").string());
  std::ofstream(page.toStdString()) << "<html></html>";
  window.SetHelpPage(page);
  window.acHelp->trigger();
  setenv("PATH", path.c_str(), 1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].contains("xdg-open")) << messages[0].toStdString();
  EXPECT_TRUE(messages[0].contains(page)) << messages[0].toStdString();
}

// The help page the program ships covers every window, the tray, the command line and the
// places of the files, by the captions the user sees.
TEST(HelpPage, CoversEveryWindowTheTrayTheCommandLineAndTheFiles) {
  std::ifstream in(VLM_BIN_DIR "/help.html");
  ASSERT_TRUE(in) << "help.html is not beside the program";
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* topic :
       {"Mini View Mode", "Detail Network Traffic", "Adapter Sniffing Monitor Form", "Report",
        "Configuration", "About", "VLMTray", "velmora live", "velmora report", "config.vmx",
        "/var/lib/QuorvelDigital/VelmoraMeter", "/etc/velmora-meter/service.conf", "xdg-open"})
    EXPECT_NE(page.find(topic), std::string::npos) << topic;
}

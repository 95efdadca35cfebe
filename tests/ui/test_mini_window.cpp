// The mini window: its first placement, its graph of "All Connections" and the switch between
// the two views.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QToolTip>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "tests/ui/WindowFixture.h"
#include "ui/ScopeGraph.h"
#include "ui/VLMFormMainApp.h"
#include "ui/VLMFormMini.h"
#include "ui/VLMFrameMainTraffic.h"
#include "ui/VLMFrameMiniTraffic.h"

using namespace vlm::test;

namespace {
class MiniWindow : public WindowTest {};
}  // namespace

TEST_F(MiniWindow, FirstShownNearTheBottomRightThenKeepsItsPlace) {
  auto system = MakeSystem();
  TVLMFormMini mini(*system, nullptr);
  EXPECT_EQ(mini.size(), QSize(69, 55));
  EXPECT_TRUE(mini.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(mini.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  mini.show();
  const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
  EXPECT_EQ(mini.pos(), QPoint(desktop.width() - 100, desktop.height() - 100));
  EXPECT_EQ(qRound(mini.windowOpacity() * 255), 204);
  mini.move(10, 20);
  mini.hide();
  mini.show();
  EXPECT_EQ(mini.pos(), QPoint(10, 20));
}

TEST_F(MiniWindow, GraphsAllConnectionsWithTheRatesAsItsTip) {
  SetFormatSettings({'.', ','});
  auto system = MakeSystem();
  TVLMFormMini mini(*system, nullptr);
  TVLMFrameMiniTraffic& frame = *mini.FrameAllConn;
  EXPECT_EQ(frame.AdapterIndex(), 0);
  ASSERT_EQ(frame.Adapter(), system->NetMonitor()->GetNetAdapter(0));
  frame.SetActive(true);  // the mini frame's flag is its own
  EXPECT_FALSE(frame.Adapter()->Active());
  Feed(*frame.Adapter(), 0, 0);
  Feed(*frame.Adapter(), 500, 300);
  frame.CheckMaxValue();
  EXPECT_EQ(frame.VrScope->maxValue(), 600);
  EXPECT_EQ(frame.VrScope->value(0), 300);
  EXPECT_EQ(frame.VrScope->value(1), 300);
  EXPECT_EQ(frame.VrScope->value(2), 500);
  EXPECT_EQ(frame.VrScope->toolTip().toStdString(),
            "DL = " + FormatBytesPerSecond(500) + ", UP = " + FormatBytesPerSecond(300));
}

TEST_F(MiniWindow, MiniViewModeSwitchesWindowsAndCaption) {
  auto system = MakeSystem();
  TVLMFormMainApp window(*system);
  TVLMFormMini mini(*system, window.PopMain);
  window.SetMiniWindow(&mini);
  window.show();
  window.acMiniView->trigger();
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(mini.isVisible());
  EXPECT_EQ(window.acMiniView->text(), "Normal View Mode");
  // The timer keeps both windows going in either view.
  Feed(*system->NetMonitor()->GetNetAdapter(0), 0, 0);
  Feed(*system->NetMonitor()->GetNetAdapter(0), 70, 0);
  window.tmMainTimer();
  EXPECT_EQ(mini.FrameAllConn->VrScope->value(2), 70);
  EXPECT_EQ(window.FindAdapterFrame(0)->VrScope->value(2), 70);
  window.acMiniView->trigger();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(mini.isVisible());
  EXPECT_EQ(window.acMiniView->text(), "Mini View Mode");
  window.SetMiniWindow(nullptr);
}

// The rates' tip goes with the mini view: leaving it hides the tip, and the refreshes that go on
// while the window is hidden (the pointer's last mark still on the graph) bring no tip back.
TEST_F(MiniWindow, RateTipHidesWithTheMiniView) {
  auto system = MakeSystem();
  TVLMFormMainApp window(*system);
  TVLMFormMini mini(*system, window.PopMain);
  window.SetMiniWindow(&mini);
  window.show();
  window.acMiniView->trigger();
  ASSERT_TRUE(mini.isVisible());
  vlm::ui::ScopeGraph* graph = mini.FrameAllConn->VrScope;
  graph->setAttribute(Qt::WA_UnderMouse, true);  // the pointer rests on the graph
  Feed(*mini.FrameAllConn->Adapter(), 0, 0);
  Feed(*mini.FrameAllConn->Adapter(), 500, 300);
  window.tmMainTimer();
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_TRUE(QToolTip::text().startsWith("DL = "));
  window.acMiniView->trigger();  // back to the normal view
  EXPECT_FALSE(mini.isVisible());
  // A tip fades out: gone within its fade-out, not at the call.
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000));
  window.tmMainTimer();
  EXPECT_FALSE(QToolTip::isVisible()) << "a hidden mini window shows no tip";
  window.SetMiniWindow(nullptr);
}

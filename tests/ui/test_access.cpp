// The meter as a keyboard user, a screen-reader user and a Wayland user meets it: every action
// of the menu and every control of the windows by keys alone, a name for every control, and
// only the window options the display platform honours acted on.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <functional>

#include "tests/ui/AccessibleWalk.h"
#include "tests/ui/WindowFixture.h"
#include "ui/CaptionPanel.h"
#include "ui/CloseImage.h"
#include "ui/ColorSwatch.h"
#include "ui/LedButton.h"
#include "ui/ScopeGraph.h"
#include "ui/VLMFormAbout.h"
#include "ui/VLMFormConfiguration.h"
#include "ui/VLMFormDetailAdapter.h"
#include "ui/VLMFormMainApp.h"
#include "ui/VLMFormMini.h"
#include "ui/VLMFormReport.h"
#include "ui/VLMFormSniffingAdapter.h"
#include "ui/VLMFrameMainTraffic.h"
#include "ui/VLMFrameMiniTraffic.h"
#include "ui/VLMWindowFeatures.h"

using namespace vlm::test;

namespace {

class Access : public WindowTest {
 protected:
  // Makes `w` the active window, as a click or the window manager would.
  static void Activate(QWidget* w) {
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    // The offscreen platform leaves the focus with a dialog that was closed (its window still
    // counts as active through it); a window system gives it back to the window below.
    if (QApplication::activeWindow() != w) QApplication::setActiveWindow(w);
    ASSERT_EQ(QApplication::activeWindow(), w);
  }

  // Where a key goes: the focused control of the active window, else the window.
  static QWidget* KeyTarget() {
    QWidget* window = QApplication::activeWindow();
    return window && window->focusWidget() ? window->focusWidget() : window;
  }

  // Tab from wherever the focus is until `target` has it; false after a whole round without.
  static bool TabTo(QWidget* target) {
    for (int i = 0; i < 200 && KeyTarget() != target; ++i)
      QTest::keyClick(KeyTarget(), Qt::Key_Tab);
    return KeyTarget() == target;
  }

  static void Key(QKeySequence keys) {
    QWidget* to = KeyTarget();
    ASSERT_NE(to, nullptr);
    QTest::keySequence(to, keys);
  }

  // Runs `inside` as soon as a modal window is up (it is opened by what follows).
  static void WhenModal(std::function<void(QWidget*)> inside) {
    QTimer::singleShot(0, qApp, [inside] {
      QWidget* modal = QApplication::activeModalWidget();
      ASSERT_NE(modal, nullptr) << "no modal window came up";
      inside(modal);
    });
  }
};

}  // namespace

// Each command of the menu by its own keys, from the main window and from the mini view.
TEST_F(Access, EveryMenuCommandHasKeysThatWork) {
  auto system = MakeSystem();
  TVLMFormMainApp window(*system);
  TVLMFormMini mini(*system, window.PopMain);
  window.SetMiniWindow(&mini);
  window.SetHelpPage(QString::fromStdString((root_ / "nowhere.html").string()));
  Activate(&window);

  // Ctrl+M to the mini view and, from there, back.
  Key(QKeySequence(Qt::CTRL | Qt::Key_M));
  EXPECT_TRUE(mini.isVisible());
  EXPECT_FALSE(window.isVisible());
  Activate(&mini);
  Key(QKeySequence(Qt::CTRL | Qt::Key_M));
  EXPECT_FALSE(mini.isVisible());
  EXPECT_TRUE(window.isVisible());
  Activate(&window);

  // F1: the help page (here missing, so the message says so).
  Key(QKeySequence(Qt::Key_F1));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].startsWith("The help page was not found")) << messages[0].toStdString();

  // F3: the configuration dialog; Escape closes it.
  bool configured = false;
  WhenModal([&](QWidget* modal) {
    configured = modal == window.Configuration();
    QTest::keyClick(modal, Qt::Key_Escape);
  });
  Key(QKeySequence(Qt::Key_F3));
  EXPECT_TRUE(configured);
  EXPECT_FALSE(window.Configuration()->isVisible());

  // Shift+F10 opens the menu with its first entry chosen; the arrows and Return reach About,
  // which has no key of its own.
  Activate(&window);
  bool about = false;
  WhenModal([&](QWidget* modal) {
    about = qobject_cast<TVLMFormAbout*>(modal) != nullptr;
    QTest::keyClick(modal, Qt::Key_Escape);
  });
  Key(QKeySequence(Qt::SHIFT | Qt::Key_F10));
  ASSERT_TRUE(window.PopMain->isVisible());
  EXPECT_EQ(window.PopMain->activeAction(), window.acMiniView);
  while (window.PopMain->activeAction() != window.acAbout) {
    QAction* before = window.PopMain->activeAction();
    QTest::keyClick(window.PopMain, Qt::Key_Down);
    ASSERT_NE(window.PopMain->activeAction(), before) << "the arrows do not move in the menu";
  }
  QTest::keyClick(window.PopMain, Qt::Key_Return);
  EXPECT_TRUE(about);
  EXPECT_FALSE(window.PopMain->isVisible());

  // Ctrl+R: the report, beside the meter.
  Activate(&window);
  Key(QKeySequence(Qt::CTRL | Qt::Key_R));
  auto* report = window.findChild<TVLMFormReport*>();
  ASSERT_NE(report, nullptr);
  EXPECT_TRUE(report->isVisible());
  report->done(QDialog::Accepted);

  // Ctrl+X: Close saves where the window is and stops the graphs.
  Activate(&window);
  window.move(150, 130);
  Key(QKeySequence(Qt::CTRL | Qt::Key_X));
  EXPECT_EQ(SavedSettings().WindowPosX, window.x());
  EXPECT_EQ(SavedSettings().WindowPosY, window.y());
  EXPECT_FALSE(window.tmMain->isActive());
  window.SetMiniWindow(nullptr);
}

// The controls of a graph by Tab, each acted on by Space or Return, its focus drawn.
TEST_F(Access, TheGraphsControlsTakeTheFocusAndAct) {
  auto system = MakeSystem();
  SetListed(*system, {0, 5});
  TVLMFormMainApp window(*system);
  Activate(&window);
  TVLMFrameMainTraffic* frame = window.FindAdapterFrame(5);
  ASSERT_NE(frame, nullptr);

  // Space on an LED: the colour chooser, and the colour taken.
  colorAnswer = QColor(10, 20, 30);
  ASSERT_TRUE(TabTo(frame->BtnDownload));
  const QImage unfocusedLed = window.FindAdapterFrame(0)->BtnDownload->grab().toImage();
  EXPECT_NE(frame->BtnDownload->grab().toImage(), unfocusedLed) << "the focus is not drawn";
  QTest::keyClick(frame->BtnDownload, Qt::Key_Space);
  EXPECT_EQ(system->AppConfigurator()->Configuration.ChannelDownloadColor, 0x1E140Au);

  // Return on the graph of a real adapter: its detail window.
  QSignalSpy detail(frame, &TVLMFrameMainTraffic::DetailRequested);
  ASSERT_TRUE(TabTo(frame->VrScope));
  QTest::keyClick(frame->VrScope, Qt::Key_Return);
  ASSERT_EQ(detail.count(), 1);
  EXPECT_EQ(detail[0][0].toInt(), 5);
  ASSERT_NE(window.DetailWindow(), nullptr);
  window.DetailWindow()->done(QDialog::Accepted);

  // Space on the close cross: the graph goes.
  Activate(&window);
  ASSERT_TRUE(TabTo(frame->JvImage1));
  QTest::keyClick(frame->JvImage1, Qt::Key_Space);
  ASSERT_EQ(window.ShownFrames().size(), 1);
  EXPECT_EQ(window.ShownFrames()[0]->AdapterIndex(), 0);
}

// The configuration dialog by keys alone: each kind of control reached by Tab and changed,
// then Return for OK.
TEST_F(Access, TheConfigurationDialogWorksFromTheKeyboard) {
  auto system = MakeSystem();
  TVLMFormConfiguration dialog(*system);
  Activate(&dialog);
  colorAnswer = QColor(1, 2, 3);
  const bool onTopBefore = dialog.cbxConfigAlwaysOnTop->isChecked();
  const bool transparentBefore = dialog.cbxConfigTransparent->isChecked();
  struct Step {
    QWidget* control;
    Qt::Key key;
    std::function<bool()> done;
  } steps[] = {
      {dialog.cbxConfigAlwaysOnTop, Qt::Key_Space,
       [&] { return dialog.cbxConfigAlwaysOnTop->isChecked() != onTopBefore; }},
      {dialog.cbxConfigTransparent, Qt::Key_Space,
       [&] {
         return dialog.cbxConfigTransparent->isChecked() != transparentBefore &&
                dialog.cbxConfigTransparentValue->isEnabled() != transparentBefore;
       }},
      {dialog.shpConfigGridColor, Qt::Key_Space,
       [&] { return dialog.shpConfigGridColor->color() == QColor(1, 2, 3); }},
      {dialog.shpConfigDownGraphColor, Qt::Key_Return,
       [&] { return dialog.shpConfigDownGraphColor->color() == QColor(1, 2, 3); }},
      {dialog.cbxConfigGraphType, Qt::Key_Down,
       [&] { return dialog.cbxConfigGraphType->currentIndex() == 1; }},
      {dialog.cbxConfigTrafficMAXAVG, Qt::Key_Up,
       [&] { return dialog.cbxConfigTrafficMAXAVG->currentIndex() == 0; }},
  };
  for (Step& step : steps) {
    ASSERT_TRUE(TabTo(step.control)) << step.control->objectName().toStdString();
    QTest::keyClick(step.control, step.key);
    EXPECT_TRUE(step.done()) << step.control->objectName().toStdString();
  }
  EXPECT_NE(dialog.cbxConfigAlwaysOnTop->isChecked(), onTopBefore);
  EXPECT_TRUE(dialog.btnApply->isEnabled());
  // Tab to the page tabs, Right to the adapters' page; Space on a row checks or unchecks it.
  auto* tabs = dialog.Pager->findChild<QTabBar*>();
  ASSERT_TRUE(TabTo(tabs));
  QTest::keyClick(tabs, Qt::Key_Right);
  EXPECT_EQ(dialog.Pager->currentIndex(), 1);
  ASSERT_TRUE(TabTo(dialog.lvwListAdapter));
  QTest::keyClick(dialog.lvwListAdapter, Qt::Key_Home, Qt::ControlModifier);
  QTreeWidgetItem* row = dialog.lvwListAdapter->currentItem();
  ASSERT_NE(row, nullptr);
  const Qt::CheckState before = row->checkState(0);
  QTest::keyClick(dialog.lvwListAdapter, Qt::Key_Space);
  EXPECT_NE(row->checkState(0), before);
  const bool listed = before != Qt::Checked;
  const int32_t rowIndex = row->text(1).toInt();
  // Return: OK, everything stored.
  QTest::keyClick(KeyTarget(), Qt::Key_Return);
  EXPECT_FALSE(dialog.isVisible());
  const TVLMRecVelmoraConfig& c = system->AppConfigurator()->Configuration;
  EXPECT_EQ(c.AlwaysOnTop, !onTopBefore);
  EXPECT_EQ(c.GridColor, 0x030201u);
  EXPECT_EQ(c.ChannelDownloadColor, 0x030201u);
  EXPECT_EQ(c.ChannelDownloadGraphType, 1);
  EXPECT_EQ(SavedSettings().GridColor, 0x030201u);
  const auto& graphs = c.NetInterfaceIndexes;
  EXPECT_EQ(std::find(graphs.begin(), graphs.end(), rowIndex) != graphs.end(), listed);
}

// Every control of every window has a name, and no two side by side share one.
TEST_F(Access, EveryControlOfEveryWindowHasItsOwnName) {
  auto system = MakeSystem();
  SetListed(*system, {0, 2, 5});
  TVLMFormMainApp window(*system);
  TVLMFormMini mini(*system, window.PopMain);
  window.SetMiniWindow(&mini);
  window.show();
  for (TVLMFrameMainTraffic* frame : window.ListAdapterGUI()) frame->CheckMaxValue();
  mini.show();
  TVLMFormConfiguration configuration(*system);
  configuration.show();
  TVLMFormAbout about;
  about.show();
  TVLMFormDetailAdapter detail(*system);
  detail.show();
  TVLMFormSniffingAdapter sniffing(*system);
  sniffing.show();
  for (QWidget* w : std::initializer_list<QWidget*>{&window, &mini, &configuration, &about, &detail,
                                                    &sniffing}) {
    const std::vector<std::string> faults = AccessibleFaults(w);
    EXPECT_TRUE(faults.empty()) << w->objectName().toStdString() << ":\n"
                                << ::testing::PrintToString(faults);
  }

  // What the names say: whose cross and graph, which rate is which, the summary, the boxes by
  // their labels.
  TVLMFrameMainTraffic* frame = window.FindAdapterFrame(5);
  auto name = [](QObject* o) {
    return QAccessible::queryAccessibleInterface(o)->text(QAccessible::Name);
  };
  auto description = [](QObject* o) {
    return QAccessible::queryAccessibleInterface(o)->text(QAccessible::Description);
  };
  EXPECT_EQ(name(frame->JvImage1), "Close " + frame->LblInterface->text());
  EXPECT_EQ(name(frame->BtnDownload), "Download Graph Color");
  EXPECT_EQ(name(frame->LblRateUp), "Upload rate");
  EXPECT_EQ(description(frame->LblRateUp), frame->LblRateUp->text());
  EXPECT_TRUE(description(frame->VrScope)
                  .startsWith("Upload " + frame->LblRateUp->text() + ", download " +
                              frame->LblRateDown->text()))
      << description(frame->VrScope).toStdString();
  system->AppConfigurator()->Configuration.TrafficShowMAXAVG = maMAX;
  frame->CheckMaxValue();
  EXPECT_TRUE(description(frame->PnlInfoRate).startsWith("MAX : "));
  EXPECT_TRUE(description(frame->VrScope).contains("MAX : "));
  EXPECT_EQ(name(configuration.cbxConfigTransparentValue), "Percent Visible");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(configuration.cbxConfigTransparentValue)
                ->text(QAccessible::Value),
            configuration.cbxConfigTransparentValue->currentText());
  EXPECT_EQ(name(configuration.cbxConfigTrafficMAXAVG), "Show MAX, AVG Traffic");
  EXPECT_EQ(name(mini.FrameAllConn->VrScope), "Traffic graph of all connections");
  window.SetMiniWindow(nullptr);
}

// Where the platform cannot say where a window is, Close keeps the stored position; the
// dialog names the options the platform ignores, and only there.
TEST_F(Access, APlatformWithoutPositionsLeavesTheSavedOneAlone) {
  auto system = MakeSystem();
  system->AppConfigurator()->Configuration.WindowPosX = 100;
  system->AppConfigurator()->Configuration.WindowPosY = 100;
  system->AppConfigurator()->SaveConfiguration();
  const TVLMWindowFeatures wayland = VLMWindowFeaturesOf("wayland");
  {
    TVLMFormMainApp window(*system, nullptr, wayland);
    window.show();
    window.move(0, 0);  // what the platform reports there
    window.CloseApplication();
    EXPECT_EQ(SavedSettings().WindowPosX, 100);
    EXPECT_EQ(SavedSettings().WindowPosY, 100);
    // Fixed in width, so that a tiling compositor floats it.
    EXPECT_EQ(window.minimumWidth(), window.maximumWidth());
    TVLMFormConfiguration dialog(*system, nullptr, wayland);
    EXPECT_FALSE(dialog.LblPlatformNote->isHidden());
    EXPECT_TRUE(dialog.LblPlatformNote->text().contains("\"Window On Top\""));
    EXPECT_TRUE(dialog.LblPlatformNote->text().contains("\"Transparent Windows\""));
    EXPECT_TRUE(dialog.LblPlatformNote->text().contains("neither set nor saved"));
  }
  {
    // The control: a platform that reports positions saves where the window is.
    TVLMFormMainApp window(*system, nullptr, VLMWindowFeaturesOf("xcb"));
    window.show();
    window.move(140, 120);
    window.CloseApplication();
    EXPECT_EQ(SavedSettings().WindowPosX, window.x());
    EXPECT_EQ(SavedSettings().WindowPosY, window.y());
    EXPECT_NE(window.minimumWidth(), window.maximumWidth());
    TVLMFormConfiguration dialog(*system, nullptr, VLMWindowFeaturesOf("xcb"));
    EXPECT_TRUE(dialog.LblPlatformNote->isHidden());
  }
}

TEST_F(Access, WindowFeaturesByPlatform) {
  struct Case {
    const char* platform;
    bool position, onTop, opacity, fixed;
  } cases[] = {
      {"xcb", true, true, true, false},
      {"offscreen", true, true, true, false},
      {"wayland", false, false, false, true},
      {"wayland-egl", false, false, false, true},
  };
  for (const Case& c : cases) {
    const TVLMWindowFeatures f = VLMWindowFeaturesOf(c.platform);
    EXPECT_EQ(f.Position, c.position) << c.platform;
    EXPECT_EQ(f.StaysOnTop, c.onTop) << c.platform;
    EXPECT_EQ(f.Opacity, c.opacity) << c.platform;
    EXPECT_EQ(f.FixedSizeFloats, c.fixed) << c.platform;
    EXPECT_EQ(VLMWindowFeaturesNote(f).isEmpty(), c.position && c.onTop && c.opacity) << c.platform;
  }
}

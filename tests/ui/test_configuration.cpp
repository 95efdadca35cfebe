// The configuration dialog on the scripted machine (load, change every control, OK, Cancel,
// Apply, more adapters checked than there are listed), the meter following its settings file
// while another program writes it, and keeping windows on screen.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "tests/ui/WindowFixture.h"
#include "ui/CaptionPanel.h"
#include "ui/ColorSwatch.h"
#include "ui/LedButton.h"
#include "ui/ScopeGraph.h"
#include "ui/VLMColor.h"
#include "ui/VLMFormConfiguration.h"
#include "ui/VLMFormMainApp.h"
#include "ui/VLMFormMini.h"
#include "ui/VLMFrameMainTraffic.h"
#include "ui/VLMPlacement.h"
#include "ui/VLMSettingsWatcher.h"
#include "ui/VLMTheme.h"

using namespace vlm::test;

namespace {

class Configuration : public WindowTest {
 protected:
  // The rows of a property list as "property=value".
  static std::vector<std::string> Rows(const QTreeWidget* list) {
    std::vector<std::string> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      rows.push_back(
          (list->topLevelItem(i)->text(0) + "=" + list->topLevelItem(i)->text(1)).toStdString());
    return rows;
  }

  static QTreeWidgetItem* AdapterRow(TVLMFormConfiguration& dialog, int index) {
    for (int i = 0; i < dialog.lvwListAdapter->topLevelItemCount(); ++i)
      if (dialog.lvwListAdapter->topLevelItem(i)->text(1).toInt() == index)
        return dialog.lvwListAdapter->topLevelItem(i);
    return nullptr;
  }

  static void Choose(QComboBox* box, int index) {
    box->setCurrentIndex(index);
    emit box->activated(index);
  }
};

TEST_F(Configuration, LoadsTheRecordAndShowsAdapterDetails) {
  fake().with([](auto& f) {
    for (auto& a : f.adapters)
      if (a.index == 5) a.address = {0x02, 0xAB, 0xCD, 0xEF, 0x00, 0x05};
  });
  auto system = MakeSystem();
  TVLMFormMainApp window(*system);
  TVLMFormConfiguration dialog(*system, &window);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Velmora Meter Configuration");
  EXPECT_EQ(dialog.Pager->tabText(0), "Configuration");
  EXPECT_EQ(dialog.Pager->tabText(1), "Network Adapter");
  EXPECT_EQ(dialog.cbxConfigLaunchAtStartup->text(), "Launch Tray at Log-on");
  // The default record.
  EXPECT_TRUE(dialog.cbxConfigShowWindowCaption->isChecked());
  EXPECT_TRUE(dialog.cbxConfigAlwaysOnTop->isChecked());
  EXPECT_TRUE(dialog.cbxConfigLaunchAtStartup->isChecked());
  EXPECT_TRUE(dialog.cbxConfigTransparent->isChecked());
  EXPECT_EQ(dialog.cbxConfigTransparentValue->currentText(), "80");
  EXPECT_TRUE(dialog.cbxConfigTransparentValue->isEnabled());
  EXPECT_EQ(dialog.shpConfigGridColor->color(), QColor(0, 0, 160));
  EXPECT_EQ(dialog.shpConfigBackColor->color(), QColor(0, 0, 64));
  EXPECT_EQ(dialog.shpConfigUpGraphColor->color(), QColor(0, 255, 0));
  EXPECT_EQ(dialog.shpConfigDownGraphColor->color(), QColor(255, 0, 0));
  EXPECT_EQ(dialog.cbxConfigGraphType->currentText(), "Bar");
  EXPECT_EQ(dialog.cbxConfigTrafficMAXAVG->currentText(), "MAX");
  EXPECT_EQ(dialog.cbxConfigTrafficBps->currentText(), "Bytes per second");
  EXPECT_FALSE(dialog.cbxConfigStartWithMinimize->isVisible());
  EXPECT_FALSE(dialog.btnApply->isEnabled());
  // Every adapter in list order, only "All Connections" checked.
  ASSERT_EQ(dialog.lvwListAdapter->topLevelItemCount(), 4);
  EXPECT_EQ(dialog.lvwListAdapter->topLevelItem(0)->text(0), "All Connections");
  EXPECT_EQ(dialog.lvwListAdapter->topLevelItem(0)->checkState(0), Qt::Checked);
  for (int i = 1; i < 4; ++i)
    EXPECT_EQ(dialog.lvwListAdapter->topLevelItem(i)->checkState(0), Qt::Unchecked);
  // The details open on what every adapter has (WINS is always empty on Linux).
  EXPECT_EQ(dialog.PagerDetail->tabText(dialog.PagerDetail->currentIndex()), "Detail Info");

  // "All Connections" by its name for people, not its stored key.
  dialog.lvwListAdapter->setCurrentItem(AdapterRow(dialog, 0));
  EXPECT_EQ(Rows(dialog.lvwDetailInfoAdapter).at(0), "Name=All Connections");
  EXPECT_EQ(Rows(dialog.lvwDetailInfoAdapter).at(1), "Description=All Connections");

  // Selecting a row shows that adapter's details; WINS is empty on Linux. The hardware address
  // is written as `velmora adapters` writes it; each address with its subnet mask.
  dialog.lvwListAdapter->setCurrentItem(AdapterRow(dialog, 5));
  const auto info = Rows(dialog.lvwDetailInfoAdapter);
  ASSERT_EQ(info.size(), 4u);
  EXPECT_EQ(info[0], "Name=vfake5");
  EXPECT_EQ(info[2], "Physical Address=02-AB-CD-EF-00-05");
  EXPECT_EQ(info[2], "Physical Address=" + system->NetMonitor()->GetAdapter(5)->Address());
  const auto addresses = Rows(dialog.lvwIPAddress);
  ASSERT_FALSE(addresses.empty());
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), "IP Addresses=10.9.5.2/255.255.255.0"),
            addresses.end());
  EXPECT_EQ(std::find(addresses.begin(), addresses.end(), "IPv6 Addresses="), addresses.end())
      << "no IPv6 rows for an adapter without IPv6 addresses";
  EXPECT_EQ(Rows(dialog.lvwWINS), std::vector<std::string>{"Have WINS=No"});
  EXPECT_EQ(Rows(dialog.lvwDHCP).front(), "DHCP Enabled=No");
  EXPECT_FALSE(dialog.btnApply->isEnabled());  // looking changes nothing
}

// An adapter's IPv6 addresses follow its IPv4 ones, each with prefix length and scope; every
// text fits its column, a full IPv6 address and "Physical Address" too.
TEST_F(Configuration, AdapterDetailsListTheIPv6Addresses) {
  fake().with([](auto& f) {
    for (auto& a : f.adapters)
      if (a.index == 5) {
        a.ipv6AddressList.resize(3);
        inet_pton(AF_INET6, "2001:db8:0:5::2", a.ipv6AddressList[0].address.data());
        inet_pton(AF_INET6, "fd12:3456:789a:bcde:f012:3456:789a:bcde",
                  a.ipv6AddressList[2].address.data());
        a.ipv6AddressList[2].prefix = 128;
        a.ipv6AddressList[2].scope = "global";
        a.ipv6AddressList[0].prefix = 64;
        a.ipv6AddressList[0].scope = "global";
        inet_pton(AF_INET6, "fe80::5", a.ipv6AddressList[1].address.data());
        a.ipv6AddressList[1].prefix = 64;
        a.ipv6AddressList[1].scope = "link";
      }
  });
  auto system = MakeSystem();
  TVLMFormMainApp window(*system);
  TVLMFormConfiguration dialog(*system, &window);
  dialog.show();
  dialog.lvwListAdapter->setCurrentItem(AdapterRow(dialog, 5));
  const auto rows = Rows(dialog.lvwIPAddress);
  const auto at = std::find(rows.begin(), rows.end(), "IP Addresses=10.9.5.2/255.255.255.0");
  ASSERT_NE(at, rows.end());
  ASSERT_GE(rows.end() - at, 4);
  EXPECT_EQ(at[1], "IPv6 Addresses=2001:db8:0:5::2/64 global");
  EXPECT_EQ(at[2], "=fe80::5/64 link");
  EXPECT_EQ(at[3], "=fd12:3456:789a:bcde:f012:3456:789a:bcde/128 global");
  for (QTreeWidget* list : {dialog.lvwDetailInfoAdapter, dialog.lvwIPAddress}) {
    const QFontMetrics metrics(list->font());
    for (int r = 0; r < list->topLevelItemCount(); ++r)
      for (int c = 0; c < 2; ++c) {
        const QString text = list->topLevelItem(r)->text(c);
        EXPECT_GT(list->columnWidth(c), metrics.horizontalAdvance(text)) << text.toStdString();
      }
  }
}

TEST_F(Configuration, OkStoresEveryControlCancelNothingApplyRepaints) {
  auto system = MakeSystem();
  TVLMFormMainApp window(*system);
  TVLMFrameMainTraffic* frame = window.FindAdapterFrame(0);
  const TVLMRecVelmoraConfig before = SavedSettings();
  TVLMFormConfiguration dialog(*system, &window);

  // Cancel after changes: neither the record nor the file change, and the next showing has the
  // old values again.
  dialog.show();
  colorAnswer = QColor(1, 2, 3);
  emit dialog.shpConfigBackColor->pressed();
  dialog.cbxConfigAlwaysOnTop->click();
  EXPECT_TRUE(dialog.btnApply->isEnabled());
  dialog.btnCancel->click();
  EXPECT_EQ(system->AppConfigurator()->Configuration, before);
  EXPECT_EQ(SavedSettings(), before);
  dialog.show();
  EXPECT_EQ(dialog.shpConfigBackColor->color(), VLMToQColor(before.BackgroundColor));

  // A box switched and switched back leaves Apply enabled after the first click.
  dialog.cbxConfigAlwaysOnTop->click();
  EXPECT_TRUE(dialog.btnApply->isEnabled());
  dialog.cbxConfigAlwaysOnTop->click();
  EXPECT_TRUE(dialog.btnApply->isEnabled());

  // Every visible control changed, then OK.
  dialog.cbxConfigShowWindowCaption->click();
  dialog.cbxConfigLaunchAtStartup->click();
  dialog.cbxConfigTransparent->click();
  EXPECT_FALSE(dialog.cbxConfigTransparentValue->isEnabled());  // follows the box
  Choose(dialog.cbxConfigTransparentValue, dialog.cbxConfigTransparentValue->findText("30"));
  colorAnswer = QColor(0x11, 0x22, 0x33);
  emit dialog.shpConfigGridColor->pressed();
  colorAnswer = QColor(0x44, 0x55, 0x66);
  emit dialog.shpConfigBackColor->pressed();
  colorAnswer = QColor(0x77, 0x88, 0x99);
  emit dialog.shpConfigUpGraphColor->pressed();
  colorAnswer = std::nullopt;  // cancelled: the swatch keeps its colour
  emit dialog.shpConfigDownGraphColor->pressed();
  Choose(dialog.cbxConfigGraphType, 1);
  Choose(dialog.cbxConfigTrafficMAXAVG, 2);
  Choose(dialog.cbxConfigTrafficBps, 1);
  AdapterRow(dialog, 3)->setCheckState(0, Qt::Checked);
  AdapterRow(dialog, 5)->setCheckState(0, Qt::Checked);
  dialog.btnSave->click();
  EXPECT_FALSE(dialog.isVisible());

  TVLMRecVelmoraConfig expected = before;
  expected.ShowWindowCaption = false;
  expected.LaunchAtStartup = false;
  expected.TransparentWindows = false;
  expected.TransparentValue = 30;
  expected.GridColor = 0x00332211;
  expected.BackgroundColor = 0x00665544;
  expected.ChannelUploadColor = 0x00998877;
  expected.ChannelDownloadGraphType = cgtLine;
  expected.ChannelUploadGraphType = cgtLine;
  expected.TrafficShowMAXAVG = maAVG;
  expected.TrafficShowBps = bsBitps;
  expected.NetInterfaceIndexes = {0,  3,  5,  -1, -1, -1, -1, -1, -1, -1, -1,
                                  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  EXPECT_EQ(system->AppConfigurator()->Configuration, expected);
  EXPECT_EQ(SavedSettings(), expected);
  // The graphs follow the list at once; the colours wait for Apply.
  EXPECT_EQ(window.ShownFrames().size(), 3);
  EXPECT_EQ(frame->VrScope->backgroundColor(), VLMToQColor(before.BackgroundColor));

  // Apply re-applies the display settings to the open windows.
  dialog.show();
  colorAnswer = QColor(0x12, 0x34, 0x56);
  emit dialog.shpConfigBackColor->pressed();
  dialog.btnApply->click();
  EXPECT_FALSE(dialog.btnApply->isEnabled());
  EXPECT_TRUE(dialog.isVisible());
  for (TVLMFrameMainTraffic* shown : window.ShownFrames())
    EXPECT_EQ(shown->VrScope->backgroundColor(), QColor(0x12, 0x34, 0x56));
  EXPECT_EQ(SavedSettings().BackgroundColor, 0x00563412u);
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));  // no caption any more
}

TEST_F(Configuration, MoreCheckedAdaptersThanSlotsKeepTheFirstInListOrder) {
  fake().with([](auto& f) {
    for (uint32_t i = 10; i < 32; ++i) {
      const std::string name = "vmany" + std::to_string(i);
      f.adapters.push_back(Entry(i, name, "10.8." + std::to_string(i) + ".2"));
      f.rows.push_back(Row(i, name, 0, 0));
    }
  });
  auto system = MakeSystem();
  TVLMFormMainApp window(*system);
  TVLMFormConfiguration dialog(*system, &window);
  dialog.show();
  const int rows = dialog.lvwListAdapter->topLevelItemCount();
  ASSERT_EQ(rows, 26);  // the pseudo adapter, three of the fixture, 22 more
  std::vector<int32_t> order;
  for (int i = 0; i < rows; ++i) {
    dialog.lvwListAdapter->topLevelItem(i)->setCheckState(0, Qt::Checked);
    order.push_back(dialog.lvwListAdapter->topLevelItem(i)->text(1).toInt());
  }
  EXPECT_FALSE(dialog.LblAdapterLimit->isHidden());
  EXPECT_TRUE(dialog.LblAdapterLimit->text().contains("first 21"));
  dialog.btnApply->click();
  const auto& listed = system->AppConfigurator()->Configuration.NetInterfaceIndexes;
  EXPECT_EQ(std::vector<int32_t>(listed.begin(), listed.end()),
            std::vector<int32_t>(order.begin(), order.begin() + 21));
  EXPECT_EQ(window.ShownFrames().size(), 21);
  EXPECT_EQ(SavedSettings().NetInterfaceIndexes, listed);
  // The window grew by 21 graphs but stays on the screen.
  EXPECT_TRUE(
      QGuiApplication::primaryScreen()->availableGeometry().contains(window.frameGeometry()));
}

TEST_F(Configuration, AnEditTheFileBroughtInWhileTheDialogWasOpenIsNotWrittenBack) {
  auto system = MakeSystem();
  TVLMFormMainApp window(*system);
  TVLMFormConfiguration dialog(*system, &window);
  dialog.show();
  {
    TVLMSystemConfigurator other(vlm::test::fake(), nullptr, ConfiguratorOptions());
    other.Configuration.GridColor = 0x00ABCDEF;
    other.SaveConfiguration();
  }
  window.SettingsWatcher()->CheckNow();
  Choose(dialog.cbxConfigTrafficBps, 1);
  dialog.btnSave->click();
  EXPECT_EQ(SavedSettings().GridColor, 0x00ABCDEFu);
  EXPECT_EQ(SavedSettings().TrafficShowBps, bsBitps);
}

// The meter runs; the command line (a second process) changes the settings file.
TEST_F(Configuration, TheMeterFollowsTheFileAndItsCloseKeepsTheOtherProgramsValue) {
  auto system = MakeSystem();
  TVLMFormMainApp window(*system);
  window.show();
  TVLMFrameMainTraffic* frame = window.FindAdapterFrame(0);
  window.move(window.pos() - QPoint(7, 7));  // moved by the user: the Close saves this

  QProcess velmora;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", QString::fromStdString((root_ / "user").string()));
  velmora.setProcessEnvironment(env);
  velmora.start(QStringLiteral(VLM_BIN_DIR "/velmora"),
                {"config", "set", "BackgroundColor", "#123456"});
  ASSERT_TRUE(velmora.waitForFinished(30000));
  ASSERT_EQ(velmora.exitCode(), 0) << velmora.readAllStandardError().toStdString();
  velmora.start(QStringLiteral(VLM_BIN_DIR "/velmora"),
                {"config", "set", "NetInterfaceIndexes", "0,2"});
  ASSERT_TRUE(velmora.waitForFinished(30000));
  ASSERT_EQ(velmora.exitCode(), 0) << velmora.readAllStandardError().toStdString();

  // Within a second: the colour repainted, the second graph shown.
  QTRY_COMPARE_WITH_TIMEOUT(frame->VrScope->backgroundColor(), QColor(0x12, 0x34, 0x56), 1000);
  QTRY_COMPARE_WITH_TIMEOUT(window.ShownFrames().size(), 2, 1000);
  EXPECT_EQ(window.FindAdapterFrame(2)->VrScope->backgroundColor(), QColor(0x12, 0x34, 0x56));

  const QPoint where = window.pos();
  window.CloseApplication();
  const TVLMRecVelmoraConfig saved = SavedSettings();
  EXPECT_EQ(saved.BackgroundColor, 0x00563412u);
  EXPECT_EQ(saved.NetInterfaceIndexes[1], 2);
  EXPECT_EQ(static_cast<int16_t>(saved.WindowPosX), where.x());
  EXPECT_EQ(static_cast<int16_t>(saved.WindowPosY), where.y());
}

TEST_F(Configuration, F3OpensTheDialogAndTheMiniViewHasTheKeysAndMenu) {
  auto system = MakeSystem();
  TVLMFormMainApp window(*system);
  TVLMFormMini mini(*system, window.PopMain);
  window.SetMiniWindow(&mini);
  for (QAction* action : {window.acConfiguration, window.acHelp, window.acExit})
    EXPECT_TRUE(mini.actions().contains(action)) << action->text().toStdString();
  EXPECT_TRUE(window.acConfiguration->isEnabled());
  // The dialog is modal: close it as soon as it is up.
  QTimer::singleShot(0, &window, [&window] {
    ASSERT_NE(window.Configuration(), nullptr);
    EXPECT_TRUE(window.Configuration()->isVisible());
    window.Configuration()->btnCancel->click();
  });
  window.acConfiguration->trigger();
  ASSERT_NE(window.Configuration(), nullptr);
  EXPECT_FALSE(window.Configuration()->isVisible());
  window.SetMiniWindow(nullptr);
  EXPECT_FALSE(mini.actions().contains(window.acConfiguration));
}

TEST_F(Configuration, HelpSaysWhereItLookedWhenThereIsNoPage) {
  auto system = MakeSystem();
  TVLMFormMainApp window(*system);
  // The page ships beside the program.
  EXPECT_EQ(window.HelpPage(), QStringLiteral(VLM_BIN_DIR "/help.html"));
  const QString missing = QString::fromStdString((root_ / "nowhere" / "help.html").string());
  window.SetHelpPage(missing);
  window.acHelp->trigger();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "The help page was not found. It was looked for at " + missing + ".");
}

// The widest texts a frame shows, at the narrowest window and wider: nothing overlaps, nothing
// leaves the line. The frames are grabbed to PNG (ui-meter-<width>.png) to be looked at.
TEST_F(Configuration, RateTextsNeverOverlapAtAnyWidth) {
  auto system = MakeSystem();
  SetListed(*system, {0, 2});
  TVLMFormMainApp window(*system);
  window.show();
  for (int width : {TVLMFormMainApp::kMinimumWidth, 230, 260, 320, 400}) {
    SCOPED_TRACE(width);
    window.resize(width, window.height());
    QCoreApplication::processEvents();
    for (TVLMFrameMainTraffic* frame : window.ShownFrames()) {
      frame->LblRateUp->setText("1,023.99 KBps");
      frame->LblRateDown->setText("1,023.99 KBps");
      frame->PnlInfoRate->setCaption("MAX : 1,023.99 KBps");
      frame->LayoutRateRow();
      QCoreApplication::processEvents();
      const QRect panel = frame->PnlInfoRate->rect();
      const QRect up = frame->LblRateUp->geometry();
      const QRect down = frame->LblRateDown->geometry();
      const QRect caption = frame->PnlInfoRate->captionRect();
      const QRect ledUp = frame->BtnUpload->geometry();
      const QRect ledDown = frame->BtnDownload->geometry();
      for (const QRect& r : {up, down, caption, ledUp, ledDown}) EXPECT_TRUE(panel.contains(r));
      EXPECT_FALSE(up.intersects(down));
      EXPECT_FALSE(caption.intersects(up));
      EXPECT_FALSE(caption.intersects(down));
      EXPECT_FALSE(ledUp.intersects(up));
      EXPECT_FALSE(ledDown.intersects(down));
      // From the narrowest window on, the rates are whole, not cut short.
      const int needed = frame->LblRateUp->fontMetrics().horizontalAdvance("1,023.99 KBps");
      EXPECT_GE(up.width(), needed);
      EXPECT_GE(down.width(), needed);
    }
    window.grab().save(QString("ui-meter-%1.png").arg(width));
  }
}

TEST(AppIcon, RenderedFromTheSvgAtEveryHicolorSize) {
  for (int size : vlm::ui::kAppIconSizes) {
    SCOPED_TRACE(size);
    const QImage image(QStringLiteral(":/icons/hicolor/%1x%1/apps/velmora-meter.png").arg(size));
    ASSERT_EQ(image.size(), QSize(size, size));
    // The picture's frame colour sits in its corner region, not an empty image.
    EXPECT_EQ(QColor(image.pixel(size / 2, size / 16)).name(), QStringLiteral("#183b6a"));
  }
  EXPECT_FALSE(vlm::ui::AppIcon().isNull());
}

// Screens as their available areas; the first is the primary unless said otherwise.
TEST(Placement, EveryWindowEndsWhollyOnAScreen) {
  const QRect small(0, 0, 1280, 800);
  const QRect full(0, 0, 1920, 1080);
  const QRect right(1920, 0, 1280, 1024);  // a second screen right of the first
  const QSize meter(366, 370);
  struct Case {
    const char* name;
    QList<QRect> screens;
    QPoint saved;
    QRect expected;
  };
  const Case cases[] = {
      {"default of a 1920 screen on a 1280 one", {small}, {1520, 930}, {{914, 430}, meter}},
      {"negative edges", {small}, {-300, -20}, {{0, 0}, meter}},
      {"beyond the right edge", {full}, {1900, 100}, {{1554, 100}, meter}},
      {"beyond the bottom", {full}, {100, 1000}, {{100, 710}, meter}},
      {"on the second screen", {full, right}, {2500, 300}, {{2500, 300}, meter}},
      {"across both screens: the one it covers most",
       {full, right},
       {1800, 10},
       {{1920, 10}, meter}},
      {"second screen removed", {full}, {2500, 300}, {{1554, 300}, meter}},
      {"nowhere near any screen", {full, right}, {-5000, 9000}, {{0, 710}, meter}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect placed = vlm::ui::VLMPlaceOnScreen(QRect(c.saved, meter), c.screens, 0);
    EXPECT_EQ(placed, c.expected);
    bool inside = false;
    for (const QRect& screen : c.screens) inside |= screen.contains(placed);
    EXPECT_TRUE(inside);
  }
  // The primary screen takes a window that lies on none; a window taller than the screen is
  // cut to it.
  EXPECT_EQ(vlm::ui::VLMPlaceOnScreen(QRect(-900, 0, 100, 100), {full, right}, 1),
            QRect(1920, 0, 100, 100));
  EXPECT_EQ(vlm::ui::VLMPlaceOnScreen(QRect(10, 10, 366, 2170), {small}, 0),
            QRect(10, 0, 366, 800));
}

}  // namespace

// The tray companion on the scripted machine: what its icon and tool tip show, what pausing does
// to the rates, and where its menu commands go.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <QThread>
#include <memory>
#include <mutex>
#include <vector>

#include "core/VLMMeterMonitor.h"
#include "platform/fake/FakePlatform.h"
#include "platform/session/SingleInstanceLock.h"
#include "tests/support/FakeMachine.h"
#include "tests/support/TempDir.h"
#include "ui/VLMInstanceChannel.h"
#include "ui/tray/VLMTrayCompanion.h"

namespace {

using vlm::platform::AdapterInfo;
using vlm::platform::IfRow;

// Counts a pixel as the received colour only when red is strong and green and blue are both weak,
// so anti-aliased or mixed pixels do not count.
bool IsRed(QRgb c) {
  return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
}
bool IsLime(QRgb c) {
  return qGreen(c) > 200 && qRed(c) < 60 && qBlue(c) < 60;
}
// Walks every pixel and counts those the predicate accepts; the idle and paused images must give 0
// for both colours.
int Count(const QImage& image, bool (*colour)(QRgb)) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += colour(image.pixel(x, y)) ? 1 : 0;
  return n;
}

TEST(TrayImage, ShowsTheRecentRatesScaledToTheHighest) {
  TVLMTrayHistory history;
  const QImage idle = VLMDrawTrayImage(history, false);
  EXPECT_EQ(Count(idle, IsRed), 0);
  EXPECT_EQ(Count(idle, IsLime), 0);

  // Two busy seconds after a quiet minute: received fills the right edge almost to the top.
  for (int i = 0; i < 30; ++i) history.Add(0, 0);
  // After 32 samples the history is expected to be exactly kLength long, so these two 1000000-byte
  // seconds are the newest values and are drawn at the right edge.
  history.Add(1000000, 0);
  history.Add(1000000, 0);
  EXPECT_EQ(history.In.size(), TVLMTrayHistory::kLength);
  const QImage busy = VLMDrawTrayImage(history, false);
  EXPECT_TRUE(IsRed(busy.pixel(28, 10)));  // right edge, upper half
  EXPECT_FALSE(IsRed(busy.pixel(6, 20)));  // left: quiet
  EXPECT_EQ(Count(busy, IsLime) > 0, true) << "the transmit line lies along the bottom";

  // A rate below 1 KB/s stays low: an idle link does not look busy.
  TVLMTrayHistory small;
  // A steady 300 bytes per second is expected to colour a pixel near the bottom (row 26) but not
  // higher up (row 16), so the bar stays short.
  for (int i = 0; i < 5; ++i) small.Add(300, 0);
  const QImage quiet = VLMDrawTrayImage(small, false);
  EXPECT_FALSE(IsRed(quiet.pixel(27, 16)));
  EXPECT_TRUE(IsRed(quiet.pixel(27, 26)));

  // With the paused flag set, the same busy history draws neither colour.
  const QImage paused = VLMDrawTrayImage(history, true);
  EXPECT_EQ(Count(paused, IsRed), 0);
  EXPECT_EQ(Count(paused, IsLime), 0);
}

TEST(TrayToolTip, NamesTheRates) {
  // 2048 bytes is shown as 2048 / 1024 = 2.00 KBps, while 512 stays in bytes as 512.00 Bps.
  EXPECT_EQ(VLMTrayToolTip(2048, 512, false).toStdString(),
            "Velmora Meter - All Connections\nDL = 2.00 KBps, UP = 512.00 Bps");
  EXPECT_EQ(VLMTrayToolTip(2048, 512, true).toStdString(),
            "Velmora Meter - All Connections\nPaused");
}

class TrayCompanion : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake platform is reset, then given two adapters, 2 and 3, each with a counter row whose
    // name is built from its adapter name.
    auto& fake = vlm::test::fake();
    fake.reset();
    for (uint32_t index : {2u, 3u}) {
      AdapterInfo info;
      info.index = index;
      info.adapterName = "eth" + std::to_string(index);
      fake.adapters.push_back(info);
      IfRow row;
      row.index = index;
      row.name = "\\DEVICE\\TCPIP_" + info.adapterName;
      fake.rows.push_back(row);
    }
    meterLock_ = QString::fromStdString(dir_ / "VelmoraMeter");
    // The meter path handed to the tray does not exist, and notices are collected in notices_ so
    // tests can read them.
    tray_ = std::make_unique<TVLMTrayCompanion>(
        std::make_unique<vlm::MeterMonitor>(vlm::test::fake()),
        QString::fromStdString(dir_ / "no-such-meter"), meterLock_);
    tray_->SetNotice([this](const QString& text) { notices_ << text; });
  }

  // Each amount is split evenly over both rows, so the total across the two connections equals the
  // argument: Add(6000, 2000) puts 3000 and 1000 on each row. An odd amount loses one byte.
  void Add(uint32_t in, uint32_t out) {
    for (IfRow& row : vlm::test::fake().rows) {
      row.inOctets += in / 2;
      row.outOctets += out / 2;
    }
  }

  vlm::test::TempDir dir_;
  QString meterLock_;
  std::unique_ptr<TVLMTrayCompanion> tray_;
  QStringList notices_;
};

TEST_F(TrayCompanion, ToolTipNamesTheNearestPlanUnderTheRates) {
  tray_->Sample();
  const QString line = QStringLiteral("Plan 'mobile': 82 % of 50 GB used, 9 days left");
  // The plan line is expected as the last tool-tip line, with the rates line just above it; an
  // empty string removes it again.
  tray_->SetPlanLine(line);
  const QStringList lines = tray_->TrayIcon().toolTip().split(QLatin1Char('\n'));
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[lines.size() - 2].startsWith(QStringLiteral("DL = ")))
      << tray_->TrayIcon().toolTip().toStdString();
  EXPECT_EQ(lines.last(), line);
  tray_->SetPlanLine(QString());
  EXPECT_FALSE(tray_->TrayIcon().toolTip().contains(QStringLiteral("Plan")));
}

TEST_F(TrayCompanion, AddsUpAllConnectionsAndSkipsTheSecondsOfAPause) {
  // Rates come from the change in counters between samples: 6000 bytes is 6000 / 1024 = 5.86 KBps,
  // and 2000 bytes is 1.95 KBps.
  tray_->Sample();  // the starting point
  Add(6000, 2000);
  tray_->Sample();
  EXPECT_EQ(tray_->History().LastIn(), 6000u);
  EXPECT_EQ(tray_->History().LastOut(), 2000u);
  EXPECT_TRUE(
      tray_->TrayIcon().toolTip().endsWith(QStringLiteral("DL = 5.86 KBps, UP = 1.95 KBps")))
      << tray_->TrayIcon().toolTip().toStdString();

  tray_->acPause->trigger();
  ASSERT_TRUE(tray_->Paused());
  EXPECT_TRUE(tray_->TrayIcon().toolTip().endsWith(QStringLiteral("Paused")));
  // Samples taken while paused add nothing to the history, so its length must stay the same.
  const size_t shown = tray_->History().In.size();
  Add(900000, 900000);
  tray_->Sample();
  EXPECT_EQ(tray_->History().In.size(), shown);

  // The first period after the pause spans the pause: it is not shown as one second.
  tray_->acPause->trigger();
  ASSERT_FALSE(tray_->Paused());
  // The first sample after resuming only sets a new starting point, so the 900000 bytes counted
  // during the pause never appear as a rate.
  tray_->Sample();
  EXPECT_EQ(tray_->History().In.size(), shown);
  Add(400, 200);
  tray_->Sample();
  EXPECT_EQ(tray_->History().LastIn(), 400u);
  EXPECT_EQ(tray_->History().LastOut(), 200u);
}

TEST_F(TrayCompanion, MenuCommandsReachTheRunningMeter) {
  // The running meter: the program's hand-over server on an event loop of its own (the tray's
  // request waits for the answer).
  QThread thread;
  thread.start();
  // The channel gets its own thread, so it can listen and answer while the test thread waits
  // inside the tray's request. Each blocking invoke runs on that thread and waits for it to
  // finish.
  auto* meter = new TVLMInstanceChannel(meterLock_);
  meter->moveToThread(&thread);
  bool listening = false;
  QMetaObject::invokeMethod(
      meter, [&] { listening = meter->Listen(); }, Qt::BlockingQueuedConnection);
  ASSERT_TRUE(listening);
  std::mutex mutex;
  std::vector<TVLMStartRequest> received;
  // The lambda runs on the meter's thread, so received is guarded by the mutex.
  QObject::connect(meter, &TVLMInstanceChannel::Requested, meter, [&](TVLMStartRequest r) {
    const std::lock_guard hold(mutex);
    received.push_back(r);
  });

  const std::pair<QAction*, TVLMStartRequest> cases[] = {
      {tray_->acShowMeter, TVLMStartRequest::Show},
      {tray_->acMiniView, TVLMStartRequest::Mini},
      {tray_->acReport, TVLMStartRequest::Report},
      {tray_->acConfiguration, TVLMStartRequest::Configuration},
  };
  std::vector<TVLMStartRequest> expected;
  for (const auto& [action, request] : cases) {
    action->trigger();
    expected.push_back(request);
  }
  QDeadlineTimer deadline(10000);
  // The lock is held only for the check, so the meter thread can keep adding requests; the wait
  // ends once all four have arrived or after 10 s.
  for (;;) {
    {
      const std::lock_guard hold(mutex);
      if (received.size() >= expected.size() || deadline.hasExpired()) break;
    }
    QThread::msleep(10);
  }
  {
    const std::lock_guard hold(mutex);
    EXPECT_EQ(received, expected);
  }
  // No notice means every command reached the meter.
  EXPECT_TRUE(notices_.isEmpty()) << notices_.join('\n').toStdString();
  QMetaObject::invokeMethod(
      meter, [meter] { delete meter; }, Qt::BlockingQueuedConnection);
  thread.quit();
  thread.wait();
}

TEST_F(TrayCompanion, WithNoMeterRunningItStartsOne) {
  // With no channel listening, the tray must fall back to starting the meter from a path that does
  // not exist, which gives exactly one notice.
  tray_->acReport->trigger();
  ASSERT_EQ(notices_.size(), 1);
  EXPECT_TRUE(notices_.front().contains(QStringLiteral("cannot start")))
      << notices_.front().toStdString();
}

}  // namespace

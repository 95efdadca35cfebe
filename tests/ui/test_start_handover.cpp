// A second start of the meter hands its request to the running one and ends with status 0.
// The running meter is this test's own main window (on the scripted machine) with the hand-over
// server of the program; the second start is the real program.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <memory>

#include "platform/session/SingleInstanceLock.h"
#include "tests/ui/WindowFixture.h"
#include "ui/VLMFormConfiguration.h"
#include "ui/VLMFormMainApp.h"
#include "ui/VLMFormMini.h"
#include "ui/VLMFormReport.h"
#include "ui/VLMInstanceChannel.h"

namespace fs = std::filesystem;
using vlm::platform::SingleInstanceLock;

namespace {

class StartHandOver : public vlm::test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    runtime_ = root_ / "runtime";
    fs::create_directories(runtime_);
    lock_ = std::make_unique<SingleInstanceLock>(runtime_.string(), "VelmoraMeter");
    ASSERT_EQ(lock_->result(), SingleInstanceLock::Result::Acquired);
    system_ = MakeSystem();
    window_ = std::make_unique<TVLMFormMainApp>(*system_);
    mini_ = std::make_unique<TVLMFormMini>(*system_, window_->PopMain);
    window_->SetMiniWindow(mini_.get());
    window_->show();
    channel_ = std::make_unique<TVLMInstanceChannel>(QString::fromStdString(lock_->path()));
    ASSERT_TRUE(channel_->Listen()) << channel_->ErrorText().toStdString();
    QObject::connect(channel_.get(), &TVLMInstanceChannel::Requested, window_.get(),
                     [this](TVLMStartRequest r) { window_->ExecuteStartRequest(r); });
  }

  void TearDown() override {
    channel_.reset();
    window_->SetMiniWindow(nullptr);
    mini_.reset();
    window_.reset();
    system_.reset();
    lock_.reset();
    WindowTest::TearDown();
  }

  // Runs the real program with `arguments` in this test's session while this meter goes on
  // serving its event loop; its exit code, or -1 when it did not end.
  int SecondStart(const QStringList& arguments, QByteArray* errors = nullptr) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_.string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((root_ / "second-config").string()));
    env.insert("VLM_COMMON_APPDATA", QString::fromStdString((root_ / "second-common").string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(VLM_BIN_DIR "/VelmoraMeter"), arguments);
    if (!second.waitForStarted(30000)) return -1;
    QElapsedTimer waited;
    waited.start();
    while (second.state() != QProcess::NotRunning && waited.elapsed() < 30000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      second.waitForFinished(10);
    }
    if (second.state() != QProcess::NotRunning) {
      second.kill();
      second.waitForFinished();
      return -1;
    }
    // The request runs on the loop once it has been answered.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    if (errors) *errors = second.readAllStandardError();
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
  }

  fs::path runtime_;
  std::unique_ptr<SingleInstanceLock> lock_;
  std::unique_ptr<TVLMSystem> system_;
  std::unique_ptr<TVLMFormMainApp> window_;
  std::unique_ptr<TVLMFormMini> mini_;
  std::unique_ptr<TVLMInstanceChannel> channel_;
};

TEST_F(StartHandOver, ReportAndConfigurationRunTheRunningMetersCommands) {
  QSignalSpy report(window_->acReport, &QAction::triggered);
  // The configuration dialog is modal, the report window is not: whoever opens one, it is
  // closed again as soon as it shows.
  bool dialogShown = false, reportShown = false;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* report = window_->findChild<TVLMFormReport*>();
    if (window_->Configuration() && window_->Configuration()->isVisible()) {
      dialogShown = true;
      window_->Configuration()->btnCancel->click();
    } else if (report && report->isVisible()) {
      reportShown = true;
      report->close();
    }
  });
  closer.start(20);
  QSignalSpy configuration(window_->acConfiguration, &QAction::triggered);

  EXPECT_EQ(SecondStart({"--report"}), 0);
  EXPECT_EQ(report.count(), 1);
  EXPECT_EQ(configuration.count(), 0);
  EXPECT_TRUE(reportShown);
  EXPECT_EQ(SecondStart({"--configuration"}), 0);
  EXPECT_EQ(report.count(), 1);
  EXPECT_EQ(configuration.count(), 1);
  EXPECT_TRUE(dialogShown);
  // The second start touched no settings or database of its own.
  EXPECT_FALSE(fs::exists(root_ / "second-config"));
  EXPECT_FALSE(fs::exists(root_ / "second-common"));
}

TEST_F(StartHandOver, MiniSwitchesViewsAndNoOptionShowsTheMeterAgain) {
  ASSERT_TRUE(window_->isVisible());
  EXPECT_EQ(SecondStart({"--mini"}), 0);
  EXPECT_TRUE(mini_->isVisible());
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(window_->acMiniView->text(), QStringLiteral("Normal View Mode"));
  EXPECT_EQ(SecondStart({"--mini"}), 0);  // already there: stays
  EXPECT_TRUE(mini_->isVisible());

  EXPECT_EQ(SecondStart({}), 0);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(mini_->isVisible());
  EXPECT_EQ(window_->acMiniView->text(), QStringLiteral("Mini View Mode"));
}

TEST_F(StartHandOver, BadArgumentsAndStrayWordsChangeNothing) {
  QSignalSpy requested(channel_.get(), &TVLMInstanceChannel::Requested);
  EXPECT_EQ(SecondStart({"--nonsense"}), 2);
  EXPECT_EQ(SecondStart({"--report", "--mini"}), 2);
  EXPECT_EQ(SecondStart({"--show"}), 2);  // the word of the plain start is no option
  EXPECT_EQ(requested.count(), 0);

  // A client speaking something else is answered "unknown" and nothing runs.
  QLocalSocket socket;
  socket.connectToServer(channel_->ServerPath());
  ASSERT_TRUE(socket.waitForConnected(5000));
  socket.write("format-disk\n");
  QElapsedTimer waited;
  waited.start();
  while (!socket.canReadLine() && waited.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    socket.waitForReadyRead(10);
  }
  EXPECT_EQ(socket.readLine().trimmed(), QByteArray("unknown"));
  QCoreApplication::processEvents();
  EXPECT_EQ(requested.count(), 0);
  EXPECT_TRUE(window_->isVisible());
}

TEST_F(StartHandOver, ARequestWithNobodyListeningIsNotDelivered) {
  channel_.reset();  // the lock is held, the socket gone: a meter that cannot be reached
  QByteArray errors;
  EXPECT_EQ(SecondStart({"--report"}, &errors), 0);
  EXPECT_NE(errors.indexOf("could not be reached"), -1) << errors.toStdString();
  EXPECT_EQ(
      TVLMInstanceChannel::Send(QString::fromStdString(lock_->path()), TVLMStartRequest::Show, 100),
      TVLMInstanceChannel::Delivery::NotRunning);
}

}  // namespace

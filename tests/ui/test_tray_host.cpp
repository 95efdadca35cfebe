// VLMTray on a real X server (Xvfb) beside an XEmbed tray host (trayer): it docks and stays up,
// it waits for a host that comes later, and a click on it brings the running meter back from
// the mini view. The X tree is read with xwininfo and the click given with xdotool, as a user's
// desktop would see and do it.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "tests/support/Command.h"
#include "tests/support/TempDir.h"

namespace {

using vlm::test::Capture;

bool Have(const char* program) {
  return vlm::test::Quiet(std::string("command -v ") + program) == 0;
}

bool WaitFor(const std::function<bool()>& condition, int ms) {
  QElapsedTimer waited;
  waited.start();
  while (!condition()) {
    if (waited.elapsed() > ms) return false;
    QThread::msleep(100);
  }
  return true;
}

class TrayHost : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "trayer", "xdotool", "xwininfo"})
      if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
    // Xvfb picks a free display itself and writes its number to the descriptor we name.
    xvfb_.setProgram("Xvfb");
    xvfb_.setArguments({"-displayfd", "1", "-screen", "0", "640x240x24", "-nolisten", "tcp"});
    xvfb_.start();
    ASSERT_TRUE(xvfb_.waitForStarted(10000));
    QByteArray number;
    ASSERT_TRUE(WaitFor(
        [&] {
          xvfb_.waitForReadyRead(100);
          number += xvfb_.readAllStandardOutput();
          return number.contains('\n');
        },
        15000))
        << "Xvfb did not start";
    display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("DISPLAY", display_);
    env_.insert("QT_QPA_PLATFORM", "xcb");
    env_.remove("WAYLAND_DISPLAY");
    env_.remove("DBUS_SESSION_BUS_ADDRESS");  // the XEmbed tray, not a StatusNotifier watcher
    env_.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir_ / "runtime"));
    env_.insert("XDG_CONFIG_HOME", QString::fromStdString(dir_ / "config"));
    env_.insert("VLM_COMMON_APPDATA", QString::fromStdString(dir_ / "common"));
    env_.insert("VLM_AUTOSTART_DIR", QString::fromStdString(dir_ / "autostart"));
    vlm::test::Quiet("mkdir -m 700 -p '" + dir_ / "runtime" + "'");
  }

  void TearDown() override {
    for (auto* p : {&meter_, &tray_, &host_}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(5000)) {
        p->kill();
        p->waitForFinished(5000);
      }
    }
    if (xvfb_.state() != QProcess::NotRunning) {
      xvfb_.terminate();
      xvfb_.waitForFinished(5000);
    }
  }

  // Standard error of the program goes to <scratch>/<name>.err (see Errors).
  void Start(QProcess& p, const QString& program, const QStringList& arguments = {}) {
    p.setProcessEnvironment(env_);
    p.setStandardErrorFile(QString::fromStdString(dir_ / "") + QFileInfo(program).fileName() +
                           QStringLiteral(".err"));
    p.start(program, arguments);
    ASSERT_TRUE(p.waitForStarted(10000)) << program.toStdString();
  }
  void StartHost() {
    Start(host_, "trayer",
          {"--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "120", "--height",
           "32", "--SetDockType", "false"});
  }

  std::string Errors(const char* program) { return Capture("cat '" + dir_ / program + ".err'"); }

  std::string X(const std::string& command) {
    return Capture("DISPLAY=" + display_.toStdString() + " " + command + " 2>/dev/null");
  }
  std::set<std::string> Windows(const std::string& cls) {
    std::set<std::string> ids;
    const QString out = QString::fromStdString(X("xdotool search --class '" + cls + "'"));
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
      ids.insert(QString::number(line.trimmed().toULong(), 16).prepend("0x").toStdString());
    return ids;
  }
  std::string Parent(const std::string& id) {
    static const QRegularExpression re(QStringLiteral("Parent window id: (0x[0-9a-f]+)"));
    const auto m = re.match(QString::fromStdString(X("xwininfo -children -id " + id)));
    return m.hasMatch() ? m.captured(1).toStdString() : std::string();
  }
  // The tray's window that the host has taken in (a descendant of a trayer window, mapped and
  // of real size), or "".
  std::string DockedIcon() {
    const std::set<std::string> host = Windows("trayer");
    for (const std::string& id : Windows("VLMTray")) {
      bool inHost = false;
      for (std::string p = Parent(id); !p.empty() && p != "0x0" && !inHost; p = Parent(p))
        inHost = host.count(p) > 0;
      if (!inHost) continue;
      const std::string info = X("xwininfo -id " + id);
      if (info.find("IsViewable") != std::string::npos) return id;
    }
    return {};
  }
  // Centre of a window on the screen.
  std::pair<int, int> Centre(const std::string& id) {
    const QString info = QString::fromStdString(X("xwininfo -id " + id));
    auto field = [&](const char* name) {
      const QRegularExpression re(QString::fromLatin1(name) + QStringLiteral(":\\s+(-?\\d+)"));
      return re.match(info).captured(1).toInt();
    };
    return {field("Absolute upper-left X") + field("Width") / 2,
            field("Absolute upper-left Y") + field("Height") / 2};
  }
  // Whether the meter's main window (the wider of its two top-level windows) is mapped; nullopt
  // while it has no window.
  std::optional<bool> MainWindowShown(bool* miniShown = nullptr) {
    int widest = 0;
    std::optional<bool> shown;
    for (const std::string& id : Windows("VelmoraMeter")) {
      const QString info = QString::fromStdString(X("xwininfo -id " + id));
      const int width =
          QRegularExpression(QStringLiteral("Width:\\s+(\\d+)")).match(info).captured(1).toInt();
      const bool viewable = info.contains(QStringLiteral("IsViewable"));
      if (width < 40) continue;  // the program's helper windows
      if (width > widest) {
        if (shown && miniShown) *miniShown = *shown;
        widest = width;
        shown = viewable;
      } else if (miniShown) {
        *miniShown = viewable;
      }
    }
    return shown;
  }

  vlm::test::TempDir dir_;
  QString display_;
  QProcessEnvironment env_;
  QProcess xvfb_, host_, tray_, meter_;
};

const QString kTray = QStringLiteral(VLM_BIN_DIR "/VLMTray");
const QString kMeter = QStringLiteral(VLM_BIN_DIR "/VelmoraMeter");

TEST_F(TrayHost, WaitsForAHostThenDocksAndStaysUp) {
  Start(tray_, kTray);
  QThread::sleep(5);  // longer than a few looks for a host
  ASSERT_EQ(tray_.state(), QProcess::Running) << Errors("VLMTray");
  EXPECT_TRUE(DockedIcon().empty());

  StartHost();
  std::string icon;
  EXPECT_TRUE(WaitFor([&] { return !(icon = DockedIcon()).empty(); }, 30000))
      << "the icon never docked";
  QThread::sleep(3);
  EXPECT_EQ(tray_.state(), QProcess::Running);
  EXPECT_EQ(DockedIcon(), icon);
  const QString errors = QString::fromStdString(Errors("VLMTray"));
  EXPECT_EQ(errors.count(QStringLiteral("no system tray is available")), 1) << errors.toStdString();
}

TEST_F(TrayHost, AClickOrASecondStartBringsBackTheRunningMeter) {
  StartHost();
  Start(tray_, kTray);
  std::string icon;
  ASSERT_TRUE(WaitFor([&] { return !(icon = DockedIcon()).empty(); }, 30000));

  // The meter runs in its mini view: the main window is not shown.
  Start(meter_, kMeter, {"--mini"});
  bool mini = false;
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto shown = MainWindowShown(&mini);
        return shown && !*shown && mini;
      },
      20000))
      << Errors("VelmoraMeter");

  const auto [x, y] = Centre(icon);
  X("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  EXPECT_TRUE(WaitFor(
      [&] {
        const auto shown = MainWindowShown(&mini);
        return shown && *shown && !mini;
      },
      10000))
      << "the click did not bring the meter back";
  EXPECT_EQ(meter_.state(), QProcess::Running);
  EXPECT_EQ(tray_.state(), QProcess::Running);

  // Second starts: the meter's goes back to the mini view, the tray's shows the meter again;
  // both end with status 0 and leave one of each running.
  auto second = [&](const QString& program, const QStringList& arguments) {
    QProcess p;
    p.setProcessEnvironment(env_);
    p.start(program, arguments);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  };
  EXPECT_EQ(second(kMeter, {"--mini"}), 0);
  EXPECT_TRUE(WaitFor(
      [&] {
        const auto shown = MainWindowShown(&mini);
        return shown && !*shown && mini;
      },
      10000));
  EXPECT_EQ(second(kTray, {}), 0);
  EXPECT_TRUE(WaitFor(
      [&] {
        const auto shown = MainWindowShown(&mini);
        return shown && *shown && !mini;
      },
      10000))
      << "a second VLMTray did not show the meter";
  EXPECT_EQ(meter_.state(), QProcess::Running);
  EXPECT_EQ(tray_.state(), QProcess::Running);
  EXPECT_EQ(DockedIcon().empty(), false);
}

}  // namespace

// One meter per user session: the lock itself, and the real program started while the lock is
// held.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/session/PeerCredentials.h"
#include "platform/session/SingleInstanceLock.h"

namespace fs = std::filesystem;
using vlm::platform::SingleInstanceLock;

namespace {

struct UniqueSocket {
  explicit UniqueSocket(int f) : fd(f) {}
  UniqueSocket& operator=(UniqueSocket&& other) {
    if (fd >= 0) ::close(fd);
    fd = other.fd;
    other.fd = -1;
    return *this;
  }
  ~UniqueSocket() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vlm-instance-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "runtime");
  }
  void TearDown() override { fs::remove_all(dir_); }

  QProcessEnvironment ProgramEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString((dir_ / "runtime").string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((dir_ / "config").string()));
    env.insert("VLM_COMMON_APPDATA", QString::fromStdString((dir_ / "common").string()));
    env.insert("VLM_AUTOSTART_DIR", QString::fromStdString((dir_ / "autostart").string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
  }

  fs::path dir_;
};

}  // namespace

TEST_F(SingleInstance, TheLockIsExclusiveAndDiesWithItsHolder) {
  const std::string folder = (dir_ / "runtime").string();
  auto first = std::make_unique<SingleInstanceLock>(folder, "VelmoraMeter");
  EXPECT_EQ(first->result(), SingleInstanceLock::Result::Acquired);
  EXPECT_EQ(first->path(), folder + "/VelmoraMeter");
  SingleInstanceLock second(folder, "VelmoraMeter");
  EXPECT_EQ(second.result(), SingleInstanceLock::Result::HeldByAnother);
  first.reset();  // the holder ends; the file stays, the lock goes
  EXPECT_TRUE(fs::exists(dir_ / "runtime" / "VelmoraMeter"));
  SingleInstanceLock third(folder, "VelmoraMeter");
  EXPECT_EQ(third.result(), SingleInstanceLock::Result::Acquired);
  SingleInstanceLock nowhere((dir_ / "missing").string(), "VelmoraMeter");
  EXPECT_EQ(nowhere.result(), SingleInstanceLock::Result::Unavailable);
}

TEST_F(SingleInstance, RuntimeFolderFallsBackToTheTemporaryFolder) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string keep = saved ? saved : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  EXPECT_EQ(SingleInstanceLock::RuntimeFolder(), "/run/user/4242");
  setenv("XDG_RUNTIME_DIR", "", 1);
  EXPECT_EQ(SingleInstanceLock::RuntimeFolder(), fs::temp_directory_path().string());
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(SingleInstanceLock::RuntimeFolder(), fs::temp_directory_path().string());
  if (saved) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

TEST_F(SingleInstance, ASecondProgramEndsAtOnceAndTouchesNothing) {
  const QString program = QStringLiteral(VLM_BIN_DIR "/VelmoraMeter");
  SingleInstanceLock held((dir_ / "runtime").string(), "VelmoraMeter");
  ASSERT_EQ(held.result(), SingleInstanceLock::Result::Acquired);

  QProcess second;
  second.setProcessEnvironment(ProgramEnvironment());
  second.start(program, {});
  ASSERT_TRUE(second.waitForStarted(30000));
  const bool ended = second.waitForFinished(30000);
  if (!ended) second.kill();
  ASSERT_TRUE(ended) << "the second instance kept running";
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "config")) << "it read or wrote settings";
  EXPECT_FALSE(fs::exists(dir_ / "common"));
}

// The control: with the lock free the same program starts, writes its settings and keeps
// running, so the test above does not pass merely because the program cannot start here.
TEST_F(SingleInstance, WithTheLockFreeTheProgramRuns) {
  QProcess first;
  first.setProcessEnvironment(ProgramEnvironment());
  first.start(QStringLiteral(VLM_BIN_DIR "/VelmoraMeter"), {});
  ASSERT_TRUE(first.waitForStarted(30000));
  const fs::path settings =
      dir_ / "config" / "QuorvelDigital" / "VelmoraMeter" / "config" / "config.vmx";
  QElapsedTimer waited;
  waited.start();
  while (!fs::exists(settings) && first.state() == QProcess::Running && waited.elapsed() < 30000)
    QThread::msleep(20);
  EXPECT_TRUE(fs::exists(settings));
  EXPECT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
  SingleInstanceLock blocked((dir_ / "runtime").string(), "VelmoraMeter");
  EXPECT_EQ(blocked.result(), SingleInstanceLock::Result::HeldByAnother);
  first.kill();
  first.waitForFinished(30000);
}

// The hand-over socket hears only its own user: the peer check on a real local connection, from
// this user and from another one (root only: the other end becomes `nobody`).
TEST_F(SingleInstance, OnlyConnectionsOfTheSameUserCount) {
  const std::string path = (dir_ / "peer.socket").string();
  UniqueSocket server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(server.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::listen(server.fd, 4), 0);

  auto connectAs = [&](uid_t uid) {
    const pid_t child = fork();
    if (child == 0) {
      if (uid != ::geteuid() && (::setgid(65534) != 0 || ::setuid(uid) != 0)) _exit(3);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
      char byte = 0;
      (void)!::read(fd, &byte, 1);  // held open until the parent has looked
      _exit(0);
    }
    UniqueSocket peer(::accept(server.fd, nullptr, nullptr));
    const bool same = vlm::platform::PeerIsSameUser(peer.fd);
    peer = UniqueSocket(-1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return same;
  };
  EXPECT_TRUE(connectAs(::geteuid()));
  EXPECT_FALSE(vlm::platform::PeerIsSameUser(-1));
  if (::geteuid() != 0) GTEST_SKIP() << "a connection from another user needs root to make";
  EXPECT_FALSE(connectAs(65534));
}

// The query of a running instance reads the kernel's lock list: a holder counts, a waiter does
// not, nor a record lock on the same file.
TEST_F(SingleInstance, TheLockListNamesHoldersOnly) {
  const dev_t device = makedev(0xfe, 0x01);
  struct Case {
    const char* locks;
    bool held;
  } cases[] = {
      {"1: FLOCK  ADVISORY  WRITE 18669 fe:01:4242 0 EOF\n", true},
      {"1: POSIX  ADVISORY  WRITE 1 fe:01:99 0 EOF\n2: FLOCK  ADVISORY  WRITE 77 fe:01:4242 0 EOF",
       true},
      {"1: FLOCK  ADVISORY  WRITE 18669 fe:01:42420 0 EOF\n", false},  // another inode
      {"1: FLOCK  ADVISORY  WRITE 18669 fe:00:4242 0 EOF\n", false},   // another device
      {"1: POSIX  ADVISORY  WRITE 18669 fe:01:4242 0 EOF\n", false},
      {"1: -> FLOCK  ADVISORY  WRITE 18669 fe:01:4242 0 EOF\n", false},
      {"", false},
      {"garbage\n1: FLOCK ADVISORY WRITE 5 fe:zz:4242 0 EOF\n", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SingleInstanceLock::LockListHolds(c.locks, device, 4242), c.held) << c.locks;

  const std::string folder = (dir_ / "runtime").string();
  EXPECT_FALSE(SingleInstanceLock::IsHeld(folder, "VLMTray"));  // no file
  auto holder = std::make_unique<SingleInstanceLock>(folder, "VLMTray");
  ASSERT_EQ(holder->result(), SingleInstanceLock::Result::Acquired);
  EXPECT_TRUE(SingleInstanceLock::IsHeld(folder, "VLMTray"));
  // Asking did not take it: the holder's lock is untouched and a second taker is still refused.
  EXPECT_EQ(SingleInstanceLock(folder, "VLMTray").result(),
            SingleInstanceLock::Result::HeldByAnother);
  holder.reset();
  EXPECT_FALSE(SingleInstanceLock::IsHeld(folder, "VLMTray"));  // the file stays, unlocked
}

// The meter starts its tray companion unless this user's own companion holds its lock. A
// stranger's process of the same name (another user's, here a copy of sleep) must not stop it.
// The program runs from a folder of its own, where the companion is a script that leaves a mark.
TEST_F(SingleInstance, TheMeterStartsTheTrayWhateverStrangersRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a process as another user needs root";
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  fs::copy_file(VLM_BIN_DIR "/VelmoraMeter", bin / "VelmoraMeter");
  const fs::path mark = dir_ / "tray-started";
  {
    std::FILE* script = std::fopen((bin / "VLMTray").c_str(), "w");
    ASSERT_NE(script, nullptr);
    std::fprintf(script, "#!/bin/sh\ntouch '%s'\n", mark.c_str());
    std::fclose(script);
    fs::permissions(bin / "VLMTray", fs::perms::owner_all);
  }
  // The stranger: a process named VLMTray of user 65534, running all through the test.
  const fs::path strangerBin = dir_ / "stranger";
  fs::create_directories(strangerBin);
  fs::copy_file("/bin/sleep", strangerBin / "VLMTray");
  ::chmod(dir_.c_str(), 0755);
  ::chmod(strangerBin.c_str(), 0755);
  const pid_t stranger = fork();
  if (stranger == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    ::execl((strangerBin / "VLMTray").c_str(), "VLMTray", "600", nullptr);
    _exit(4);
  }
  ASSERT_GT(stranger, 0);

  auto runMeter = [&] {
    fs::remove(mark);
    QProcess meter;
    meter.setProcessEnvironment(ProgramEnvironment());
    meter.start(QString::fromStdString((bin / "VelmoraMeter").string()), {});
    EXPECT_TRUE(meter.waitForStarted(30000));
    // Ready once it listens for second starts, which it does after its windows (and the
    // companion's start) are made.
    const fs::path socket = dir_ / "runtime" / "VelmoraMeter.socket";
    QElapsedTimer waited;
    waited.start();
    while (!fs::exists(socket) && meter.state() == QProcess::Running && waited.elapsed() < 30000)
      QThread::msleep(20);
    EXPECT_TRUE(fs::exists(socket)) << meter.readAllStandardError().toStdString();
    // The companion was started before that; its script may still be on its way.
    waited.restart();
    while (!fs::exists(mark) && waited.elapsed() < 3000) QThread::msleep(20);
    const bool started = fs::exists(mark);
    meter.kill();
    meter.waitForFinished(30000);
    return started;
  };

  EXPECT_TRUE(runMeter()) << "a stranger's VLMTray kept the user's own tray from starting";
  {
    // The control: with this user's own companion running (holding its lock), none is started.
    SingleInstanceLock ownTray((dir_ / "runtime").string(), "VLMTray");
    ASSERT_EQ(ownTray.result(), SingleInstanceLock::Result::Acquired);
    EXPECT_FALSE(runMeter());
  }
  ::kill(stranger, SIGKILL);
  ::waitpid(stranger, nullptr, 0);
}

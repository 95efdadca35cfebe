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
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/session/PeerCredentials.h"
#include "platform/session/SingleInstanceLock.h"
#include "ui/VLMInstanceChannel.h"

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

// Without a session's runtime folder the lock goes to a folder only this user can enter, never
// straight into the shared temporary folder; a name there that is not a private folder of ours
// (made first by someone else, or a link) is passed over for one in the cache folder.
TEST_F(SingleInstance, WithoutARuntimeFolderTheLockGoesToAFolderOfOurOwn) {
  const auto keep = [](const char* name) {
    const char* value = std::getenv(name);
    return std::pair<std::string, bool>(value ? value : "", value != nullptr);
  };
  const auto runtime = keep("XDG_RUNTIME_DIR"), temp = keep("TMPDIR"),
             cache = keep("XDG_CACHE_HOME");
  const fs::path shared = dir_ / "tmp";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms(01777));
  setenv("TMPDIR", shared.c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  const std::string uid = std::to_string(::geteuid());
  const fs::path own = shared / ("velmora-meter-" + uid);
  const fs::path fallback = dir_ / "cache" / ("velmora-meter-runtime-" + uid);

  setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  EXPECT_EQ(SingleInstanceLock::RuntimeFolder(), "/run/user/4242");

  struct Case {
    const char* name;
    std::function<void()> plant;  // what is at `own` before the call
    fs::path expected;
    bool needsRoot;
  };
  const Case table[] = {
      {"nothing there yet", [] {}, own, false},
      {"our own folder, opened up",
       [&] { fs::create_directory(own), fs::permissions(own, fs::perms(0777)); }, own, false},
      {"a link to a folder of ours", [&] { fs::create_directory_symlink(dir_ / "runtime", own); },
       fallback, false},
      {"a file", [&] { std::ofstream(own) << "x"; }, fallback, false},
      {"another user's folder",
       [&] {
         fs::create_directory(own);
         ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
       },
       fallback, true},
  };
  for (const char* unset : {"", static_cast<const char*>(nullptr)}) {
    for (const auto& c : table) {
      SCOPED_TRACE(c.name);
      if (c.needsRoot && ::geteuid() != 0) continue;
      if (unset)
        setenv("XDG_RUNTIME_DIR", unset, 1);
      else
        unsetenv("XDG_RUNTIME_DIR");
      fs::remove_all(own);
      fs::remove_all(dir_ / "cache");
      c.plant();
      const std::string folder = SingleInstanceLock::RuntimeFolder();
      EXPECT_EQ(folder, c.expected.string());
      struct stat st {};
      ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_uid, ::geteuid());
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      SingleInstanceLock lock("VelmoraMeter");
      EXPECT_EQ(lock.result(), SingleInstanceLock::Result::Acquired);
      EXPECT_EQ(lock.path(), folder + "/VelmoraMeter");
    }
  }
  fs::remove_all(own);
  for (const auto& [name, saved] :
       {std::pair{"XDG_RUNTIME_DIR", runtime}, std::pair{"TMPDIR", temp},
        std::pair{"XDG_CACHE_HOME", cache}}) {
    if (saved.second)
      setenv(name, saved.first.c_str(), 1);
    else
      unsetenv(name);
  }
}

// A lock name planted as a link is never followed: the lock is refused, the target untouched.
TEST_F(SingleInstance, APlantedLockLinkIsNotFollowed) {
  const fs::path target = dir_ / "target";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, dir_ / "runtime" / "VelmoraMeter");
  SingleInstanceLock lock((dir_ / "runtime").string(), "VelmoraMeter");
  EXPECT_EQ(lock.result(), SingleInstanceLock::Result::Unavailable);
  EXPECT_EQ(lock.osError(), ELOOP);
  std::ifstream in(target);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "keep");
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

// The client side of the hand-over: a socket under the meter's name served by another user's
// program gets nothing from us, and the caller learns why (root only: the server becomes
// `nobody`).
TEST_F(SingleInstance, ARequestIsNeverSentToAnotherUsersSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "a server of another user needs root to make";
  const fs::path runtime = dir_ / "runtime";
  fs::permissions(dir_, fs::perms(0755));
  fs::permissions(runtime, fs::perms(0777));
  const QString lockPath = QString::fromStdString((runtime / "VelmoraMeter").string());
  const std::string socketPath = TVLMInstanceChannel::SocketPath(lockPath).toStdString();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(100);
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(socketPath.c_str(), 0777) != 0 || ::listen(server, 1) != 0)
      _exit(101);
    (void)!::write(ready[1], "r", 1);
    const int client = ::accept(server, nullptr, nullptr);
    // What a fake meter answers to anything; the client may be gone already (no SIGPIPE).
    (void)!::send(client, "ok\n", 3, MSG_NOSIGNAL);
    char buffer[64];
    ssize_t total = 0, n = 0;
    while ((n = ::read(client, buffer, sizeof buffer)) > 0) total += n;
    _exit(static_cast<int>(std::min<ssize_t>(total, 99)));  // the bytes it received
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(TVLMInstanceChannel::Send(lockPath, TVLMStartRequest::Report, 2000),
            TVLMInstanceChannel::Delivery::ForeignPeer);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bytes the other user's program received";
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

/*
 * Runs one helper at a time: Start spawns it with stdout and stderr on non-blocking pipes,
 * ErrorText drains stderr, Reap polls waitpid, and Stop signals, reaps and closes the pipes. Start
 * calls Stop first, so a new start ends any earlier helper. FPid above 0 marks a running helper,
 * and it is -1 once reaped.
 */
#include "platform/process/HelperProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vlm::platform {

namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string Describe(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

}  // namespace

bool HelperProcess::Start(const std::string& program, const std::vector<std::string>& args) {
  Stop();
  FError.clear();
  FErrorText.clear();
  int out[2], err[2];
  // Close-on-exec on our ends; the file actions below place the child's ends on 1 and 2, which
  // clears the flag for those copies only.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    FError = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    FError = std::string("cannot make a pipe: ") + std::strerror(errno);
    ::close(out[0]);
    ::close(out[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null, so a helper that reads it gets end of file at once.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The child starts with default signal handling and an empty signal mask, whatever the
  // caller's threads had set (a GUI may block or ignore SIGPIPE and SIGTERM).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // posix_spawn does not search PATH, so program must be a path; the helper gets no environment
  // variables.
  char* envp[] = {nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  // Our write ends are already closed, so reads see end of file once the helper exits.
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    FError = program + ": " + std::strerror(rc);
    return false;
  }
  FPid = pid;
  FOut = out[0];
  FErr = err[0];
  ::fcntl(FOut, F_SETFL, ::fcntl(FOut, F_GETFL) | O_NONBLOCK);
  ::fcntl(FErr, F_SETFL, ::fcntl(FErr, F_GETFL) | O_NONBLOCK);
  return true;
}

const std::string& HelperProcess::ErrorText() {
  char buffer[1024];
  while (FErr >= 0) {
    // Stops at 0 (stderr closed) or -1 (EAGAIN on the non-blocking pipe), so a call never waits.
    const ssize_t n = ::read(FErr, buffer, sizeof buffer);
    if (n <= 0) break;
    // Beyond 4096 bytes, reads continue and are discarded, which keeps the pipe drained.
    if (FErrorText.size() < 4096)
      FErrorText.append(
          buffer, std::min<std::size_t>(static_cast<std::size_t>(n), 4096 - FErrorText.size()));
  }
  return FErrorText;
}

std::string HelperProcess::Reap(int waitMs) {
  if (FPid <= 0) return {};
  // Polls every 10 ms: waitMs 2000 gives 201 checks, and waitMs 0 gives one.
  for (int waited = 0;; waited += 10) {
    int status = 0;
    const pid_t r = ::waitpid(FPid, &status, WNOHANG);
    if (r == FPid) {
      FStatus = status;
      FPid = -1;
      return Describe(status);
    }
    // Any error but EINTR, such as ECHILD, forgets the pid, so Running() turns false.
    if (r < 0 && errno != EINTR) {
      FPid = -1;
      return "ended (its status could not be read)";
    }
    if (waited >= waitMs) return {};
    const timespec step{0, 10 * 1000 * 1000};
    ::nanosleep(&step, nullptr);
  }
}

void HelperProcess::Stop() {
  if (FPid > 0) {
    ::kill(FPid, SIGTERM);
    // SIGTERM gets two seconds; SIGKILL follows only if the helper still runs.
    if (Reap(2000).empty()) {
      ::kill(FPid, SIGKILL);
      Reap(5000);
    }
  }
  CloseFd(FOut);
  CloseFd(FErr);
}

}  // namespace vlm::platform

/*
 * Helpers that run shell command lines and child processes for tests. Capture, ExitCode and Quiet
 * go through the shell (popen or system) and turn the wait status into an exit code with
 * ExitCodeOf; Quiet is ExitCode with both output streams sent to /dev/null. Spawn starts a program
 * without a shell, sends its output into files and resets its signal state.
 */
#include "tests/support/Command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace vlm::test {
namespace {

int ExitCodeOf(int waitStatus) {
  // -1 stands both for a start that failed, where pclose and system report -1, and for a child
  // ended by a signal, where WIFEXITED is false.
  return waitStatus != -1 && WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
}

}  // namespace

std::string Capture(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return output;
  }
  std::array<char, 4096> buffer;
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  const int result = pclose(pipe);
  if (status) *status = ExitCodeOf(result);
  return output;
}

int ExitCode(const std::string& command) {
  return ExitCodeOf(std::system(command.c_str()));
}

int Quiet(const std::string& command) {
  return ExitCode(command + " >/dev/null 2>&1");
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& out, const std::string& err) {
  // The added variables are placed ahead of the inherited ones in the new environment.
  std::vector<std::string> environment(env);
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in order, so stdout is already open on `out` when it is duplicated onto
  // stderr, which gives one file with one shared offset for both.
  if (err == out)
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // posix_spawnp returns an error number instead of -1, and pid may not be set in that case, so it
  // is forced back to -1.
  if (posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool IsRoot() {
  return geteuid() == 0;
}

}  // namespace vlm::test

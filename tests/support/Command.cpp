#include "tests/support/Command.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace vlm::test {
namespace {

int ExitCodeOf(int waitStatus) {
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

bool IsRoot() {
  return geteuid() == 0;
}

}  // namespace vlm::test

// A helper program run with a pipe from its standard output: started with posix_spawn (no
// shell), an empty environment, standard input from /dev/null, and no descriptor of ours but
// the two pipes. Destroying the object ends the helper (SIGTERM, then SIGKILL) and reaps it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vlm::platform {

class HelperProcess {
 public:
  HelperProcess() = default;
  ~HelperProcess() { Stop(); }
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Starts `program` with `args` (without the program name). False with Error() when it cannot
  // be started at all; a helper that starts and then refuses is seen as its output ending.
  bool Start(const std::string& program, const std::vector<std::string>& args);
  // Its standard output, non-blocking; -1 when not running.
  int OutputFd() const { return FOut; }
  // Reads what the helper wrote to standard error so far (non-blocking), at most 4 KiB kept.
  const std::string& ErrorText();
  // Waits (at most `waitMs`) for the helper to end and says how it ended: "exited with status
  // N" or "killed by signal N"; empty when it still runs.
  std::string Reap(int waitMs);
  // Ends the helper if it runs and closes the pipes.
  void Stop();
  pid_t Pid() const { return FPid; }
  bool Running() const { return FPid > 0; }
  const std::string& Error() const { return FError; }
  // The status of a helper that has ended (waitpid's), valid once Reap returned a text.
  int ExitStatus() const { return FStatus; }

 private:
  pid_t FPid = -1;
  int FOut = -1;
  int FErr = -1;
  int FStatus = 0;
  std::string FError;
  std::string FErrorText;
};

}  // namespace vlm::platform

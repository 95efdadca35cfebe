// Running command lines from tests: the kernel's own tools (ip, ss, ping, openssl...) are the
// independent side that the program's results are checked against.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vlm::test {

// Runs `command` through the shell and returns its standard output (standard error goes
// wherever the command line sends it). `status` gets the exit code, or -1 when the command
// could not be started or was ended by a signal.
std::string Capture(const std::string& command, int* status = nullptr);

// Runs `command` through the shell; its exit code, or -1 as above. Output is left alone.
int ExitCode(const std::string& command);

// Runs `command` with its standard output and error thrown away; its exit code, or -1.
int Quiet(const std::string& command);

// Starts `args` (searched on PATH) without a shell, with `env` added to this process's
// environment, standard output into the file `out` and standard error into `err` (both made or
// emptied; the same path puts both in one file). Signals start at their defaults and unblocked:
// a test run with SIGTERM blocked or ignored by its parent must not pass that on. The pid, or -1.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& out, const std::string& err);

// True when the tests run as root (namespaces, veth pairs and captures need it).
bool IsRoot();

}  // namespace vlm::test

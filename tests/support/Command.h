// Running command lines from tests: the kernel's own tools (ip, ss, ping, openssl...) are the
// independent side that the program's results are checked against.
#pragma once

#include <string>

namespace vlm::test {

// Runs `command` through the shell and returns its standard output (standard error goes
// wherever the command line sends it). `status` gets the exit code, or -1 when the command
// could not be started or was ended by a signal.
std::string Capture(const std::string& command, int* status = nullptr);

// Runs `command` through the shell; its exit code, or -1 as above. Output is left alone.
int ExitCode(const std::string& command);

// Runs `command` with its standard output and error thrown away; its exit code, or -1.
int Quiet(const std::string& command);

// True when the tests run as root (namespaces, veth pairs and captures need it).
bool IsRoot();

}  // namespace vlm::test

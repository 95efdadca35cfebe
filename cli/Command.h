// Subcommands of `velmora`. Each lives in a file of its own and registers itself here.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace vlm::cli {

using Args = std::vector<std::string>;  // the arguments after the subcommand's name

// `run` is handed the platform main() made and the subcommand's arguments.
struct Command {
  std::string name;
  std::string usage;  // one line, shown by `velmora --help`
  std::function<int(vlm::platform::Platform& Os, const Args&)> run;
};

// Registers a subcommand at start-up: `static const Registration r{{"adapters", "...", run}};`
struct Registration {
  explicit Registration(Command command);
};

const std::vector<Command>& commands();

// "address:port", with the address in brackets when it is IPv6 ("[2001:db8::1]:443").
inline std::string EndpointText(const std::string& address, unsigned port) {
  const bool six = address.find(':') != std::string::npos;
  return (six ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// True when `flag` is among the arguments.
bool hasFlag(const Args& args, const std::string& flag);

// The argument after `option` ("--count 5" gives "5"); empty when the option is absent.
std::string optionValue(const Args& args, const std::string& option);

// The first argument that is neither an option ("--...") nor the value after one of
// `valueOptions`; empty when there is none.
std::string firstOperand(const Args& args, const std::vector<std::string>& valueOptions);

}  // namespace vlm::cli

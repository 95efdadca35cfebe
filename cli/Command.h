// Subcommands of `velmora`. Each lives in a file of its own and registers itself here with the
// table of its arguments; main() parses the command line against that table, answers --help,
// and hands the command only a command line that fits.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/ArgumentParser.h"
#include "platform/Platform.h"

namespace vlm::cli {

using Args = std::vector<std::string>;  // the arguments after the command's name

// `run` is handed the platform main() made and the parsed arguments. It may raise ArgumentError
// for a check of its own that is about the command line alone (exit status 2).
//
// A command whose output is one document (the reports) sets `write` instead of `run`: it writes
// its output to `Out` and its warnings to `Err`, never to std::cout or std::cerr, so that
// `velmora serve` runs it in-process for a request and answers the same bytes. main() hands it
// std::cout and std::cerr.
struct Command {
  std::string name;
  std::string summary;  // one line, shown by `velmora --help` and atop the command's help
  CommandSyntax syntax;
  std::function<int(vlm::platform::Platform& Os, const ParsedArguments&)> run;
  std::function<int(vlm::platform::Platform& Os, const ParsedArguments&, std::ostream& Out,
                    std::ostream& Err)>
      write = {};
};

// Registers a subcommand at start-up: `static const Registration r{{"adapters", "...", {...},
// Run}};`
struct Registration {
  explicit Registration(Command command);
};

// Every registered command, by name.
const std::vector<Command>& commands();

// "address:port", with the address in brackets when it is IPv6 ("[2001:db8::1]:443").
inline std::string EndpointText(const std::string& address, unsigned port) {
  const bool six = address.find(':') != std::string::npos;
  return (six ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// The option every command has.
inline OptionSpec JsonOption() {
  return {"--json", ValueKind::Flag, "", "write JSON instead of text"};
}

}  // namespace vlm::cli

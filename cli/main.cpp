// velmora: the meter's command-line companion.
#include <algorithm>
#include <clocale>
#include <exception>
#include <iostream>

#include "cli/Command.h"
#include "platform/linux/LinuxPlatform.h"

#ifndef VLM_VERSION
#error "VLM_VERSION is set by the build"
#endif

namespace vlm::cli {

// A function-local static is built on first use, so it exists before any command file's
// Registration object appends to it, whatever order the translation units are initialized in.
static std::vector<Command>& registry() {
  static std::vector<Command> list;
  return list;
}

// Each command file's Registration object lands here during static initialization. The list is
// sorted again after every insert, so commands() and PrintUsage see names in order whatever the
// link order.
Registration::Registration(Command command) {
  auto& list = registry();
  list.push_back(std::move(command));
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
}

const std::vector<Command>& commands() {
  return registry();
}

}  // namespace vlm::cli

namespace {

using vlm::cli::Command;

constexpr const char* kHelpCommandSummary = "show the help of velmora or of one command";

void PrintUsage(std::ostream& out) {
  const auto& list = vlm::cli::commands();
  // "help" is not in the registry but is printed as a row, so the name column is at least its
  // width.
  size_t width = std::string_view("help").size();
  for (const Command& c : list) width = std::max(width, c.name.size());
  out << "usage: velmora COMMAND [ARGS...]\n"
         "       velmora COMMAND --help\n"
         "       velmora --version\n\n"
         "commands:\n";
  auto row = [&](const std::string& name, const std::string& summary) {
    // Names are padded to the widest one plus two spaces, so the summaries line up.
    out << "  " << name << std::string(width - name.size() + 2, ' ') << summary << "\n";
  };
  bool helpShown = false;
  for (const Command& c : list) {
    if (!helpShown && c.name > "help") {
      row("help", kHelpCommandSummary);
      helpShown = true;
    }
    row(c.name, c.summary);
  }
  if (!helpShown) row("help", kHelpCommandSummary);
  out << "\n\"velmora COMMAND --help\" shows the options of one command.\n";
}

const Command* FindCommand(std::string_view name) {
  for (const Command& c : vlm::cli::commands())
    if (c.name == name) return &c;
  return nullptr;
}

int UnknownCommand(std::string_view name) {
  std::cerr << "velmora: unknown command \"" << name << "\" (see velmora --help)\n";
  return 2;
}

// Help is printed before any platform is made. Argument errors exit with 2 and point to the
// command's help. Any other exception exits with 1.
int RunCommand(const Command& c, const vlm::cli::Args& args) {
  const vlm::cli::ArgumentParser parser(c.name, c.syntax);
  try {
    const vlm::cli::ParsedArguments parsed = parser.Parse(args);
    if (parsed.HelpWanted()) {
      std::cout << parser.Help(c.summary);
      return 0;
    }
    vlm::platform::LinuxPlatform os;
    return c.write ? c.write(os, parsed, std::cout, std::cerr) : c.run(os, parsed);
  } catch (const vlm::cli::ArgumentError& e) {
    std::cerr << "velmora " << c.name << ": " << e.what() << " (see velmora " << c.name
              << " --help)\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "velmora " << c.name << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The user's locale for what the command's library calls follow: character classes, the
  // decimal point of printf and strtod, dates and the texts of system errors. Each category set
  // opens and maps a locale file of its own at every start; those that nothing here reads
  // (collation, money, paper, names, addresses, ...) stay "C".
  for (const int category : {LC_CTYPE, LC_NUMERIC, LC_TIME, LC_MESSAGES})
    std::setlocale(category, "");
  const vlm::cli::Args args(argv + 1, argv + argc);
  // With no command at all, the usage goes to standard error with status 2, as for a wrong call.
  if (args.empty()) {
    PrintUsage(std::cerr);
    return 2;
  }
  const std::string& name = args[0];
  if (name == "--help" || name == "-h") {
    PrintUsage(std::cout);
    return 0;
  }
  if (name == "--version") {
    std::cout << "velmora " VLM_VERSION "\n";
    return 0;
  }
  if (name == "help") {
    if (args.size() == 1) {
      PrintUsage(std::cout);
      return 0;
    }
    if (args.size() > 2) {
      std::cerr << "velmora help: extra argument \"" << args[2] << "\" (see velmora --help)\n";
      return 2;
    }
    const Command* c = FindCommand(args[1]);
    // "help X" runs as "X --help" through the same parser, so its text comes from X's own syntax.
    // An unknown X gives status 2.
    return c ? RunCommand(*c, {"--help"}) : UnknownCommand(args[1]);
  }
  const Command* c = FindCommand(name);
  if (!c) return UnknownCommand(name);
  // The command name is dropped, so the parser sees only the command's own arguments.
  return RunCommand(*c, vlm::cli::Args(args.begin() + 1, args.end()));
}

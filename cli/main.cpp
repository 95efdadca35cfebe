// velmora: the meter's command-line companion.
#include <algorithm>
#include <clocale>
#include <exception>
#include <iostream>

#include "cli/Command.h"
#include "platform/linux/LinuxPlatform.h"

namespace vlm::cli {

static std::vector<Command>& registry() {
  static std::vector<Command> list;
  return list;
}

Registration::Registration(Command command) {
  registry().push_back(std::move(command));
}

const std::vector<Command>& commands() {
  return registry();
}

bool hasFlag(const Args& args, const std::string& flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

std::string optionValue(const Args& args, const std::string& option) {
  auto it = std::find(args.begin(), args.end(), option);
  if (it == args.end() || std::next(it) == args.end()) return {};
  return *std::next(it);
}

std::string firstOperand(const Args& args, const std::vector<std::string>& valueOptions) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (std::find(valueOptions.begin(), valueOptions.end(), args[i]) != valueOptions.end()) {
      ++i;
      continue;
    }
    if (!args[i].empty() && args[i].rfind("--", 0) != 0) return args[i];
  }
  return {};
}

}  // namespace vlm::cli

namespace {

void printUsage(std::ostream& out) {
  auto list = vlm::cli::commands();
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  out << "usage: velmora COMMAND [ARGS...]\n\ncommands:\n";
  for (const auto& c : list) out << "  " << c.usage << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    printUsage(argc < 2 ? std::cerr : std::cout);
    return argc < 2 ? 2 : 0;
  }
  const std::string name = argv[1];
  vlm::platform::LinuxPlatform os;
  for (const auto& c : vlm::cli::commands()) {
    if (c.name != name) continue;
    try {
      return c.run(os, vlm::cli::Args(argv + 2, argv + argc));
    } catch (const std::exception& e) {
      std::cerr << "velmora " << name << ": " << e.what() << "\n";
      return 1;
    }
  }
  std::cerr << "velmora: unknown command \"" << name << "\"\n";
  printUsage(std::cerr);
  return 2;
}

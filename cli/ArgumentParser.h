// The one argument parser of every `velmora` command. A command describes its arguments in a
// table (options with or without a value, positional operands, options that exclude each
// other); the parser checks a command line against it and writes the command's help from it.
//
// What the parser refuses (an unknown option, a missing value, an extra operand, a value of the
// wrong form such as an impossible date) raises ArgumentError; main() shows its message as one
// line on standard error and exits with status 2. Commands raise it as well for checks of their
// own that are about the command line alone (a hardware address that is not one).
//
// Rules, in the order they apply:
//   - "--help" (or "-h") anywhere before "--" asks for help: nothing else is checked;
//   - "--" ends the options: every later argument is an operand ("decode -- --odd-name.pcap");
//   - an option takes its value from the next argument or after "=" ("--count=5"); a next
//     argument that starts with "--" is another option, so the value is missing;
//   - "-" alone is an operand (standard input, where a command accepts it);
//   - a value option given twice is refused, a flag given twice counts once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vlm::cli {

// A command line that does not fit the command: exit status 2.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What an option's value must look like; checked while parsing.
enum class ValueKind {
  Flag,   // no value
  Text,   // any text that does not start with "--"
  Count,  // a whole number from 1 to 2,147,483,647
  Year,   // four digits, 0001 to 9999
  Month,  // YYYY-MM, a month that exists
  Day,    // YYYY-MM-DD, a day that exists (leap years included)
};

struct OptionSpec {
  std::string Name;  // "--count"
  ValueKind Kind = ValueKind::Flag;
  std::string ValueName;  // "N", shown in the help; empty for a flag
  std::string Help;       // one line
};

struct OperandSpec {
  std::string Name;  // "FILE"
  bool Required = true;
  std::string Help;  // one line
};

// The arguments one command accepts. Optional operands follow the required ones.
struct CommandSyntax {
  std::vector<OptionSpec> Options{};
  std::vector<OperandSpec> Operands{};
  // Groups of options of which at most one may be given.
  std::vector<std::vector<std::string>> Exclusive{};
  // Synopsis lines after "velmora " when the generated one does not say it all ("config
  // [--json]" and "config set FIELD VALUE [--json]"); empty: generated from the tables.
  std::vector<std::string> Synopsis{};
  // Further help text, shown after the options (may hold several lines).
  std::string Notes{};
};

// A command line that fits its syntax.
class ParsedArguments {
 public:
  bool HelpWanted() const { return FHelp; }
  // True when the option was given.
  bool Has(std::string_view Option) const;
  // The option's value; empty when it was not given (or is a flag).
  std::string Value(std::string_view Option) const;
  // The value of a Count option, or `Default` when it was not given.
  int64_t Count(std::string_view Option, int64_t Default) const;
  const std::vector<std::string>& Operands() const { return FOperands; }
  // The operand at `Index`; empty when there is none.
  std::string Operand(size_t Index) const;

 private:
  friend class ArgumentParser;
  bool FHelp = false;
  std::map<std::string, std::string, std::less<>> FOptions;
  std::vector<std::string> FOperands;
};

class ArgumentParser {
 public:
  ArgumentParser(std::string Command, CommandSyntax Syntax);

  // Checks `Args` (the arguments after the command's name); raises ArgumentError.
  ParsedArguments Parse(const std::vector<std::string>& Args) const;

  // "velmora live [--bits] [--count N] [--json]", one line per synopsis.
  std::string Usage() const;
  // The usage, then every operand and option with its help line, then the notes.
  std::string Help(std::string_view Summary) const;

 private:
  const OptionSpec* Find(std::string_view Name) const;
  void CheckValue(const OptionSpec& Option, const std::string& Value) const;

  std::string FCommand;
  CommandSyntax FSyntax;
};

}  // namespace vlm::cli

/*
 * Parses a command's arguments against its CommandSyntax into ParsedArguments, and renders the
 * command's usage and help text. Parse first looks for a help request and, if it finds one,
 * returns at once. Otherwise it walks the arguments once, sorting operands from options and
 * checking each option's value by its kind through CheckValue. It then checks the operand count
 * and the mutually exclusive groups. The ParsedArguments accessors read the map that Parse fills,
 * and Help builds on Usage.
 */
#include "cli/ArgumentParser.h"

#include <algorithm>
#include <charconv>

namespace vlm::cli {
namespace {

// Exactly `Width` decimal digits (no sign, no blank): their value; nothing otherwise.
std::optional<int64_t> Digits(std::string_view Text, size_t Width) {
  if (Text.size() != Width) return std::nullopt;
  int64_t value = 0;
  // from_chars accepts a leading minus, and a length check alone would let "-123" pass as four
  // digits, so a sign is rejected after the parse. from_chars does not skip blanks, so " 123"
  // fails on its own.
  const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
  if (ec != std::errc() || end != Text.data() + Text.size() || Text.front() == '-' ||
      Text.front() == '+')
    return std::nullopt;
  return value;
}

bool LeapYear(int64_t Year) {
  return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
}

int64_t DaysInMonth(int64_t Year, int64_t Month) {
  static constexpr int64_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Month must already be 1 to 12, because it indexes the table at Month - 1. Examples: 2024 gives
  // February 29 days, 1900 gives 28 (divisible by 100 but not 400), and 2000 gives 29.
  return Month == 2 && LeapYear(Year) ? 29 : kDays[Month - 1];
}

bool ValidYear(std::string_view Text) {
  const auto year = Digits(Text, 4);
  return year && *year >= 1;
}

bool ValidMonth(std::string_view Text) {
  if (Text.size() != 7 || Text[4] != '-' || !ValidYear(Text.substr(0, 4))) return false;
  const auto month = Digits(Text.substr(5, 2), 2);
  return month && *month >= 1 && *month <= 12;
}

bool ValidDay(std::string_view Text) {
  if (Text.size() != 10 || Text[7] != '-' || !ValidMonth(Text.substr(0, 7))) return false;
  const auto day = Digits(Text.substr(8, 2), 2);
  // The dereferences hold because ValidMonth has already accepted the first seven characters. For
  // "2023-02-29" the day 29 exceeds February's 28 in a non-leap year, so the date is refused.
  return day && *day >= 1 &&
         *day <= DaysInMonth(*Digits(Text.substr(0, 4), 4), *Digits(Text.substr(5, 2), 2));
}

std::optional<int64_t> CountValue(std::string_view Text) {
  // INT32_MAX has ten digits, so a longer text can never be in range. "2147483648" passes the
  // length check but fails the bound.
  if (Text.empty() || Text.size() > 10) return std::nullopt;
  const auto value = Digits(Text, Text.size());
  if (!value || *value < 1 || *value > INT32_MAX) return std::nullopt;
  return value;
}

std::string Quoted(std::string_view Text) {
  return "\"" + std::string(Text) + "\"";
}

}  // namespace

bool ParsedArguments::Has(std::string_view Option) const {
  return FOptions.find(Option) != FOptions.end();
}

std::string ParsedArguments::Value(std::string_view Option) const {
  const auto it = FOptions.find(Option);
  return it == FOptions.end() ? std::string() : it->second;
}

int64_t ParsedArguments::Count(std::string_view Option, int64_t Default) const {
  const auto it = FOptions.find(Option);
  if (it == FOptions.end()) return Default;
  // Checked while parsing: a Count option's value always reads.
  return CountValue(it->second).value_or(Default);
}

std::string ParsedArguments::Operand(size_t Index) const {
  return Index < FOperands.size() ? FOperands[Index] : std::string();
}

ArgumentParser::ArgumentParser(std::string Command, CommandSyntax Syntax)
    : FCommand(std::move(Command)), FSyntax(std::move(Syntax)) {}

const OptionSpec* ArgumentParser::Find(std::string_view Name) const {
  for (const OptionSpec& o : FSyntax.Options)
    if (o.Name == Name) return &o;
  return nullptr;
}

void ArgumentParser::CheckValue(const OptionSpec& Option, const std::string& Value) const {
  switch (Option.Kind) {
    case ValueKind::Flag:
    case ValueKind::Text:
      return;
    case ValueKind::Count:
      if (!CountValue(Value))
        throw ArgumentError("bad value " + Quoted(Value) + " for " + Option.Name +
                            ": give a whole number, 1 or more");
      return;
    case ValueKind::Year:
      if (!ValidYear(Value))
        throw ArgumentError("bad year " + Quoted(Value) + " for " + Option.Name +
                            ": give four digits, e.g. " + Option.Name + " 2026");
      return;
    case ValueKind::Month:
      if (!ValidMonth(Value))
        throw ArgumentError("bad month " + Quoted(Value) + " for " + Option.Name +
                            ": give an existing YYYY-MM, e.g. " + Option.Name + " 2026-12");
      return;
    case ValueKind::Day:
      if (!ValidDay(Value))
        throw ArgumentError("bad day " + Quoted(Value) + " for " + Option.Name +
                            ": give an existing YYYY-MM-DD, e.g. " + Option.Name + " 2026-12-01");
      return;
  }
}

ParsedArguments ArgumentParser::Parse(const std::vector<std::string>& Args) const {
  ParsedArguments out;
  // Help first: "velmora sniff --help" must not ask for its ADAPTER.
  for (const std::string& a : Args) {
    // The scan stops at "--", so a "--help" after it stays an operand and does not trigger help.
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      out.FHelp = true;
      // The result carries only the help mark: no options or operands have been read, and no
      // required operand is checked.
      return out;
    }
  }
  bool optionsEnded = false;
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string& a = Args[i];
    // A lone "-", an empty argument, and anything after "--" are all operands.
    if (optionsEnded || a == "-" || a.empty() || a[0] != '-') {
      out.FOperands.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    // The name ends at the first '=', so a value may itself contain '='. Without '=', substr takes
    // the whole argument.
    const size_t equals = a.find('=');
    const std::string name = a.substr(0, equals);
    const OptionSpec* option = Find(name);
    if (!option) throw ArgumentError("unknown option " + Quoted(name));
    std::string value;
    if (option->Kind == ValueKind::Flag) {
      if (equals != std::string::npos)
        throw ArgumentError(option->Name + " takes no value (given " + Quoted(a) + ")");
    } else {
      // Only a following argument that starts with "--" is refused as a value, so a single-dash
      // text such as "-5" is still taken as the value.
      if (equals != std::string::npos) {
        value = a.substr(equals + 1);
      } else {
        // The next argument is another option rather than a value: "--mac --json" lacks the
        // address, and taking "--json" for it would hide that.
        if (i + 1 >= Args.size() || Args[i + 1].rfind("--", 0) == 0)
          throw ArgumentError(option->Name + " needs a value (" + option->ValueName + ")");
        value = Args[++i];
      }
      // The repeat check covers only value options; a flag given twice is simply stored again.
      if (out.Has(option->Name)) throw ArgumentError(option->Name + " is given twice");
      CheckValue(*option, value);
    }
    // A flag is stored with an empty value, so only Has tells whether it was given.
    out.FOptions[option->Name] = value;
  }
  // Operands bind by position, and the error names the first surplus operand.
  if (out.FOperands.size() > FSyntax.Operands.size())
    throw ArgumentError("extra argument " + Quoted(out.FOperands[FSyntax.Operands.size()]));
  // Only the operands past the number given can be missing, so the check starts there.
  for (size_t i = out.FOperands.size(); i < FSyntax.Operands.size(); ++i)
    if (FSyntax.Operands[i].Required) throw ArgumentError(FSyntax.Operands[i].Name + " is missing");
  for (const auto& group : FSyntax.Exclusive) {
    std::vector<std::string> given;
    for (const std::string& name : group)
      if (out.Has(name)) given.push_back(name);
    // Only the first two given names of a group appear in the message.
    if (given.size() > 1)
      throw ArgumentError(given[0] + " and " + given[1] + " exclude each other");
  }
  return out;
}

std::string ArgumentParser::Usage() const {
  // When a Synopsis is given, it replaces the line generated from the operands and options.
  std::vector<std::string> lines = FSyntax.Synopsis;
  if (lines.empty()) {
    std::string line = FCommand;
    for (const OperandSpec& o : FSyntax.Operands)
      line += o.Required ? " " + o.Name : " [" + o.Name + "]";
    for (const OptionSpec& o : FSyntax.Options)
      line += " [" + o.Name + (o.ValueName.empty() ? "" : " " + o.ValueName) + "]";
    lines.push_back(line);
  }
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i)
    text += (i ? "       velmora " : "usage: velmora ") + lines[i] + "\n";
  return text;
}

std::string ArgumentParser::Help(std::string_view Summary) const {
  std::string text = Usage() + "\n" + std::string(Summary) + "\n";
  // One column for the names of operands and options, as wide as the widest.
  std::vector<std::pair<std::string, std::string>> rows;
  for (const OperandSpec& o : FSyntax.Operands) rows.emplace_back(o.Name, o.Help);
  for (const OptionSpec& o : FSyntax.Options)
    rows.emplace_back(o.Name + (o.ValueName.empty() ? "" : " " + o.ValueName), o.Help);
  rows.emplace_back("--help", "show this help and exit");
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  text += "\n";
  for (const auto& [name, help] : rows)
    text += "  " + name + std::string(width - name.size() + 2, ' ') + help + "\n";
  if (!FSyntax.Notes.empty())
    text += "\n" + FSyntax.Notes + (FSyntax.Notes.back() == '\n' ? "" : "\n");
  return text;
}

}  // namespace vlm::cli

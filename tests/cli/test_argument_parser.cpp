// The command line's argument parser as a class: what it refuses (each a one-line message the
// program shows with exit status 2), what it accepts, and the help it writes from its table.
#include <gtest/gtest.h>

#include "cli/ArgumentParser.h"

using namespace vlm::cli;

namespace {

// A command with every kind of argument: `velmora sample FILE [NAME] [options]`.
ArgumentParser Sample() {
  // Each option row lists its name, value kind, value placeholder and help text. Each operand row
  // lists its name, whether it is required, and its help text. The three date options form one
  // group in which only one may be given. The notes end the help text.
  return ArgumentParser("sample",
                        {.Options = {{"--json", ValueKind::Flag, "", "write JSON"},
                                     {"--name", ValueKind::Text, "NAME", "a name"},
                                     {"--count", ValueKind::Count, "N", "how many"},
                                     {"--year", ValueKind::Year, "YYYY", "a year"},
                                     {"--month", ValueKind::Month, "YYYY-MM", "a month"},
                                     {"--day", ValueKind::Day, "YYYY-MM-DD", "a day"}},
                         .Operands = {{"FILE", true, "the file"}, {"NAME", false, "a second name"}},
                         .Exclusive = {{"--day", "--month", "--year"}},
                         .Notes = "Some notes."});
}

// Each call builds a fresh parser, so nothing carries over between cases. The message of the
// `ArgumentError` is returned, or the marker `"(accepted)"` when parsing succeeds.
std::string ErrorOf(const std::vector<std::string>& args) {
  try {
    Sample().Parse(args);
  } catch (const ArgumentError& e) {
    return e.what();
  }
  return "(accepted)";
}

// Count values must be whole numbers of at least 1 that fit an int, so 2147483648, one past
// 2147483647, is refused. A year needs exactly four digits and not all zeros, and a sign is
// refused. Month and day must exist in the calendar. February 29 is refused in a century year not
// divisible by 400. Day 00, April 31 and other separators are refused. The options in the
// exclusive group refuse each other.
TEST(ArgumentParser, RefusesWhatDoesNotFitWithOneLine) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"f", "--cuont", "1"}, "unknown option \"--cuont\""},
      {{"f", "-x"}, "unknown option \"-x\""},
      {{"f", "--json=yes"}, "--json takes no value (given \"--json=yes\")"},
      {{"f", "--name"}, "--name needs a value (NAME)"},
      {{"f", "--name", "--json"}, "--name needs a value (NAME)"},
      {{"f", "--name", "a", "--name", "b"}, "--name is given twice"},
      {{"f", "g", "extra"}, "extra argument \"extra\""},
      {{}, "FILE is missing"},
      {{"--json"}, "FILE is missing"},
      {{"f", "--count", "0"}, "bad value \"0\" for --count: give a whole number, 1 or more"},
      {{"f", "--count", "-3"}, "bad value \"-3\" for --count: give a whole number, 1 or more"},
      {{"f", "--count", "5s"}, "bad value \"5s\" for --count: give a whole number, 1 or more"},
      {{"f", "--count", "2147483648"},
       "bad value \"2147483648\" for --count: give a whole number, 1 or more"},
      {{"f", "--year", "-202"}, "bad year \"-202\" for --year: give four digits, e.g. --year 2026"},
      {{"f", "--year", "0000"}, "bad year \"0000\" for --year: give four digits, e.g. --year 2026"},
      {{"f", "--year", "+202"}, "bad year \"+202\" for --year: give four digits, e.g. --year 2026"},
      {{"f", "--month", "2026-13"},
       "bad month \"2026-13\" for --month: give an existing YYYY-MM, e.g. --month 2026-12"},
      {{"f", "--month", "2026-1"},
       "bad month \"2026-1\" for --month: give an existing YYYY-MM, e.g. --month 2026-12"},
      {{"f", "--day", "2026-02-31"},
       "bad day \"2026-02-31\" for --day: give an existing YYYY-MM-DD, e.g. --day 2026-12-01"},
      {{"f", "--day", "2026-02-29"},
       "bad day \"2026-02-29\" for --day: give an existing YYYY-MM-DD, e.g. --day 2026-12-01"},
      {{"f", "--day", "1900-02-29"},
       "bad day \"1900-02-29\" for --day: give an existing YYYY-MM-DD, e.g. --day 2026-12-01"},
      {{"f", "--day", "2026-04-31"},
       "bad day \"2026-04-31\" for --day: give an existing YYYY-MM-DD, e.g. --day 2026-12-01"},
      {{"f", "--day", "2026-12-00"},
       "bad day \"2026-12-00\" for --day: give an existing YYYY-MM-DD, e.g. --day 2026-12-01"},
      {{"f", "--day", "2026/12/01"},
       "bad day \"2026/12/01\" for --day: give an existing YYYY-MM-DD, e.g. --day 2026-12-01"},
      {{"f", "--day", "2026-12-01", "--year", "2026"}, "--day and --year exclude each other"},
  };
  for (const auto& c : cases) {
    std::string line;
    // The joined arguments serve only to label a failing case.
    for (const auto& a : c.args) line += a + " ";
    const std::string message = ErrorOf(c.args);
    EXPECT_EQ(message, c.message) << line;
    // A refusal must be one line, so it can be shown as a single message with exit status 2.
    EXPECT_EQ(message.find('\n'), std::string::npos) << line;
  }
}

TEST(ArgumentParser, AcceptsValuesInBothFormsAndOperandsAfterDoubleDash) {
  // The `--name=value` and `--name value` forms are both accepted. A flag given twice is accepted,
  // unlike a repeated value option. A lone "-" is taken as a value. Everything after "--" is an
  // operand, even text that looks like an option.
  const ParsedArguments a = Sample().Parse(
      {"--count=7", "f", "--name", "-", "--json", "--json", "--day", "2024-02-29", "--", "--odd"});
  EXPECT_FALSE(a.HelpWanted());
  EXPECT_TRUE(a.Has("--json"));
  EXPECT_EQ(a.Count("--count", 1), 7);
  EXPECT_EQ(a.Value("--name"), "-");  // a lone dash is a value, not an option
  EXPECT_EQ(a.Value("--day"), "2024-02-29");
  EXPECT_EQ(a.Operands(), (std::vector<std::string>{"f", "--odd"}));

  // An operand that was not given reads as an empty string. An option that was not given leaves
  // `Count` returning the default it is passed.
  const ParsedArguments b = Sample().Parse({"-", "--year", "2000"});
  EXPECT_EQ(b.Operand(0), "-");
  EXPECT_EQ(b.Operand(1), "");
  EXPECT_FALSE(b.Has("--count"));
  EXPECT_EQ(b.Count("--count", 5), 5);
  EXPECT_EQ(b.Value("--year"), "2000");
  EXPECT_EQ(ErrorOf({"f", "--day", "2000-02-29"}), "(accepted)");  // 400-year leap day
  EXPECT_EQ(ErrorOf({"f", "--month=2026-12"}), "(accepted)");
}

TEST(ArgumentParser, HelpWinsOverEverythingBeforeDoubleDash) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                               {"--bogus", "--help"},
                                               {"-h"},
                                               {"a", "b", "c", "--help"},
                                               {"--count", "0", "--help"}}) {
    // Help is detected before any refusal is raised. An unknown option or a bad count value
    // earlier on the line does not stop it.
    EXPECT_TRUE(Sample().Parse(args).HelpWanted()) << args.front();
  }
  // After "--" it is a file name.
  EXPECT_EQ(ErrorOf({"f", "--", "--help"}), "(accepted)");
}

TEST(ArgumentParser, HelpIsWrittenFromTheTable) {
  const ArgumentParser p = Sample();
  // The usage line shows operands first, then options in table order. The required operand appears
  // bare and optional items appear in brackets, options with their placeholders.
  EXPECT_EQ(p.Usage(),
            "usage: velmora sample FILE [NAME] [--json] [--name NAME] [--count N] [--year YYYY] "
            "[--month YYYY-MM] [--day YYYY-MM-DD]\n");
  const std::string help = p.Help("does a sample");
  // `rfind` with position 0 only matches at the start, so this checks that the help begins with
  // the usage, a blank line and the description.
  EXPECT_EQ(help.rfind(p.Usage() + "\ndoes a sample\n\n", 0), 0u) << help;
  // Every name in one column, the help texts lined up after the widest.
  EXPECT_NE(help.find("\n  FILE              the file\n"), std::string::npos) << help;
  // The widest name, `--day YYYY-MM-DD`, is 16 characters. With a two-blank indent and two blanks
  // after it, every help text starts at column 20, so `FILE` is followed by 14 blanks.
  EXPECT_NE(help.find("\n  --day YYYY-MM-DD  a day\n"), std::string::npos) << help;
  // The `--help` row is added to the help although the table does not list it.
  EXPECT_NE(help.find("\n  --help            show this help and exit\n"), std::string::npos);
  // The last 13 characters are a newline, the 11 characters of the notes and a final newline.
  EXPECT_EQ(help.substr(help.size() - 13), "\nSome notes.\n");

  // A given synopsis replaces the usage built from the table. Further lines are indented by the 7
  // characters of `"usage: "`.
  const ArgumentParser config("config", {.Synopsis = {"config [--json]", "config set F V"}});
  EXPECT_EQ(config.Usage(), "usage: velmora config [--json]\n       velmora config set F V\n");
}

}  // namespace

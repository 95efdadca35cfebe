// The velmora program as a user meets it: every command answers --help, the parser's refusals
// reach the user as one line with exit status 2, --version, and the commands' own refusals of
// what they cannot do well (an export format they do not write, an adapter index that is none).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/support/Command.h"
#include "tests/support/TempDir.h"

using namespace vlm::test;
namespace fs = std::filesystem;

namespace {

const std::string kVelmora = std::string(VLM_BIN_DIR) + "/velmora";

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs velmora with `args` (quoted for the shell) in a scratch folder of its own: settings and
// the database are looked for there, never in the user's. A command that hangs is ended by
// `timeout` after a bound far above any answer (status 124): it only tells a hang apart.
Outcome Velmora(const TempDir& tmp, const std::string& args) {
  Outcome r;
  r.out = Capture("cd '" + tmp.path().string() + "' && XDG_CONFIG_HOME='" + tmp.path().string() +
                      "' VLM_COMMON_APPDATA='" + tmp.path().string() + "' timeout 60 '" + kVelmora +
                      "' " + args + " 2>'" + (tmp / "stderr.txt") + "' </dev/null",
                  &r.status);
  std::ifstream in(tmp / "stderr.txt");
  std::stringstream text;
  text << in.rdbuf();
  r.err = text.str();
  return r;
}

size_t Lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The command names of `velmora --help`: the rows of its list ("  live  receive ...").
std::vector<std::string> ListedCommands(const std::string& help) {
  std::vector<std::string> names;
  std::istringstream lines(help.substr(help.find("commands:\n")));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && line.rfind("  ", 0) == 0)
    names.push_back(line.substr(2, line.find(' ', 2) - 2));
  return names;
}

TEST(VelmoraProgram, ListsEveryCommandWithASummaryInOneColumn) {
  TempDir tmp;
  for (const char* asked : {"--help", "help"}) {
    const Outcome r = Velmora(tmp, asked);
    ASSERT_EQ(r.status, 0) << asked << r.err;
    const std::vector<std::string> names = ListedCommands(r.out);
    for (const char* expected : {"adapters", "apps", "config", "connections", "decode", "doctor",
                                 "export", "help", "hosts", "listening", "live", "report", "sniff"})
      EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    // Each summary starts in the same column, after at least two blanks.
    std::istringstream lines(r.out.substr(r.out.find("commands:\n") + 10));
    std::string line;
    std::set<size_t> columns;
    for (size_t i = 0; i < names.size() && std::getline(lines, line); ++i) {
      const size_t column = line.find_first_not_of(' ', 2 + names[i].size());
      ASSERT_NE(column, std::string::npos) << "no summary: " << line;
      EXPECT_GE(column, 4 + names[i].size()) << line;
      columns.insert(column);
    }
    EXPECT_EQ(columns.size(), 1u) << r.out;
  }
  const Outcome version = Velmora(tmp, "--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "velmora " VLM_VERSION "\n");
}

// Commands that would otherwise run (live for ever, sniff without rights, config writing
// settings) answer --help with their usage on standard output, and nothing else happens.
// A command that opens no database starts without mapping SQLite: the dynamic loader lists
// every library it maps when asked (LD_DEBUG=files). A direct call to the library anywhere in
// the program's code would link it again.
TEST(VelmoraProgram, StartsWithoutMappingTheDatabaseLibrary) {
  int status = -1;
  const std::string loaded =
      Capture("LD_DEBUG=files '" + kVelmora + "' --version 2>&1 >/dev/null", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(loaded.find("libc.so"), std::string::npos) << loaded;
  EXPECT_EQ(loaded.find("libsqlite3"), std::string::npos) << loaded;
}

TEST(VelmoraProgram, EveryCommandAnswersHelp) {
  TempDir tmp;
  const std::vector<std::string> names = ListedCommands(Velmora(tmp, "--help").out);
  ASSERT_GE(names.size(), 12u);
  for (const std::string& name : names) {
    if (name == "help") continue;
    for (const std::string& args : {name + " --help", name + " --json --help", "help " + name}) {
      const Outcome r = Velmora(tmp, args);
      EXPECT_EQ(r.status, 0) << args << ": " << r.err;
      EXPECT_EQ(r.out.rfind("usage: velmora " + name, 0), 0u) << args << ": " << r.out;
      EXPECT_NE(r.out.find("  --help"), std::string::npos) << args;
      EXPECT_EQ(r.err, "") << args;
    }
  }
  // Nothing was written on the way (config --help is no config set).
  EXPECT_FALSE(fs::exists(tmp.path() / "QuorvelDigital"));
}

TEST(VelmoraProgram, ArgumentsThatDoNotFitAreOneLineAndStatus2) {
  TempDir tmp;
  const std::string capture = tmp.write("x.pcap", "");
  const std::pair<std::string, std::string> cases[] = {
      {"live --cuont 1", "velmora live: unknown option \"--cuont\""},
      {"live --count", "velmora live: --count needs a value (N)"},
      {"adapters extra", "velmora adapters: extra argument \"extra\""},
      {"connections --bogus", "velmora connections: unknown option \"--bogus\""},
      {"listening --json x", "velmora listening: extra argument \"x\""},
      {"sniff", "velmora sniff: ADAPTER is missing"},
      {"sniff eth0 --seconds 0", "velmora sniff: bad value \"0\" for --seconds"},
      {"decode x.pcap extra", "velmora decode: extra argument \"extra\""},
      {"decode x.pcap --mac", "velmora decode: --mac needs a value"},
      {"decode x.pcap --mac 02-00", "velmora decode: \"02-00\" is not a hardware address"},
      {"apps --year -202", "velmora apps: bad year \"-202\""},
      {"apps --day 2026-02-31", "velmora apps: bad day \"2026-02-31\""},
      {"apps --day 2026-02-01 --month 2026-02", "velmora apps: --day and --month"},
      {"report --colour", "velmora report: unknown option \"--colour\""},
      {"report --all-hosts --host m1", "velmora report: --all-hosts and --host exclude each other"},
      {"export", "velmora export: FILE is missing"},
      {"hosts x", "velmora hosts: extra argument \"x\""},
      {"config set TransparentValue", "velmora config: VALUE is missing"},
      {"config get X", "velmora config: unknown action \"get\""},
      {"nosuch", "velmora: unknown command \"nosuch\""},
      {"help nosuch", "velmora: unknown command \"nosuch\""},
  };
  for (const auto& [args, message] : cases) {
    const Outcome r = Velmora(tmp, args);
    EXPECT_EQ(r.status, 2) << args << ": " << r.err;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_EQ(r.err.rfind(message, 0), 0u) << args << ": " << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << args << ": " << r.err;
  }
}

TEST(VelmoraProgram, ExportRefusesAFormatItDoesNotWrite) {
  TempDir tmp;
  for (const std::string name : {"x.csv", "x.CSV", "x.ods"}) {
    const Outcome r = Velmora(tmp, "export " + name);
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_NE(r.err.find("name FILE with .xls (Excel 97-2003) or .xlsx"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(tmp.path() / name));
  }
  // A workbook name passes the check and goes on to the database (there is none here).
  const Outcome xls = Velmora(tmp, "export x.XLS");
  EXPECT_EQ(xls.status, 1);
  EXPECT_NE(xls.err.find("no recorded traffic"), std::string::npos) << xls.err;
}

// The interface indexes of this machine's adapters (loopback is none).
std::vector<int> AdapterIndexes() {
  std::vector<int> indexes;
  for (const auto& entry : fs::directory_iterator("/sys/class/net")) {
    if (entry.path().filename() == "lo") continue;
    std::ifstream in(entry.path() / "ifindex");
    int index = 0;
    if (in >> index) indexes.push_back(index);
  }
  return indexes;
}

TEST(VelmoraProgram, ConfigRefusesAnIndexThatIsNoAdapter) {
  TempDir tmp;
  const std::vector<int> present = AdapterIndexes();
  int absent = 99;
  while (std::find(present.begin(), present.end(), absent) != present.end()) ++absent;
  const Outcome bad = Velmora(tmp, "config set NetInterfaceIndexes 0," + std::to_string(absent));
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err.rfind("velmora config set: NetInterfaceIndexes: no adapter has the index " +
                              std::to_string(absent) + " (adapters: 0 All Connections",
                          0),
            0u)
      << bad.err;
  EXPECT_FALSE(fs::exists(tmp.path() / "QuorvelDigital")) << "nothing may be saved";

  const std::string good = present.empty() ? "0" : "0," + std::to_string(present.front());
  const Outcome ok = Velmora(tmp, "config set NetInterfaceIndexes " + good);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out.rfind("NetInterfaceIndexes = " + good, 0), 0u) << ok.out;
}

}  // namespace

// `velmora doctor` on this machine, in a scratch data folder without a database: every check is
// reported, the missing recording among them, and the exit status says so.
TEST(VelmoraProgram, DoctorReportsEveryCheckAndFailsWithoutARecording) {
  TempDir tmp;
  const Outcome json = Velmora(tmp, "doctor --json");
  ASSERT_EQ(json.status, 1) << json.out << json.err;
  EXPECT_EQ(json.out.rfind("{\"ok\":false,\"checks\":[", 0), 0u) << json.out;
  for (const char* name :
       {"service", "recording", "database", "history", "capture", "bpf", "tray", "fleet"})
    EXPECT_NE(json.out.find(std::string("{\"name\":\"") + name + "\""), std::string::npos) << name;
  EXPECT_NE(json.out.find("{\"name\":\"recording\",\"state\":\"failed\""), std::string::npos)
      << json.out;
  const Outcome text = Velmora(tmp, "doctor");
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find("failed   recording there is no traffic database at "), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("Something needs attention"), std::string::npos);
}

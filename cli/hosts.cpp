// velmora hosts [--json]: the machines of a fleet store (database.conf naming PostgreSQL), each
// with the adapters it has recorded and its newest month.
#include <iostream>
#include <sstream>

#include "cli/Command.h"
#include "cli/JsonText.h"
#include "cli/ReportDatabase.h"

namespace vlm::cli {
namespace {

// Run is registered in the stream-taking slot, so RunCommand hands it std::cout and std::cerr. The
// listing is gathered in a string stream and written to Out in one piece at the end, so anything
// that throws midway leaves nothing half-written on Out, and RunCommand turns it into status 1.
int Run(vlm::platform::Platform& Os, const ParsedArguments& args, std::ostream& Out,
        std::ostream&) {
  const bool json = args.Has("--json");
  const auto db = OpenReportDatabase(Os);
  RequireFleet(*db, "velmora hosts");
  std::ostringstream out;
  if (json) out << "{\"machines\": [";
  bool first = true;
  for (const std::string& machine : db->DBGetListMachines()) {
    db->SetReportMachine(machine);
    const TVLMFleetMachine m = db->DBGetMachineSummary();
    std::string newest;
    // A zero NewestYear means no month is shown: null in JSON, "none" in text. The month is
    // zero-padded, so month 7 gives "-07" and month 11 gives "-11".
    if (m.NewestYear) {
      newest = std::to_string(m.NewestYear) + "-" + (m.NewestMonth < 10 ? "0" : "") +
               std::to_string(m.NewestMonth);
    }
    if (json) {
      out << (first ? "\n  " : ",\n  ") << "{\"machine\": " << JsonString(m.Name)
          << ", \"adapters\": [";
      for (size_t i = 0; i < m.Adapters.size(); ++i)
        out << (i ? ", " : "") << JsonString(m.Adapters[i]);
      out << "], \"newest_month\": " << (newest.empty() ? "null" : JsonString(newest)) << "}";
    } else {
      std::string adapters;
      for (const std::string& a : m.Adapters) adapters += (adapters.empty() ? "" : ", ") + a;
      out << m.Name << "  newest month: " << (newest.empty() ? "none" : newest)
          << "  adapters: " << (adapters.empty() ? "none" : adapters) << "\n";
    }
    first = false;
  }
  // With no machine, first is still true: JSON closes as an empty array, "{\"machines\": []}", and
  // text gets a notice instead of rows. Otherwise the closing bracket goes on a line of its own.
  if (json)
    out << (first ? "]}\n" : "\n]}\n");
  else if (first)
    out << "No machine has recorded yet.\n";
  Out << out.str();
  return 0;
}

// The null run slot and Run in the write slot make RunCommand call c.write with the output
// streams.
const Registration registration{
    {"hosts",
     "the machines of a fleet store, with their adapters and newest month",
     {.Options = {JsonOption()},
      .Notes = "Needs a fleet store: /etc/velmora-meter/database.conf naming PostgreSQL."},
     nullptr,
     Run}};

}  // namespace
}  // namespace vlm::cli

// velmora serve [--listen ADDRESS:PORT] [--token-file FILE]: the web report, its JSON API and
// `/metrics`, read from the traffic database without ever writing it (web/ holds the server,
// the routes and the metrics text; this command hands them the figures and the report
// commands).
//
// Threads: the server's workers answer requests concurrently, but every request that reads the
// database (a scrape, an API call) runs behind one mutex, on one platform object, each with a
// read-only connection of its own that it closes again. The commands it runs are those of
// `velmora report`, `apps`, `plans` and `hosts`, handed a stream instead of standard output, so
// the API answers the bytes the command line prints.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>

#include "cli/Command.h"
#include "cli/ReportDatabase.h"
#include "database/VLMApplicationHistory.h"
#include "database/VLMPlanDatabaseHistory.h"
#include "database/VLMPlanFigures.h"
#include "database/VLMPlans.h"
#include "platform/TimeZone.h"
#include "web/Assets.h"
#include "web/HttpServer.h"
#include "web/TokenFile.h"
#include "web/WebRoutes.h"

namespace vlm::cli {
namespace {

using vlm::platform::LocalDateTime;
using vlm::platform::TimeZone;

// Port 8795: outside the band from 9100 up that the Prometheus exporters' default-port list
// hands out, so no exporter of that list collides with it, and not among /etc/services' names.
constexpr const char* kDefaultListen = "127.0.0.1:8795";

// A scrape reads a few queries per adapter; scrapes and page loads within this time share one
// reading (the service writes once a second).
constexpr auto kFiguresMaxAge = std::chrono::seconds(1);

TimeZone LocalZone() {
  const char* tz = std::getenv("TZ");
  return TimeZone::LocalZone(tz ? std::optional<std::string>(tz) : std::nullopt);
}

// When the service last committed a pass to the file: its write-ahead log (or, after a
// checkpoint, the file itself) changes with every commit.
std::optional<int64_t> LastWrite(const std::string& DatabasePath) {
  std::optional<int64_t> newest;
  for (const std::string& path : {DatabasePath, DatabasePath + "-wal"}) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (!newest || st.st_mtime > *newest)) newest = st.st_mtime;
  }
  return newest;
}

void AddApplications(TVLMDatabaseSystem& Db, const std::vector<std::string>& Adapters,
                     const TimeZone& Local, int Year, web::MetricsFigures& Figures) {
  // The history is readable by the group velmora only; without it there are no application
  // series (the adapters' stay).
  bool unreadable = false;
  try {
    vlm::apps::AttachForReading(*Db.DBConnector(), vlm::apps::PathBeside(Db.DatabasePath()),
                                unreadable);
  } catch (const std::exception&) {
    return;
  }
  if (!vlm::apps::IsAttached(*Db.DBConnector())) return;
  // The year's totals: a counter that starts again each 1 January (its _created says so),
  // which PromQL's rate() and increase() take as a counter reset.
  const int64_t created = Local.ToUtc(LocalDateTime{Year, 1, 1});
  for (const std::string& adapter : Adapters)
    for (const auto& row : vlm::apps::ReadTotals(*Db.DBConnector(), {Year, 0, 0}, adapter))
      Figures.Applications.push_back({"", adapter, row.Path, row.Received, row.Sent, created});
}

void AddPlans(TVLMDatabaseSystem& Db, const TimeZone& Local, int64_t Now,
              web::MetricsFigures& Figures) {
  const TVLMPlanFile file = VLMReadPlans(VLMPlansPath(std::getenv("VLM_PLANS_CONF")));
  if (file.Plans.empty()) return;
  const TVLMPlanDatabaseHistory history(Db, Local);
  for (const TVLMPlan& plan : file.Plans) {
    const TimeZone zone = plan.Zone.empty() ? Local : TimeZone::Load(plan.Zone);
    const TVLMPlanCycle cycle = VLMPlanCycleAt(plan, zone, Now);
    const TVLMPlanStatus status =
        VLMPlanStatusAt(plan, cycle, Now, VLMPlanRowsFor(history, plan, cycle, Now), Local);
    Figures.Plans.push_back(
        {plan.Name, status.Usage.Counted, plan.QuotaBytes, cycle.BeginUtc, cycle.EndUtc});
  }
}

// The store's settings, without connecting. The report commands' own opening makes the
// database file from the shipped core file when there is none; the server never makes or writes
// anything, so it looks first.
std::unique_ptr<TVLMDatabaseSystem> ExistingStore(vlm::platform::Platform& Os) {
  auto db = std::make_unique<TVLMDatabaseSystem>(Os, nullptr, /*Connect=*/false);
  std::error_code ec;
  if (!db->Fleet() && db->ConfigError().empty() && !std::filesystem::exists(db->DatabasePath(), ec))
    return nullptr;
  return db;
}

// Everything /metrics shows, read from a fresh read-only connection.
web::MetricsFigures ReadFigures(vlm::platform::Platform& Os) {
  web::MetricsFigures figures;
  std::unique_ptr<TVLMDatabaseSystem> db;
  try {
    db = ExistingStore(Os);
    if (!db) return figures;  // velmora_up 0: nothing recorded yet
    db->ConnectDatabase();
    if (!db->Connected()) return figures;
  } catch (const std::exception&) {
    return figures;
  }
  const TimeZone local = LocalZone();
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(Os.now().time_since_epoch()).count();
  const LocalDateTime today = local.ToLocal(now);
  figures.Fleet = db->Fleet();
  const std::vector<std::string> machines =
      figures.Fleet ? db->DBGetListMachines() : std::vector<std::string>{""};
  for (const std::string& machine : machines) {
    if (figures.Fleet) db->SetReportMachine(machine);
    std::vector<std::string> names;
    for (const TVLMKnownInterface& known : db->DBGetListInterface()) {
      // "All Connections" is the sum of the others: a series of its own would count every
      // byte twice in a sum().
      if (known.InterfaceName == kVLMAllConnectionsName) continue;
      web::AdapterFigures a;
      a.Machine = machine;
      a.Adapter = known.InterfaceName;
      int firstYear = 0;
      for (const TVLMYearBandwidth& y : db->DBGetInterfaceAnnuallyBandwidth(known.InterfaceName)) {
        a.ReceivedTotal += static_cast<uint64_t>(y.Bytes.Receive);
        a.SentTotal += static_cast<uint64_t>(y.Bytes.Send);
        if (y.Bytes.Total != 0 && (firstYear == 0 || y.Year < firstYear)) firstYear = y.Year;
      }
      if (firstYear == 0) continue;  // registered, nothing recorded yet
      const TVLMMonthlyBandwidth first = db->DBGetInterfaceMonthlyBandwidth(firstYear, a.Adapter);
      int firstMonth = 1;
      while (firstMonth < 12 && first[firstMonth - 1].Total == 0) ++firstMonth;
      a.CreatedUtc = local.ToUtc(LocalDateTime{firstYear, firstMonth, 1});
      const TVLMBandwidth cycle =
          db->DBGetInterfaceMonthlyBandwidth(today.Year, a.Adapter)[today.Month - 1];
      a.CycleReceived = static_cast<uint64_t>(cycle.Receive);
      a.CycleSent = static_cast<uint64_t>(cycle.Send);
      names.push_back(a.Adapter);
      figures.Adapters.push_back(std::move(a));
    }
    if (!figures.Fleet) AddApplications(*db, names, local, today.Year, figures);
  }
  if (!figures.Fleet) figures.LastPassUtc = LastWrite(db->DatabasePath());
  AddPlans(*db, local, now, figures);
  figures.Up = true;
  return figures;
}

// The query's pairs as the command line of `Command`: "days=1" is "--days=1", a flag is
// given as "=1".
Args QueryArguments(const Command& Command, const web::HeaderList& Query) {
  Args args{"--json"};
  for (const auto& [key, value] : Query) {
    const std::string option = "--" + key;
    if (key == "help" || key == "h" || key.empty() || key.starts_with("-"))
      throw ArgumentError("unknown option \"" + option + "\"");
    const auto& options = Command.syntax.Options;
    const auto known = std::find_if(options.begin(), options.end(),
                                    [&](const OptionSpec& o) { return o.Name == option; });
    if (known != options.end() && known->Kind == ValueKind::Flag) {
      if (value != "1")
        throw ArgumentError(option + " is a flag: give " + key + "=1, not " + key + "=" + value);
      args.push_back(option);
    } else {
      args.push_back(option + "=" + value);
    }
  }
  return args;
}

web::ApiAnswer RunForApi(const Command& Command, vlm::platform::Platform& Os,
                         const web::HeaderList& Query) {
  const std::string prefix = "velmora " + Command.name + ": ";
  std::ostringstream out, err;
  int status = 0;
  try {
    if (!ExistingStore(Os))
      return {404, web::JsonError("no traffic has been recorded yet (there is no database)")};
    const ParsedArguments parsed =
        ArgumentParser(Command.name, Command.syntax).Parse(QueryArguments(Command, Query));
    status = Command.write(Os, parsed, out, err);
  } catch (const ArgumentError& e) {
    return {400, web::JsonError(e.what())};
  } catch (const NothingToReport& e) {
    return {404, web::JsonError(e.what())};
  } catch (const UsageError& e) {
    return {400, web::JsonError(e.what())};
  } catch (const std::exception& e) {
    // Exit status 1 with nothing printed: nothing to answer with (no history file yet, a
    // store that cannot be read).
    return {404, web::JsonError(e.what())};
  }
  if (status == 0 || !out.str().empty()) return {200, out.str()};
  std::string message = err.str();
  if (message.starts_with(prefix)) message.erase(0, prefix.size());
  while (!message.empty() && message.back() == '\n') message.pop_back();
  return {404, web::JsonError(message.empty() ? "nothing recorded" : message)};
}

const Command* FindWriting(std::string_view Name) {
  for (const Command& c : commands())
    if (c.name == Name && c.write) return &c;
  return nullptr;
}

int Run(vlm::platform::Platform& Os, const ParsedArguments& args) {
  web::ListenAddress where;
  try {
    where = web::ParseListenAddress(args.Has("--listen") ? args.Value("--listen") : kDefaultListen);
  } catch (const std::invalid_argument& e) {
    throw ArgumentError(std::string("--listen: ") + e.what());
  }
  std::optional<std::string> token;
  if (args.Has("--token-file"))
    token = web::ReadTokenFile(args.Value("--token-file"), ::geteuid());
  else if (!where.Loopback)
    throw UsageError("listening on " + where.Text +
                     ", beyond this machine, needs --token-file FILE (mode 0600 or 0640): every "
                     "request must then carry \"Authorization: Bearer <token>\"");
  std::optional<std::string> chart =
      web::ReadFirstFile({std::string(web::kChartJsMin), std::string(web::kChartJsFull)});
  if (!chart)
    std::cerr << "velmora serve: " << web::kChartJsMin
              << " is missing (package libjs-chart.js): the pages show no charts\n";

  std::mutex reading;  // one reader of the database at a time (see the top of the file)
  web::MetricsFigures figures;
  std::chrono::steady_clock::time_point figuresAt{};
  bool haveFigures = false;
  web::WebCallbacks callbacks;
  callbacks.Metrics = [&] {
    const std::lock_guard lock(reading);
    const auto now = std::chrono::steady_clock::now();
    if (!haveFigures || now - figuresAt >= kFiguresMaxAge) {
      figures = ReadFigures(Os);
      figuresAt = now;
      haveFigures = true;
    }
    return figures;
  };
  callbacks.Api = [&](std::string_view name, const web::HeaderList& query) {
    const Command* command = FindWriting(name);
    if (!command) return web::ApiAnswer{404, web::JsonError("no such command")};
    const std::lock_guard lock(reading);
    return RunForApi(*command, Os, query);
  };

  // SIGINT and SIGTERM are taken by sigwait below; blocked before the server's threads start,
  // so that none of them receives one.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // A client that goes away mid-answer must not end the server.
  signal(SIGPIPE, SIG_IGN);

  const web::WebRoutes routes(std::move(callbacks), std::move(token), std::move(chart));
  // Idle connections must not lock out the scraper: the cap sits well above what a browser and
  // a few scrapers use, and each idle one is closed after the time-out. The descriptors for it
  // come from the hard limit (the soft one is often 1024).
  web::ServerLimits limits;
  limits.MaxConnections = 4096;
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < limits.MaxConnections + 64) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, limits.MaxConnections + 64);
    setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < limits.MaxConnections + 64)
      limits.MaxConnections =
          static_cast<unsigned>(files.rlim_cur > 128 ? files.rlim_cur - 64 : 64);
  }
  const web::HttpServer server(where, limits,
                               [&routes](const web::HttpRequest& r) { return routes(r); });
  const std::string host = where.Text.substr(0, where.Text.rfind(':'));
  std::cerr << "velmora serve: listening on http://" << host << ":" << server.Port() << "/"
            << std::endl;
  int received = 0;
  sigwait(&stop, &received);
  return 0;
}

const Registration registration{
    {"serve",
     "the web report, its JSON API and /metrics over HTTP, read-only",
     {.Options = {{"--listen", ValueKind::Text, "ADDRESS:PORT",
                   std::string("where to listen (default ") + kDefaultListen + ")"},
                  {"--token-file", ValueKind::Text, "FILE",
                   "ask every request for \"Authorization: Bearer\" with the token in FILE"}},
      .Notes = "Serves / (the web report), /api/v1/report|apps|plans|hosts (what `velmora "
               "COMMAND --json`\nprints, options as query parameters: ?days=1&adapter=eth0), "
               "and /metrics (OpenMetrics or\nPrometheus text). Beyond the loopback address it "
               "needs --token-file; FILE (mode 0600\nor 0640) holds the token on its first line. "
               "TLS belongs to a reverse proxy in front."},
     Run}};

}  // namespace
}  // namespace vlm::cli

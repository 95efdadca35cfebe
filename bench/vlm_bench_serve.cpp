// `velmora serve` measured against references in the same run:
//   - /metrics with 20 adapters and 200 applications under 50 concurrent clients (wrk, 10 s)
//     against prometheus-node-exporter serving its own /metrics: p99 latency, requests per
//     second and CPU time per request of each server, and the ratios;
//   - the report's JSON for 10 years x 20 adapters (`/api/v1/report?all=1`) against the same
//     SELECTs through the SQLite library (a connection opened, the statements run, closed);
//   - the idle server: resident memory and CPU over 10 s without requests.
// The figures are printed; a missing wrk or node exporter leaves its part out.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/NetNamespaces.h"

// Start appends the entries of this array after its own, so every child gets this process's
// environment as well as the extra variables.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Temporary folder made by main: it holds both databases and the logs, is passed to the server as
// its data root, and is removed at the end.
std::string gFolder;
// The server listens on port 0, so its port is read from its log; the exporter's port is picked
// before it starts. 0 means not known.
uint16_t gServePort = 0, gNodePort = 0;
// -1 means not running; Stop sets it back to -1, and BM_MetricsUnderLoad skips when gNode is not
// positive.
pid_t gServe = -1, gNode = -1;

// An unreadable or missing file gives an empty string.
std::string Slurp(const std::string& Path) {
  std::ifstream in(Path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the command through the shell and keeps only its standard output (callers add 2>&1 to keep
// errors too); the exit status is not looked at.
std::string Capture(const std::string& Command) {
  std::string out;
  if (FILE* p = ::popen(Command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// Spawns Args[0] found through PATH with Env ahead of the inherited environment; stdout and stderr
// both go to Log, truncated first. Returns -1 if the spawn fails.
pid_t Start(const std::vector<std::string>& Args, const std::vector<std::string>& Env,
            const std::string& Log) {
  std::vector<std::string> env(Env);
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> argv, envp;
  for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the open: fd 2 becomes a copy of the log already on fd 1.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // posix_spawnp reports failure as an error number, not -1, so the pid is set explicitly.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The guard matters: kill with 0 or -1 would signal the whole process group or every permitted
// process. waitpid reaps the child so no zombie remains.
void Stop(pid_t& Pid) {
  if (Pid <= 0) return;
  ::kill(Pid, SIGTERM);
  ::waitpid(Pid, nullptr, 0);
  Pid = -1;
}

// One GET, the whole answer (the server closes after it).
std::string Get(uint16_t Port, const std::string& Target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(Port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string all;
  // Connection: close makes the server end the stream, so recv returning 0 marks the end of the
  // answer; the result keeps the status line and headers. MSG_NOSIGNAL turns a closed peer into an
  // error instead of SIGPIPE.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    const std::string request =
        "GET " + Target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, n);
  }
  ::close(fd);
  return all;
}

// utime + stime of a process, seconds.
double CpuSeconds(pid_t Pid) {
  const std::string stat = Slurp("/proc/" + std::to_string(Pid) + "/stat");
  // The command name in parentheses may itself hold spaces or ')', so parsing starts after the
  // last ')'; +2 skips ") " and lands on field 3, the state.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  // utime and stime are in clock ticks: 250 ticks at 100 ticks per second give 2.5 s.
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double RssMb(pid_t Pid) {
  std::istringstream lines(Slurp("/proc/" + std::to_string(Pid) + "/status"));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void Exec(sqlite3* Db, const std::string& Sql) {
  char* error = nullptr;
  // A string may hold several statements, run in order; any failure prints SQLite's message and
  // ends the program with 1.
  if (sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
    sqlite3_free(error);
    std::exit(1);
  }
}

std::string DatabasePath() {
  // The same file the server opens under its data root, so the API and the direct SELECTs read
  // identical data.
  return gFolder + "/QuorvelDigital/VelmoraMeter/database/VelmoraMeter.sqlite";
}

// 20 adapters x 10 years x 12 months, and this year's history of 200 applications.
void WriteDatabase() {
  fs::create_directories(fs::path(DatabasePath()).parent_path());
  sqlite3* db = nullptr;
  sqlite3_open(DatabasePath().c_str(), &db);
  Exec(db, Slurp(VLM_SOURCE_DIR "/database/schema.sql"));
  // All inserts share one transaction, so they are written in a single commit instead of one per
  // row.
  Exec(db, "BEGIN");
  // Row 1 is the "All Connections" entry; real adapters take ids 2..21.
  Exec(db,
       "INSERT INTO vlm_dinterface VALUES (1, 0, 'All Connections', 'N', "
       "'{ ALL CONNECTIONS }')");
  const int thisYear = 2026;
  for (int a = 0; a < 20; ++a) {
    const int id = a + 2;
    Exec(db, "INSERT INTO vlm_dinterface VALUES (" + std::to_string(id) + ", " +
                 std::to_string(id) + ", 'adapter " + std::to_string(a) + "', 'N', 'eth" +
                 std::to_string(a) + "')");
    // Ten years ending with thisYear, twelve months each: 20 x 120 = 2400 report rows.
    for (int y = thisYear - 9; y <= thisYear; ++y)
      for (int m = 1; m <= 12; ++m) {
        // Both totals grow with adapter and month: a=0, m=3 gives rx 3,000,000, tx 900,000, total
        // 3,900,000.
        const long long rx = 1000000LL * (a + 1) * m, tx = 300000LL * (a + 1) * m;
        Exec(db,
             "INSERT INTO vlm_dreport (id_dinterface, report_year, report_month, "
             "bandwidth_receive, bandwidth_send, bandwidth_total) VALUES (" +
                 std::to_string(id) + ", " + std::to_string(y) + ", " + std::to_string(m) + ", " +
                 std::to_string(rx) + ", " + std::to_string(tx) + ", " + std::to_string(rx + tx) +
                 ")");
      }
  }
  Exec(db, "COMMIT");
  sqlite3_close(db);

  const std::string apps =
      gFolder + "/QuorvelDigital/VelmoraMeter/database/VelmoraMeterApps.sqlite";
  sqlite3_open(apps.c_str(), &db);
  // The schema is written here rather than read from a file; the string ends with BEGIN, so the
  // inserts below join one transaction closed by the COMMIT after them.
  Exec(db,
       "CREATE TABLE vlm_dapplication (id_dapplication INTEGER PRIMARY KEY NOT NULL, "
       "id_dinterface INTEGER NOT NULL, report_year INTEGER NOT NULL, report_month INTEGER NOT "
       "NULL, report_day INTEGER NOT NULL, application_path TEXT NOT NULL, application_name TEXT "
       "NOT NULL DEFAULT '', bandwidth_receive INTEGER NOT NULL DEFAULT 0, bandwidth_send INTEGER "
       "NOT NULL DEFAULT 0, rate_peak INTEGER NOT NULL DEFAULT 0); CREATE UNIQUE INDEX "
       "vlm_dapplication_day ON vlm_dapplication(id_dinterface, report_year, report_month, "
       "report_day, application_path); CREATE INDEX vlm_dapplication_date ON "
       "vlm_dapplication(report_year, report_month, report_day); PRAGMA user_version=1; BEGIN");
  // Applications go round-robin over interfaces 2..21, ten each, all on day 1 of month 1: app 37
  // goes to interface 19 with receive 37000 and send 370.
  for (int app = 0; app < 200; ++app)
    Exec(db,
         "INSERT INTO vlm_dapplication (id_dinterface, report_year, report_month, report_day, "
         "application_path, application_name, bandwidth_receive, bandwidth_send) VALUES (" +
             std::to_string(app % 20 + 2) + ", " + std::to_string(thisYear) +
             ", 1, 1, '/usr/bin/program" + std::to_string(app) + "', 'program" +
             std::to_string(app) + "', " + std::to_string(1000 * app) + ", " +
             std::to_string(10 * app) + ")");
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

struct WrkFigures {
  double p99Ms = 0, rps = 0, requests = 0, cpuSeconds = 0;
};

// `wrk` with 50 connections for 10 s; the server's CPU time over the run.
WrkFigures Load(uint16_t Port, pid_t Server) {
  WrkFigures f;
  // CPU is read before and after wrk, so only the server's time during the load counts.
  const double cpu0 = CpuSeconds(Server);
  const std::string out = Capture(
      "wrk -t2 -c50 -d10s --latency http://127.0.0.1:" + std::to_string(Port) + "/metrics 2>&1");
  f.cpuSeconds = CpuSeconds(Server) - cpu0;
  std::smatch m;
  // wrk prints the latency with a unit; it is brought to ms: "850.00us" gives 0.85, "1.2s" gives
  // 1200.
  if (std::regex_search(out, m, std::regex(R"(99%\s+([0-9.]+)(us|ms|s))"))) {
    f.p99Ms = std::stod(m[1]);
    if (m[2] == "us") f.p99Ms /= 1000;
    if (m[2] == "s") f.p99Ms *= 1000;
  }
  if (std::regex_search(out, m, std::regex(R"(([0-9]+) requests in)")))
    f.requests = std::stod(m[1]);
  if (std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
    f.rps = std::stod(m[1]);
  // Zero requests means wrk failed or its output did not match, so its text is shown.
  if (f.requests == 0) std::fprintf(stderr, "wrk said:\n%s\n", out.c_str());
  return f;
}

void BM_MetricsUnderLoad(benchmark::State& state) {
  // system is non-zero when the shell finds no wrk; gNode is not positive when the exporter was
  // absent or failed to spawn.
  if (::system("command -v wrk >/dev/null") != 0 || gNode <= 0) {
    state.SkipWithError("wrk or prometheus-node-exporter is missing");
    return;
  }
  for (auto _ : state) {
    // The two loads run one after the other, so the servers never compete for the cores.
    const WrkFigures serve = Load(gServePort, gServe);
    const WrkFigures node = Load(gNodePort, gNode);
    // max guards against dividing by zero requests: 2.4 s of CPU over 120,000 requests gives 20 us
    // per request.
    const double serveCpu = serve.cpuSeconds / std::max(serve.requests, 1.0) * 1e6;
    const double nodeCpu = node.cpuSeconds / std::max(node.requests, 1.0) * 1e6;
    state.counters["serve_p99_ms"] = serve.p99Ms;
    state.counters["node_p99_ms"] = node.p99Ms;
    // Ratios above 1 mean the server is slower or costlier than the exporter.
    state.counters["p99_ratio"] = serve.p99Ms / node.p99Ms;
    state.counters["serve_rps"] = serve.rps;
    state.counters["node_rps"] = node.rps;
    state.counters["serve_cpu_us_per_req"] = serveCpu;
    state.counters["node_cpu_us_per_req"] = nodeCpu;
    state.counters["cpu_ratio"] = serveCpu / nodeCpu;
  }
}
BENCHMARK(BM_MetricsUnderLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ReportJsonServe(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string answer = Get(gServePort, "/api/v1/report?all=1");
    // rfind at position 0 is a prefix test on the status line.
    if (answer.rfind("HTTP/1.1 200", 0) != 0) {
      state.SkipWithError("the API did not answer 200");
      return;
    }
    bytes = answer.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReportJsonServe)->Unit(benchmark::kMillisecond)->UseRealTime();

// The statements `velmora report --all --json` runs: the years, then each year's totals.
void BM_ReportSelectsSqlite(benchmark::State& state) {
  // Years come newest first, the order the report lists them.
  const char* years = "SELECT DISTINCT report_year FROM vlm_dreport ORDER BY report_year DESC";
  const char* totals =
      "SELECT DIN.description,DIN.interface_index,DIN.interface_name,DRP.id_dreport,"
      "DRP.report_year,DRP.report_month,DRP.id_dinterface,"
      "MAX(DRP.rate_send_max) AS rate_send_max,MAX(DRP.rate_receive_max) AS rate_receive_max,"
      "AVG(DRP.rate_send_avg) AS rate_send_avg,AVG(DRP.rate_receive_avg) AS rate_receive_avg,"
      "SUM(DRP.bandwidth_send) AS bandwidth_send,SUM(DRP.bandwidth_receive) AS bandwidth_receive,"
      "SUM(DRP.bandwidth_total) AS bandwidth_total "
      "FROM vlm_dreport DRP LEFT OUTER JOIN vlm_dinterface DIN ON DIN.id_dinterface = "
      "DRP.id_dinterface WHERE DRP.report_year = ? GROUP BY DRP.id_dinterface, DRP.report_year ";
  // Column 12 is bandwidth_total; summing it keeps the work observable.
  long long sum = 0;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    // Opening and closing the connection inside the loop makes its cost part of every iteration.
    sqlite3_open_v2(DatabasePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* list = nullptr;
    sqlite3_prepare_v2(db, years, -1, &list, nullptr);
    std::vector<int> found;
    while (sqlite3_step(list) == SQLITE_ROW) found.push_back(sqlite3_column_int(list, 0));
    sqlite3_finalize(list);
    sqlite3_stmt* year = nullptr;
    sqlite3_prepare_v2(db, totals, -1, &year, nullptr);
    for (int y : found) {
      sqlite3_bind_int(year, 1, y);
      while (sqlite3_step(year) == SQLITE_ROW) sum += sqlite3_column_int64(year, 12);
      // Reset returns the prepared statement to its start so the next year can be bound and
      // stepped again.
      sqlite3_reset(year);
    }
    sqlite3_finalize(year);
    sqlite3_close(db);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ReportSelectsSqlite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleServe(benchmark::State& state) {
  for (auto _ : state) {
    // Two seconds let the server settle after the earlier benchmarks before the idle window
    // starts.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpu0 = CpuSeconds(gServe);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    // CPU over 10 s as a share of one core: 0.05 s gives 0.5 percent.
    state.counters["cpu_percent_of_a_core"] = (CpuSeconds(gServe) - cpu0) / 10.0 * 100.0;
    state.counters["rss_mb"] = RssMb(gServe);
  }
}
BENCHMARK(BM_IdleServe)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/vlm-bench-serve-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the folder's name.
  if (!::mkdtemp(pattern)) return 1;
  gFolder = pattern;
  WriteDatabase();
  const std::vector<std::string> env = {"VLM_COMMON_APPDATA=" + gFolder};
  // Port 0 lets the kernel choose a free port; the server prints it in its log.
  gServe = Start({VLM_BIN_DIR "/velmora", "serve", "--listen", "127.0.0.1:0"}, env,
                 gFolder + "/serve.log");
  const std::regex listening("listening on http://[^ ]*:([0-9]+)/");
  // The log is polled up to 100 times, 50 ms apart, about 5 s in all.
  for (int i = 0; i < 100 && gServePort == 0; ++i) {
    std::smatch m;
    const std::string log = Slurp(gFolder + "/serve.log");
    if (std::regex_search(log, m, listening)) gServePort = static_cast<uint16_t>(std::stoi(m[1]));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (gServePort == 0) {
    std::fprintf(stderr, "velmora serve did not start:\n%s\n",
                 Slurp(gFolder + "/serve.log").c_str());
    return 1;
  }
  // The idle figures first, before any request has touched the server.
  std::printf("idle velmora serve, fresh: RSS %.1f MB\n", RssMb(gServe));
  const std::string metrics = Get(gServePort, "/metrics");
  std::printf("/metrics: %zu bytes, %zu lines\n", metrics.size(),
              static_cast<size_t>(std::count(metrics.begin(), metrics.end(), '\n')));
  if (::system("command -v prometheus-node-exporter >/dev/null") == 0) {
    gNodePort = vlm::test::FreeLoopbackPort();
    gNode = Start(
        {"prometheus-node-exporter", "--web.listen-address=127.0.0.1:" + std::to_string(gNodePort)},
        {}, gFolder + "/node.log");
    // A fixed wait stands in for checking that the exporter is up.
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  // Benchmark flags are parsed only here, after the servers are up.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Stop(gServe);
  // Safe to call when the exporter never started: Stop returns early on -1.
  Stop(gNode);
  // Removes the databases and logs along with the folder.
  fs::remove_all(gFolder);
  return 0;
}

// The bandwidth report on a database of 10 years x 20 adapters (and "All Connections"), each
// month recorded:
//   - the report window's refresh (what every showing does: choosers, year list, every year's
//     totals for the choosers, the "General" page of the oldest year, twelve months and all
//     years of the first adapter), and
//   - the export (the "General" sheet and ten year sheets of 20 x 13 rows, written as .xls),
// each set against the same statements run bare through sqlite3: the sqlite3 command-line
// program reading them from a script (one process, output thrown away), and the sqlite3 C
// library called directly (each text compiled once, then bound, stepped and its columns read
// for every run), without our layer, our data or any window. Target: each at most 1.5 x the bare
// statements. The last lines give the medians of the repetitions and the ratios, all from this one
// run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "bench/UiBenchSupport.h"
#include "database/VLMReportExport.h"
#include "desktop/VLMSystem.h"
#include "platform/fake/FakePlatform.h"
#include "ui/VLMFormReport.h"
#include "ui/VLMTheme.h"

extern char** environ;

namespace {

// With kFirstYear the data covers the years 2017 to 2026 (2017 + 10 - 1); every year loop below
// runs from 2026 down to 2017.
constexpr int kYears = 10;
constexpr int kFirstYear = 2017;
constexpr int kAdapters = 20;
// Each benchmark runs this many times; PrintSummary takes the median over these repetitions.
constexpr int kRepetitions = 5;

// The adapter's interface_name, e.g. "bench0" for i = 0. Fill writes the same text and the
// statements bind it, so the two must agree or the month and year statements find no rows.
std::string AdapterName(int i) {
  return "bench" + std::to_string(i);
}

// --- the statements, as the report runs them ---------------------------------------------------

const char* const kYearsSql =
    "SELECT DISTINCT report_year FROM vlm_dreport ORDER BY report_year DESC";
// One row per interface that has rows in the bound year. With Fill's data that is all 21
// interfaces, including "All Connections".
const char* const kTotalsSql =
    "SELECT DIN.description,DIN.interface_index,DIN.interface_name,DRP.id_dreport,"
    "DRP.report_year,DRP.report_month,DRP.id_dinterface,MAX(DRP.rate_send_max) AS "
    "rate_send_max,MAX(DRP.rate_receive_max) AS rate_receive_max,AVG(DRP.rate_send_avg) AS "
    "rate_send_avg,AVG(DRP.rate_receive_avg) AS rate_receive_avg,SUM(DRP.bandwidth_send) AS "
    "bandwidth_send,SUM(DRP.bandwidth_receive) AS bandwidth_receive,SUM(DRP.bandwidth_total) AS "
    "bandwidth_total FROM vlm_dreport DRP LEFT OUTER JOIN vlm_dinterface DIN ON "
    "DIN.id_dinterface = DRP.id_dinterface WHERE DRP.report_year = ? GROUP BY "
    "DRP.id_dinterface, DRP.report_year ";
// Three placeholders, bound in the order year, month, interface name. Script fills the '?' marks
// left to right, so a TStatement's Values must follow this order.
const char* const kMonthSql =
    "SELECT drp.*,din.interface_index,din.interface_name,din.description,din.status_install "
    "FROM vlm_dreport drp LEFT OUTER JOIN vlm_dinterface din ON din.id_dinterface = "
    "drp.id_dinterface WHERE drp.report_year = ? AND drp.report_month = ? AND "
    "din.interface_name = ?";
// One row per year for the named adapter, the sums and averages taken over its twelve months.
const char* const kYearsOfAdapterSql =
    "SELECT DIN.description,DIN.interface_index,DRP.id_dreport,DRP.report_year,"
    "DRP.report_month,DRP.id_dinterface,MAX(DRP.rate_send_max) AS rate_send_max,"
    "MAX(DRP.rate_receive_max) AS rate_receive_max,AVG(DRP.rate_send_avg) AS rate_send_avg,"
    "AVG(DRP.rate_receive_avg) AS rate_receive_avg,SUM(DRP.bandwidth_send) AS bandwidth_send,"
    "SUM(DRP.bandwidth_receive) AS bandwidth_receive,SUM(DRP.bandwidth_total) AS bandwidth_total "
    "FROM vlm_dreport DRP LEFT OUTER JOIN vlm_dinterface DIN ON DIN.id_dinterface = "
    "DRP.id_dinterface WHERE DIN.interface_name = ? GROUP BY DRP.report_year ";

using TValue = std::variant<int64_t, std::string>;
// A statement text together with the values for its '?' marks, in order. An int64_t is bound as an
// integer or written bare; a string is bound as text or written in single quotes.
struct TStatement {
  const char* Sql;
  std::vector<TValue> Values;
};

// Builds 1 + 10 + 2 + 12 + 1 = 26 statements: the year list, the totals of each year, two totals
// of the oldest year, its twelve months for bench0, and bench0's years.
std::vector<TStatement> RefreshStatements() {
  std::vector<TStatement> list{{kYearsSql, {}}};
  // Every year's totals: the adapters with rows, for the choosers (gone adapters included).
  for (int y = kFirstYear + kYears - 1; y >= kFirstYear; --y)
    list.push_back({kTotalsSql, {int64_t{y}}});
  // The "General" page and the "Report Monthly" chooser of the oldest year.
  list.push_back({kTotalsSql, {int64_t{kFirstYear}}});
  list.push_back({kTotalsSql, {int64_t{kFirstYear}}});
  // Months 1 to 12 of 2017 for the first adapter, one statement each.
  for (int m = 1; m <= 12; ++m)
    list.push_back({kMonthSql, {int64_t{kFirstYear}, int64_t{m}, AdapterName(0)}});
  list.push_back({kYearsOfAdapterSql, {AdapterName(0)}});
  return list;
}

// Builds 1 + 10 x (1 + 20 x 12) = 2411 statements: the "General" totals of the oldest year, then
// for each year, newest first, its totals and one month statement per adapter and month.
std::vector<TStatement> ExportStatements() {
  std::vector<TStatement> list{{kTotalsSql, {int64_t{kFirstYear}}}};
  for (int y = kFirstYear + kYears - 1; y >= kFirstYear; --y) {
    list.push_back({kTotalsSql, {int64_t{y}}});  // the year's adapters with rows
    for (int a = 0; a < kAdapters; ++a)
      for (int m = 1; m <= 12; ++m)
        list.push_back({kMonthSql, {int64_t{y}, int64_t{m}, AdapterName(a)}});
  }
  return list;
}

// The statements with their values written in, for the command-line program.
std::string Script(const std::vector<TStatement>& statements) {
  // Each value replaces the first '?' still left in the text. For example, kMonthSql with {2017,
  // 3, "bench0"} ends in "report_month = 3 AND din.interface_name = 'bench0';".
  std::string script;
  for (const TStatement& s : statements) {
    std::string sql = s.Sql;
    for (const TValue& v : s.Values) {
      const size_t at = sql.find('?');
      sql.replace(at, 1,
                  std::holds_alternative<int64_t>(v) ? std::to_string(std::get<int64_t>(v))
                                                     : "'" + std::get<std::string>(v) + "'");
    }
    script += sql + ";\n";
  }
  return script;
}

// --- the database ------------------------------------------------------------------------------

void Fill(const std::string& path) {
  sqlite3* db = nullptr;
  // The open flags have no SQLITE_OPEN_CREATE, so the file must already exist. Init puts it in
  // place before calling Fill.
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  std::string sql =
      "BEGIN;INSERT INTO vlm_dinterface VALUES(1,0,'All Connections','Y','{ ALL CONNECTIONS }');";
  for (int a = 0; a < kAdapters; ++a)
    sql += "INSERT INTO vlm_dinterface VALUES(" + std::to_string(a + 2) + "," +
           std::to_string(10 + a) + ",'veth (" + AdapterName(a) + ")','Y','" + AdapterName(a) +
           "');";
  int key = 0;
  for (int y = kFirstYear; y < kFirstYear + kYears; ++y)
    for (int m = 1; m <= 12; ++m) {
      int64_t allIn = 0, allOut = 0;
      for (int a = 0; a < kAdapters; ++a) {
        // For example, adapter 0 in month 1 of 2017 gets in = 1000003 x 1 x 1 + 2017 = 1002020 and
        // out = 300007 x 2 x 1 = 600014.
        const int64_t in = 1000003LL * (a + 1) * m + y, out = 300007LL * (a + 2) * m;
        allIn += in;
        allOut += out;
        sql += "INSERT INTO vlm_dreport VALUES(" + std::to_string(++key) + "," +
               std::to_string(a + 2) + "," + std::to_string(y) + "," + std::to_string(m) +
               ",9000,9000,100,200," + std::to_string(out) + "," + std::to_string(in) + "," +
               std::to_string(in + out) + ",2592000,2592000);";
      }
      // The "All Connections" row of the month holds the sums of that month's 20 adapter rows.
      sql += "INSERT INTO vlm_dreport VALUES(" + std::to_string(++key) + ",1," + std::to_string(y) +
             "," + std::to_string(m) + ",9000,9000,100,200," + std::to_string(allOut) + "," +
             std::to_string(allIn) + "," + std::to_string(allIn + allOut) + ",2592000,2592000);";
    }
  sql += "COMMIT;";
  char* error = nullptr;
  // A failure is only printed. Init goes on and works with whatever the file holds.
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
    std::fprintf(stderr, "filling the database: %s\n", error ? error : "?");
  sqlite3_free(error);
  sqlite3_close(db);
}

// Everything the benchmarks share, built once by Init in main and reached through gSetup.
struct Setup {
  vlm::platform::fake::FakePlatform fake;  // outlives the engine
  vlm::bench::UiTempFolder folder;
  std::string database;
  std::string refreshScript, exportScript;
  std::vector<TStatement> refresh, exports;
  std::unique_ptr<TVLMSystem> system;
  std::unique_ptr<TVLMFormReport> window;
  sqlite3* bare = nullptr;

  // The order matters: fake machine, core database file, Fill, then the system, which therefore
  // opens the filled data. After that come the window, both scripts and the read-only connection.
  // Returns false if the system is not connected or the bare open fails.
  bool Init() {
    vlm::bench::FakeDesktopMachine(fake, folder.path(), kAdapters);
    {
      // The block ends this object's life before Fill writes to the file; it is used only for its
      // DatabasePath().
      TVLMDatabaseSystem copy(fake, nullptr);  // puts the core file in place
      database = copy.DatabasePath();
    }
    Fill(database);
    TVLMSystemOptions options;
    options.Timing = {std::chrono::hours(1), std::chrono::hours(1), std::chrono::hours(1),
                      std::chrono::hours(1)};
    system = std::make_unique<TVLMSystem>(fake, std::move(options));
    if (!system->Database()->Connected()) return false;
    window = std::make_unique<TVLMFormReport>(*system);
    refresh = RefreshStatements();
    exports = ExportStatements();
    refreshScript = folder.path() + "/refresh.sql";
    exportScript = folder.path() + "/export.sql";
    // The temporary stream is closed at the end of the statement, so each script is complete on
    // disk before any benchmark runs.
    std::ofstream(refreshScript) << Script(refresh);
    std::ofstream(exportScript) << Script(exports);
    // A separate read-only connection, shared by both bare-library benchmarks.
    return sqlite3_open_v2(database.c_str(), &bare, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
  }
  ~Setup() {
    // The window was built from *system, so it is destroyed first; the bare connection is closed
    // last.
    window.reset();
    system.reset();
    sqlite3_close(bare);
  }
};
// Set in main only after Init has succeeded; every benchmark body dereferences it.
Setup* gSetup = nullptr;

// --- the references ----------------------------------------------------------------------------

// Runs the statements on the C library alone, as a careful C program would: each distinct text
// compiled once, then reset and bound for every run; the sum of what was read, so that nothing
// is skipped.
int64_t RunBare(sqlite3* db, const std::vector<TStatement>& statements) {
  int64_t sum = 0;
  std::map<const char*, sqlite3_stmt*> compiled;
  for (const TStatement& s : statements) {
    // The reference into the map starts out null on first use, so prepare writes the new handle
    // straight into the map.
    sqlite3_stmt*& stmt = compiled[s.Sql];
    if (!stmt)
      sqlite3_prepare_v2(db, s.Sql, -1, &stmt, nullptr);
    else
      sqlite3_reset(stmt);
    // SQLite numbers its parameters from 1.
    int i = 0;
    for (const TValue& v : s.Values) {
      ++i;
      if (std::holds_alternative<int64_t>(v))
        sqlite3_bind_int64(stmt, i, std::get<int64_t>(v));
      else
        sqlite3_bind_text(stmt, i, std::get<std::string>(v).c_str(), -1, SQLITE_TRANSIENT);
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const int columns = sqlite3_column_count(stmt);
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_TEXT)
          sum += sqlite3_column_bytes(stmt, c);
        else
          sum += sqlite3_column_int64(stmt, c);
      }
    }
  }
  // The statements are finalized at the end of each call, so every run pays its own compilation
  // once.
  for (auto& [sql, stmt] : compiled) sqlite3_finalize(stmt);
  return sum;
}

// One run of the sqlite3 program on a script; its output goes to /dev/null.
bool RunCli(const std::string& database, const std::string& script) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, script.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string program = "sqlite3", readonly = "-readonly", file = database;
  // argv needs mutable char*, which the local string copies provide.
  char* argv[] = {program.data(), readonly.data(), file.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // Waiting for the child also adds its CPU time to RUSAGE_CHILDREN, which CpuMicroseconds reads.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// --- measuring ---------------------------------------------------------------------------------

// Mean time per iteration of every repetition, by benchmark: wall time, and CPU time (this
// thread's, plus that of the sqlite3 processes it waited for), which stays meaningful while
// other programs share the machine's cores.
struct TTimes {
  // One entry per repetition, in microseconds per iteration.
  std::vector<double> Wall;
  std::vector<double> Cpu;
};
// Keyed by the name given to Measure; PrintSummary reads these same keys.
std::map<std::string, TTimes> gMicroseconds;

// Adds this thread's CPU time to the user and system time of all waited-for children so far. Both
// counters only grow, so the difference around a run is that run's cost; runs that spawn nothing
// add no child time.
double CpuMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  auto us = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) * 1e6 + static_cast<double>(tv.tv_usec);
  };
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3 +
         us(children.ru_utime) + us(children.ru_stime);
}

// Takes the clocks once around the whole loop and divides by the iteration count. Each repetition
// calls this once and so appends one value, which gives 5 entries per name.
template <typename Body>
void Measure(benchmark::State& State, const char* Name, Body&& Once) {
  const double cpuStart = CpuMicroseconds();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : State) Once();
  const std::chrono::duration<double, std::micro> wall = std::chrono::steady_clock::now() - start;
  const double cpu = CpuMicroseconds() - cpuStart;
  // Guards the division; a run with no iterations records nothing.
  if (State.iterations() == 0) return;
  const auto n = static_cast<double>(State.iterations());
  gMicroseconds[Name].Wall.push_back(wall.count() / n);
  gMicroseconds[Name].Cpu.push_back(cpu / n);
}

void BM_WindowRefresh(benchmark::State& State) {
  Measure(State, "refresh", [] {
    gSetup->window->FormShow();
    benchmark::DoNotOptimize(gSetup->window->StrYear());
  });
  // Shown next to the time so that it reads against the 26 statements.
  State.counters["statements"] = static_cast<double>(gSetup->refresh.size());
}

void BM_RefreshStatementsBareLibrary(benchmark::State& State) {
  Measure(State, "refresh-bare",
          [] { benchmark::DoNotOptimize(RunBare(gSetup->bare, gSetup->refresh)); });
}

void BM_RefreshStatementsSqlite3Program(benchmark::State& State) {
  Measure(State, "refresh-cli", [&] {
    if (!RunCli(gSetup->database, gSetup->refreshScript)) State.SkipWithError("sqlite3 failed");
  });
}

// Years newest first and adapters as (description, name) pairs that match what Fill wrote, e.g.
// ("veth (bench0)", "bench0"). Every iteration writes the same file anew.
void BM_ExportXls(benchmark::State& State) {
  std::vector<int> years;
  for (int y = kFirstYear + kYears - 1; y >= kFirstYear; --y) years.push_back(y);
  std::vector<TVLMReportAdapter> adapters;
  for (int a = 0; a < kAdapters; ++a)
    adapters.push_back({"veth (" + AdapterName(a) + ")", AdapterName(a)});
  const std::string file = gSetup->folder.path() + "/report.xls";
  Measure(State, "export",
          [&] { VLMExportReport(*gSetup->system->Database(), file, kFirstYear, years, adapters); });
  State.counters["statements"] = static_cast<double>(gSetup->exports.size());
  // The size is read after the loop, from the last file written.
  State.counters["bytes"] = static_cast<double>(std::filesystem::file_size(file));
}

void BM_ExportStatementsBareLibrary(benchmark::State& State) {
  Measure(State, "export-bare",
          [] { benchmark::DoNotOptimize(RunBare(gSetup->bare, gSetup->exports)); });
}

void BM_ExportStatementsSqlite3Program(benchmark::State& State) {
  Measure(State, "export-cli", [&] {
    if (!RunCli(gSetup->database, gSetup->exportScript)) State.SkipWithError("sqlite3 failed");
  });
}

// Takes its argument by value, so the stored order is left alone. Returns 0 on empty input. {3, 1,
// 2, 5} sorts to 1, 2, 3, 5; mid is 2, giving (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void PrintSummary() {
  std::printf("\nmedians of %d repetitions, %d years x %d adapters (wall time / CPU time):\n",
              kRepetitions, kYears, kAdapters);
  const char* rows[][2] = {{"refresh", "window refresh"},
                           {"refresh-bare", "  same statements, sqlite3 library"},
                           {"refresh-cli", "  same statements, sqlite3 program"},
                           {"export", "export to .xls"},
                           {"export-bare", "  same statements, sqlite3 library"},
                           {"export-cli", "  same statements, sqlite3 program"}};
  for (const auto& row : rows) {
    // operator[] adds an empty entry for a benchmark that recorded nothing, and its median then
    // prints as 0.
    const TTimes& t = gMicroseconds[row[0]];
    std::printf("  %-40s %10.1f us %10.1f us\n", row[1], Median(t.Wall), Median(t.Cpu));
  }
  // Returns 0 when the reference median is 0. For example, medians of 3000 us for export and 2000
  // us for export-bare give 1.50.
  auto ratio = [](const char* ours, const char* reference, bool cpu) {
    const TTimes& o = gMicroseconds[ours];
    const TTimes& r = gMicroseconds[reference];
    const double base = Median(cpu ? r.Cpu : r.Wall);
    return base > 0 ? Median(cpu ? o.Cpu : o.Wall) / base : 0.0;
  };
  std::printf("ratios, wall / CPU (target <= 1.5):\n");
  const char* pairs[][3] = {{"refresh", "refresh-cli", "window refresh / sqlite3 program"},
                            {"refresh", "refresh-bare", "window refresh / sqlite3 library"},
                            {"export", "export-cli", "export / sqlite3 program"},
                            {"export", "export-bare", "export / sqlite3 library"}};
  for (const auto& p : pairs)
    std::printf("  %-34s %6.2f %6.2f\n", p[2], ratio(p[0], p[1], false), ratio(p[0], p[1], true));
}

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform lets the window be built without a display, unless the caller chose a
  // platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Built before setup, so the window exists only while the application object does; setup is
  // destroyed first at the end of main.
  QApplication app(argc, argv);
  vlm::ui::ApplyDarkTheme(app);
  // Qt has already taken its own arguments out of argc and argv, so the benchmark library parses
  // what remains.
  benchmark::Initialize(&argc, argv);
  Setup setup;
  if (!setup.Init()) {
    std::fprintf(stderr, "vlm_bench_report: the database could not be set up\n");
    // A setup failure ends the program with status 0 and no benchmarks run.
    return 0;
  }
  gSetup = &setup;
  // With aggregates only, each benchmark prints its mean, median and deviation rather than the
  // five separate runs.
  auto repeat = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
  };
  // The benchmarks run in the order they are registered here.
  repeat(benchmark::RegisterBenchmark("BM_WindowRefresh", BM_WindowRefresh));
  repeat(benchmark::RegisterBenchmark("BM_RefreshStatementsBareLibrary",
                                      BM_RefreshStatementsBareLibrary));
  repeat(benchmark::RegisterBenchmark("BM_RefreshStatementsSqlite3Program",
                                      BM_RefreshStatementsSqlite3Program));
  repeat(benchmark::RegisterBenchmark("BM_ExportXls", BM_ExportXls));
  repeat(benchmark::RegisterBenchmark("BM_ExportStatementsBareLibrary",
                                      BM_ExportStatementsBareLibrary));
  repeat(benchmark::RegisterBenchmark("BM_ExportStatementsSqlite3Program",
                                      BM_ExportStatementsSqlite3Program));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  // Cleared before setup goes out of scope.
  gSetup = nullptr;
  return 0;
}

// The data plans on a database of 10 years x 20 adapters with the default retention (day rows
// for ten years, hour rows for one, five-minute rows for 14 days) and four plans of five
// adapters each, with different cycles:
//   - the plans' figures in the program (the reads through our database layer, then cycles,
//     figures, forecasts and percentiles), set against the same SELECTs through the sqlite3 C
//     library (each text compiled once, then bound, stepped and its columns read);
//   - `velmora plans --json` as a process, set against the sqlite3 program running the same
//     SELECTs from a script.
// Target: each at most 1.5 x its reference. The last lines give medians and ratios of this run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/VLMDatabaseSystem.h"
#include "database/VLMPlanDatabaseHistory.h"
#include "database/VLMPlanFigures.h"
#include "database/VLMPlans.h"
#include "platform/fake/FakePlatform.h"

// The spawned programs get this environment, so they inherit the VLM_COMMON_APPDATA and
// VLM_PLANS_CONF that Init sets with setenv.
extern char** environ;

namespace {

// The adapters are named bench0 to bench19, and Fill gives adapter a the id a + 2.
constexpr int kAdapters = 20;
// Each benchmark runs this many times, and PrintSummary takes the median of the per-iteration
// means of those runs.
constexpr int kRepetitions = 5;
// Every adapter from bench0 to bench19 is named in exactly one plan. A plan whose Zone comes back
// empty has its cycle computed in `local`.
constexpr const char* kPlans =
    "[plan mobile]\nadapters = bench0, bench1, bench2, bench3, bench4\n"
    "cycle = 15 06:00 Europe/Berlin\nquota = 50 GB\n"
    "[plan fibre]\nadapters = bench5, bench6, bench7, bench8, bench9\ncycle = 1\nquota = 2 TB\n"
    "[plan office]\nadapters = bench10, bench11, bench12, bench13, bench14\n"
    "cycle = 31 08:30 America/New_York\nquota = 500 GiB\ncount = received\n"
    "[plan lab]\nadapters = bench15, bench16, bench17, bench18, bench19\n"
    "cycle = 20 00:00 Asia/Kolkata\n";

// The statement the reader runs, once per adapter and tier.
constexpr const char* kTierSql =
    "SELECT t.start_utc,t.utc_offset,t.bytes_receive,t.bytes_send,t.rate_receive_max,"
    "t.rate_send_max FROM vlm_dtier t JOIN vlm_dinterface i ON i.id_dinterface = t.id_dinterface "
    "WHERE i.interface_name = ? AND t.tier = ? AND t.start_utc >= ? AND t.start_utc < ? "
    "ORDER BY t.start_utc";

// One tier read. Its four fields fill the four placeholders of kTierSql in order, and [Begin, End)
// is in UTC seconds.
struct TStatement {
  std::string Adapter;
  int Tier;
  int64_t Begin, End;
};

struct Setup {
  std::string folder, database, plansFile, script;
  int64_t now = 0;
  std::vector<TVLMPlan> plans;
  std::vector<TStatement> statements;
  vlm::platform::fake::FakePlatform os;  // outlives the database object
  // This is built from `os` in Init, and the destructor drops it before anything else.
  std::unique_ptr<TVLMDatabaseSystem> db;
  vlm::platform::TimeZone local;
  // A read-only handle for the reference measurements. It is opened only after Fill has committed.
  sqlite3* bare = nullptr;

  // Writes the schema and every row in one transaction. Per adapter that is 3651 day rows, 8761
  // hour rows and 4033 five-minute rows (both ends included), so 16,445 rows, or 328,900 for 20
  // adapters.
  bool Fill() {
    sqlite3* w = nullptr;
    if (sqlite3_open(database.c_str(), &w) != SQLITE_OK) return false;
    std::ifstream schemaFile(VLM_SOURCE_DIR "/database/schema.sql");
    const std::string schema((std::istreambuf_iterator<char>(schemaFile)), {});
    // `ok` chains every step: once one fails, the later steps and the COMMIT are skipped.
    bool ok = sqlite3_exec(w, schema.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(w, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* adapter = nullptr;
    sqlite3_stmt* row = nullptr;
    sqlite3_prepare_v2(w, "INSERT INTO vlm_dinterface VALUES (?, ?, ?, 'Y', ?)", -1, &adapter,
                       nullptr);
    sqlite3_prepare_v2(w, "INSERT INTO vlm_dtier VALUES (?, ?, ?, 0, ?, ?, ?, ?)", -1, &row,
                       nullptr);
    // The last four values come from `bytes`. For example, 2,000,000,000 gives 666,666,666, then
    // 6,666,666, then 2,222,222.
    auto put = [&](int id, int tier, int64_t start, int64_t bytes) {
      sqlite3_reset(row);
      sqlite3_bind_int(row, 1, id);
      sqlite3_bind_int(row, 2, tier);
      sqlite3_bind_int64(row, 3, start);
      sqlite3_bind_int64(row, 4, bytes);
      sqlite3_bind_int64(row, 5, bytes / 3);
      sqlite3_bind_int64(row, 6, bytes / 300);
      sqlite3_bind_int64(row, 7, bytes / 900);
      ok = ok && sqlite3_step(row) == SQLITE_DONE;
    };
    for (int a = 0; a < kAdapters; ++a) {
      const std::string name = "bench" + std::to_string(a);
      sqlite3_reset(adapter);
      sqlite3_bind_int(adapter, 1, a + 2);
      sqlite3_bind_int(adapter, 2, a + 2);
      sqlite3_bind_text(adapter, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(adapter, 4, name.c_str(), -1, SQLITE_TRANSIENT);
      ok = ok && sqlite3_step(adapter) == SQLITE_DONE;
      // Rounds `now` down to the last UTC day, hour and five-minute boundary. For example,
      // 1,000,000,123 gives a day start of 999,993,600.
      const int64_t today = now - now % 86400, hour = now - now % 3600, five = now - now % 300;
      // The day rows are tier 3. The day number mod 17 varies the values so that the rows differ
      // from one another.
      for (int64_t t = today - 3650 * 86400LL; t <= today; t += 86400)
        put(a + 2, 3, t, 2000000000 + (t / 86400 % 17) * 1000003);
      for (int64_t t = hour - 365 * 86400LL; t <= hour; t += 3600)
        put(a + 2, 2, t, 80000000 + (t / 3600 % 23) * 1000003);
      for (int64_t t = five - 14 * 86400LL; t <= five; t += 300)
        put(a + 2, 1, t, 7000000 + (t / 300 % 29) * 10007);
    }
    sqlite3_finalize(adapter);
    sqlite3_finalize(row);
    // If any step failed, no COMMIT is run, and closing the handle leaves the transaction
    // uncommitted.
    ok = ok && sqlite3_exec(w, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(w);
    return ok;
  }

  // Returns false so that Init can write `return Fail(...)`.
  static bool Fail(const std::string& Why) {
    std::fprintf(stderr, "vlm_bench_plans: %s\n", Why.c_str());
    return false;
  }

  // The order matters. The environment is set first, then the rows are written, then the plans are
  // parsed, then the database object is built, then the statements and the script are made, and
  // the bare handle is opened last. Any failure returns false, and main then exits with 0.
  bool Init() {
    char pattern[] = "/tmp/vlm-bench-plans-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    folder = pattern;
    setenv("VLM_COMMON_APPDATA", folder.c_str(), 1);
    plansFile = folder + "/plans.conf";
    std::ofstream(plansFile) << kPlans;
    setenv("VLM_PLANS_CONF", plansFile.c_str(), 1);
    database = folder + "/QuorvelDigital/VelmoraMeter/database/VelmoraMeter.sqlite";
    std::filesystem::create_directories(std::filesystem::path(database).parent_path());
    // Taken once. Every cycle, statement and figure uses this same instant, so every iteration
    // does the same work.
    now = static_cast<int64_t>(std::time(nullptr));
    if (!Fill()) return Fail("the rows could not be written");
    // This is the same file that the spawned program is pointed at through VLM_PLANS_CONF. Only
    // the first error is reported.
    const TVLMPlanFile file = VLMReadPlans(plansFile);
    if (!file.Errors.empty()) return Fail(file.Errors[0].Message);
    plans = file.Plans;
    // The database object finds the provider and the core file beside the build's programs.
    os.with([&](auto& f) {
      f.commonFolder = folder;
      f.module = std::string(VLM_BIN_DIR) + "/velmora";
    });
    db = std::make_unique<TVLMDatabaseSystem>(os, nullptr);
    if (!db->Connected()) return Fail(db->ConnectError());
    // The statements the plans read: the reader's look-back before each cycle's start.
    std::string text;
    // This gives three tiers times five adapters, or 15 statements per plan and 60 in all. With a
    // cycle start B, the day reads begin at B − 604,800 and the others at B − 86,400. `now + 1`
    // keeps the current second inside the half-open range.
    for (const TVLMPlan& p : plans) {
      const vlm::platform::TimeZone zone =
          p.Zone.empty() ? local : vlm::platform::TimeZone::Load(p.Zone);
      const TVLMPlanCycle c = VLMPlanCycleAt(p, zone, now);
      for (int tier = 1; tier <= 3; ++tier)
        for (const std::string& a : p.Adapters)
          statements.push_back(
              {a, tier, c.BeginUtc - (tier == 3 ? 7 : 1) * 86400, std::min(c.EndUtc, now + 1)});
    }
    // Inlines the values for the sqlite3 program's script. Each replace takes the first remaining
    // '?', so the values go in the same order as the binds in RunBare. The adapter names are
    // quoted as text.
    for (const TStatement& s : statements) {
      std::string sql = kTierSql;
      auto bind = [&](const std::string& value) { sql.replace(sql.find('?'), 1, value); };
      bind("'" + s.Adapter + "'");
      bind(std::to_string(s.Tier));
      bind(std::to_string(s.Begin));
      bind(std::to_string(s.End));
      text += sql + ";\n";
    }
    script = folder + "/plans.sql";
    std::ofstream(script) << text;
    return sqlite3_open_v2(database.c_str(), &bare, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
  }
  // The database object is dropped first, then the bare handle is closed, and only then is the
  // folder with the database file removed.
  ~Setup() {
    db.reset();
    sqlite3_close(bare);
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
};
// main sets this after Init succeeds and clears it before `setup` goes out of scope. The
// benchmarks read it in the meantime.
Setup* gSetup = nullptr;

// Runs the whole path for each plan (cycle, rows, status) and sums counted usage, forecast and
// 95th percentile into one number. DoNotOptimize receives that number, so none of the work can be
// dropped.
uint64_t RunPlans() {
  // The history is built on every call, so its construction counts in every iteration.
  const TVLMPlanDatabaseHistory history(*gSetup->db, gSetup->local);
  uint64_t sum = 0;
  for (const TVLMPlan& p : gSetup->plans) {
    // A named zone is loaded again on each call, so the loading is part of the figure.
    const vlm::platform::TimeZone zone =
        p.Zone.empty() ? gSetup->local : vlm::platform::TimeZone::Load(p.Zone);
    const TVLMPlanCycle cycle = VLMPlanCycleAt(p, zone, gSetup->now);
    const TVLMPlanRows rows = VLMPlanRowsFor(history, p, cycle, gSetup->now);
    const TVLMPlanStatus s = VLMPlanStatusAt(p, cycle, gSetup->now, rows, gSetup->local);
    sum += s.Usage.Counted + s.Forecast + (s.Percentile95 ? s.Percentile95->BytesPerSecond : 0);
  }
  return sum;
}

// The reads alone: the same rows through our database layer.
size_t RunReads() {
  // Returns the number of rows across the three tiers, which BM_PlansReads reports.
  const TVLMPlanDatabaseHistory history(*gSetup->db, gSetup->local);
  size_t rows = 0;
  for (const TVLMPlan& p : gSetup->plans) {
    const vlm::platform::TimeZone zone =
        p.Zone.empty() ? gSetup->local : vlm::platform::TimeZone::Load(p.Zone);
    const TVLMPlanRows r =
        VLMPlanRowsFor(history, p, VLMPlanCycleAt(p, zone, gSetup->now), gSetup->now);
    rows += r.FiveMinutes.size() + r.Hours.size() + r.Days.size();
  }
  return rows;
}

// Prepares once per call, then resets and rebinds for each of the 60 statements. It sums all six
// columns of each row so that every column is actually read.
int64_t RunBare() {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(gSetup->bare, kTierSql, -1, &stmt, nullptr);
  int64_t sum = 0;
  for (const TStatement& s : gSetup->statements) {
    sqlite3_reset(stmt);
    sqlite3_bind_text(stmt, 1, s.Adapter.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 2, s.Tier);
    sqlite3_bind_int64(stmt, 3, s.Begin);
    sqlite3_bind_int64(stmt, 4, s.End);
    // The loop stops at the first result that is not a row, so an error ends a statement just as
    // SQLITE_DONE does.
    while (sqlite3_step(stmt) == SQLITE_ROW)
      for (int c = 0; c < 6; ++c) sum += sqlite3_column_int64(stmt, c);
  }
  sqlite3_finalize(stmt);
  return sum;
}

// Runs a program found through PATH, with stdin taken from `input` when it is given and stdout
// sent to /dev/null. It waits for the program and returns true only on a normal exit with status
// 0.
bool Spawn(std::vector<std::string> args, const std::string& input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!input.empty()) posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // Waiting here reaps the child, which puts its CPU time into the RUSAGE_CHILDREN totals read by
  // CpuMicroseconds.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Holds one per-iteration mean per repetition, in microseconds.
struct TTimes {
  std::vector<double> Wall, Cpu;
};
// PrintSummary looks up names that may never have been measured. operator[] then gives an empty
// entry, whose median is 0.
std::map<std::string, TTimes> gMicroseconds;

// Adds this thread's CPU time to the CPU time of every child reaped so far. Because the children's
// totals only grow, a difference taken across a run counts both the in-process work and the
// spawned programs on the same scale.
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

// Times the whole benchmark loop, both wall and CPU, and divides by the iteration count. This adds
// one entry per repetition under `Name`.
template <typename Body>
void Measure(benchmark::State& State, const char* Name, Body&& Once) {
  const double cpuStart = CpuMicroseconds();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : State) Once();
  const std::chrono::duration<double, std::micro> wall = std::chrono::steady_clock::now() - start;
  const double cpu = CpuMicroseconds() - cpuStart;
  // Nothing is recorded when the loop ran no iterations, so no division by zero occurs.
  if (State.iterations() == 0) return;
  const auto n = static_cast<double>(State.iterations());
  gMicroseconds[Name].Wall.push_back(wall.count() / n);
  gMicroseconds[Name].Cpu.push_back(cpu / n);
}

void BM_Plans(benchmark::State& State) {
  Measure(State, "plans", [] { benchmark::DoNotOptimize(RunPlans()); });
  // This is 60 with the four plans of five adapters.
  State.counters["statements"] = static_cast<double>(gSetup->statements.size());
}
void BM_PlansReads(benchmark::State& State) {
  size_t rows = 0;
  // The rows counter is taken from the last iteration; every iteration reads the same rows.
  Measure(State, "reads", [&] { rows = RunReads(); });
  State.counters["rows"] = static_cast<double>(rows);
}
void BM_PlansStatementsBareLibrary(benchmark::State& State) {
  Measure(State, "plans-bare", [] { benchmark::DoNotOptimize(RunBare()); });
}
void BM_VelmoraPlansProgram(benchmark::State& State) {
  Measure(State, "program", [&] {
    // The child inherits VLM_COMMON_APPDATA and VLM_PLANS_CONF, so it reads the same folder and
    // the same plans file.
    if (!Spawn({VLM_BIN_DIR "/velmora", "plans", "--json"}, ""))
      State.SkipWithError("velmora plans failed");
  });
}
void BM_PlansStatementsSqlite3Program(benchmark::State& State) {
  // The script of inlined statements is fed to the sqlite3 program on stdin.
  Measure(State, "program-cli", [&] {
    if (!Spawn({"sqlite3", "-readonly", gSetup->database}, gSetup->script))
      State.SkipWithError("sqlite3 failed");
  });
}

// Sorts a copy. With an even count it averages the two middle values, so {3, 1, 4, 2} gives 2.5.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void PrintSummary() {
  std::printf("\nmedians of %d repetitions, 10 years x %d adapters, 4 plans (wall / CPU):\n",
              kRepetitions, kAdapters);
  const char* rows[][2] = {{"plans", "plans' figures in the program"},
                           {"reads", "  of which the reads, our layer"},
                           {"plans-bare", "  same SELECTs, sqlite3 library"},
                           {"program", "velmora plans --json (process)"},
                           {"program-cli", "  same SELECTs, sqlite3 program"}};
  for (const auto& row : rows) {
    const TTimes& t = gMicroseconds[row[0]];
    std::printf("  %-40s %10.1f us %10.1f us\n", row[1], Median(t.Wall), Median(t.Cpu));
  }
  // The median of ours divided by the median of the reference. For example, 300 us against 200 us
  // gives 1.5, the target. It is 0 when the reference has no figure.
  auto ratio = [](const char* ours, const char* reference, bool cpu) {
    const TTimes& o = gMicroseconds[ours];
    const TTimes& r = gMicroseconds[reference];
    const double base = Median(cpu ? r.Cpu : r.Wall);
    return base > 0 ? Median(cpu ? o.Cpu : o.Wall) / base : 0.0;
  };
  std::printf("ratios, wall / CPU (target <= 1.5):\n");
  std::printf("  %-34s %6.2f %6.2f\n", "plans / sqlite3 library",
              ratio("plans", "plans-bare", false), ratio("plans", "plans-bare", true));
  std::printf("  %-34s %6.2f %6.2f\n", "reads / sqlite3 library",
              ratio("reads", "plans-bare", false), ratio("reads", "plans-bare", true));
  std::printf("  %-34s %6.2f %6.2f\n", "velmora plans / sqlite3 program",
              ratio("program", "program-cli", false), ratio("program", "program-cli", true));
}

}  // namespace

int main(int argc, char** argv) {
  // Flags are parsed before the slow setup, which writes all 328,900 rows.
  benchmark::Initialize(&argc, argv);
  Setup setup;
  if (!setup.Init()) {
    std::fprintf(stderr, "vlm_bench_plans: the database could not be set up\n");
    // Exiting with 0 makes a failed setup a skip rather than an error.
    return 0;
  }
  gSetup = &setup;
  // Reporting aggregates only, each of the kRepetitions runs still calls Measure once, which gives
  // five entries per name.
  auto repeat = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
  };
  repeat(benchmark::RegisterBenchmark("BM_Plans", BM_Plans));
  repeat(benchmark::RegisterBenchmark("BM_PlansReads", BM_PlansReads));
  repeat(
      benchmark::RegisterBenchmark("BM_PlansStatementsBareLibrary", BM_PlansStatementsBareLibrary));
  repeat(benchmark::RegisterBenchmark("BM_VelmoraPlansProgram", BM_VelmoraPlansProgram));
  repeat(benchmark::RegisterBenchmark("BM_PlansStatementsSqlite3Program",
                                      BM_PlansStatementsSqlite3Program));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Printed only after every benchmark has recorded its repetitions.
  PrintSummary();
  // Cleared before `setup`, and the database it owns, are destroyed.
  gSetup = nullptr;
  return 0;
}

// `velmora report --days` (the last 30 days of "All Connections") on a database of 10 years x 20
// adapters and "All Connections": day rows for every day of the ten years, hour rows for the
// last year, monthly rows for every month. Set against a minimal program that runs the same
// SELECTs straight through the SQLite library and prints the same rows: this program, started
// again with "--bare DATABASE". Both are whole processes started the same way (posix_spawn,
// output to /dev/null), so the ratio holds everything the command costs beyond its statements:
// start-up, opening the database through our layer, the period arithmetic and the text.
// Target: at most 1.5 x. The last lines give the medians of the repetitions and the ratio.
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
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Spawn copies every entry of this process's environment into each child's environment.
extern char** environ;

namespace {

constexpr int kYears = 10;
constexpr int kAdapters = 20;
constexpr int kRepetitions = 5;

// The statements of `velmora report --days`, as the bare program runs them.
const char* const kInterfacesSql =
    "SELECT id_dinterface,interface_index,interface_name,description FROM vlm_dinterface "
    "ORDER BY id_dinterface";
// One row only if the vlm_dtier table exists.
const char* const kHasTierSql =
    "SELECT 1 FROM main.sqlite_master WHERE type='table' AND name='vlm_dtier'";
// Placeholders in order: interface name, tier, start inclusive, end exclusive; the rows come back
// in time order.
const char* const kTierSql =
    "SELECT t.start_utc,t.utc_offset,t.bytes_receive,t.bytes_send,t.rate_receive_max,"
    "t.rate_send_max FROM vlm_dtier t JOIN vlm_dinterface i ON i.id_dinterface = "
    "t.id_dinterface WHERE i.interface_name = ? AND t.tier = ? AND t.start_utc >= ? AND "
    "t.start_utc < ? ORDER BY t.start_utc";

// Prints and frees the error text and returns false. The callers chain calls with &&, so the first
// failure stops the ones after it.
bool Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return true;
  std::fprintf(stderr, "%s\n", error ? error : "sqlite3_exec failed");
  sqlite3_free(error);
  return false;
}

// Takes the local date of utc, sets the clock to 0:00 and moves addDays days. mktime normalises an
// out-of-range tm_mday, e.g. day 5 - 29 lands in the month before. tm_isdst = -1 lets mktime work
// out daylight saving for the new date, so the result is local midnight even across a change.
int64_t LocalMidnight(int64_t utc, int addDays) {
  const std::time_t t = static_cast<std::time_t>(utc);
  std::tm tm{};
  localtime_r(&t, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_mday += addDays;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// The database where `velmora` looks for it under the per-machine folder `common`.
bool MakeDatabase(const std::string& common, std::string& file) {
  const std::filesystem::path folder =
      std::filesystem::path(common) / "QuorvelDigital/VelmoraMeter/database";
  std::filesystem::create_directories(folder);
  file = (folder / "VelmoraMeter.sqlite").string();
  std::filesystem::remove(file);
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
  std::ifstream schemaFile(VLM_SOURCE_DIR "/database/schema.sql");
  std::stringstream schema;
  schema << schemaFile.rdbuf();
  bool ok = Exec(db, schema.str()) &&
            Exec(db,
                 "CREATE TABLE IF NOT EXISTS vlm_dtier (id_dinterface INTEGER NOT NULL, tier "
                 "INTEGER NOT NULL, start_utc INTEGER NOT NULL, utc_offset INTEGER NOT NULL, "
                 "bytes_receive INTEGER NOT NULL DEFAULT 0, bytes_send INTEGER NOT NULL DEFAULT 0, "
                 "rate_receive_max INTEGER NOT NULL DEFAULT 0, rate_send_max INTEGER NOT NULL "
                 "DEFAULT 0, PRIMARY KEY (id_dinterface, tier, start_utc)) WITHOUT ROWID") &&
            Exec(db, "BEGIN");
  // a = 0 is "All Connections" with id 1 and index 0; adapter a gets id and index a + 1 and the
  // name "bench" + a, for 21 interfaces in all.
  for (int a = 0; ok && a <= kAdapters; ++a) {
    const std::string name = a == 0 ? "{ ALL CONNECTIONS }" : "bench" + std::to_string(a);
    ok = Exec(db, "INSERT INTO vlm_dinterface VALUES (" + std::to_string(a + 1) + ", " +
                      std::to_string(a == 0 ? 0 : a + 1) + ", 'veth (" + name + ")', 'Y', '" +
                      name + "')");
  }
  sqlite3_stmt* tier = nullptr;
  sqlite3_stmt* month = nullptr;
  // Both inserts are prepared only if everything before them succeeded.
  ok = ok &&
       sqlite3_prepare_v2(db, "INSERT INTO vlm_dtier VALUES (?, ?, ?, ?, ?, ?, ?, ?)", -1, &tier,
                          nullptr) == SQLITE_OK &&
       sqlite3_prepare_v2(db,
                          "INSERT INTO vlm_dreport (id_dinterface, report_year, report_month, "
                          "bandwidth_receive, bandwidth_send, bandwidth_total) VALUES (?, ?, ?, "
                          "?, ?, ?) ON CONFLICT DO UPDATE SET bandwidth_receive = "
                          "bandwidth_receive + excluded.bandwidth_receive, bandwidth_send = "
                          "bandwidth_send + excluded.bandwidth_send, bandwidth_total = "
                          "bandwidth_total + excluded.bandwidth_total",
                          -1, &month, nullptr) == SQLITE_OK;
  // Values follow the vlm_dtier column order: bytes_receive = bytes, bytes_send = bytes / 3, and
  // the two rate maxima bytes / 60 and bytes / 180. For example, 3000000 gives 1000000, 50000 and
  // 16666.
  auto row = [&](int id, int kind, int64_t start, int64_t bytes) {
    const std::time_t t = static_cast<std::time_t>(start);
    std::tm local{};
    localtime_r(&t, &local);
    const int64_t values[] = {id,    kind,      start,      local.tm_gmtoff,
                              bytes, bytes / 3, bytes / 60, bytes / 180};
    for (int i = 0; i < 8; ++i) sqlite3_bind_int64(tier, i + 1, values[i]);
    ok = ok && sqlite3_step(tier) == SQLITE_DONE;
    sqlite3_reset(tier);
    // Only day rows (kind 3) are also added, through the upsert, into the monthly row of their
    // local year and month, so the month totals are sums of day rows.
    if (kind != 3) return;
    const int64_t m[] = {id,        local.tm_year + 1900, local.tm_mon + 1, bytes,
                         bytes / 3, bytes + bytes / 3};
    for (int i = 0; i < 6; ++i) sqlite3_bind_int64(month, i + 1, m[i]);
    ok = ok && sqlite3_step(month) == SQLITE_DONE;
    sqlite3_reset(month);
  };
  const int64_t now = std::time(nullptr);
  const int64_t today = LocalMidnight(now, 0);
  // 10 x 365 + 10 / 4 = 3652 days, which makes 3652 x 21 = 76692 day rows.
  const int days = kYears * 365 + kYears / 4;
  // Runs oldest first and ends with d = 0, today's local midnight.
  for (int d = days - 1; ok && d >= 0; --d) {
    const int64_t start = LocalMidnight(today, -d);
    // For example, "All Connections" (a = 0) today gets 1 x 1000000 + 0 = 1000000 bytes.
    for (int a = 0; a <= kAdapters; ++a) row(a + 1, 3, start, (a + 1) * 1000000LL + d);
  }
  // The current hour, cut on a UTC hour boundary. h from 8759 down to 0 gives 8760 x 21 = 183960
  // hour rows.
  const int64_t hour = now - now % 3600;
  for (int h = 365 * 24 - 1; ok && h >= 0; --h)
    for (int a = 0; a <= kAdapters; ++a) row(a + 1, 2, hour - h * 3600LL, (a + 1) * 40000LL + h);
  sqlite3_finalize(tier);
  sqlite3_finalize(month);
  ok = ok && Exec(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

// The bare program: the command's SELECTs through the library, its rows printed as text.
int RunBare(const char* file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
  sqlite3_stmt* stmt = nullptr;
  // The interface rows and the result of the table check are printed as plain text, column after
  // column.
  for (const char* sql : {kInterfacesSql, kHasTierSql}) {
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW)
      for (int c = 0; c < sqlite3_column_count(stmt); ++c)
        std::fputs(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)), stdout);
    sqlite3_finalize(stmt);
  }
  const int64_t now = std::time(nullptr);
  sqlite3_prepare_v2(db, kTierSql, -1, &stmt, nullptr);
  sqlite3_bind_text(stmt, 1, "{ ALL CONNECTIONS }", -1, SQLITE_STATIC);
  sqlite3_bind_int64(stmt, 2, 3);
  // Midnight 29 days back, so the range covers 30 local days including today; INT64_MAX leaves it
  // open at the top.
  sqlite3_bind_int64(stmt, 3, LocalMidnight(now, -29));
  sqlite3_bind_int64(stmt, 4, INT64_MAX);
  while (sqlite3_step(stmt) == SQLITE_ROW)
    std::printf("%lld %lld %lld %lld\n", static_cast<long long>(sqlite3_column_int64(stmt, 0)),
                static_cast<long long>(sqlite3_column_int64(stmt, 1)),
                static_cast<long long>(sqlite3_column_int64(stmt, 2)),
                static_cast<long long>(sqlite3_column_int64(stmt, 3)));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return 0;
}

// common is the temporary folder the command is pointed at, and self is this program's own path,
// used to start the bare run.
struct TSetup {
  std::string common;
  std::string database;
  std::string self;
};
TSetup* gSetup = nullptr;
// Mean time per run of every repetition, by program: wall time, and the CPU time the started
// processes used (user and system), which a busy machine disturbs less.
struct TTimes {
  std::vector<double> Wall, Cpu;
};
std::map<std::string, TTimes> gMicroseconds;

// Only child time is counted, because both benchmarks do their work in spawned processes.
double ChildrenCpuMicroseconds() {
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  auto us = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) * 1e6 + static_cast<double>(tv.tv_usec);
  };
  return us(children.ru_utime) + us(children.ru_stime);
}

// posix_spawn does not search PATH, so args[0] must be a path. The extra variables come before the
// inherited ones. Standard output goes to /dev/null and standard error is kept. Returns true only
// on exit status 0.
bool Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envText(extraEnv);
  for (char** e = environ; *e; ++e) envText.push_back(*e);
  std::vector<char*> envp;
  // envText owns the strings that envp points into, so it must outlive the spawn call.
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The same timing as the report benchmark, but Once returns whether the program succeeded.
template <typename Body>
void Measure(benchmark::State& State, const char* Name, Body&& Once) {
  const double cpuStart = ChildrenCpuMicroseconds();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : State)
    if (!Once()) State.SkipWithError("the program failed");
  const std::chrono::duration<double, std::micro> wall = std::chrono::steady_clock::now() - start;
  const double cpu = ChildrenCpuMicroseconds() - cpuStart;
  if (State.iterations() == 0) return;
  const auto n = static_cast<double>(State.iterations());
  gMicroseconds[Name].Wall.push_back(wall.count() / n);
  gMicroseconds[Name].Cpu.push_back(cpu / n);
}

void BM_ReportDaysCommand(benchmark::State& State) {
  Measure(State, "velmora report --days", [] {
    // VLM_COMMON_APPDATA points the command at the temporary folder, where MakeDatabase wrote its
    // file.
    return Spawn({VLM_BIN_DIR "/velmora", "report", "--days"},
                 {"VLM_COMMON_APPDATA=" + gSetup->common});
  });
}

void BM_ReportDaysBareSelects(benchmark::State& State) {
  Measure(State, "bare SELECTs (SQLite library)", [] {
    // Starts this same program with "--bare", which main hands to RunBare before doing any setup.
    return Spawn({gSetup->self, "--bare", gSetup->database}, {});
  });
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

// Without aggregates-only, each of the five repetitions is printed as well.
BENCHMARK(BM_ReportDaysCommand)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportDaysBareSelects)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Checked first, so the child started by the bare benchmark neither builds a database nor runs
  // benchmarks.
  if (argc == 3 && std::string(argv[1]) == "--bare") return RunBare(argv[2]);
  // mkdtemp replaces the XXXXXX in place with a fresh, unique folder name.
  char folder[] = "/tmp/vlm-bench-days-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  TSetup setup;
  setup.common = folder;
  // /proc/self/exe is the Linux link to this program's own executable.
  setup.self = std::filesystem::read_symlink("/proc/self/exe").string();
  if (!MakeDatabase(setup.common, setup.database)) {
    std::fprintf(stderr, "could not write the bench database\n");
    return 1;
  }
  gSetup = &setup;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // These keys must match the names given to Measure in the two benchmarks.
  const TTimes& ours = gMicroseconds["velmora report --days"];
  const TTimes& bare = gMicroseconds["bare SELECTs (SQLite library)"];
  std::printf("database: %s (%ju bytes)\n", setup.database.c_str(),
              static_cast<uintmax_t>(std::filesystem::file_size(setup.database)));
  std::printf("medians per run:                        wall          CPU\n");
  std::printf("  %-32s %10.1f us %10.1f us\n", "velmora report --days", Median(ours.Wall),
              Median(ours.Cpu));
  std::printf("  %-32s %10.1f us %10.1f us\n", "bare SELECTs (SQLite library)", Median(bare.Wall),
              Median(bare.Cpu));
  // Returns 0 when the bare median is 0.
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("ratios, wall / CPU (target <= 1.5): %.2f %.2f\n",
              ratio(Median(ours.Wall), Median(bare.Wall)),
              ratio(Median(ours.Cpu), Median(bare.Cpu)));
  // Removes the temporary folder together with the database inside it.
  std::filesystem::remove_all(folder);
  return 0;
}

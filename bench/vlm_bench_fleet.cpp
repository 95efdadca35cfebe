// The fleet store under load: M simulated machines, each with its own session, schema and
// recorder (TVLMPgRecorder, the service's own), each writing one pass of A adapters plus "All
// Connections" per second into one PostgreSQL server on this machine, for S seconds.
//
// Each machine keeps its own second: a phase of its own within the second and up to 10 ms of
// timer jitter on every pass, as independent clocks would. A pass is timed from the
// start of its write (Begin) to its commit. The simulation is kept light so that the client's
// own CPU stays out of the figure as far as it can: a few threads each drive a group of
// machines (VLM_FLEET_PER_THREAD), running each machine's pass when it is due. A pass that
// starts late because its thread was busy with another machine is counted as late, and the
// time from when it was due to its commit is printed beside the pass time.
//
// Nothing lost: every machine adds up what it sent (samples and bytes, passes that failed
// included); at the end its rows are read back and compared.
//
// Printed beside the figures: the server's CPU (all its processes, from /proc), the client's
// (this process), and what the whole machine did meanwhile (other work shares its cores).
//
// The server runs as an administrator would run it: the server's default settings, durable
// commits (fsync, synchronous_commit on), max_connections raised for the fleet, plus what
// VLM_FLEET_SERVER_OPTIONS adds (e.g. "-c commit_delay=200 -c commit_siblings=5").
// VLM_FLEET_MACHINES (default 500), VLM_FLEET_ADAPTERS (10), VLM_FLEET_SECONDS (120, measured),
// VLM_FLEET_WARMUP (10 s before the measured ones),
// VLM_FLEET_PER_THREAD (10). Needs the server's programs (postgresql) and, as root, the
// postgres user; without them it says so.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <latch>
#include <memory>
#include <mutex>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "database/VLMPgRecorder.h"
#include "tests/support/PgCluster.h"

namespace {

using Clock = std::chrono::steady_clock;

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoi(value) : fallback;
}

std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// CPU seconds this process has used, all threads.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds the whole machine has been busy (all cores; idle and I/O wait left out).
double MachineBusySeconds() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                     steal = 0;
  stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
  return static_cast<double>(user + nice + system + irq + softirq + steal) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Microseconds in which some task waited for the CPU or for I/O (pressure stall information).
long long PressureMicroseconds(const char* Resource) {
  std::ifstream file(std::string("/proc/pressure/") + Resource);
  std::string some, avg10, avg60, avg300, total;
  file >> some >> avg10 >> avg60 >> avg300 >> total;
  return total.rfind("total=", 0) == 0 ? std::atoll(total.c_str() + 6) : -1;
}

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double Percentile(const std::vector<double>& Sorted, double q) {
  if (Sorted.empty()) return 0;
  return Sorted[std::min(Sorted.size() - 1,
                         static_cast<size_t>(q * static_cast<double>(Sorted.size())))];
}

struct TMachine {
  TVLMPgConnection Connection;
  std::unique_ptr<TVLMPgRecorder> Recorder;
  std::vector<int32_t> Ids;  // "All Connections" first, then the adapters
  Clock::duration Phase{};
  std::mt19937_64 Random;
  // What the machine sent, committed or not.
  int64_t Samples = 0, Out = 0, In = 0;
  int64_t Failed = 0;
};

// Connects, takes the machine's lock, makes its schema and registers its adapters: what the
// service does when it starts.
void StartMachine(TMachine& M, int Index, int Adapters, const TVLMPgSettings& Settings) {
  M.Connection.Connect(Settings);
  M.Recorder = std::make_unique<TVLMPgRecorder>(M.Connection, "bench" + std::to_string(Index));
  if (!M.Recorder->LockMachine()) throw std::runtime_error("machine lock taken");
  M.Recorder->Open();
  M.Ids.push_back(M.Recorder->RegisterInterface("{ ALL CONNECTIONS }", 0, "All Connections", true));
  for (int a = 1; a <= Adapters; ++a)
    M.Ids.push_back(M.Recorder->RegisterInterface("eth" + std::to_string(a), a, "bench", true));
}

// One pass: a sample of every adapter and their sum in "All Connections", one transaction.
void WritePass(TMachine& M) {
  const TVLMMonthKey month{0, 2026, 12};
  // Up to a gigabit a second each way.
  std::uniform_int_distribution<int64_t> rate(0, 125'000'000);
  int64_t out = 0, in = 0;
  M.Recorder->Begin();
  for (size_t a = 1; a < M.Ids.size(); ++a) {
    const int64_t o = rate(M.Random), i = rate(M.Random);
    M.Recorder->AddSample({M.Ids[a], month.Year, month.Month}, o, i);
    out += o;
    in += i;
  }
  M.Recorder->AddSample({M.Ids[0], month.Year, month.Month}, out, in);
  M.Samples += static_cast<int64_t>(M.Ids.size());
  M.Out += 2 * out;
  M.In += 2 * in;
  M.Recorder->Commit();
}

}  // namespace

int main() {
  const int machines = EnvInt("VLM_FLEET_MACHINES", 500);
  const int adapters = EnvInt("VLM_FLEET_ADAPTERS", 10);
  const int seconds = EnvInt("VLM_FLEET_SECONDS", 120);
  const int warmup = std::max(0, EnvInt("VLM_FLEET_WARMUP", 10));
  const int perThread = std::max(1, EnvInt("VLM_FLEET_PER_THREAD", 10));
  const std::string serverOptions = EnvText("VLM_FLEET_SERVER_OPTIONS");
  if (const std::string why = vlm::test::PgCluster::Unavailable(); !why.empty()) {
    std::cout << "fleet benchmark skipped: " << why << "\n";
    return 0;
  }
  vlm::test::PgCluster pg("-c fsync=on -c synchronous_commit=on -c max_connections=" +
                          std::to_string(machines + 20) + " " + serverOptions);
  if (!pg.ok()) {
    std::cout << "fleet benchmark skipped: " << pg.error() << "\n";
    return 0;
  }
  pg.psql("CREATE DATABASE fleet");

  TVLMPgSettings settings;
  settings.Host = pg.socketDir();
  settings.Port = std::to_string(pg.port());
  settings.Database = "fleet";
  settings.User = "postgres";
  // Hundreds of sessions start at once on two cores: give each more than the usual 5 s.
  settings.ConnectTimeoutSeconds = 60;

  std::vector<TMachine> fleet(static_cast<size_t>(machines));
  std::mt19937_64 phases(20261213);
  std::uniform_int_distribution<int64_t> phaseUs(0, 999'999);
  for (int m = 0; m < machines; ++m) {
    fleet[static_cast<size_t>(m)].Phase = std::chrono::microseconds(phaseUs(phases));
    fleet[static_cast<size_t>(m)].Random.seed(static_cast<uint64_t>(m) + 1);
  }

  const int threadCount = (machines + perThread - 1) / perThread;
  std::latch started(threadCount), go(1);
  std::mutex lock;
  std::vector<double> passMs, dueMs, warmupMs;
  // The slowest pass (write to commit) that started in each second of the run.
  std::vector<double> slowestInSecond(static_cast<size_t>(seconds) + 1, 0.0);
  passMs.reserve(static_cast<size_t>(machines) * static_cast<size_t>(seconds));
  dueMs.reserve(passMs.capacity());
  int64_t late = 0;
  std::string startError;
  Clock::time_point start, measured;  // the first pass, and the first measured one

  // Thread t drives machines t, t + threadCount, ...: each machine's pass runs when it is due.
  auto drive = [&](int t) {
    std::vector<TMachine*> mine;
    for (int m = t; m < machines; m += threadCount) {
      TMachine& machine = fleet[static_cast<size_t>(m)];
      try {
        StartMachine(machine, m, adapters, settings);
      } catch (const std::exception& e) {
        std::lock_guard guard(lock);
        startError = "machine " + std::to_string(m) + " could not start: " + e.what();
      }
      mine.push_back(&machine);
    }
    started.count_down();
    go.wait();
    if (!startError.empty()) return;
    std::mt19937_64 jitterRandom(static_cast<uint64_t>(t) + 7);
    std::uniform_int_distribution<int64_t> jitterUs(0, 10'000);
    using TDue = std::tuple<Clock::time_point, size_t, int>;  // when, machine, pass
    std::priority_queue<TDue, std::vector<TDue>, std::greater<>> queue;
    auto dueAt = [&](size_t i, int s) {
      return start + std::chrono::seconds(s) + mine[i]->Phase +
             std::chrono::microseconds(jitterUs(jitterRandom));
    };
    for (size_t i = 0; i < mine.size(); ++i) queue.emplace(dueAt(i, 0), i, 0);
    std::vector<double> pass, due, warm, slowest(slowestInSecond.size(), 0.0);
    int64_t lateHere = 0;
    while (!queue.empty()) {
      const auto [when, i, s] = queue.top();
      queue.pop();
      std::this_thread::sleep_until(when);
      const auto t0 = Clock::now();
      if (s >= warmup && t0 - when > std::chrono::milliseconds(10)) ++lateHere;
      try {
        WritePass(*mine[i]);
      } catch (const std::exception&) {
        mine[i]->Recorder->Rollback();
        ++mine[i]->Failed;
      }
      const auto t1 = Clock::now();
      if (s < warmup) {
        warm.push_back(Ms(t1 - t0));
      } else {
        pass.push_back(Ms(t1 - t0));
        due.push_back(Ms(t1 - when));
        const size_t second = std::min(slowest.size() - 1, static_cast<size_t>(s - warmup));
        slowest[second] = std::max(slowest[second], pass.back());
      }
      if (s + 1 < warmup + seconds) queue.emplace(dueAt(i, s + 1), i, s + 1);
    }
    std::lock_guard guard(lock);
    passMs.insert(passMs.end(), pass.begin(), pass.end());
    dueMs.insert(dueMs.end(), due.begin(), due.end());
    warmupMs.insert(warmupMs.end(), warm.begin(), warm.end());
    late += lateHere;
    for (size_t k = 0; k < slowest.size(); ++k)
      slowestInSecond[k] = std::max(slowestInSecond[k], slowest[k]);
  };

  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(threadCount));
  for (int t = 0; t < threadCount; ++t) threads.emplace_back(drive, t);
  started.wait();
  // The first passes are due from `start` on (timers fire late, never early). The warm-up
  // seconds (every session's first executions, the server's caches) are timed apart; the
  // measured seconds and the CPU figures begin after them.
  start = Clock::now() + std::chrono::milliseconds(200);
  measured = start + std::chrono::seconds(warmup);
  go.count_down();
  std::this_thread::sleep_until(measured);
  const std::string loadBefore = LoadAverage();
  const double serverBefore = pg.serverCpuSeconds(), clientBefore = ProcessCpuSeconds(),
               machineBefore = MachineBusySeconds();
  const long long cpuWaitBefore = PressureMicroseconds("cpu"),
                  ioWaitBefore = PressureMicroseconds("io");
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - measured).count();
  const double server = pg.serverCpuSeconds() - serverBefore;
  const double client = ProcessCpuSeconds() - clientBefore;
  const double busy = MachineBusySeconds() - machineBefore;
  const std::string loadAfter = LoadAverage();
  // Shares of the run in which some task waited for the CPU, or for I/O.
  auto pressure = [&](long long before, const char* resource) {
    const long long after = PressureMicroseconds(resource);
    return before < 0 || after < 0 ? -1.0
                                   : 100.0 * static_cast<double>(after - before) / 1e6 / elapsed;
  };
  const double cpuWait = pressure(cpuWaitBefore, "cpu"), ioWait = pressure(ioWaitBefore, "io");
  const auto slowSeconds = std::count_if(slowestInSecond.begin(), slowestInSecond.end(),
                                         [](double ms) { return ms > 100; });
  if (!startError.empty()) {
    std::cout << "fleet benchmark: " << startError << "\n";
    return 0;
  }

  // Read every machine's rows back and hold them against what it sent.
  int64_t sent = 0, counted = 0, failed = 0;
  int differing = 0;
  for (size_t i = 0; i < fleet.size(); ++i) {
    TMachine& m = fleet[i];
    sent += m.Samples;
    failed += m.Failed;
    int64_t samples = 0, out = -1, in = -1;
    try {
      const TVLMPgResult r = m.Connection.Exec(VLMWithSchema(
          "SELECT sum(count_send_avg), sum(bandwidth_send), sum(bandwidth_receive) "
          "FROM %s.vlm_dreport",
          m.Connection.EscapeIdentifier(TVLMPgRecorder::SchemaName("bench" + std::to_string(i)))));
      samples = r.Int(0, 0);
      out = r.Int(0, 1);
      in = r.Int(0, 2);
    } catch (const std::exception& e) {
      std::cout << "fleet benchmark: machine " << i << " could not be read back: " << e.what()
                << "\n";
    }
    counted += samples;
    if (samples != m.Samples || out != m.Out || in != m.In) ++differing;
  }

  std::sort(passMs.begin(), passMs.end());
  std::sort(dueMs.begin(), dueMs.end());
  std::sort(warmupMs.begin(), warmupMs.end());
  const unsigned cores = std::thread::hardware_concurrency();
  char line[2048];
  std::snprintf(
      line, sizeof line,
      "fleet: %d machines x %d adapters, one pass/s each, %d s measured (%.0f s wall) after %d s "
      "of warm-up, %d client threads\n"
      "  warm-up pass time: median %.2f ms, p99 %.2f ms, max %.2f ms (%zu passes)\n"
      "  pass time (write to commit): median %.2f ms, p99 %.2f ms, max %.2f ms (%zu passes); "
      "seconds with a pass over 100 ms: %lld\n"
      "  due to commit: median %.2f ms, p99 %.2f ms; passes started over 10 ms late: %lld\n"
      "  lost: %lld failed passes; samples counted %lld of %lld sent; machines whose rows "
      "differ from what they sent: %d\n"
      "  server CPU: %.1f s = %.0f%% of one core; client CPU: %.1f s = %.0f%% of one core\n"
      "  whole machine busy: %.0f%% of one core (of %u); other work: %.0f%% of one core; "
      "load %s -> %s; some task waited for the CPU %.0f%% of the time, for I/O %.0f%%\n",
      machines, adapters, seconds, elapsed, warmup, threadCount, Percentile(warmupMs, 0.5),
      Percentile(warmupMs, 0.99), warmupMs.empty() ? 0.0 : warmupMs.back(), warmupMs.size(),
      Percentile(passMs, 0.5), Percentile(passMs, 0.99), passMs.empty() ? 0.0 : passMs.back(),
      passMs.size(), static_cast<long long>(slowSeconds), Percentile(dueMs, 0.5),
      Percentile(dueMs, 0.99), static_cast<long long>(late), static_cast<long long>(failed),
      static_cast<long long>(counted), static_cast<long long>(sent), differing, server,
      100 * server / elapsed, client, 100 * client / elapsed, 100 * busy / elapsed, cores,
      100 * std::max(0.0, busy - server - client) / elapsed, loadBefore.c_str(), loadAfter.c_str(),
      cpuWait, ioWait);
  std::cout << line;
  if (slowSeconds > 0) {
    std::cout << "  slow seconds (measured second: slowest pass, ms):";
    for (size_t k = 0; k < slowestInSecond.size(); ++k)
      if (slowestInSecond[k] > 100)
        std::cout << " " << k << ":" << static_cast<long long>(slowestInSecond[k]);
    std::cout << "\n";
  }
  return 0;
}

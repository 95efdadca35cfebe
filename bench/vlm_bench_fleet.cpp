// The fleet store under load: M simulated machines, each with its own connection and schema,
// each writing one pass of A adapters per second (as the service does: one transaction, the
// month rows of the pass in one statement) into one PostgreSQL server on this machine, for S
// seconds. Prints the pass times (median, p99, max), the passes and samples lost (a pass that
// failed, or a sample the rows do not count), and the server's CPU (all its processes) as a
// share of one core and of the machine.
//
// The simulated machines run in this process, one thread each, so the figure includes their
// client side on the same cores as the server: on a machine shared with other work it is a
// floor of what one server does, not a ceiling.
//
// VLM_FLEET_MACHINES (default 500), VLM_FLEET_ADAPTERS (10), VLM_FLEET_SECONDS (120). Needs
// the server's programs (postgresql) and, as root, the postgres user; without them it says so.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database/VLMPgRecorder.h"
#include "tests/support/PgCluster.h"

namespace {

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoi(value) : fallback;
}

using Clock = std::chrono::steady_clock;

}  // namespace

int main() {
  const int machines = EnvInt("VLM_FLEET_MACHINES", 500);
  const int adapters = EnvInt("VLM_FLEET_ADAPTERS", 10);
  const int seconds = EnvInt("VLM_FLEET_SECONDS", 120);
  if (const std::string why = vlm::test::PgCluster::Unavailable(); !why.empty()) {
    std::cout << "fleet benchmark skipped: " << why << "\n";
    return 0;
  }
  // A server as a fleet would run it: durable commits (fsync on), room for every machine.
  vlm::test::PgCluster pg("-c fsync=on -c max_connections=" + std::to_string(machines + 20) +
                          " -c shared_buffers=256MB");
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

  // Every machine connects, takes its lock and makes its schema and its adapters' rows.
  struct TMachine {
    TVLMPgConnection connection;
    std::unique_ptr<TVLMPgRecorder> recorder;
    std::vector<int32_t> ids;
  };
  std::vector<std::unique_ptr<TMachine>> fleet;
  for (int m = 0; m < machines; ++m) {
    auto machine = std::make_unique<TMachine>();
    try {
      machine->connection.Connect(settings);
      machine->recorder =
          std::make_unique<TVLMPgRecorder>(machine->connection, "bench" + std::to_string(m));
      if (!machine->recorder->LockMachine()) throw std::runtime_error("machine lock taken");
      machine->recorder->Open();
      for (int a = 0; a <= adapters; ++a)
        machine->ids.push_back(machine->recorder->RegisterInterface(
            a ? "eth" + std::to_string(a) : "{ ALL CONNECTIONS }", a, "bench adapter", true));
    } catch (const std::exception& e) {
      std::cout << "fleet benchmark: machine " << m << " could not start: " << e.what() << "\n";
      return 0;
    }
    fleet.push_back(std::move(machine));
  }

  std::mutex lock;
  std::vector<double> passMs;
  passMs.reserve(static_cast<size_t>(machines) * seconds);
  std::atomic<int64_t> failed{0}, late{0};
  const auto start = Clock::now() + std::chrono::seconds(1);
  const double cpuBefore = pg.serverCpuSeconds();

  auto run = [&](int m) {
    TMachine& machine = *fleet[static_cast<size_t>(m)];
    std::vector<double> mine;
    // The machines' passes are spread over the second, as real clocks would be.
    const auto offset = std::chrono::microseconds(1000000LL * m / machines);
    for (int s = 0; s < seconds; ++s) {
      const auto due = start + std::chrono::seconds(s) + offset;
      if (Clock::now() > due + std::chrono::seconds(1)) ++late;
      std::this_thread::sleep_until(due);
      const auto t0 = Clock::now();
      try {
        machine.recorder->Begin();
        int64_t out = 0, in = 0;
        for (int a = 1; a <= adapters; ++a) {
          const int64_t o = 1000 + a + s, i = 2000 + a + s;
          machine.recorder->AddSample({machine.ids[static_cast<size_t>(a)], 2026, 12}, o, i);
          out += o;
          in += i;
        }
        machine.recorder->AddSample({machine.ids[0], 2026, 12}, out, in);
        machine.recorder->Commit();
      } catch (const std::exception&) {
        machine.connection.RollbackQuietly();
        ++failed;
      }
      mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::lock_guard guard(lock);
    passMs.insert(passMs.end(), mine.begin(), mine.end());
  };

  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(machines));
  for (int m = 0; m < machines; ++m) {
    threads.emplace_back(run, m);
  }
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = pg.serverCpuSeconds() - cpuBefore;

  // Nothing lost: every machine's rows count every sample of every pass that committed.
  const std::string counted = pg.psql(
      "SELECT sum(n) FROM (" +
          [&] {
            std::string parts;
            for (int m = 0; m < machines; ++m)
              parts += std::string(m ? " UNION ALL " : "") +
                       "SELECT sum(count_send_avg) AS n FROM host_bench" + std::to_string(m) +
                       ".vlm_dreport";
            return parts;
          }() +
          ") t",
      "postgres", "fleet");
  const int64_t expected = (static_cast<int64_t>(machines) * seconds - failed) * (adapters + 1);

  std::sort(passMs.begin(), passMs.end());
  auto at = [&](double q) {
    return passMs.empty()
               ? 0.0
               : passMs[std::min(passMs.size() - 1,
                                 static_cast<size_t>(q * static_cast<double>(passMs.size())))];
  };
  char line[512];
  std::snprintf(line, sizeof line,
                "fleet: %d machines x %d adapters, one pass/s each, %d s (%.0f s wall)\n"
                "  pass time: median %.2f ms, p99 %.2f ms, max %.2f ms (%zu passes)\n"
                "  failed passes: %lld, late starts: %lld, samples counted %s of %lld expected\n"
                "  server CPU: %.1f s in %.0f s = %.0f%% of one core, %.0f%% of this %u-core "
                "machine (shared with other work)\n",
                machines, adapters, seconds, elapsed, at(0.5), at(0.99), passMs.back(),
                passMs.size(), static_cast<long long>(failed.load()),
                static_cast<long long>(late.load()), counted.c_str(),
                static_cast<long long>(expected), cpu, elapsed, 100.0 * cpu / elapsed,
                100.0 * cpu / elapsed / std::thread::hardware_concurrency(),
                std::thread::hardware_concurrency());
  std::cout << line;
  return 0;
}

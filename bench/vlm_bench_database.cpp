// One recording pass: every adapter's sample added to its month row, one commit per pass, on a
// database that already holds five years of months for 20 adapters.
//
//   BM_RecordingPass/N  the database object alone: N samples in one transaction
//   BM_ServicePass/N    the service's whole pass over N adapters plus "All Connections":
//                       sampling through the (fake) platform, rates, recording
#include <benchmark/benchmark.h>

#include <memory>

#include "QvorShareLib/LibUtils/QvorDatabaseConnection.h"
#include "bench/DatabaseBenchSupport.h"
#include "database/VLMServiceDatabase.h"
#include "service/VLMServiceSystem.h"

namespace {

using namespace vlm::bench;

constexpr int kHistoryAdapters = 20;

// Five years (2021-2025) of month rows for every registered adapter.
void FillHistory(TVLMServiceDatabase& db) {
  TQVDBConnection& c = *db.DBConnector();
  c.StartTransaction();
  TQVDBReadOnlyQuery ids(c);
  ids.SetSQL("SELECT id_dinterface FROM vlm_dinterface");
  std::vector<int64_t> interfaces;
  for (ids.Open(); !ids.Eof(); ids.Next())
    interfaces.push_back(ids.FieldByName("id_dinterface").AsLargeInt());
  int64_t key = 1;
  for (int64_t id : interfaces)
    for (int64_t year = 2021; year <= 2025; ++year)
      for (int64_t month = 1; month <= 12; ++month) {
        TQVDBQuery q(c);
        q.SetSQL(
            "INSERT INTO vlm_dreport VALUES(?,?,?,?,5000,9000,1000,2000,2592000000,5184000000,"
            "7776000000,2592000,2592000)");
        q.AddParam(key++);
        q.AddParam(id);
        q.AddParam(year);
        q.AddParam(month);
        q.ExecSQL();
      }
  c.Commit();
}

void BM_RecordingPass(benchmark::State& state) {
  const int adapters = static_cast<int>(state.range(0));
  TempFolder common;
  vlm::platform::fake::FakePlatform fake;
  FakeMachine(fake, common.path(), kHistoryAdapters);
  TVLMServiceDatabase db(fake, nullptr);
  if (!db.Connected()) {
    state.SkipWithError(("database not connected: " + db.ConnectError()).c_str());
    return;
  }
  for (int i = 0; i < kHistoryAdapters; ++i)
    db.UpdateNetInterface(AdapterName(i), i + 2, "veth", true);
  FillHistory(db);
  // The month rows exist (the first pass of a month creates them; the steady state updates).
  db.BeginPass();
  for (int i = 0; i < adapters; ++i) db.UpdateNetTraffic(AdapterName(i), 0, 0);
  db.EndPass();

  uint32_t n = 0;
  for (auto _ : state) {
    db.BeginPass();
    for (int i = 0; i < adapters; ++i) db.UpdateNetTraffic(AdapterName(i), 1000 + n, 2000 + n);
    db.EndPass();
    ++n;
  }
  state.counters["samples_per_pass"] = adapters;
}
BENCHMARK(BM_RecordingPass)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_ServicePass(benchmark::State& state) {
  const int adapters = static_cast<int>(state.range(0));
  TempFolder common;
  vlm::platform::fake::FakePlatform fake;
  FakeMachine(fake, common.path(), adapters);
  std::ostringstream errors;
  TVLMServiceSystem service(fake, errors);
  if (!service.Database()->Connected()) {
    state.SkipWithError("database not connected");
    return;
  }
  FillHistory(*service.Database());
  service.RunPass();  // first samples: rows created
  for (auto _ : state) {
    Tick(fake);
    service.RunPass();
  }
  state.counters["adapters"] = adapters;
  if (!errors.str().empty()) state.SkipWithError(errors.str().c_str());
}
BENCHMARK(BM_ServicePass)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

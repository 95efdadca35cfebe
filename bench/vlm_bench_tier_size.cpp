// The size of the traffic database after a year of 10 busy adapters, against vnStat's database
// for the same adapters and the same retention, both written the way their daemons write.
//
// Ours: the core file made from database/schema.sql, recorded through the service's statements:
// every five minutes each adapter (and "All Connections", which the service always keeps) adds
// to its five-minute, hourly and daily rows and to its month row; once a day the rows past the
// default retention go (five minutes 14 days, hours 365 days, days 3650 days). vnStat's: the
// file its daemon (vnstatd 2.x, installed from Debian) makes, then filled as it fills it: every
// five minutes each interface adds to its fiveminute, hour, day, month and year rows (insert the
// row when missing, then add); once a day the rows past the same retention go (5MinuteHours 336,
// HourlyDays 365, DailyDays 3650) and its 20 top days are kept. Sizes are the files after a
// checkpoint, neither vacuumed (neither daemon vacuums as it runs).
//
// Needs vnstatd for the comparison; without it only our figure is given.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "QvorShareLib/LibUtils/QvorDatabaseConnection.h"
#include "bench/DatabaseBenchSupport.h"
#include "database/VLMRecordingStatements.h"

namespace {

namespace fs = std::filesystem;
constexpr int kAdapters = 10;
constexpr int64_t kYearStart = 1767222000;  // 2026-01-01 00:00 in UTC+1
constexpr int kDays = 365;
constexpr int kFiveMinutes = 288;
constexpr int32_t kOffset = 3600;  // a fixed zone keeps the two files' days alike

// Busy: a few hundred megabytes every five minutes, differing per adapter and slot.
uint64_t Bytes(int Adapter, int64_t Slot) {
  return 200'000'000 + static_cast<uint64_t>((Slot * 7919 + Adapter * 104729) % 100'000'000);
}

void Exec(sqlite3* Db, const std::string& Sql) {
  char* error = nullptr;
  if (sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(Sql + ": " + message);
  }
}

uint64_t FileBytes(const std::string& Path) {
  std::error_code ec;
  const auto size = fs::file_size(Path, ec);
  return ec ? 0 : size;
}

std::string ReadAll(const std::string& Path) {
  std::ifstream in(Path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

uint64_t OurYear(const std::string& Folder) {
  const std::string file = Folder + "/ours.sqlite";
  {
    sqlite3* raw = nullptr;
    sqlite3_open(file.c_str(), &raw);
    Exec(raw, ReadAll(VLM_SOURCE_DIR "/database/schema.sql"));
    sqlite3_close(raw);
  }
  TQVDBConnection connection;
  connection.Protocol = "sqlite-3";
  connection.Database = file;
  connection.Connect();
  {
    TVLMRecordingStatements rec(connection);
    rec.Begin();
    int32_t ids[kAdapters + 1];
    ids[0] = rec.RegisterInterface("{ ALL CONNECTIONS }", 0, "All Connections", true);
    for (int a = 1; a <= kAdapters; ++a)
      ids[a] = rec.RegisterInterface("veth" + std::to_string(a), a + 1, "veth", true);
    rec.Commit();
    for (int day = 0; day < kDays; ++day) {
      rec.Begin();
      const int64_t dayStart = kYearStart + int64_t{day} * 86400;
      const TVLMMonthKey month{0, 2026, 1 + day * 12 / kDays};
      for (int slot = 0; slot < kFiveMinutes; ++slot) {
        const int64_t start = dayStart + slot * 300;
        uint64_t all = 0;
        for (int a = 1; a <= kAdapters; ++a) all += Bytes(a, start / 300);
        for (int a = 0; a <= kAdapters; ++a) {
          const uint64_t in = a == 0 ? all : Bytes(a, start / 300);
          TVLMTierDelta d;
          d.InterfaceId = ids[a];
          d.UtcOffset = kOffset;
          d.Received = in;
          d.Sent = in / 3;
          d.ReceivedPeak = in / 300 * 2;
          d.SentPeak = in / 900 * 2;
          for (int tier = 1; tier <= 3; ++tier) {
            d.Tier = tier;
            d.StartUtc = tier == 1   ? start
                         : tier == 2 ? start - (start + kOffset) % 3600
                                     : dayStart;
            rec.AddTier(d);
          }
          rec.AddFold({ids[a], month.Year, month.Month}, static_cast<int64_t>(d.Sent),
                      static_cast<int64_t>(d.Received), 300);
        }
      }
      const int64_t now = dayStart + 86400;
      rec.ThinTier(1, now - 14 * 86400);
      rec.ThinTier(2, now - 365 * 86400);
      rec.ThinTier(3, now - 3650 * 86400);
      rec.Commit();
    }
  }
  sqlite3_wal_checkpoint_v2(connection.Handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                            nullptr);
  connection.Disconnect();
  return FileBytes(file);
}

// 0 when vnstatd cannot make its file.
uint64_t VnstatYear(const std::string& Folder) {
  const std::string dir = Folder + "/vnstat";
  fs::create_directories(dir);
  {
    std::ofstream conf(Folder + "/vnstat.conf");
    conf << "DatabaseDir \"" << dir << "\"\n";
  }
  // The daemon makes the file with its tables, finds no interface and ends.
  std::system(("vnstatd -n --noadd --config " + Folder + "/vnstat.conf >/dev/null 2>&1").c_str());
  const std::string file = dir + "/vnstat.db";
  if (!fs::exists(file)) return 0;
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return 0;
  for (int a = 1; a <= kAdapters; ++a)
    Exec(db,
         "INSERT INTO interface(name, active, created, updated, rxcounter, txcounter, "
         "rxtotal, txtotal) VALUES('veth" +
             std::to_string(a) + "', 1, datetime('now'), datetime('now'), 0, 0, 0, 0)");
  static const char* const kTables[][2] = {{"fiveminute", "%Y-%m-%d %H:%M:00"},
                                           {"hour", "%Y-%m-%d %H:00:00"},
                                           {"day", "%Y-%m-%d"},
                                           {"month", "%Y-%m-01"},
                                           {"year", "%Y-01-01"}};
  sqlite3_stmt* insert[5];
  sqlite3_stmt* update[5];
  for (int t = 0; t < 5; ++t) {
    const std::string table = kTables[t][0], format = kTables[t][1];
    const std::string date = "strftime('" + format + "', ?2, 'unixepoch', 'localtime')";
    sqlite3_prepare_v2(db,
                       ("INSERT OR IGNORE INTO " + table + "(interface, date, rx, tx) VALUES(?1, " +
                        date + ", 0, 0)")
                           .c_str(),
                       -1, &insert[t], nullptr);
    sqlite3_prepare_v2(db,
                       ("UPDATE " + table +
                        " SET rx = rx + ?3, tx = tx + ?4 WHERE interface = ?1 "
                        "AND date = " +
                        date)
                           .c_str(),
                       -1, &update[t], nullptr);
  }
  for (int day = 0; day < kDays; ++day) {
    Exec(db, "BEGIN");
    const int64_t dayStart = kYearStart + int64_t{day} * 86400;
    for (int slot = 0; slot < kFiveMinutes; ++slot) {
      const int64_t start = dayStart + slot * 300;
      for (int a = 1; a <= kAdapters; ++a) {
        const uint64_t in = Bytes(a, start / 300);
        for (int t = 0; t < 5; ++t) {
          for (sqlite3_stmt* s : {insert[t], update[t]}) {
            sqlite3_bind_int64(s, 1, a);
            sqlite3_bind_int64(s, 2, start);
            sqlite3_bind_int64(s, 3, static_cast<int64_t>(in));
            sqlite3_bind_int64(s, 4, static_cast<int64_t>(in / 3));
            sqlite3_step(s);
            sqlite3_reset(s);
          }
        }
      }
    }
    const std::string now = std::to_string(dayStart + 86400);
    Exec(db, "DELETE FROM fiveminute WHERE date < datetime(" + now +
                 ", 'unixepoch', 'localtime', '-336 hours')");
    Exec(db, "DELETE FROM hour WHERE date < datetime(" + now +
                 ", 'unixepoch', 'localtime', '-365 days')");
    Exec(db,
         "DELETE FROM day WHERE date < date(" + now + ", 'unixepoch', 'localtime', '-3650 days')");
    Exec(db,
         "DELETE FROM top; INSERT INTO top(interface, date, rx, tx) SELECT interface, date, rx, tx "
         "FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY interface ORDER BY rx + tx DESC) AS n "
         "FROM day) WHERE n <= 20");
    Exec(db, "COMMIT");
  }
  for (int t = 0; t < 5; ++t) {
    sqlite3_finalize(insert[t]);
    sqlite3_finalize(update[t]);
  }
  sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_close(db);
  return FileBytes(file);
}

void BM_YearOfTenBusyAdapters(benchmark::State& state) {
  setenv("TZ", "UTC-1", 1);  // the fixed offset both simulations use
  tzset();
  for (auto _ : state) {
    vlm::bench::TempFolder folder;
    const uint64_t ours = OurYear(folder.path());
    const uint64_t theirs = VnstatYear(folder.path());
    state.counters["ours_bytes"] = static_cast<double>(ours);
    state.counters["vnstat_bytes"] = static_cast<double>(theirs);
    if (theirs > 0) state.counters["ratio"] = static_cast<double>(ours) / theirs;
    if (theirs == 0) state.SetLabel("vnstatd is not installed: no comparison");
  }
}
BENCHMARK(BM_YearOfTenBusyAdapters)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

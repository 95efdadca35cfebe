// The finer history as the service writes it: five-minute, hourly and daily rows that add up
// to the monthly rows and to what was fed in, across a month's end, both changes of daylight
// saving time in a named zone and a clock set back; retention; and 64-bit values from the
// sampler to the rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>

#include "core/VLMReportOnce.h"
#include "database/VLMServiceDatabase.h"
#include "service/VLMServiceSystem.h"
#include "service/VLMTrafficWriter.h"
#include "tests/database/FakeMachineSupport.h"
#include "tests/support/FakeMachine.h"

using namespace vlm::testing;

namespace {

constexpr const char* kAll = "{ ALL CONNECTIONS }";

// Sets TZ for the test and puts the old value back.
class ZoneForTest {
 public:
  explicit ZoneForTest(const char* Zone) {
    if (const char* old = std::getenv("TZ")) FOld = old;
    setenv("TZ", Zone, 1);
    tzset();
  }
  ~ZoneForTest() {
    if (FOld.empty())
      unsetenv("TZ");
    else
      setenv("TZ", FOld.c_str(), 1);
    tzset();
  }

 private:
  std::string FOld;
};

std::chrono::system_clock::time_point At(int64_t Utc) {
  return std::chrono::system_clock::from_time_t(static_cast<std::time_t>(Utc));
}

// Sums that must agree, as counts of rows where they do not: each month row against the day
// rows of its local month, each day row against the hour rows of its local date (bytes, and its
// peak against theirs), each hour row against its five-minute rows.
int64_t Disagreements(RawDb& Raw) {
  return Raw.integer(
             "SELECT count(*) FROM vlm_dreport r WHERE r.bandwidth_receive != (SELECT "
             "COALESCE(SUM(t.bytes_receive),0) FROM vlm_dtier t WHERE t.id_dinterface = "
             "r.id_dinterface AND t.tier = 3 AND strftime('%Y-%m', t.start_utc + t.utc_offset, "
             "'unixepoch') = printf('%04d-%02d', r.report_year, r.report_month)) OR "
             "r.bandwidth_send != (SELECT COALESCE(SUM(t.bytes_send),0) FROM vlm_dtier t WHERE "
             "t.id_dinterface = r.id_dinterface AND t.tier = 3 AND strftime('%Y-%m', t.start_utc + "
             "t.utc_offset, 'unixepoch') = printf('%04d-%02d', r.report_year, r.report_month))") +
         Raw.integer(
             "SELECT count(*) FROM vlm_dtier d WHERE d.tier = 3 AND (d.bytes_receive, "
             "d.bytes_send, "
             "d.rate_receive_max, d.rate_send_max) IS NOT (SELECT SUM(h.bytes_receive), "
             "SUM(h.bytes_send), MAX(h.rate_receive_max), MAX(h.rate_send_max) FROM vlm_dtier h "
             "WHERE h.id_dinterface = d.id_dinterface AND h.tier = 2 AND date(h.start_utc + "
             "h.utc_offset, 'unixepoch') = date(d.start_utc + d.utc_offset, 'unixepoch'))") +
         Raw.integer(
             "SELECT count(*) FROM vlm_dtier h WHERE h.tier = 2 AND (h.bytes_receive, "
             "h.bytes_send, "
             "h.rate_receive_max, h.rate_send_max) IS NOT (SELECT SUM(f.bytes_receive), "
             "SUM(f.bytes_send), MAX(f.rate_receive_max), MAX(f.rate_send_max) FROM vlm_dtier f "
             "WHERE f.id_dinterface = h.id_dinterface AND f.tier = 1 AND f.start_utc >= "
             "h.start_utc "
             "AND f.start_utc < h.start_utc + 3600)");
}

// --- the writer, driven pass by pass with the moments of a walk ----------------------------------

class TierWriting : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  void TearDown() override {
    writer.reset();
    database.reset();
    vlm::test::fake().reset();
  }
  // A new database in a folder of its own, and a writer (no spill file, no fold within a walk).
  void Fresh() {
    TearDown();
    fed.clear();
    common = std::make_unique<TempDir>();
    PointFakeAt(*common);
    database = std::make_unique<TVLMServiceDatabase>(vlm::test::fake(), nullptr);
    ASSERT_TRUE(database->Connected()) << database->ConnectError();
    writer = std::make_unique<TVLMTrafficWriter>(*database, log, size_t{1} << 20);
  }
  std::string File() const { return DatabaseFile(*common); }

  void Start(const TVLMTierRetention& Retention = {}) {
    writer->SetTierRetention(Retention);
    writer->AddChange({TVLMInterfaceChange::Register, 0, "eth0", "eth0", 2, true});
    ASSERT_TRUE(writer->WriteBacklog());
  }

  // Passes every `Step` seconds in [From, To): eth0 receives 1000 + n bytes and sends
  // 10 * (n % 7). Written 50 passes at a time, each batch one backlog, as a write interval
  // leaves them.
  void Walk(int64_t From, int64_t To, int64_t Step) {
    for (int64_t t = From; t < To; t += Step) {
      const uint64_t in = 1000 + fed.size(), out = 10 * (fed.size() % 7);
      writer->BeginPass(At(t));
      writer->AddSample(0, out, in);
      writer->EndPass();
      fed.push_back({t, in, out});
      if (fed.size() % 50 == 0) {
        ASSERT_TRUE(writer->WriteBacklog()) << errors.str();
      }
    }
    ASSERT_TRUE(writer->WriteBacklog()) << errors.str();
  }

  // What was fed in [From, To): received, sent, highest received.
  std::tuple<uint64_t, uint64_t, uint64_t> Fed(int64_t From, int64_t To) const {
    uint64_t in = 0, out = 0, peak = 0;
    for (const auto& f : fed)
      if (f.t >= From && f.t < To) {
        in += f.in;
        out += f.out;
        peak = std::max(peak, f.in);
      }
    return {in, out, peak};
  }

  struct TFed {
    int64_t t;
    uint64_t in, out;
  };
  std::unique_ptr<TempDir> common;
  std::ostringstream errors;
  TVLMReportOnce log{errors, "test: ", true};
  std::unique_ptr<TVLMServiceDatabase> database;
  std::unique_ptr<TVLMTrafficWriter> writer;
  std::vector<TFed> fed;
};

TEST_F(TierWriting, EveryTierAddsUpAcrossAMonthEndBothDstChangesAndAClockSetBack) {
  ZoneForTest berlin("Europe/Berlin");
  struct TSegment {
    int64_t From, To, Step;
  };
  struct TCase {
    const char* Name;
    std::vector<TSegment> Walk;
    const char* LocalDate;  // a day of the walk, and how many hour rows it has
    int Hours;
    int Months;
    std::vector<std::pair<int64_t, int>> HourRows;  // (start, offset) that must be there
  } cases[] = {
      // 22:00 to 04:00 local summer time across 31 March: April's first day starts at 22:00 UTC.
      {"month end", {{1774987200, 1775008800, 60}}, "2026-04-01", 4, 2, {{1774994400, 7200}}},
      // 29 March: 02:00 CET becomes 03:00 CEST; the day has 23 hours and starts at +1.
      {"spring forward",
       {{1774738800, 1774821600, 120}},
       "2026-03-29",
       23,
       1,
       {{1774738800, 3600}, {1774746000, 7200}}},
      // 25 October: 03:00 CEST becomes 02:00 CET; 02:00 comes twice, as two rows.
      {"fall back",
       {{1792879200, 1792969200, 120}},
       "2026-10-25",
       25,
       1,
       {{1792886400, 7200}, {1792890000, 3600}}},
      // 10:00 to 11:00 UTC, then the clock is set back half an hour and runs to 11:30.
      {"clock set back",
       {{1781085600, 1781089200, 60}, {1781087400, 1781091000, 60}},
       "2026-06-10",
       2,
       1,
       {{1781085600, 7200}, {1781089200, 7200}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Fresh();
    Start();
    for (const TSegment& s : c.Walk) Walk(s.From, s.To, s.Step);
    RawDb raw(File());

    const auto [in, out, peak] = Fed(INT64_MIN, INT64_MAX);
    for (int tier = 1; tier <= 3; ++tier) {
      const std::string where = " FROM vlm_dtier WHERE tier = " + std::to_string(tier);
      EXPECT_EQ(raw.integer("SELECT SUM(bytes_receive)" + where), static_cast<int64_t>(in)) << tier;
      EXPECT_EQ(raw.integer("SELECT SUM(bytes_send)" + where), static_cast<int64_t>(out)) << tier;
      EXPECT_EQ(raw.integer("SELECT MAX(rate_receive_max)" + where), static_cast<int64_t>(peak));
    }
    EXPECT_EQ(raw.integer("SELECT SUM(bandwidth_receive) FROM vlm_dreport"),
              static_cast<int64_t>(in));
    EXPECT_EQ(raw.integer("SELECT count(*) FROM vlm_dreport"), c.Months);
    EXPECT_EQ(Disagreements(raw), 0);
    // Every hour row holds exactly the seconds fed within it: none lost, none counted twice.
    const int64_t hours = raw.integer("SELECT count(*) FROM vlm_dtier WHERE tier = 2");
    for (int64_t i = 0; i < hours; ++i) {
      const std::string row =
          " FROM vlm_dtier WHERE tier = 2 ORDER BY start_utc LIMIT 1 OFFSET " + std::to_string(i);
      const int64_t start = raw.integer("SELECT start_utc" + row);
      const auto [hourIn, hourOut, hourPeak] = Fed(start, start + 3600);
      EXPECT_EQ(raw.integer("SELECT bytes_receive" + row), static_cast<int64_t>(hourIn)) << start;
      EXPECT_EQ(raw.integer("SELECT bytes_send" + row), static_cast<int64_t>(hourOut)) << start;
      EXPECT_EQ(raw.integer("SELECT rate_receive_max" + row), static_cast<int64_t>(hourPeak));
    }
    EXPECT_EQ(raw.integer(std::string("SELECT count(*) FROM vlm_dtier WHERE tier = 2 AND "
                                      "date(start_utc + utc_offset, 'unixepoch') = '") +
                          c.LocalDate + "'"),
              c.Hours);
    EXPECT_EQ(raw.integer(std::string("SELECT count(*) FROM vlm_dtier WHERE tier = 3 AND "
                                      "date(start_utc + utc_offset, 'unixepoch') = '") +
                          c.LocalDate +
                          "' AND time(start_utc + utc_offset, 'unixepoch') = "
                          "'00:00:00'"),
              1);
    for (const auto& [start, offset] : c.HourRows)
      EXPECT_EQ(raw.integer("SELECT utc_offset FROM vlm_dtier WHERE tier = 2 AND start_utc = " +
                            std::to_string(start)),
                offset)
          << start;
    EXPECT_EQ(errors.str(), "");
  }
}

// Rows past their tier's retention go once a day; what stays still adds up, and a tier kept
// for 0 days is not written at all.
TEST_F(TierWriting, RetentionThinsOnceADayAndKeepsTheSums) {
  ZoneForTest berlin("Europe/Berlin");
  TVLMTierRetention keep;
  keep.FiveMinuteDays = 1;
  keep.HourDays = 0;
  keep.DayDays = -1;
  Start(keep);
  // 10 June 00:00 CEST to 13 June 06:00 CEST, every ten minutes.
  Walk(1781042400, 1781301600 + 6 * 3600, 600);
  RawDb raw(File());
  EXPECT_EQ(raw.integer("SELECT count(*) FROM vlm_dtier WHERE tier = 2"), 0);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM vlm_dtier WHERE tier = 3"), 4);
  // Thinned from the first pass of 13 June (local midnight): one day back.
  const int64_t cutoff = 1781301600 - 86400;
  EXPECT_EQ(raw.integer("SELECT MIN(start_utc) FROM vlm_dtier WHERE tier = 1"), cutoff);
  const auto [in, out, peak] = Fed(cutoff, INT64_MAX);
  EXPECT_EQ(raw.integer("SELECT SUM(bytes_receive) FROM vlm_dtier WHERE tier = 1"),
            static_cast<int64_t>(in));
  const auto [all, allOut, allPeak] = Fed(INT64_MIN, INT64_MAX);
  EXPECT_EQ(raw.integer("SELECT SUM(bytes_receive) FROM vlm_dtier WHERE tier = 3"),
            static_cast<int64_t>(all));
  EXPECT_EQ(raw.integer("SELECT SUM(bandwidth_receive) FROM vlm_dreport"),
            static_cast<int64_t>(all));
  EXPECT_EQ(errors.str(), "");
}

// --- the service over fake adapters --------------------------------------------------------------

// Eight adapters at 100 Gbit/s, and a pass that follows an eight-second pause: every value from
// the counters to the month and five-minute rows is 64 bits.
TEST(TierService, OneHundredGigabitAdaptersAndAPassOfMoreThan4GiBAreRecordedWhole) {
  TempDir common;
  PointFakeAt(common);
  for (uint32_t i = 0; i < 8; ++i) vlm::test::AddFakeAdapter(2 + i, "eth" + std::to_string(i));
  std::ostringstream errors;
  TVLMServiceSystem service(vlm::test::fake(), errors);
  ASSERT_TRUE(service.Database()->Connected()) << service.Database()->ConnectError();
  constexpr uint64_t kSecond = 12'500'000'000;  // 100 Gbit/s
  const int64_t start = 1781085600;             // a five-minute boundary
  uint64_t expected = 0;
  int64_t t = start;
  for (int64_t seconds : {0, 1, 1, 8, 1}) {  // the first pass only starts the counters
    t += seconds;
    vlm::test::fake().clock = At(t);
    for (uint32_t i = 0; i < 8; ++i)
      vlm::test::MoveFakeCounters(2 + i, kSecond * seconds, kSecond * seconds / 2);
    expected += kSecond * seconds;
    service.RunPass();
  }
  EXPECT_EQ(errors.str(), "");
  RawDb raw(DatabaseFile(common));
  for (uint32_t i = 0; i < 8; ++i) {
    const std::string name = "eth" + std::to_string(i);
    EXPECT_EQ(raw.month(name, "bandwidth_receive"), static_cast<int64_t>(expected)) << name;
    EXPECT_EQ(raw.month(name, "bandwidth_send"), static_cast<int64_t>(expected / 2)) << name;
    EXPECT_EQ(raw.month(name, "rate_receive_max"), static_cast<int64_t>(8 * kSecond)) << name;
  }
  EXPECT_EQ(raw.month(kAll, "bandwidth_receive"), static_cast<int64_t>(8 * expected));
  EXPECT_EQ(raw.month(kAll, "rate_receive_max"), static_cast<int64_t>(64 * kSecond));
  // The five-minute row of each, and of their sum.
  const std::string five =
      "SELECT t.bytes_receive FROM vlm_dtier t JOIN vlm_dinterface i USING(id_dinterface) WHERE "
      "t.tier = 1 AND t.start_utc = " +
      std::to_string(start) + " AND i.interface_name = ";
  EXPECT_EQ(raw.integer(five + "'eth7'"), static_cast<int64_t>(expected));
  EXPECT_EQ(raw.integer(five + "'" + kAll + "'"), static_cast<int64_t>(8 * expected));
  EXPECT_EQ(Disagreements(raw), 0);
}

}  // namespace

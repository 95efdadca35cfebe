// The report queries on a database written by the sqlite3 command line: years, yearly totals,
// the "All Connections" summary, months and years of one adapter (found by interface name, also
// when its stored index changed or another adapter once had its index), and the closed
// connection.
#include <gtest/gtest.h>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "database/VLMDatabaseSystem.h"
#include "tests/report/ReportDatabaseTest.h"
#include "tests/support/FakeMachine.h"

using namespace vlm::test;

namespace {

class ReportQueries : public ReportDatabaseTest {
 protected:
  std::unique_ptr<TVLMDatabaseSystem> Open(bool withData = true) {
    EXPECT_EQ(WriteReportFixture(tmp.path(), withData), 0);
    auto db = std::make_unique<TVLMDatabaseSystem>(vlm::test::fake(), nullptr);
    EXPECT_TRUE(db->Connected()) << db->ConnectError();
    return db;
  }
};

TEST_F(ReportQueries, YearsNewestFirstAndTotalsPerAdapter) {
  auto db = Open();
  EXPECT_EQ(db->DBGetListYearData(), (std::vector<int>{2026, 2025}));

  const auto rows = db->DBGetInterfaceTotalBandwidth(2025);
  ASSERT_EQ(rows.size(), 4u);  // All Connections, vfake0, vfake1 and the gone usb0, by key
  EXPECT_EQ(rows[0].Description, "All Connections");
  EXPECT_EQ(rows[1].InterfaceName, "vfake0");
  EXPECT_EQ(rows[1].Bytes, (TVLMBandwidth{101536, 50512, 152048}));
  EXPECT_EQ(rows[3].Description, "Old USB \"Dongle\"");
  EXPECT_EQ(rows[3].InterfaceIndex, 3);

  // The summary is the pseudo adapter's row and equals the sum of the adapters.
  const TVLMInterfaceTotal* all = VLMAllConnectionsTotal(rows);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->IdInterface, 1);
  TVLMBandwidth sum;
  for (const auto& row : rows)
    if (&row != all) {
      sum.Receive += row.Bytes.Receive;
      sum.Send += row.Bytes.Send;
      sum.Total += row.Bytes.Total;
    }
  EXPECT_EQ(all->Bytes, sum);
  // Totals beyond 32 bits stay exact.
  EXPECT_EQ(db->DBGetInterfaceTotalBandwidth(2026)[2].Bytes.Total, 6442450944);
  EXPECT_TRUE(db->DBGetInterfaceTotalBandwidth(2024).empty());
}

TEST_F(ReportQueries, DetailOfOneAdapterByKey) {
  auto db = Open();
  EXPECT_EQ(db->DBGetInterfaceDetailBandwidth(2025, 3), (TVLMBandwidth{3145728, 2048, 3147776}));
  // No data for that adapter in that year: nothing, so the window keeps what it showed.
  EXPECT_FALSE(db->DBGetInterfaceDetailBandwidth(2026, 4).has_value());
}

TEST_F(ReportQueries, MonthsOfOneAdapterByInterfaceName) {
  auto db = Open();
  const TVLMMonthlyBandwidth vfake0 = db->DBGetInterfaceMonthlyBandwidth(2025, "vfake0");
  EXPECT_EQ(vfake0[2], (TVLMBandwidth{1536, 512, 2048}));  // March
  std::string number, unit;
  SplitByteCount(vfake0[2].Receive, number, unit);
  EXPECT_EQ(number + " " + unit, "1.50 KB");
  EXPECT_EQ(vfake0[5], TVLMBandwidth{});  // June: only the gone adapter has a row
  EXPECT_EQ(vfake0[6], (TVLMBandwidth{100000, 50000, 150000}));

  // vfake1 was stored with index 9 and is index 3 now, the index usb0 was stored with: by name
  // its own rows are found, and none of usb0's.
  const TVLMMonthlyBandwidth vfake1 = db->DBGetInterfaceMonthlyBandwidth(2025, "vfake1");
  EXPECT_EQ(vfake1[2].Receive, 3145728);
  EXPECT_EQ(vfake1[5], TVLMBandwidth{});
  EXPECT_EQ(db->DBGetInterfaceMonthlyBandwidth(2026, "vfake1")[7].Receive, 5368709120);

  // Names are bound values: quotes are data, and an unknown name has no rows.
  for (const char* name : {"", "x' OR '1'='1", "vfake0\" OR 1=1 --"})
    EXPECT_EQ(db->DBGetInterfaceMonthlyBandwidth(2025, name), TVLMMonthlyBandwidth{}) << name;

  const auto table = db->DBGetAllInterfaceMonthlyBandwidth(
      2025, {{"first", "vfake1"}, {"second", "vfake0"}, {"nobody", "none"}});
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].Description, "first");
  EXPECT_EQ(table[0].Months, vfake1);
  EXPECT_EQ(table[1].Months, vfake0);
  EXPECT_EQ(table[2].Months, TVLMMonthlyBandwidth{});
}

TEST_F(ReportQueries, YearsOfOneAdapterByInterfaceName) {
  auto db = Open();
  const auto years = db->DBGetInterfaceAnnuallyBandwidth("vfake1");
  ASSERT_EQ(years.size(), 2u);
  EXPECT_EQ(years[0].Year, 2025);
  EXPECT_EQ(years[0].Bytes, (TVLMBandwidth{3145728, 2048, 3147776}));
  EXPECT_EQ(years[1].Year, 2026);
  EXPECT_EQ(years[1].Bytes.Send, 1073741824);
  EXPECT_TRUE(db->DBGetInterfaceAnnuallyBandwidth("eth9").empty());

  const auto known = db->DBGetListInterface();
  ASSERT_EQ(known.size(), 4u);
  EXPECT_EQ(known[2].InterfaceName, "vfake1");
  EXPECT_EQ(known[2].InterfaceIndex, 9);
}

TEST_F(ReportQueries, EmptyDatabaseGivesEmptyReports) {
  auto db = Open(false);
  EXPECT_TRUE(db->DBGetListYearData().empty());
  EXPECT_TRUE(db->DBGetInterfaceTotalBandwidth(2025).empty());
  EXPECT_EQ(db->DBGetInterfaceMonthlyBandwidth(2025, "vfake0"), TVLMMonthlyBandwidth{});
  EXPECT_TRUE(db->DBGetInterfaceAnnuallyBandwidth("vfake0").empty());
  EXPECT_EQ(db->DBProcessGetProcessNameOnDB(1), "");
}

TEST_F(ReportQueries, ClosedConnection) {
  // No database file and no core file: the connection stays closed. The lists that test the
  // connection come back empty; the others raise the layer's error.
  vlm::test::fake().module = tmp / "nowhere/bin/VelmoraMeter";
  TVLMDatabaseSystem db(vlm::test::fake(), nullptr);
  ASSERT_FALSE(db.Connected());
  EXPECT_TRUE(db.DBGetListYearData().empty());
  EXPECT_TRUE(db.DBGetListInterface().empty());
  EXPECT_THROW(db.DBGetInterfaceTotalBandwidth(2025), EQVDatabaseError);
  EXPECT_THROW(db.DBGetInterfaceMonthlyBandwidth(2025, "vfake0"), EQVDatabaseError);
}

}  // namespace

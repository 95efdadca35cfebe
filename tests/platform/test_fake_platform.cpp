// The fake backend behaves the way the core relies on: a machine without adapters answers with
// the no-data code, and an index without a row is "not found".
#include <gtest/gtest.h>

#include "platform/fake/FakePlatform.h"

using namespace vlm::platform;

TEST(FakePlatform, EmptyMachineAndMissingRowFailWithTheirCodes) {
  fake::FakePlatform fake;
  std::vector<AdapterInfo> adapters;
  EXPECT_EQ(fake.adaptersInfo(adapters).code, kErrorNoData);

  IfRow eth0;
  eth0.name = "\\DEVICE\\TCPIP_eth0";
  eth0.index = 2;
  fake.rows.push_back(eth0);
  IfRow row;
  row.index = 3;
  EXPECT_EQ(fake.ifEntry(row).code, kErrorNotFound);
  row.index = 2;
  ASSERT_TRUE(fake.ifEntry(row).ok());
  EXPECT_EQ(row.name, "\\DEVICE\\TCPIP_eth0");
  EXPECT_EQ(fake.ifEntryCalls, 2);
}

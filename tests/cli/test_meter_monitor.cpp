// The sampling pass of `velmora live` (and of the sampling benchmark): every adapter in the
// list's order, inside one counter pass of the platform that closes whatever happens.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "cli/MeterMonitor.h"
#include "platform/fake/FakePlatform.h"
#include "tests/support/FakeMachine.h"

namespace {

using vlm::platform::AdapterInfo;
using vlm::platform::IfRow;

void ScriptTwoAdapters(vlm::platform::fake::FakePlatform& fake) {
  fake.reset();
  for (uint32_t index : {2u, 3u}) {
    AdapterInfo info;
    info.index = index;
    info.adapterName = "eth" + std::to_string(index);
    fake.adapters.push_back(info);
    IfRow row;
    row.index = index;
    row.name = "\\DEVICE\\TCPIP_" + info.adapterName;
    fake.rows.push_back(row);
  }
}

TEST(MeterMonitorPass, EveryAdapterIsSampledInsideOneCounterPass) {
  auto& fake = vlm::test::fake();
  ScriptTwoAdapters(fake);
  vlm::cli::MeterMonitor monitor(fake);

  std::vector<int32_t> order;
  monitor.ForEachInPass([&](vlm::cli::MeterAdapter& adapter) {
    order.push_back(adapter.AdapterIndex());
    EXPECT_EQ(fake.openCounterPasses, 1);
    EXPECT_TRUE(adapter.UpdateTraffic());
  });
  EXPECT_EQ(order, (std::vector<int32_t>{0, 2, 3}));  // "All Connections" first
  EXPECT_EQ(fake.counterPassBegins, 1);
  EXPECT_EQ(fake.counterPassEnds, 1);
  EXPECT_EQ(fake.ifTableCalls, 1);
  EXPECT_EQ(fake.ifEntryCalls, 2);
  EXPECT_EQ(fake.readsInCounterPass, 3);

  // An interface that went away raises out of the pass; the pass is closed all the same.
  fake.rows.pop_back();
  EXPECT_THROW(
      monitor.ForEachInPass([](vlm::cli::MeterAdapter& adapter) { adapter.UpdateTraffic(); }),
      std::exception);
  EXPECT_EQ(fake.counterPassBegins, 2);
  EXPECT_EQ(fake.openCounterPasses, 0);
}

}  // namespace

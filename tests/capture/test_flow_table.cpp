// The reader's flat table of per-flow totals, against std::map under random adds, look-ups and
// erasures. The table is kept small and crowded (cookies in a narrow range, two interfaces), so
// that probe runs are long, wrap around the end, and erasures must shift entries back.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>

#include "capture/kernel/VLMFlowTable.h"

TEST(FlowTable, AgreesWithAMapThroughRandomAddsAndErasures) {
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    TVLMFlowTable<uint64_t> table;
    std::map<std::pair<uint64_t, uint32_t>, uint64_t> reference;
    for (int step = 0; step < 20000; ++step) {
      const uint64_t cookie = random() % 97;
      const uint32_t ifindex = random() % 2 + 1;
      const unsigned what = random() % 3;
      if (what == 0) {
        table(cookie, ifindex) += step;
        reference[{cookie, ifindex}] += step;
      } else if (what == 1) {
        table.Erase(cookie, ifindex);
        reference.erase({cookie, ifindex});
      } else {
        const uint64_t* found = table.Find(cookie, ifindex);
        const auto it = reference.find({cookie, ifindex});
        ASSERT_EQ(found != nullptr, it != reference.end()) << "step " << step;
        if (found) {
          ASSERT_EQ(*found, it->second) << "step " << step;
        }
      }
      ASSERT_EQ(table.Size(), reference.size()) << "step " << step;
    }
    for (const auto& [key, value] : reference) {
      const uint64_t* found = table.Find(key.first, key.second);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(*found, value);
    }
  }
}

TEST(FlowTable, GrowingKeepsEveryValue) {
  TVLMFlowTable<uint64_t> table;
  for (uint64_t cookie = 1; cookie <= 20000; ++cookie) table(cookie, 3) = cookie * 7;
  EXPECT_EQ(table.Size(), 20000u);
  for (uint64_t cookie = 1; cookie <= 20000; ++cookie) {
    const uint64_t* found = table.Find(cookie, 3);
    ASSERT_NE(found, nullptr) << cookie;
    EXPECT_EQ(*found, cookie * 7);
  }
  EXPECT_EQ(table.Find(1, 4), nullptr);  // same cookie, another interface
}

// `velmora live --json` on the fake machine: the rates it prints are the counters' movement,
// 64 bits wide (eight adapters at 100 Gbit/s, and "All Connections" over them).
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <vector>

#include "cli/ArgumentParser.h"
#include "cli/Command.h"
#include "platform/fake/FakePlatform.h"
#include "tests/support/FakeMachine.h"

// The program's registry lives in main.cpp; this test links the one command it runs.
namespace vlm::cli {
namespace {
std::vector<Command>& Registry() {
  static std::vector<Command> registry;
  return registry;
}
}  // namespace
Registration::Registration(Command command) {
  Registry().push_back(std::move(command));
}
const std::vector<Command>& commands() {
  return Registry();
}
}  // namespace vlm::cli

namespace {

size_t Occurrences(const std::string& Text, const std::string& Part) {
  size_t n = 0;
  for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1)) ++n;
  return n;
}

TEST(LiveCommand, JsonRatesAre64BitCounterMovements) {
  auto& fake = vlm::test::fake();
  fake.reset();
  for (uint32_t i = 0; i < 8; ++i) vlm::test::AddFakeAdapter(2 + i, "eth" + std::to_string(i));
  constexpr uint64_t kSecond = 12'500'000'000;  // 100 Gbit/s
  fake.onCounterPass = [](vlm::platform::fake::FakePlatform& f) {
    for (auto& row : f.rows) {
      row.inOctets64 += kSecond;
      row.outOctets64 += kSecond / 2;
      row.inOctets = static_cast<uint32_t>(row.inOctets64);
      row.outOctets = static_cast<uint32_t>(row.outOctets64);
    }
  };
  const vlm::cli::Command* live = nullptr;
  for (const auto& c : vlm::cli::commands())
    if (c.name == "live") live = &c;
  ASSERT_NE(live, nullptr);
  const auto args =
      vlm::cli::ArgumentParser("live", live->syntax).Parse({"--count", "1", "--json"});

  std::ostringstream out;
  std::streambuf* old = std::cout.rdbuf(out.rdbuf());
  const int status = live->run(fake, args);
  std::cout.rdbuf(old);
  fake.reset();

  EXPECT_EQ(status, 0);
  EXPECT_EQ(Occurrences(out.str(), "\"rx\":12500000000,\"tx\":6250000000}"), 8u) << out.str();
  EXPECT_EQ(Occurrences(out.str(), "\"rx\":100000000000,\"tx\":50000000000}"), 1u) << out.str();
}

}  // namespace

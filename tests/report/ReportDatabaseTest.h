// The fixture of the report tests that open the database through the meter's own database object
// on the fake platform.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/fake/FakePlatform.h"
#include "tests/report/ReportFixture.h"
#include "tests/support/FakeMachine.h"
#include "tests/support/TempDir.h"

namespace vlm::test {

// A fake machine whose per-machine folder is a scratch folder and whose program folder is the
// build's (so that the settings provider and the core file are found); skips without sqlite3.
class ReportDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveSqliteCli()) GTEST_SKIP() << "the sqlite3 command line is not installed";
    auto& machine = fake();
    machine.reset();
    machine.commonFolder = tmp.path().string();
    machine.module = std::string(VLM_BIN_DIR) + "/VelmoraMeter";
  }
  void TearDown() override { fake().reset(); }

  TempDir tmp;
};

}  // namespace vlm::test

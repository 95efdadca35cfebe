// The service's allocator and SQLite settings. A program of its own: SQLite takes its settings
// only before its first use in the process.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "service/VLMResidentMemory.h"

TEST(ResidentMemory, FirstReadTakesNoPageCacheBlockAndALateCallSaysWhy) {
  std::string error;
  ASSERT_TRUE(VLMLimitResidentMemory(error)) << error;
  EXPECT_EQ(error, "");

  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("vlm-resident-" + std::to_string(getpid()) + ".sqlite");
  std::filesystem::remove(file);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  const sqlite3_int64 before = sqlite3_memory_used();
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(a); INSERT INTO t VALUES(1); SELECT a FROM t;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // SQLite's default takes twenty 4 KiB pages at the first read, in one block; the pages used
  // here are two or three.
  EXPECT_LT(sqlite3_memory_used() - before, 20 * 4096);
  sqlite3_close(db);
  std::filesystem::remove(file);

  // SQLite is in use now: its settings can no longer change, and the call says so.
  error.clear();
  EXPECT_FALSE(VLMLimitResidentMemory(error));
  EXPECT_NE(error.find("page cache"), std::string::npos) << error;
}

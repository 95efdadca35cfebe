#include "service/VLMResidentMemory.h"

#include <malloc.h>
#include <sqlite3.h>

bool VLMLimitResidentMemory(std::string& Error) {
  bool ok = true;
  auto fail = [&](const std::string& What) {
    if (!Error.empty()) Error += "; ";
    Error += What;
    ok = false;
  };
  // glibc gives every thread that allocates an arena of its own (up to eight per core), each
  // keeping its freed blocks and its top resident. The worker, the writer and the plan watch
  // allocate a little each and never contend: one arena serves them all.
  if (mallopt(M_ARENA_MAX, 1) != 1) fail("cannot limit the allocator to one arena");
  // A fixed threshold (the default one climbs after every large block freed): freed memory at
  // the top of the heap beyond 64 KiB goes back to the kernel.
  if (mallopt(M_TRIM_THRESHOLD, 64 * 1024) != 1) fail("cannot set the allocator's trim threshold");

  // Lookaside: SQLite carves about 120 KiB per connection into small slots and links them
  // all up front, so every page of it is resident from the open on. It saves malloc calls for
  // statements prepared and parsed in bulk; the writer prepares its few statements once.
  if (const int rc = sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 0, 0); rc != SQLITE_OK)
    fail(std::string("cannot turn off SQLite's lookaside: ") + sqlite3_errstr(rc));
  // No bulk allocation of the page cache either (SQLite links up twenty pages' worth at the
  // first read): pages are allocated as the cache fills, up to its cache_size.
  if (const int rc = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0); rc != SQLITE_OK)
    fail(std::string("cannot turn off SQLite's initial page cache: ") + sqlite3_errstr(rc));
  return ok;
}

void VLMReleaseFreeMemory() {
  malloc_trim(0);
}

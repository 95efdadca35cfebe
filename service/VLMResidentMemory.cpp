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
  // A fixed threshold (the default one climbs after every large block freed): freed memory at
  // the top of the heap beyond 64 KiB goes back to the kernel. Both are hints: an allocator
  // that is not glibc's (a sanitizer's, or one preloaded by the administrator) refuses them,
  // and the service then simply runs with that allocator's own policy.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024);

  // SQLite allocates twenty pages' worth of page cache in one block at a connection's first
  // read and links them all up front (about 90 KiB resident at once). Without that block the
  // pages are allocated one at a time as the cache fills, up to its cache_size; the writer
  // touches a handful. (Debian's SQLite is built without lookaside, the other up-front block.)
  if (const int rc = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0); rc != SQLITE_OK)
    fail(std::string("cannot turn off SQLite's initial page cache block: ") + sqlite3_errstr(rc));
  return ok;
}

void VLMReleaseFreeMemory() {
  malloc_trim(0);
}

// A long-running process's resident set holds every page of code it ever ran and, since the
// kernel maps up to 64 KiB of already-cached file pages around each page fault, many it never
// ran: starting up (reading settings, creating tables, checking the database) touches code all
// over the program and its libraries, and all of that stays mapped for as long as it runs.
#pragma once

#include <cstddef>
#include <string>

namespace vlm::platform {

struct DroppedPages {
  size_t mappings = 0;  // mappings advised
  size_t bytes = 0;     // their size (not all of it was resident)
};

// Drops the process's pages of code and read-only data read from files (never a page the
// process wrote: see parsers/MemoryMaps.h) and asks the kernel to read those mappings a page at
// a time from now on, so that only the pages still used come back, one by one, as they are
// used. Pages no other process maps leave the page cache too (otherwise the next fault would
// map their neighbours again). Costs a page fault for each page used afterwards (a disk read
// for those that left the cache). False with `error` when the mappings cannot be read; a
// kernel that does not know one of the advices only drops less.
bool dropFileBackedPages(DroppedPages& dropped, std::string& error);

}  // namespace vlm::platform

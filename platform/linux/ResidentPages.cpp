#include "platform/linux/ResidentPages.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/SystemFiles.h"
#include "platform/linux/parsers/MemoryMaps.h"

#ifndef MADV_PAGEOUT
#define MADV_PAGEOUT 21  // Linux 5.4; older headers lack it
#endif

namespace vlm::platform {

bool dropFileBackedPages(DroppedPages& dropped, std::string& error) {
  int readError = 0;
  const auto smaps = readSmallFile("/proc/self/smaps", &readError, 16 << 20);
  if (!smaps) {
    error = std::string("cannot read /proc/self/smaps: ") + std::strerror(readError);
    return false;
  }
  dropped = {};
  for (const auto& mapping : parsers::parseDroppableFileMappings(*smaps)) {
    void* begin = reinterpret_cast<void*>(mapping.begin);
    const size_t length = mapping.end - mapping.begin;
    // Without read-around, a fault reads its own page alone; fault-around still maps the
    // neighbours that are in the page cache, hence the page-out before the drop. The page-out
    // leaves alone the pages other processes map (a shared C library): for those only this
    // process's mapping goes. Each is a hint the kernel may refuse (EINVAL before 5.4): a
    // failure keeps more resident and breaks nothing.
    madvise(begin, length, MADV_RANDOM);
    madvise(begin, length, MADV_PAGEOUT);
    // Safe on a private mapping only because it holds no page of its own (the parser checks):
    // every page dropped is read again from the file, unchanged.
    madvise(begin, length, MADV_DONTNEED);
    ++dropped.mappings;
    dropped.bytes += length;
  }
  return true;
}

}  // namespace vlm::platform

/*
 * Padding 0: no spare space is kept at the top of the heap.
 */
#include "platform/session/WorkingSet.h"

#include <malloc.h>

namespace vlm::platform {

void TrimWorkingSet() {
  ::malloc_trim(0);
}

}  // namespace vlm::platform

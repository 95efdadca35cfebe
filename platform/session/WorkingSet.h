// Gives the heap's free memory back to the system (the idle footprint of the desktop meter).
#pragma once

namespace vlm::platform {

// Returns free heap pages to the kernel (malloc_trim); the program's data is untouched.
void TrimWorkingSet();

}  // namespace vlm::platform

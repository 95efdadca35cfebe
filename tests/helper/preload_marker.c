/* Loaded through LD_PRELOAD, it leaves a file behind: proof that a program ran code the caller's
   environment chose. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void Mark(void) {
  const char* path = getenv("VLM_PRELOAD_MARKER");
  if (path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) close(fd);
  }
}

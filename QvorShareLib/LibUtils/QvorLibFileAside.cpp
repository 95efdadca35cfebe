#include "QvorShareLib/LibUtils/QvorLibFileAside.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

std::string QVMoveAside(const std::string& Path, const std::string& Suffix) {
  for (int number = 1; number < 1000; ++number) {
    const std::string aside =
        number == 1 ? Path + Suffix : Path + "." + std::to_string(number) + Suffix;
    // RENAME_NOREPLACE makes "is the name free" and the move one step, so two programs that
    // reject a file at the same moment cannot both take the same name.
    if (renameat2(AT_FDCWD, Path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
      return aside;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return {};
    // A file system without RENAME_NOREPLACE: a hard link fails the same way on a taken name.
    if (link(Path.c_str(), aside.c_str()) == 0) {
      if (unlink(Path.c_str()) == 0) return aside;
      unlink(aside.c_str());
      return {};
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

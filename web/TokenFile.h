// The bearer token of `velmora serve --token-file FILE`. The file is a secret: it must be a
// regular file owned by the caller or by root, readable by its owner and at most its group
// (mode 0600 or 0640, or stricter), else it is refused with the reason.
#pragma once

#include <sys/types.h>

#include <string>

namespace vlm::web {

// The token: the file's first line without surrounding blanks. Raises std::runtime_error saying
// why the file is refused (missing, wrong owner, readable by others, empty).
std::string ReadTokenFile(const std::string& Path, uid_t Caller);

}  // namespace vlm::web

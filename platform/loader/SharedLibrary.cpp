#include "platform/loader/SharedLibrary.h"

#include <dlfcn.h>

namespace vlm::platform {

SharedLibrary::SharedLibrary(const std::string& file, bool keepLoaded) {
  // RTLD_LOCAL: a loaded library's symbols must not stand in for anything of the program's.
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | (keepLoaded ? RTLD_NODELETE : 0));
  if (!handle_) {
    const char* error = dlerror();
    error_ = error ? error : "dlopen failed";
  }
}

SharedLibrary::~SharedLibrary() {
  if (handle_) dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) const {
  if (!handle_) return nullptr;
  return dlsym(handle_, name);
}

}  // namespace vlm::platform

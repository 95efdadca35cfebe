// Owns one shared library loaded at run time (dlopen), closed in the destructor.
//
// Programs load libraries this way that they need only in some configurations (the
// connection-settings provider beside the programs, the packet capture library, the PostgreSQL
// client library of a fleet), so that a start without them neither fails nor maps them.
#pragma once

#include <string>

namespace vlm::platform {

class SharedLibrary {
 public:
  // Loads `file`: a path, or a bare file name that the dynamic loader looks for in its usual
  // places (LD_LIBRARY_PATH, the system's library folders). Check loaded() afterwards; error()
  // tells why it did not load.
  explicit SharedLibrary(const std::string& file);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }
  // The address of an exported symbol, or null.
  void* symbol(const char* name) const;
  // Sets the function pointer `slot` to the export `name`; false (and a null slot) when the
  // library lacks it.
  template <typename Function>
  bool resolve(Function& slot, const char* name) const {
    slot = reinterpret_cast<Function>(symbol(name));
    return slot != nullptr;
  }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace vlm::platform

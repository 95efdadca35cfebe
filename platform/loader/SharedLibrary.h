// Owns one shared library loaded at run time (dlopen), closed in the destructor.
//
// Programs load libraries this way that they need only in some configurations (the
// connection-settings provider beside the programs, the packet capture library, the PostgreSQL
// client library of a fleet), so that a start without them neither fails nor maps them.
#pragma once

#include <memory>
#include <string>

namespace vlm::platform {

class SharedLibrary {
 public:
  // Loads `file`: a path, or a bare file name that the dynamic loader looks for in its usual
  // places (LD_LIBRARY_PATH, the system's library folders). Check loaded() afterwards; error()
  // tells why it did not load.
  // `keepLoaded`: the library stays in the process after this object is gone (RTLD_NODELETE),
  // for a library that must never be unloaded.
  explicit SharedLibrary(const std::string& file, bool keepLoaded = false);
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

// One process-wide table of a library's functions, loaded by whichever thread asks first and
// never unloaded: handles and results of the library may be released late, by objects whose
// destruction order is not ours to fix. `Table` has `static constexpr const char* FileName` and
// `static std::unique_ptr<Table> Load(const std::string& file, std::string& error)`.
template <class Table>
class ProcessLibrary {
 public:
  // The process's table, loaded on the first call; null when it cannot be used.
  static const Table* get() { return state().table.get(); }
  // Why it cannot be used; empty when it can.
  static const std::string& error() { return state().error; }

 private:
  struct State {
    std::unique_ptr<Table> table;
    std::string error;
  };
  static const State& state() {
    static const State* loaded = [] {
      auto* made = new State;
      made->table = Table::Load(Table::FileName, made->error);
      return made;
    }();
    return *loaded;
  }
};

}  // namespace vlm::platform

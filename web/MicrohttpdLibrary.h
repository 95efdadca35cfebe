// The HTTP server library (libmicrohttpd), loaded when a server is first started.
//
// `velmora` does not link libmicrohttpd: it brings GnuTLS and its helpers, whose loading and
// global set-up every start of every command would pay, while only `velmora serve` uses them.
// The first server loads "libmicrohttpd.so.12" and resolves the functions it calls into this
// table; microhttpd.h is used for its types only. The library stays loaded until the process
// ends.
#pragma once

#include <microhttpd.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "platform/loader/SharedLibrary.h"

namespace vlm::web {

// Every libmicrohttpd function the server calls, one entry each. A call to anything not listed
// here does not link: add it here.
#define VLM_MICROHTTPD_LIBRARY_FUNCTIONS(F) \
  F(MHD_add_response_header)                \
  F(MHD_create_response_from_buffer)        \
  F(MHD_destroy_response)                   \
  F(MHD_get_connection_values)              \
  F(MHD_get_daemon_info)                    \
  F(MHD_lookup_connection_value)            \
  F(MHD_queue_response)                     \
  F(MHD_start_daemon)                       \
  F(MHD_stop_daemon)

class MicrohttpdLibrary {
 public:
  // The library's file name; the dynamic loader looks for it in its usual places.
  static constexpr const char* FileName = "libmicrohttpd.so.12";

  // The process's libmicrohttpd, loaded on the first call. Raises std::runtime_error saying
  // why when it cannot be used.
  static const MicrohttpdLibrary& Get();

  // Loads `File` and resolves every function. Null when the file does not load or lacks one
  // of them; `Error` then says which and why.
  static std::unique_ptr<MicrohttpdLibrary> Load(const std::string& File, std::string& Error);

#define VLM_MICROHTTPD_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
  VLM_MICROHTTPD_LIBRARY_FUNCTIONS(VLM_MICROHTTPD_LIBRARY_MEMBER)
#undef VLM_MICROHTTPD_LIBRARY_MEMBER

 private:
  explicit MicrohttpdLibrary(std::unique_ptr<vlm::platform::SharedLibrary> Library);
  std::unique_ptr<vlm::platform::SharedLibrary> FLibrary;
};

}  // namespace vlm::web

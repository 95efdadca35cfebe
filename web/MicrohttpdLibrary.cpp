/*
 * Loads the libmicrohttpd file and fills the table of function pointers, one resolve per listed
 * function, and hands out the instance kept by ProcessLibrary.
 */
#include "web/MicrohttpdLibrary.h"

#include <stdexcept>

namespace vlm::web {

MicrohttpdLibrary::MicrohttpdLibrary(std::unique_ptr<vlm::platform::SharedLibrary> Library)
    : FLibrary(std::move(Library)) {}

std::unique_ptr<MicrohttpdLibrary> MicrohttpdLibrary::Load(const std::string& File,
                                                           std::string& Error) {
  // Cleared first, so after a success it is empty.
  Error.clear();
  auto library = std::make_unique<vlm::platform::SharedLibrary>(File);
  if (!library->loaded()) {
    Error = "the HTTP server library " + File + " is not installed or does not load (" +
            library->error() + "); velmora serve needs the package libmicrohttpd12";
    return nullptr;
  }
  std::unique_ptr<MicrohttpdLibrary> mhd(new MicrohttpdLibrary(std::move(library)));
// Expanded once per name of VLM_MICROHTTPD_LIBRARY_FUNCTIONS; the first name that does not resolve
// returns null with that name in Error, and the partly filled table is freed.
#define VLM_MICROHTTPD_LIBRARY_RESOLVE(name)                                  \
  if (!mhd->FLibrary->resolve(mhd->name, #name)) {                            \
    Error = "the HTTP server library " + File + " lacks the function " #name; \
    return nullptr;                                                           \
  }
  VLM_MICROHTTPD_LIBRARY_FUNCTIONS(VLM_MICROHTTPD_LIBRARY_RESOLVE)
#undef VLM_MICROHTTPD_LIBRARY_RESOLVE
  return mhd;
}

const MicrohttpdLibrary& MicrohttpdLibrary::Get() {
  using Process = vlm::platform::ProcessLibrary<MicrohttpdLibrary>;
  // Raises at each call while no library is held, with the text of Process::error().
  if (!Process::get()) throw std::runtime_error(Process::error());
  return *Process::get();
}

}  // namespace vlm::web

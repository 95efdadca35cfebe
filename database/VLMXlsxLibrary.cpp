/*
 * Loads libxlsxwriter and fills the function table. Load opens the file, then resolves each name
 * listed in VLM_XLSX_LIBRARY_FUNCTIONS into the member of the same name, and stops with an error
 * text at the first failure. Get and Unavailable both read the same ProcessLibrary holder.
 */
#include "database/VLMXlsxLibrary.h"

#include <stdexcept>

TVLMXlsxLibrary::TVLMXlsxLibrary(std::unique_ptr<vlm::platform::SharedLibrary> Library)
    : FLibrary(std::move(Library)) {}

std::unique_ptr<TVLMXlsxLibrary> TVLMXlsxLibrary::Load(const std::string& File,
                                                       std::string& Error) {
  Error.clear();
  auto library = std::make_unique<vlm::platform::SharedLibrary>(File);
  if (!library->loaded()) {
    Error = "the .xlsx library " + File + " is not installed or does not load (" +
            library->error() + "); an .xlsx export needs the package libxlsxwriter4";
    return nullptr;
  }
  std::unique_ptr<TVLMXlsxLibrary> xlsx(new TVLMXlsxLibrary(std::move(library)));
// Each expansion checks one entry. The early return destroys xlsx, and the SharedLibrary it owns
// with it, at the first name that does not resolve.
#define VLM_XLSX_LIBRARY_RESOLVE(name)                                  \
  if (!xlsx->FLibrary->resolve(xlsx->name, #name)) {                    \
    Error = "the .xlsx library " + File + " lacks the function " #name; \
    return nullptr;                                                     \
  }
  VLM_XLSX_LIBRARY_FUNCTIONS(VLM_XLSX_LIBRARY_RESOLVE)
#undef VLM_XLSX_LIBRARY_RESOLVE
  return xlsx;
}

const TVLMXlsxLibrary& TVLMXlsxLibrary::Get() {
  using Process = vlm::platform::ProcessLibrary<TVLMXlsxLibrary>;
  if (!Process::get()) throw std::runtime_error(Process::error());
  return *Process::get();
}

const std::string& TVLMXlsxLibrary::Unavailable() {
  return vlm::platform::ProcessLibrary<TVLMXlsxLibrary>::error();
}

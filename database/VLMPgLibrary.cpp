/*
 * Loads libpq by file name and resolves each listed function into the member of the same name. It
 * serves the process-wide instance through vlm::platform::ProcessLibrary, whose get() gives the
 * loaded table and whose error() gives the reason loading failed.
 */
#include "database/VLMPgLibrary.h"

#include "QvorShareLib/LibUtils/QvorDatabaseConnection.h"

TVLMPgLibrary::TVLMPgLibrary(std::unique_ptr<vlm::platform::SharedLibrary> Library)
    : FLibrary(std::move(Library)) {}

std::unique_ptr<TVLMPgLibrary> TVLMPgLibrary::Load(const std::string& File, std::string& Error) {
  Error.clear();
  auto library = std::make_unique<vlm::platform::SharedLibrary>(File);
  // The message names the file, the loader's reason and the package that provides it.
  if (!library->loaded()) {
    Error = "the PostgreSQL client library " + File + " is not installed or does not load (" +
            library->error() + "); a PostgreSQL store needs the package libpq5";
    return nullptr;
  }
  std::unique_ptr<TVLMPgLibrary> pq(new TVLMPgLibrary(std::move(library)));
// Expanded once per entry of VLM_PG_LIBRARY_FUNCTIONS. The first missing symbol ends the load, and
// the partly filled table is destroyed together with the library.
#define VLM_PG_LIBRARY_RESOLVE(name)                                                \
  if (!pq->FLibrary->resolve(pq->name, #name)) {                                    \
    Error = "the PostgreSQL client library " + File + " lacks the function " #name; \
    return nullptr;                                                                 \
  }
  VLM_PG_LIBRARY_FUNCTIONS(VLM_PG_LIBRARY_RESOLVE)
#undef VLM_PG_LIBRARY_RESOLVE
  return pq;
}

const TVLMPgLibrary& TVLMPgLibrary::Get() {
  using Process = vlm::platform::ProcessLibrary<TVLMPgLibrary>;
  // A null get() means loading failed, and its error text becomes the raised message.
  if (!Process::get()) throw EQVDatabaseError(-1, Process::error());
  return *Process::get();
}

const std::string& TVLMPgLibrary::Unavailable() {
  return vlm::platform::ProcessLibrary<TVLMPgLibrary>::error();
}

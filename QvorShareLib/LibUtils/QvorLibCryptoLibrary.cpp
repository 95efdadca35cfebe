/*
 * Loads libcrypto at run time and resolves each listed function into the class's pointer table.
 * Unlike the SQLite table, Get returns null instead of raising, so callers test it and read
 * Unavailable for the reason.
 */
#include "QvorShareLib/LibUtils/QvorLibCryptoLibrary.h"

TQVCryptoLibrary::TQVCryptoLibrary(std::unique_ptr<vlm::platform::SharedLibrary> Library)
    : FLibrary(std::move(Library)) {}

std::unique_ptr<TQVCryptoLibrary> TQVCryptoLibrary::Load(const std::string& File,
                                                         std::string& Error) {
  Error.clear();
  auto library = std::make_unique<vlm::platform::SharedLibrary>(File);
  if (!library->loaded()) {
    Error = "the crypto library " + File + " is not installed or does not load (" +
            library->error() + "); it comes with the package libssl3";
    return nullptr;
  }
  std::unique_ptr<TQVCryptoLibrary> crypto(new TQVCryptoLibrary(std::move(library)));
// Any function the library lacks stops the load at that name with a null result, and Error names
// that function.
#define QV_CRYPTO_LIBRARY_RESOLVE(name)                                  \
  if (!crypto->FLibrary->resolve(crypto->name, #name)) {                 \
    Error = "the crypto library " + File + " lacks the function " #name; \
    return nullptr;                                                      \
  }
  QV_CRYPTO_LIBRARY_FUNCTIONS(QV_CRYPTO_LIBRARY_RESOLVE)
#undef QV_CRYPTO_LIBRARY_RESOLVE
  return crypto;
}

const TQVCryptoLibrary* TQVCryptoLibrary::Get() {
  return vlm::platform::ProcessLibrary<TQVCryptoLibrary>::get();
}

const std::string& TQVCryptoLibrary::Unavailable() {
  return vlm::platform::ProcessLibrary<TQVCryptoLibrary>::error();
}

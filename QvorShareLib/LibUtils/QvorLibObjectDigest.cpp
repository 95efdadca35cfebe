// The digest of the general functions, in a unit of its own: a program that never asks for a
// digest (the service) then does not link even the table of the crypto library.
#include "QvorShareLib/LibUtils/QvorLibCryptoLibrary.h"
#include "QvorShareLib/LibUtils/QvorLibObjectFunctions.h"

std::string TQVGeneralFunctions::QVMD5(const std::string& StrGiven) const {
  // One-shot digest: no context object to own. Texts are UTF-8 throughout the library, so
  // the digest is that of the UTF-8 bytes.
  // Without the crypto library there is no digest: the empty text, as for any failure.
  const TQVCryptoLibrary* crypto = TQVCryptoLibrary::Get();
  if (!crypto) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (crypto->EVP_Digest(StrGiven.data(), StrGiven.size(), digest, &length, crypto->EVP_md5(),
                         nullptr) != 1)
    return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0x0F];
  }
  return text;
}

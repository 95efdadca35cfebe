#include "QvorShareLib/LibUtils/QvorConfiguratorEnvelope.h"

#include <climits>
#include <memory>

#include "QvorShareLib/LibUtils/QvorLibCryptoLibrary.h"

namespace {

// The process's libcrypto; raises EQVEnvelopeError saying why when it cannot be loaded.
const TQVCryptoLibrary& Crypto() {
  const TQVCryptoLibrary* crypto = TQVCryptoLibrary::Get();
  if (!crypto) throw EQVEnvelopeError(TQVCryptoLibrary::Unavailable());
  return *crypto;
}

// One owner per OpenSSL object.
struct BioFree {
  // Only a BIO made through the loaded library reaches here.
  void operator()(BIO* b) const { TQVCryptoLibrary::Get()->BIO_free_all(b); }
};
using TQVBio = std::unique_ptr<BIO, BioFree>;

struct CmsFree {
  void operator()(CMS_ContentInfo* c) const { TQVCryptoLibrary::Get()->CMS_ContentInfo_free(c); }
};
using TQVCmsContentInfo = std::unique_ptr<CMS_ContentInfo, CmsFree>;

// Raises the error of `call` with the reasons OpenSSL queued for it, and leaves the queue empty
// so that a later failure does not report stale reasons.
[[noreturn]] void Raise(const char* call, const char* fallback = "failed") {
  const TQVCryptoLibrary& crypto = Crypto();
  std::string text = call;
  text += ": ";
  bool first = true;
  while (unsigned long code = crypto.ERR_get_error()) {
    const char* reason = crypto.ERR_reason_error_string(code);
    if (!first) text += "; ";
    if (reason) {
      text += reason;
    } else {
      char buf[256];
      crypto.ERR_error_string_n(code, buf, sizeof buf);
      text += buf;
    }
    first = false;
  }
  if (first) text += fallback;
  throw EQVEnvelopeError(text);
}

int CheckedLength(size_t size, const char* call) {
  if (size > static_cast<size_t>(INT_MAX)) Raise(call, "input too large");
  return static_cast<int>(size);
}

TQVBio MemoryBio(std::span<const uint8_t> bytes, const char* call) {
  // A read-only memory BIO over the caller's bytes; an empty span still needs a valid pointer.
  static const uint8_t empty = 0;
  TQVBio bio(Crypto().BIO_new_mem_buf(bytes.empty() ? &empty : bytes.data(),
                                      CheckedLength(bytes.size(), call)));
  if (!bio) Raise("BIO_new_mem_buf");
  return bio;
}

TQVBio WritableBio() {
  const TQVCryptoLibrary& crypto = Crypto();
  TQVBio bio(crypto.BIO_new(crypto.BIO_s_mem()));
  if (!bio) Raise("BIO_new");
  return bio;
}

std::vector<uint8_t> Drain(BIO* bio) {
  char* data = nullptr;
  // BIO_get_mem_data, spelled out: the header's macro names the linked function.
  long size = Crypto().BIO_ctrl(bio, BIO_CTRL_INFO, 0, &data);
  if (size < 0) Raise("BIO_get_mem_data");
  return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(data),
                              reinterpret_cast<uint8_t*>(data) + size);
}

}  // namespace

std::vector<uint8_t> TQVEnvelope::Seal(std::span<const uint8_t> Plaintext,
                                       const std::string& Password) {
  const TQVCryptoLibrary& crypto = Crypto();
  crypto.ERR_clear_error();
  TQVBio in = MemoryBio(Plaintext, "CMS_encrypt");
  // CMS_PARTIAL: recipients can only be added before the content is encrypted by CMS_final.
  // CMS_BINARY: the record is binary; without it line endings would be translated.
  TQVCmsContentInfo cms(
      crypto.CMS_encrypt(nullptr, in.get(), crypto.EVP_des_ede3_cbc(), CMS_BINARY | CMS_PARTIAL));
  if (!cms) Raise("CMS_encrypt");

  // The CMS object takes the password buffer and frees it, so it gets a copy of its own.
  // OPENSSL_strdup, spelled out.
  char* pass = crypto.CRYPTO_strdup(Password.c_str(), __FILE__, __LINE__);
  if (!pass) Raise("OPENSSL_strdup");
  // -1 iterations: OpenSSL's default PBKDF2 count; NID_undef: the key-encryption cipher is the
  // content cipher (des-ede3-cbc), as the openssl command line does.
  if (!crypto.CMS_add0_recipient_password(cms.get(), -1, NID_undef, NID_id_pbkdf2,
                                          reinterpret_cast<unsigned char*>(pass),
                                          static_cast<ossl_ssize_t>(Password.size()), nullptr)) {
    // On its late failure path OpenSSL has already attached the buffer and frees it with the
    // recipient; freeing it here could free it twice, so a failure (out of memory only) may leak.
    Raise("CMS_add0_recipient_password");
  }
  if (!crypto.CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY)) Raise("CMS_final");

  TQVBio out = WritableBio();
  if (!crypto.i2d_CMS_bio(out.get(), cms.get())) Raise("i2d_CMS_bio");
  return Drain(out.get());
}

void TQVDeEnvelope::SetPasswordAttribute(const std::string& Password) {
  FPassword = Password;
  FHavePassword = true;
}

std::vector<uint8_t> TQVDeEnvelope::Open(std::span<const uint8_t> Envelope) {
  const TQVCryptoLibrary& crypto = Crypto();
  crypto.ERR_clear_error();
  if (Envelope.empty()) throw EQVEnvelopeError("d2i_CMS_bio: no data");
  TQVBio in = MemoryBio(Envelope, "d2i_CMS_bio");
  TQVCmsContentInfo cms(crypto.d2i_CMS_bio(in.get(), nullptr));
  if (!cms) Raise("d2i_CMS_bio", "not a CMS object");
  if (crypto.OBJ_obj2nid(crypto.CMS_get0_type(cms.get())) != NID_pkcs7_enveloped) {
    crypto.ERR_clear_error();
    throw EQVEnvelopeError("CMS_get0_type: not an enveloped-data object");
  }

  // Ask the owner for what each password recipient needs.
  // sk_CMS_RecipientInfo_num and _value, spelled out over the generic stack functions.
  const auto* recipients =
      reinterpret_cast<const OPENSSL_STACK*>(crypto.CMS_get0_RecipientInfos(cms.get()));
  bool passwordRecipient = false;
  for (int i = 0; i < crypto.OPENSSL_sk_num(recipients); ++i) {
    auto* recipient = static_cast<CMS_RecipientInfo*>(crypto.OPENSSL_sk_value(recipients, i));
    if (crypto.CMS_RecipientInfo_type(recipient) != CMS_RECIPINFO_PASS) continue;
    passwordRecipient = true;
    FCurrentResource = TQVEnvelopeResource::Password;
    if (FOnResourceQuery) FOnResourceQuery(*this);
    FCurrentResource = TQVEnvelopeResource::None;
  }
  if (!passwordRecipient) throw EQVEnvelopeError("CMS_get0_RecipientInfos: no password recipient");
  if (!FHavePassword) throw EQVEnvelopeError("CMS_decrypt_set1_password: no password supplied");

  if (!crypto.CMS_decrypt_set1_password(cms.get(),
                                        reinterpret_cast<unsigned char*>(FPassword.data()),
                                        static_cast<ossl_ssize_t>(FPassword.size())))
    Raise("CMS_decrypt_set1_password");
  TQVBio out = WritableBio();
  if (!crypto.CMS_decrypt(cms.get(), nullptr, nullptr, nullptr, out.get(), CMS_BINARY))
    Raise("CMS_decrypt");
  return Drain(out.get());
}

#include "QvorShareLib/LibUtils/QvorConfiguratorEnvelope.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <climits>
#include <memory>

namespace {

// One owner per OpenSSL object.
struct BioFree {
  void operator()(BIO* b) const { BIO_free_all(b); }
};
using TQVBio = std::unique_ptr<BIO, BioFree>;

struct CmsFree {
  void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
using TQVCmsContentInfo = std::unique_ptr<CMS_ContentInfo, CmsFree>;

// Raises the error of `call` with the reasons OpenSSL queued for it, and leaves the queue empty
// so that a later failure does not report stale reasons.
[[noreturn]] void Raise(const char* call, const char* fallback = "failed") {
  std::string text = call;
  text += ": ";
  bool first = true;
  while (unsigned long code = ERR_get_error()) {
    const char* reason = ERR_reason_error_string(code);
    if (!first) text += "; ";
    if (reason) {
      text += reason;
    } else {
      char buf[256];
      ERR_error_string_n(code, buf, sizeof buf);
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
  TQVBio bio(
      BIO_new_mem_buf(bytes.empty() ? &empty : bytes.data(), CheckedLength(bytes.size(), call)));
  if (!bio) Raise("BIO_new_mem_buf");
  return bio;
}

TQVBio WritableBio() {
  TQVBio bio(BIO_new(BIO_s_mem()));
  if (!bio) Raise("BIO_new");
  return bio;
}

std::vector<uint8_t> Drain(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  if (size < 0) Raise("BIO_get_mem_data");
  return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(data),
                              reinterpret_cast<uint8_t*>(data) + size);
}

}  // namespace

std::vector<uint8_t> TQVEnvelope::Seal(std::span<const uint8_t> Plaintext,
                                       const std::string& Password) {
  ERR_clear_error();
  TQVBio in = MemoryBio(Plaintext, "CMS_encrypt");
  // CMS_PARTIAL: recipients can only be added before the content is encrypted by CMS_final.
  // CMS_BINARY: the record is binary; without it line endings would be translated.
  TQVCmsContentInfo cms(
      CMS_encrypt(nullptr, in.get(), EVP_des_ede3_cbc(), CMS_BINARY | CMS_PARTIAL));
  if (!cms) Raise("CMS_encrypt");

  // The CMS object takes the password buffer and frees it, so it gets a copy of its own.
  char* pass = OPENSSL_strdup(Password.c_str());
  if (!pass) Raise("OPENSSL_strdup");
  // -1 iterations: OpenSSL's default PBKDF2 count; NID_undef: the key-encryption cipher is the
  // content cipher (des-ede3-cbc), as the openssl command line does.
  if (!CMS_add0_recipient_password(cms.get(), -1, NID_undef, NID_id_pbkdf2,
                                   reinterpret_cast<unsigned char*>(pass),
                                   static_cast<ossl_ssize_t>(Password.size()), nullptr)) {
    // On its late failure path OpenSSL has already attached the buffer and frees it with the
    // recipient; freeing it here could free it twice, so a failure (out of memory only) may leak.
    Raise("CMS_add0_recipient_password");
  }
  if (!CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY)) Raise("CMS_final");

  TQVBio out = WritableBio();
  if (!i2d_CMS_bio(out.get(), cms.get())) Raise("i2d_CMS_bio");
  return Drain(out.get());
}

void TQVDeEnvelope::SetPasswordAttribute(const std::string& Password) {
  FPassword = Password;
  FHavePassword = true;
}

std::vector<uint8_t> TQVDeEnvelope::Open(std::span<const uint8_t> Envelope) {
  ERR_clear_error();
  if (Envelope.empty()) throw EQVEnvelopeError("d2i_CMS_bio: no data");
  TQVBio in = MemoryBio(Envelope, "d2i_CMS_bio");
  TQVCmsContentInfo cms(d2i_CMS_bio(in.get(), nullptr));
  if (!cms) Raise("d2i_CMS_bio", "not a CMS object");
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_enveloped) {
    ERR_clear_error();
    throw EQVEnvelopeError("CMS_get0_type: not an enveloped-data object");
  }

  // Ask the owner for what each password recipient needs.
  STACK_OF(CMS_RecipientInfo)* recipients = CMS_get0_RecipientInfos(cms.get());
  bool passwordRecipient = false;
  for (int i = 0; i < sk_CMS_RecipientInfo_num(recipients); ++i) {
    if (CMS_RecipientInfo_type(sk_CMS_RecipientInfo_value(recipients, i)) != CMS_RECIPINFO_PASS)
      continue;
    passwordRecipient = true;
    FCurrentResource = TQVEnvelopeResource::Password;
    if (FOnResourceQuery) FOnResourceQuery(*this);
    FCurrentResource = TQVEnvelopeResource::None;
  }
  if (!passwordRecipient) throw EQVEnvelopeError("CMS_get0_RecipientInfos: no password recipient");
  if (!FHavePassword) throw EQVEnvelopeError("CMS_decrypt_set1_password: no password supplied");

  if (!CMS_decrypt_set1_password(cms.get(), reinterpret_cast<unsigned char*>(FPassword.data()),
                                 static_cast<ossl_ssize_t>(FPassword.size())))
    Raise("CMS_decrypt_set1_password");
  TQVBio out = WritableBio();
  if (!CMS_decrypt(cms.get(), nullptr, nullptr, nullptr, out.get(), CMS_BINARY))
    Raise("CMS_decrypt");
  return Drain(out.get());
}

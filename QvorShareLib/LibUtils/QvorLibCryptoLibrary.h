// The crypto library (OpenSSL's libcrypto), loaded when a program first seals, opens or digests.
//
// The programs do not link libcrypto: it is the largest library they would map, and the
// dynamic loader's work on it (its relocations and those of what it pulls in) is most of a
// short command's start, while only the configuration file's envelope and the digest of the
// general functions use it. The first of those loads "libcrypto.so.3" and resolves the
// functions they call into this table; the OpenSSL headers are used for their types only.
// The library stays loaded until the process ends.
#pragma once

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <memory>
#include <string>

#include "platform/loader/SharedLibrary.h"

// Every libcrypto function the programs call, one entry each. A call to anything not listed
// here does not link: add it here. (The header's macros that stand for these functions, such
// as BIO_get_mem_data or sk_*_num, are spelled out at their call sites.)
#define QV_CRYPTO_LIBRARY_FUNCTIONS(F) \
  F(BIO_ctrl)                          \
  F(BIO_free_all)                      \
  F(BIO_new)                           \
  F(BIO_new_mem_buf)                   \
  F(BIO_s_mem)                         \
  F(CMS_ContentInfo_free)              \
  F(CMS_RecipientInfo_type)            \
  F(CMS_add0_recipient_password)       \
  F(CMS_decrypt)                       \
  F(CMS_decrypt_set1_password)         \
  F(CMS_encrypt)                       \
  F(CMS_final)                         \
  F(CMS_get0_RecipientInfos)           \
  F(CMS_get0_type)                     \
  F(CRYPTO_strdup)                     \
  F(ERR_clear_error)                   \
  F(ERR_error_string_n)                \
  F(ERR_get_error)                     \
  F(ERR_reason_error_string)           \
  F(EVP_Digest)                        \
  F(EVP_des_ede3_cbc)                  \
  F(EVP_md5)                           \
  F(OBJ_obj2nid)                       \
  F(OPENSSL_sk_num)                    \
  F(OPENSSL_sk_value)                  \
  F(d2i_CMS_bio)                       \
  F(i2d_CMS_bio)

class TQVCryptoLibrary {
 public:
  // The library's file name; the dynamic loader looks for it in its usual places.
  static constexpr const char* FileName = "libcrypto.so.3";

  // The process's libcrypto, loaded on the first call; null when it cannot be used.
  static const TQVCryptoLibrary* Get();
  // Why the process's libcrypto cannot be used (loading it on the first call); empty when it can.
  static const std::string& Unavailable();

  // Loads `File` and resolves every function. Null when the file does not load or lacks one
  // of them; `Error` then says which and why.
  static std::unique_ptr<TQVCryptoLibrary> Load(const std::string& File, std::string& Error);

#define QV_CRYPTO_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
  QV_CRYPTO_LIBRARY_FUNCTIONS(QV_CRYPTO_LIBRARY_MEMBER)
#undef QV_CRYPTO_LIBRARY_MEMBER

 private:
  explicit TQVCryptoLibrary(std::unique_ptr<vlm::platform::SharedLibrary> Library);
  std::unique_ptr<vlm::platform::SharedLibrary> FLibrary;
};

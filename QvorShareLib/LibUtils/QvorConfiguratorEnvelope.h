// Password envelope of settings files: CMS EnvelopedData (RFC 5652) with one password recipient
// (RFC 3211: the content key is wrapped under a key derived from the password with PBKDF2), the
// content encrypted with des-ede3-cbc, stored as DER. The same structure is produced and read by
// `openssl cms -encrypt -des3 -binary -pwri_password PW -outform DER` and
// `openssl cms -decrypt -inform DER -pwri_password PW`.
//
// There is no integrity check in this format (CBC without a MAC): a damaged header, a truncated
// file or a wrong password is detected, but a changed byte in the middle of the encrypted content
// may decrypt to changed plaintext without an error.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// A failed envelope operation. The text names the failing OpenSSL call and OpenSSL's reason,
// e.g. "CMS_decrypt: unwrap failure".
class EQVEnvelopeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Seals plaintext for one password.
class TQVEnvelope {
 public:
  // The DER bytes of the envelope; raises EQVEnvelopeError.
  static std::vector<uint8_t> Seal(std::span<const uint8_t> Plaintext, const std::string& Password);
};

// What the de-envelope needs from its owner before it can open the content.
enum class TQVEnvelopeResource { None, Password };

// Opens an envelope. When the envelope needs a password, the de-envelope asks for it through its
// resource-query handler once per password recipient; the handler answers with
// `SetPasswordAttribute`. Without an answer the open fails.
class TQVDeEnvelope {
 public:
  using TResourceQuery = std::function<void(TQVDeEnvelope& Sender)>;

  virtual ~TQVDeEnvelope() = default;

  void SetOnResourceQuery(TResourceQuery Handler) { FOnResourceQuery = std::move(Handler); }

  // The resource being asked for while the handler runs.
  TQVEnvelopeResource CurrentResource() const { return FCurrentResource; }
  void SetPasswordAttribute(const std::string& Password);

  // The plaintext of the DER envelope; raises EQVEnvelopeError when the bytes are no
  // enveloped-data object, no password was supplied, or the password does not open it.
  std::vector<uint8_t> Open(std::span<const uint8_t> Envelope);

 private:
  TResourceQuery FOnResourceQuery;
  TQVEnvelopeResource FCurrentResource = TQVEnvelopeResource::None;
  std::string FPassword;
  bool FHavePassword = false;
};

/*
 * Supplies the stored settings password whenever the envelope being opened queries for its
 * password resource.
 */
#include "config/VLMDecrypt.h"

TVLMDecrypt::TVLMDecrypt(std::string Password) : FPassword(std::move(Password)) {
  SetOnResourceQuery([this](TQVDeEnvelope& sender) { SetPassword(sender); });
}

void TVLMDecrypt::SetPassword(TQVDeEnvelope& Sender) {
  if (Sender.CurrentResource() == TQVEnvelopeResource::Password)
    Sender.SetPasswordAttribute(FPassword);
}

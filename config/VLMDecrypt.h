// The settings file's de-envelope: answers the envelope's request for a password with the
// settings password.
#pragma once

#include <string>

#include "QvorShareLib/LibUtils/QvorConfiguratorEnvelope.h"

class TVLMDecrypt : public TQVDeEnvelope {
 public:
  explicit TVLMDecrypt(std::string Password);
  // The handler holds `this`.
  TVLMDecrypt(const TVLMDecrypt&) = delete;
  TVLMDecrypt& operator=(const TVLMDecrypt&) = delete;

  // The resource-query handler: supplies the password when the envelope asks for one.
  void SetPassword(TQVDeEnvelope& Sender);

 private:
  std::string FPassword;
};

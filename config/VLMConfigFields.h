// The settings record's fields by name, for the command line: each field as text and as a JSON
// value, and a checked setter from text.
//
// Text forms: Booleans "true"/"false"; colours "#RRGGBB"; enumerations by their names
// ("vfMini", "cgtLine", "maMAX", "bsBitps", "rmtUpload"); numbers in decimal;
// NetInterfaceIndexes as the used slots separated by commas ("0,5,7", "none" when empty).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/VLMRecVelmoraConfig.h"

// An unknown field name or a value the field does not take.
class EVLMConfigFieldError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class TVLMConfigFields {
 public:
  // Every settable field, in record order.
  static std::vector<std::string_view> Names();
  static bool Has(std::string_view Name);

  // Raise EVLMConfigFieldError for an unknown name.
  static std::string Text(const TVLMRecVelmoraConfig& Config, std::string_view Name);
  static std::string Json(const TVLMRecVelmoraConfig& Config, std::string_view Name);

  // Sets one field from its text form. On an unknown name or a bad value it raises
  // EVLMConfigFieldError and leaves the record unchanged.
  static void Set(TVLMRecVelmoraConfig& Config, std::string_view Name, std::string_view Value);
};

// The connection settings as the provider library gives them, in a record of fixed capacity.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// A length-prefixed single-byte text of at most N bytes. A longer value is cut to the
// capacity when it is stored; the cut backs off to the start of a UTF-8 sequence so that the
// text stays valid.
template <size_t N>
class TVLMShortString {
  static_assert(N > 0 && N <= 255, "the length is one byte");

 public:
  static constexpr size_t Capacity = N;

  TVLMShortString() = default;
  TVLMShortString(std::string_view value) { Assign(value); }  // NOLINT: implicit like a text
  TVLMShortString& operator=(std::string_view value) {
    Assign(value);
    return *this;
  }

  void Assign(std::string_view value) {
    size_t length = value.size();
    if (length > N) {
      length = N;
      while (length > 0 && (static_cast<unsigned char>(value[length]) & 0xC0) == 0x80) --length;
    }
    FLength = static_cast<uint8_t>(length);
    value.copy(FData.data(), length);
  }

  std::string_view view() const { return {FData.data(), FLength}; }
  std::string str() const { return std::string(view()); }
  size_t size() const { return FLength; }
  bool empty() const { return FLength == 0; }
  bool operator==(std::string_view other) const { return view() == other; }

 private:
  uint8_t FLength = 0;
  std::array<char, N> FData{};
};

struct TVLMRecDBConfig {
  TVLMShortString<80> StrHostname;
  TVLMShortString<200> StrDatabaseName;
  TVLMShortString<80> StrSDatabaseName;
  TVLMShortString<40> StrProtocol;
  TVLMShortString<60> StrUsername;
  TVLMShortString<80> StrPassword;
  TVLMShortString<255> StrDBProp1;
  TVLMShortString<255> StrDBProp2;
};

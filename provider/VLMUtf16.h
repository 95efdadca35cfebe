// UTF-8 <-> UTF-16 for the strings that cross the provider boundary. Invalid input is replaced
// by U+FFFD rather than rejected: a setting is a name, not something to be strict about.
//
// A unit of its own: the provider library takes it in without the loader beside it.
#pragma once

#include <string>
#include <string_view>

namespace vlm::provider {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace vlm::provider

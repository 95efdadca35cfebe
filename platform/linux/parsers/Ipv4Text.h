// IPv4 address texts as the adapter listing carries them (dotted, no prefix notation).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/parsers/Netlink.h"

namespace vlm::platform::parsers {

std::string ipv4Text(const Ipv4Bytes& address);

// The dotted mask of a prefix length: 24 -> "255.255.255.0"; lengths above 32 count as 32.
std::string prefixMaskText(uint8_t prefixLength);

// A strict dotted quad ("10.0.0.1"); anything else (IPv6, host names, ports) gives nullopt.
std::optional<Ipv4Bytes> parseIpv4(std::string_view text);

// 169.254.0.0/16, where IPv4 link-local autoconfiguration puts its addresses.
inline bool isLinkLocal(const Ipv4Bytes& a) {
  return a[0] == 169 && a[1] == 254;
}

}  // namespace vlm::platform::parsers

// Interface type numbers and descriptions as the adapter listing shows them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vlm::platform::parsers {

// The listing's type number of a kernel link type (ARPHRD_*): Ethernet 6, or 71 when the
// interface is wireless (Wi-Fi links are ARPHRD_ETHER to the kernel), PPP 23, loopback 24,
// token ring 9, FDDI 15, SLIP 28, anything else 1.
uint32_t interfaceTypeNumber(uint16_t arphrdType, bool wireless);

// The udev model name when there is one, else "<driver> (<name>)" with the driver (or the
// virtual link's kind, e.g. "veth"), else the interface name alone.
std::string adapterDescription(std::string_view udevModel, std::string_view driver,
                               std::string_view interfaceName);

}  // namespace vlm::platform::parsers

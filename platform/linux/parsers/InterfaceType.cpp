/*
 * Maps a kernel ARPHRD_* link type plus a wireless flag to the listing's type number, and chooses
 * an adapter's description from its udev model, driver and name.
 */
#include "platform/linux/parsers/InterfaceType.h"

#include <net/if_arp.h>

#include "platform/linux/parsers/TextLines.h"

namespace vlm::platform::parsers {

uint32_t interfaceTypeNumber(uint16_t arphrdType, bool wireless) {
  switch (arphrdType) {
    case ARPHRD_ETHER:
      return wireless ? 71 : 6;
    case ARPHRD_PPP:
      return 23;
    case ARPHRD_LOOPBACK:
      return 24;
    case ARPHRD_IEEE802_TR:
      return 9;
    case ARPHRD_FDDI:
      return 15;
    case ARPHRD_SLIP:
      return 28;
    default:
      return 1;
  }
}

std::string adapterDescription(std::string_view udevModel, std::string_view driver,
                               std::string_view interfaceName) {
  udevModel = trim(udevModel);
  // A whitespace-only model counts as none; driver "veth" with name "v0" gives "veth (v0)".
  if (!udevModel.empty()) return std::string(udevModel);
  driver = trim(driver);
  if (driver.empty()) return std::string(interfaceName);
  return std::string(driver) + " (" + std::string(interfaceName) + ")";
}

}  // namespace vlm::platform::parsers

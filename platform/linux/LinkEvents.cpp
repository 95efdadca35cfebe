/*
 * Collects link notifications and merges them into another LinkEvents.
 */
#include "platform/linux/LinkEvents.h"

#include <linux/rtnetlink.h>

#include <cstring>

namespace vlm::platform {

void LinkEvents::note(const parsers::NetlinkMessage& message) {
  any = true;
  ifinfomsg link;
  // A non-link message, a payload shorter than ifinfomsg, or an index of 0 or less cannot name one
  // link, so every link counts.
  if ((message.type != RTM_NEWLINK && message.type != RTM_DELLINK) ||
      message.payload.size() < sizeof link) {
    all = true;
    return;
  }
  std::memcpy(&link, message.payload.data(), sizeof link);
  if (link.ifi_index > 0)
    indexes.push_back(static_cast<uint32_t>(link.ifi_index));
  else
    all = true;
}

void LinkEvents::moveInto(LinkEvents& into) {
  into.any = into.any || any;
  into.all = into.all || all;
  into.indexes.insert(into.indexes.end(), indexes.begin(), indexes.end());
  *this = {};
}

}  // namespace vlm::platform

// Building the interface table's rows and the backend's failure statuses, shared by the parts
// of the Linux backend.
#pragma once

#include <cerrno>
#include <cstdint>

#include "platform/Platform.h"
#include "platform/linux/parsers/InterfaceType.h"
#include "platform/linux/parsers/Netlink.h"

namespace vlm::platform {

// Status code of failures that have no more specific number (a netlink socket that cannot be
// opened, a dump that fails half-way, /proc that cannot be listed); the errno is in osError.
inline constexpr uint32_t kErrorGenFailure = 31;

inline Status failureStatus(int error) {
  switch (error) {
    case EAFNOSUPPORT:
    case EPROTONOSUPPORT:
    case EOPNOTSUPP:
      return {kErrorNotSupported, error};
    default:
      return {kErrorGenFailure, error ? error : EIO};
  }
}

// The row's counters: the kernel's 64-bit values and their low 32 bits.
inline void setRowCounters(IfRow& row, uint64_t rxBytes, uint64_t txBytes) {
  row.hasOctets64 = true;
  row.inOctets64 = rxBytes;
  row.outOctets64 = txBytes;
  row.inOctets = static_cast<uint32_t>(rxBytes);
  row.outOctets = static_cast<uint32_t>(txBytes);
}

// A link's row with the counters the link message carries; speed and wireless from sysfs.
inline IfRow makeInterfaceRow(const parsers::LinkMessage& link, uint32_t speed, bool wireless) {
  IfRow row;
  row.name = "\\DEVICE\\TCPIP_" + link.name;
  row.index = link.index;
  row.type = parsers::interfaceTypeNumber(link.arphrdType, wireless);
  row.mtu = link.mtu;
  row.speed = speed;
  row.physAddr = link.hardwareAddress;
  if (link.hasStats64) {
    setRowCounters(row, link.rxBytes, link.txBytes);
  } else {
    row.inOctets = static_cast<uint32_t>(link.rxBytes);
    row.outOctets = static_cast<uint32_t>(link.txBytes);
  }
  return row;
}

}  // namespace vlm::platform

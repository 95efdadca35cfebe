// A decoded packet record as the sniffers hand it to the adapter, built from readable values.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <string>

#include "QvorShareLib/LibUtils/QvorNetSnifferPacket.h"

namespace vlm::test {

// Ports are given in host order and stored in network order, as the decoder stores them. The
// payload is a few bytes so that a handler can tell that the whole packet reached it.
inline TQVRecPacket packet(const std::string& type, const std::string& src, uint16_t sport,
                           const std::string& dst, uint16_t dport, uint32_t size, bool sent) {
  TQVRecPacket p;
  p.strPacketType = type;
  p.strLocalAddress = src;
  p.intLocalPort = htons(sport);
  p.strRemoteAddress = dst;
  p.intRemotePort = htons(dport);
  p.wrdPacketSize = size;
  p.flagSent = sent;
  p.DataBuf = {1, 2, 3};
  return p;
}

}  // namespace vlm::test

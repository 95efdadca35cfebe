/*
 * Serializes pcapng blocks. Each block body is built in the reused FBody with little-endian Put
 * helpers, and Write frames it with its type and a leading and trailing total length. Begin must
 * come first: it writes the section header and the interface description block that Packet and
 * Statistics refer to as interface 0. Every body is padded to a multiple of 4 bytes before Write.
 */
#include "helper/PcapNgWriter.h"

#include <cstring>

namespace vlm::helper {

namespace {

void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v));
  Put16(b, static_cast<uint16_t>(v >> 16));
}
void Put64(std::vector<uint8_t>& b, uint64_t v) {
  Put32(b, static_cast<uint32_t>(v));
  Put32(b, static_cast<uint32_t>(v >> 32));
}
void Pad(std::vector<uint8_t>& b) {
  while (b.size() % 4) b.push_back(0);
}
// A 64-bit count of microseconds, written high word first as pcapng orders the timestamp; e.g. 1 s
// and 5 µs give 1000005, high word 0.
void Stamp(std::vector<uint8_t>& b, int64_t seconds, int64_t microseconds) {
  const uint64_t units =
      static_cast<uint64_t>(seconds) * 1000000u + static_cast<uint64_t>(microseconds);
  Put32(b, static_cast<uint32_t>(units >> 32));
  Put32(b, static_cast<uint32_t>(units));
}

}  // namespace

bool PcapNgWriter::Write(uint32_t type, const std::vector<uint8_t>& body) {
  // 12 covers the type, the leading length and the trailing length: a 20-byte body makes a 32-byte
  // block.
  const uint32_t length = static_cast<uint32_t>(body.size()) + 12;
  uint8_t head[8], tail[4];
  std::memcpy(head, &type, 4);  // little-endian machines only, as the reader assumes too
  std::memcpy(head + 4, &length, 4);
  std::memcpy(tail, &length, 4);
  return std::fwrite(head, 1, 8, FOut) == 8 &&
         std::fwrite(body.data(), 1, body.size(), FOut) == body.size() &&
         std::fwrite(tail, 1, 4, FOut) == 4;
}

bool PcapNgWriter::Begin(uint16_t linkType, uint32_t snapLen, const std::string& interfaceName) {
  FBody.clear();
  Put32(FBody, 0x1A2B3C4D);  // byte-order magic
  Put16(FBody, 1);           // version 1.0
  Put16(FBody, 0);
  Put64(FBody, ~uint64_t{0});  // section length unknown: it is a stream
  if (!Write(0x0A0D0D0A, FBody)) return false;

  FBody.clear();
  Put16(FBody, linkType);
  Put16(FBody, 0);
  Put32(FBody, snapLen);
  Put16(FBody, 2);  // if_name
  // The option length is the name's unpadded size: "wlan0" is length 5, followed by 3 zero bytes
  // from Pad.
  Put16(FBody, static_cast<uint16_t>(interfaceName.size()));
  FBody.insert(FBody.end(), interfaceName.begin(), interfaceName.end());
  Pad(FBody);
  Put32(FBody, 0);  // opt_endofopt
  // Flushed at once so the reader sees the headers before the first packet arrives.
  return Write(1, FBody) && Flush();
}

bool PcapNgWriter::Packet(int64_t seconds, int64_t microseconds, const uint8_t* data,
                          uint32_t capLen, uint32_t wireLen) {
  FBody.clear();
  Put32(FBody, 0);  // interface 0
  Stamp(FBody, seconds, microseconds);
  Put32(FBody, capLen);
  Put32(FBody, wireLen);
  // Only capLen bytes are stored; wireLen may be larger when the snapshot cut the frame.
  FBody.insert(FBody.end(), data, data + capLen);
  Pad(FBody);
  return Write(6, FBody);
}

bool PcapNgWriter::Statistics(int64_t seconds, int64_t microseconds, uint64_t interfaceDrops,
                              uint64_t systemDrops) {
  FBody.clear();
  Put32(FBody, 0);
  Stamp(FBody, seconds, microseconds);
  Put16(FBody, 5);  // isb_ifdrop
  Put16(FBody, 8);
  Put64(FBody, interfaceDrops);
  Put16(FBody, 7);  // isb_osdrop
  Put16(FBody, 8);
  Put64(FBody, systemDrops);
  Put32(FBody, 0);
  return Write(5, FBody);
}

}  // namespace vlm::helper

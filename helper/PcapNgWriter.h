// Writes a pcapng stream: one section, one interface, enhanced packet blocks and, now and then,
// an interface statistics block with the kernel's drop counts. Little-endian, microsecond stamps
// (the default resolution, so the interface block needs no option for it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vlm::helper {

class PcapNgWriter {
 public:
  explicit PcapNgWriter(std::FILE* out) : FOut(out) {}

  // The section header and the description of the capture's interface. `linkType` is the
  // capture's LINKTYPE value.
  bool Begin(uint16_t linkType, uint32_t snapLen, const std::string& interfaceName);
  bool Packet(int64_t seconds, int64_t microseconds, const uint8_t* data, uint32_t capLen,
              uint32_t wireLen);
  // The packets lost since the capture opened: by the interface before the capture saw them
  // (isb_ifdrop) and by the capture's kernel buffer for want of room (isb_osdrop).
  bool Statistics(int64_t seconds, int64_t microseconds, uint64_t interfaceDrops,
                  uint64_t systemDrops);
  bool Flush() { return std::fflush(FOut) == 0; }

 private:
  bool Write(uint32_t type, const std::vector<uint8_t>& body);
  std::FILE* FOut;
  std::vector<uint8_t> FBody;  // reused for every block
};

}  // namespace vlm::helper

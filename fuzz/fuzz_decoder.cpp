// libFuzzer target for the frame decoder: whatever the bytes claim, the decoder reads only the
// captured bytes (AddressSanitizer checks that) and its payload stays inside them.
//
// Input: one mode byte, then the captured bytes. Mode bit 0 picks the packet-socket decoder,
// the other bits make the wire length longer than the capture, as a 68-byte snapshot does.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "QvorShareLib/LibUtils/QvorNetSnifferPacket.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  // An exact-size heap copy: one byte read past the capture is a heap overflow.
  std::vector<uint8_t> bytes(data + 1, data + size);
  TQVRecPacket r;
  if (mode & 1) {
    DecodePacket(bytes.data(), bytes.size(), "10.0.0.1", r);
    check(r.wrdPacketSize == bytes.size());
    // Datagrams too short for an IP header are never handed over by the sniffer; when they are,
    // the record says "not reported" and holds nothing.
    if (bytes.size() >= 20)
      check(r.DataBuf == bytes);
    else
      check(r.strPacketType == "-" && r.DataBuf.empty());
    return 0;
  }
  TQVCapturedFrame f;
  f.data = bytes.data();
  f.caplen = static_cast<uint32_t>(bytes.size());
  f.len = f.caplen + static_cast<uint32_t>(mode >> 1) * 97;
  const TMacAddr mac{0x02, 0, 0, 0, 0, 1};
  const bool reported = ProcessCapturedFrame(f, mac, 0, r);
  check(r.wrdPacketSize == f.len);
  check(r.DataLen == r.DataBuf.size());
  check(r.DataLen <= f.caplen);
  if (r.DataLen) {
    // The payload is a copy of captured bytes, never of anything else.
    bool found = false;
    for (size_t off = 0; !found && off + r.DataLen <= bytes.size(); ++off)
      found = std::memcmp(bytes.data() + off, r.DataBuf.data(), r.DataLen) == 0;
    check(found);
  }
  if (!reported) check(r.strLocalAddress.empty() && r.DataLen == 0);
  return 0;
}

// libFuzzer target for the frame decoder and the capture file reader: whatever the bytes claim,
// they read only the captured bytes (AddressSanitizer checks that) and the payload stays inside
// them.
//
// Input: one mode byte, then the bytes.
//   bit 0      the packet-socket decoder (the bytes are one IP datagram)
//   bits 1-3   the wire length exceeds the capture by that many times 97 bytes, as a 68-byte
//              snapshot does
//   bits 4-7   the link type of the frame (kLinkTypes), or, past the list, the bytes are a
//              capture file whose every record is decoded by its interface's link type
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "QvorShareLib/LibUtils/QvorLibAddressText.h"
#include "QvorShareLib/LibUtils/QvorNetSnifferFile.h"
#include "QvorShareLib/LibUtils/QvorNetSnifferLink.h"
#include "QvorShareLib/LibUtils/QvorNetSnifferPacket.h"

namespace {

// EN10MB, LINUX_SLL, LINUX_SLL2, RAW, IPV4, IPV6, NULL, LOOP, PPP (libpcap's DLT values).
constexpr int kLinkTypes[] = {1, 113, 276, 12, 228, 229, 0, 108, 9};
constexpr unsigned kLinkCount = sizeof kLinkTypes / sizeof kLinkTypes[0];

void check(bool ok) {
  if (!ok) std::abort();
}

// The record's own invariants after decoding a frame of `caplen` captured bytes at `data`.
void checkFrame(const uint8_t* data, uint32_t caplen, bool reported, const TQVRecPacket& r) {
  check(r.DataLen == r.DataBuf.size());
  check(r.DataLen <= caplen);
  if (r.DataLen) {
    // The payload is a copy of captured bytes, never of anything else.
    bool found = false;
    for (size_t off = 0; !found && off + r.DataLen <= caplen; ++off)
      found = std::memcmp(data + off, r.DataBuf.data(), r.DataLen) == 0;
    check(found);
  }
  if (!reported) check(r.strLocalAddress.empty() && r.DataLen == 0);
  if (reported) check(!r.strLocalAddress.empty() && r.strLocalAddress.size() <= kIPv6TextCapacity);
  // Only a later fragment (offset above 0) goes without its transport header.
  if (r.FragmentOffset) check(r.IsFragment && r.wrdTCPFlags == 0 && r.bytICMPType == 0);
}

void decodeFile(const std::vector<uint8_t>& bytes) {
  TQVCaptureFileReader reader;
  if (!reader.OpenBytes(bytes.data(), bytes.size())) return;
  std::map<std::size_t, TQVFrameDecoder> decoders;
  TQVCaptureFileReader::Record record;
  TQVRecPacket r;
  for (int n = 0; n < 1000 && reader.Next(record); ++n) {
    check(record.InterfaceId < reader.Interfaces().size());
    // Every record lies inside the bytes it was read from (the reader's own copy).
    check(record.Frame.caplen <= bytes.size());
    auto it = decoders.try_emplace(record.InterfaceId, record.LinkType).first;
    // An exact-size copy, so that a read past the record is a heap overflow.
    std::vector<uint8_t> frame(record.Frame.data, record.Frame.data + record.Frame.caplen);
    TQVCapturedFrame f = record.Frame;
    f.data = frame.data();
    const bool reported = it->second.ProcessCapturedFrame(f, r);
    checkFrame(frame.data(), f.caplen, reported, r);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  // An exact-size heap copy: one byte read past the capture is a heap overflow.
  std::vector<uint8_t> bytes(data + 1, data + size);
  TQVRecPacket r;
  if (mode & 1) {
    TQVFragmentTable fragments;
    DecodePacket(bytes.data(), bytes.size(), "10.0.0.1", r, &fragments, 1);
    check(r.wrdPacketSize == bytes.size());
    // Datagrams too short for an IP header are never handed over by the sniffer; when they are,
    // the record says "not reported" and holds nothing.
    if (bytes.size() >= 20)
      check(r.DataBuf == bytes);
    else
      check(r.strPacketType == "-" && r.DataBuf.empty());
    return 0;
  }
  const unsigned link = mode >> 4;
  if (link >= kLinkCount) {
    decodeFile(bytes);
    return 0;
  }
  TQVCapturedFrame f;
  f.data = bytes.data();
  f.caplen = static_cast<uint32_t>(bytes.size());
  f.len = f.caplen + static_cast<uint32_t>((mode >> 1) & 7) * 97;
  TQVFrameDecoder decoder(kLinkTypes[link]);
  decoder.SetAdapterMac({0x02, 0, 0, 0, 0, 1});
  decoder.SetHostAddress(0x0100000A);
  const bool reported = decoder.ProcessCapturedFrame(f, r);
  // The size is the wire length less a link header the interface does not count.
  check(r.wrdPacketSize <= f.len);
  checkFrame(bytes.data(), f.caplen, reported, r);
  // The same frame again finds the fragment table in the state the first left it in.
  const bool again = decoder.ProcessCapturedFrame(f, r);
  check(again == reported);
  checkFrame(bytes.data(), f.caplen, again, r);
  return 0;
}

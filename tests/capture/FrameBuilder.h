// Builds Ethernet frames and classic pcap files for the capture tests and benchmarks.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vlm::test {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

inline void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

inline Bytes ether(const Mac& dst, const Mac& src, uint16_t type) {
  Bytes b(dst.begin(), dst.end());
  b.insert(b.end(), src.begin(), src.end());
  put16(b, type);
  return b;
}

// An IPv4 header with `optionWords` 4-byte option words (NOPs), followed by `transport`.
// `totalLength` 0 means "the real length".
inline Bytes ipv4(std::array<uint8_t, 4> src, std::array<uint8_t, 4> dst, uint8_t proto,
                  const Bytes& transport, int optionWords = 0, int totalLength = 0) {
  Bytes b;
  const int ihl = 5 + optionWords;
  b.push_back(static_cast<uint8_t>(0x40 | ihl));
  b.push_back(0);
  put16(b, static_cast<uint16_t>(totalLength ? totalLength : ihl * 4 + transport.size()));
  put16(b, 0x1234);  // id
  put16(b, 0x4000);  // don't fragment
  b.push_back(64);
  b.push_back(proto);
  put16(b, 0);  // checksum (not checked by anybody here)
  b.insert(b.end(), src.begin(), src.end());
  b.insert(b.end(), dst.begin(), dst.end());
  for (int i = 0; i < optionWords * 4; ++i) b.push_back(1);  // NOP
  // A correct header checksum keeps tshark quiet.
  uint32_t sum = 0;
  for (int i = 0; i < ihl * 4; i += 2) sum += (b[i] << 8) | b[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  const uint16_t csum = static_cast<uint16_t>(~sum);
  b[10] = static_cast<uint8_t>(csum >> 8);
  b[11] = static_cast<uint8_t>(csum);
  b.insert(b.end(), transport.begin(), transport.end());
  return b;
}

// A TCP header of 20 + 4 * optionWords bytes with `payload` behind it.
inline Bytes tcp(uint16_t sport, uint16_t dport, uint8_t flags, const Bytes& payload = {},
                 int optionWords = 0) {
  Bytes b;
  put16(b, sport);
  put16(b, dport);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(i + 1));  // seq, ack
  b.push_back(static_cast<uint8_t>((5 + optionWords) << 4));
  b.push_back(flags);
  put16(b, 64240);  // window
  put16(b, 0);      // checksum
  put16(b, 0);      // urgent
  for (int i = 0; i < optionWords * 4; ++i) b.push_back(1);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

inline Bytes udp(uint16_t sport, uint16_t dport, const Bytes& payload = {}) {
  Bytes b;
  put16(b, sport);
  put16(b, dport);
  put16(b, static_cast<uint16_t>(8 + payload.size()));
  put16(b, 0);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

inline Bytes icmpEcho(uint8_t type, const Bytes& payload = {}) {
  Bytes b{type, 0, 0, 0, 0, 1, 0, 1};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

inline Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes filler(std::size_t n, uint8_t start = 0x41) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i % 26);
  return b;
}

// One record of a capture file: the bytes kept (`data`, at most the snapshot) and the length
// the frame had on the wire.
struct PcapRecord {
  Bytes data;
  uint32_t wireLength = 0;  // 0: data.size()
  uint32_t sec = 1700000000;
  uint32_t usec = 0;
};

// Writes a classic little-endian pcap file (Ethernet link type).
inline bool writePcap(const std::string& path, const std::vector<PcapRecord>& records,
                      uint32_t snaplen = 65535) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  auto w32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto w16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  w32(0xa1b2c3d4);
  w16(2);
  w16(4);
  w32(0);
  w32(0);
  w32(snaplen);
  w32(1);  // DLT_EN10MB
  for (const auto& r : records) {
    w32(r.sec);
    w32(r.usec);
    w32(static_cast<uint32_t>(r.data.size()));
    w32(r.wireLength ? r.wireLength : static_cast<uint32_t>(r.data.size()));
    std::fwrite(r.data.data(), 1, r.data.size(), f);
  }
  return std::fclose(f) == 0;
}

}  // namespace vlm::test

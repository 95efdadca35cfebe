// Builds frames of every decoded link type, and classic pcap and pcapng files, for the capture
// tests and benchmarks.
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

// Linux cooked headers (v1 and v2) in front of a datagram of `protocol` (an EtherType): packet
// type 4 is "outgoing", 0 "to this host"; `arphrd` is the capturing device's type (1 Ethernet,
// 0xFFFE none, as tun, 512 PPP).
inline Bytes sll(uint16_t packetType, uint16_t arphrd, const Mac& address, uint16_t protocol) {
  Bytes b;
  put16(b, packetType);
  put16(b, arphrd);
  put16(b, 6);
  b.insert(b.end(), address.begin(), address.end());
  put16(b, 0);
  put16(b, protocol);
  return b;
}

inline Bytes sll2(uint16_t protocol, uint32_t ifIndex, uint16_t arphrd, uint8_t packetType,
                  const Mac& address) {
  Bytes b;
  put16(b, protocol);
  put16(b, 0);
  put16(b, static_cast<uint16_t>(ifIndex >> 16));
  put16(b, static_cast<uint16_t>(ifIndex));
  put16(b, arphrd);
  b.push_back(packetType);
  b.push_back(6);
  b.insert(b.end(), address.begin(), address.end());
  put16(b, 0);
  return b;
}

// The BSD loopback's address family word, in little- or big-endian order.
inline Bytes nullFamily(uint32_t family, bool bigEndian) {
  Bytes b(4);
  for (int i = 0; i < 4; ++i) b[bigEndian ? 3 - i : i] = static_cast<uint8_t>(family >> (8 * i));
  return b;
}

// An IPv4 header with `optionWords` 4-byte option words (NOPs), followed by `transport`.
// `totalLength` 0 means "the real length". `fragment` is the flags and offset word (the default
// says "don't fragment").
inline Bytes ipv4(std::array<uint8_t, 4> src, std::array<uint8_t, 4> dst, uint8_t proto,
                  const Bytes& transport, int optionWords = 0, int totalLength = 0,
                  uint16_t id = 0x1234, uint16_t fragment = 0x4000) {
  Bytes b;
  const int ihl = 5 + optionWords;
  b.push_back(static_cast<uint8_t>(0x40 | ihl));
  b.push_back(0);
  put16(b, static_cast<uint16_t>(totalLength ? totalLength : ihl * 4 + transport.size()));
  put16(b, id);
  put16(b, fragment);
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

using V6 = std::array<uint8_t, 16>;

// An IPv6 fixed header with `next` as its next header, followed by `rest` (extension headers and
// the upper protocol). A negative `payloadLength` means "the real length".
inline Bytes ipv6(const V6& src, const V6& dst, uint8_t next, const Bytes& rest,
                  int payloadLength = -1) {
  Bytes b{0x60, 0, 0, 0};
  put16(b, static_cast<uint16_t>(payloadLength >= 0 ? payloadLength : rest.size()));
  b.push_back(next);
  b.push_back(64);
  b.insert(b.end(), src.begin(), src.end());
  b.insert(b.end(), dst.begin(), dst.end());
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

// A hop-by-hop, routing or destination options header of 8 * (units + 1) bytes (PadN filled).
inline Bytes extension(uint8_t next, uint8_t units) {
  Bytes b{next, units, 1, static_cast<uint8_t>(8 * (units + 1) - 4)};
  b.resize(8 * (units + 1), 0);
  return b;
}

// An authentication header of 4 * (words + 2) bytes.
inline Bytes authHeader(uint8_t next, uint8_t words) {
  Bytes b{next, words, 0, 0, 0, 0, 0x10, 0x01};
  b.resize(4 * (words + 2), 0xA5);
  return b;
}

// An IPv6 fragment header: `offset` in bytes (a multiple of 8), `more` the M flag.
inline Bytes fragment6(uint8_t next, uint16_t offset, bool more, uint32_t id) {
  Bytes b{next, 0};
  put16(b, static_cast<uint16_t>(offset | (more ? 1 : 0)));
  put16(b, static_cast<uint16_t>(id >> 16));
  put16(b, static_cast<uint16_t>(id));
  return b;
}

// One VLAN tag (802.1Q, or 802.1ad when `tpid` is 0x88A8 and the tag goes in front): the tag
// control word, then the EtherType of what follows. The TPID itself is the EtherType in front.
inline Bytes vlanTag(uint16_t vid, uint16_t type) {
  Bytes b;
  put16(b, vid);
  put16(b, type);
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

// Writes a classic little-endian pcap file; `linkType` is the file's LINKTYPE value (1 Ethernet).
inline bool writePcap(const std::string& path, const std::vector<PcapRecord>& records,
                      uint32_t snaplen = 65535, uint32_t linkType = 1) {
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
  w32(linkType);
  for (const auto& r : records) {
    w32(r.sec);
    w32(r.usec);
    w32(static_cast<uint32_t>(r.data.size()));
    w32(r.wireLength ? r.wireLength : static_cast<uint32_t>(r.data.size()));
    std::fwrite(r.data.data(), 1, r.data.size(), f);
  }
  return std::fclose(f) == 0;
}

// A pcapng record: the interface it was captured on (index into the interface list).
struct PcapNgRecord {
  uint32_t interfaceId = 0;
  PcapRecord record;
};

// Writes a little-endian pcapng file of one section with one interface per LINKTYPE value in
// `linkTypes` (microsecond stamps), then the records as enhanced packet blocks.
inline bool writePcapNg(const std::string& path, const std::vector<uint32_t>& linkTypes,
                        const std::vector<PcapNgRecord>& records, uint32_t snaplen = 65535) {
  Bytes out;
  auto w32 = [&](Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto w16 = [&](Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto block = [&](uint32_t type, Bytes body) {
    while (body.size() % 4) body.push_back(0);
    const uint32_t length = static_cast<uint32_t>(body.size() + 12);
    w32(out, type);
    w32(out, length);
    out.insert(out.end(), body.begin(), body.end());
    w32(out, length);
  };
  Bytes shb;
  w32(shb, 0x1A2B3C4D);
  w16(shb, 1);
  w16(shb, 0);
  w32(shb, 0xFFFFFFFF);  // section length unknown
  w32(shb, 0xFFFFFFFF);
  block(0x0A0D0D0A, shb);
  for (uint32_t type : linkTypes) {
    Bytes idb;
    w16(idb, static_cast<uint16_t>(type));
    w16(idb, 0);
    w32(idb, snaplen);
    block(1, idb);
  }
  for (const auto& r : records) {
    Bytes epb;
    const uint64_t stamp = uint64_t{r.record.sec} * 1000000 + r.record.usec;
    w32(epb, r.interfaceId);
    w32(epb, static_cast<uint32_t>(stamp >> 32));
    w32(epb, static_cast<uint32_t>(stamp));
    w32(epb, static_cast<uint32_t>(r.record.data.size()));
    w32(epb,
        r.record.wireLength ? r.record.wireLength : static_cast<uint32_t>(r.record.data.size()));
    epb.insert(epb.end(), r.record.data.begin(), r.record.data.end());
    block(6, epb);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace vlm::test

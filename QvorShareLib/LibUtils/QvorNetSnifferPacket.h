// Decoded packets and the frame decoder shared by both sniffers.
//
// The decoder is a set of pure functions over a byte range: they never read past the captured
// length, whatever the Ethernet, IP or transport headers claim. A frame shorter than its
// headers is reported with what was captured (ports 0, empty payload) or skipped when even
// the IPv4 addresses are missing; it is never read out of bounds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The same alias as the network information functions declare (a redeclaration is allowed).
using TMacAddr = std::array<uint8_t, 6>;

// One decoded packet. "Local" is the IP source and "Remote" the IP destination, not this
// computer and the other side.
struct TQVRecPacket {
  std::string strPacketType;     // "TCP", "UDP", "ICMP"; "" (capture) or "-" (raw) otherwise
  uint32_t wrdPacketSize = 0;    // wire length of the frame (capture) / datagram length (raw)
  std::string strLocalAddress;   // source, dotted text
  uint16_t intLocalPort = 0;     // source port, network byte order as on the wire
  std::string strRemoteAddress;  // destination, dotted text
  uint16_t intRemotePort = 0;    // destination port, network byte order
  bool flagSent = false;
  uint8_t bytPacketType = 0;  // IP protocol number (capture only)
  uint8_t bytICMPType = 0;
  TMacAddr EtherSrc{};
  TMacAddr EtherDest{};
  uint16_t wrdEtherProto = 0;  // host order
  uint16_t wrdTCPFlags = 0;    // TCP header bytes 12-13 (data offset and flags), host order
  uint32_t DataLen = 0;
  std::vector<uint8_t> DataBuf;
  double PacketDT = 0;  // days since 1899-12-30, local time

  // Back to the zero-filled record every decode starts from (keeps the buffer's capacity).
  void Clear();
};

// Capacities of the record's short texts; longer texts are cut.
inline constexpr std::size_t kPacketTypeCapacity = 4;
inline constexpr std::size_t kPacketAddressCapacity = 100;

// The packet event. The record lives only during the call: handlers copy what they keep.
using TQVEventPacketReceived = std::function<void(const TQVRecPacket& APacket)>;

// A kept copy of a packet (the sniffing window's list).
class TQVObjPacket {
 public:
  TQVObjPacket() = default;
  explicit TQVObjPacket(const TQVRecPacket& APacket);

  double PacketDT() const { return FPacketDT; }
  const TMacAddr& EtherDest() const { return FEtherDest; }
  uint16_t EtherProto() const { return FEtherProto; }
  const TMacAddr& EtherSrc() const { return FEtherSrc; }
  uint16_t RemotePort() const { return FRemotePort; }
  bool FlagSent() const { return FFlagSent; }
  const std::string& PacketType() const { return FPacketType; }
  uint32_t PacketSize() const { return FPacketSize; }
  const std::vector<uint8_t>& DataBuf() const { return FDataBuf; }
  uint16_t LocalPort() const { return FLocalPort; }
  const std::string& RemoteAddress() const { return FRemoteAddress; }
  uint32_t DataLen() const { return FDataLen; }
  const std::string& LocalAddress() const { return FLocalAddress; }
  uint16_t TCPFlags() const { return FTCPFlags; }
  uint8_t ICMPType() const { return FICMPType; }

 private:
  double FPacketDT = 0;
  TMacAddr FEtherDest{};
  uint16_t FEtherProto = 0;
  TMacAddr FEtherSrc{};
  uint16_t FRemotePort = 0;
  bool FFlagSent = false;
  std::string FPacketType;  // capacity 255
  uint32_t FPacketSize = 0;
  std::vector<uint8_t> FDataBuf;
  uint16_t FLocalPort = 0;
  std::string FRemoteAddress;  // capacity 255
  uint32_t FDataLen = 0;
  std::string FLocalAddress;  // capacity 255
  uint16_t FTCPFlags = 0;
  uint8_t FICMPType = 0;
};

// One captured Ethernet frame as the capture hands it over. `data` holds `caplen` bytes.
struct TQVCapturedFrame {
  const uint8_t* data = nullptr;
  uint32_t caplen = 0;  // bytes captured (at most the snapshot length)
  uint32_t len = 0;     // length of the frame on the wire
  int64_t tsSec = 0;    // time stamp, seconds since 1970-01-01 UTC
  int64_t tsUsec = 0;
};

// Decodes one captured Ethernet frame into `APacket`. Returns true when the frame is reported:
// an IPv4 frame (EtherType 0x0800) whose captured part holds the 20 fixed bytes of the IP
// header with a header length of at least 20. ARP, IPv6 and every other EtherType, and frames
// too short to hold the addresses, are not reported. Sizes come from the wire length.
bool ProcessCapturedFrame(const TQVCapturedFrame& Frame, const TMacAddr& AdapterMac,
                          double LocalBiasUTC, TQVRecPacket& APacket);

// Fills DataLen and DataBuf with the payload that starts `Offset` bytes after the start of the
// IP header `Ip` (of which `CapturedIp` bytes were captured). The payload ends at the smaller
// of the IP total length and the captured bytes.
void ExtractPayload(const uint8_t* Ip, std::size_t CapturedIp, std::size_t Offset,
                    TQVRecPacket& APacket);

// Decodes one IPv4 datagram of `Length` bytes as the raw socket receives it (IP header first).
// `Host` is the sniffer's address: a datagram from it is flagged as sent. The datagram bytes go
// to DataBuf. Protocols other than ICMP, TCP and UDP get the type "-".
void DecodePacket(const uint8_t* Data, std::size_t Length, const std::string& Host,
                  TQVRecPacket& APacket);

// Day count (days since 1899-12-30) of a capture time stamp, shifted by `LocalBiasUTC` days.
double CaptureTimeToDateTime(int64_t Seconds, int64_t Microseconds, double LocalBiasUTC);

// Dotted text of the four bytes at `p` (an address in network order).
std::string DottedQuad(const uint8_t* p);

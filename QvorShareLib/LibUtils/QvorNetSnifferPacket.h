// Decoded packets and the frame decoder shared by both sniffers.
//
// A captured frame goes through two steps: the link-layer step (QvorNetSnifferLink.h) finds the
// network header behind whatever link header the capture's link type puts in front of it, then
// the IPv4 or IPv6 step below decodes the datagram. Both never read past the captured length,
// whatever the link, IP, extension or transport headers claim. A frame shorter than its headers
// is reported with what was captured (ports 0, empty payload) or skipped when even the IP
// addresses are missing; it is never read out of bounds.
//
// Fragments: only the first fragment of a datagram carries the transport header. A later
// fragment never yields ports of its own; it takes those of its datagram's first fragment when
// the fragment table saw that one lately, else it stays on the address pair with ports 0.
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
  std::string strLocalAddress;   // source: dotted text, or IPv6 text (QvorLibAddressText.h)
  uint16_t intLocalPort = 0;     // source port, network byte order as on the wire
  std::string strRemoteAddress;  // destination, the same
  uint16_t intRemotePort = 0;    // destination port, network byte order
  bool flagSent = false;
  // IP protocol number (IPv6: the one after the extension headers; capture only).
  uint8_t bytPacketType = 0;
  uint8_t bytICMPType = 0;
  TMacAddr EtherSrc{};
  TMacAddr EtherDest{};
  uint16_t wrdEtherProto = 0;  // host order
  uint16_t wrdTCPFlags = 0;    // TCP header bytes 12-13 (data offset and flags), host order
  uint32_t DataLen = 0;
  std::vector<uint8_t> DataBuf;
  double PacketDT = 0;  // days since 1899-12-30, local time
  // Set for every piece of a fragmented IPv4 or IPv6 datagram (more-fragments flag or an offset
  // above 0); FragmentOffset is where the piece lies in its datagram, in bytes.
  bool IsFragment = false;
  uint16_t FragmentOffset = 0;
  // The capturing interface's index when the link header names it (Linux cooked v2), else 0.
  uint32_t LinkIfIndex = 0;
  // Where the transport header and the payload start, counted from the IP header's first byte
  // (0: the capture did not reach them, or the protocol has none).
  uint32_t TransportOffset = 0;
  uint32_t PayloadOffset = 0;
  // The whole captured frame, link header first, and where its IP header starts in it. Filled
  // only by a decoder told to keep frames (the packet view's capture); the counting capture
  // leaves it empty, so that its records cost no copy.
  std::vector<uint8_t> FrameBuf;
  uint32_t NetworkOffset = 0;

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
  bool IsFragment() const { return FIsFragment; }
  uint16_t FragmentOffset() const { return FFragmentOffset; }
  // The captured frame (empty when the capture kept none) and where its headers and its
  // payload start in it (0: not known).
  const std::vector<uint8_t>& FrameBuf() const { return FFrameBuf; }
  uint32_t NetworkOffset() const { return FNetworkOffset; }
  uint32_t TransportOffset() const { return FTransportOffset; }
  uint32_t PayloadOffset() const { return FPayloadOffset; }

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
  bool FIsFragment = false;
  uint16_t FFragmentOffset = 0;
  std::vector<uint8_t> FFrameBuf;
  uint32_t FNetworkOffset = 0;
  uint32_t FTransportOffset = 0;  // in the frame
  uint32_t FPayloadOffset = 0;    // in the frame
};

// "fragment at N" for a piece of a fragmented datagram (N its offset in bytes), else empty: how
// a packet's fragment state is shown.
std::string FragmentText(bool IsFragment, uint16_t FragmentOffset);

// One captured frame as the capture hands it over, link header first. `data` holds `caplen`
// bytes.
struct TQVCapturedFrame {
  const uint8_t* data = nullptr;
  uint32_t caplen = 0;  // bytes captured (at most the snapshot length)
  uint32_t len = 0;     // length of the frame on the wire
  int64_t tsSec = 0;    // time stamp, seconds since 1970-01-01 UTC
  int64_t tsUsec = 0;
};

// The first fragments seen lately, so that the later fragments of their datagrams can be put on
// the same flow. Small and bounded: a full table forgets its oldest entry, an entry older than
// kHoldMicroseconds no longer matches. Keyed by source, destination, protocol and fragment id, as
// the receiver reassembles; IPv4 and IPv6 datagrams share the table. Not thread-safe: one table
// per capture.
class TQVFragmentTable {
 public:
  static constexpr std::size_t kCapacity = 64;
  static constexpr int64_t kHoldMicroseconds = 5'000'000;

  // What names one fragmented datagram.
  struct Key {
    std::array<uint8_t, 32> Addresses{};  // source then destination (IPv4: the first 8 bytes)
    uint32_t Id = 0;                      // IPv4's 16-bit id or IPv6's 32-bit one, raw
    uint8_t Protocol = 0;
    uint8_t Version = 0;  // 4 or 6
    bool operator==(const Key&) const = default;
  };
  // The key of an IPv4 header of at least 20 bytes.
  static Key IPv4Key(const uint8_t* Ip);

  // The ports are raw network-order words.
  void RememberFirst(const Key& Datagram, uint16_t LocalPort, uint16_t RemotePort, int64_t NowUs);
  bool FindFirst(const Key& Datagram, int64_t NowUs, uint16_t& LocalPort,
                 uint16_t& RemotePort) const;

 private:
  struct Entry {
    Key Datagram;
    bool Used = false;
    uint16_t LocalPort = 0, RemotePort = 0;
    int64_t SeenUs = 0;
  };
  std::size_t IndexOf(const Key& Datagram) const;  // kCapacity when absent
  std::array<Entry, kCapacity> FEntries{};
  std::size_t FNext = 0;  // the slot a new datagram takes when none is free or expired
};

// Decodes one IPv4 datagram whose header starts at `Ip`, `CapturedIp` bytes of it captured, into
// the address, protocol, port, flag and payload fields of `APacket` (the capture's rules: empty
// type for protocols other than ICMP, TCP and UDP). Returns false, filling nothing, when the
// captured part lacks the addresses or the header length is below 20. `Fragments` (may be null)
// carries ports from first fragments to later ones; `NowUs` is the capture time in microseconds.
bool DecodeIPv4Datagram(const uint8_t* Ip, std::size_t CapturedIp, TQVRecPacket& APacket,
                        TQVFragmentTable* Fragments, int64_t NowUs);

// Decodes one IPv6 datagram whose fixed header starts at `Ip`, `CapturedIp` bytes of it
// captured, as DecodeIPv4Datagram does. The extension headers are walked to the upper protocol:
// hop-by-hop options, routing and destination options by their length, a fragment header (a
// later fragment ends the walk: what follows is no transport header), an authentication header
// by its own length; ESP ends the walk (what follows is encrypted). ICMPv6 gets the type "ICMP"
// (protocol 58). A walk that runs past the captured bytes reports the addresses and the header
// it stopped at as the protocol. Returns false, filling nothing, when the 40 bytes of the fixed
// header were not captured.
bool DecodeIPv6Datagram(const uint8_t* Ip, std::size_t CapturedIp, TQVRecPacket& APacket,
                        TQVFragmentTable* Fragments, int64_t NowUs);

// Fills DataLen and DataBuf with the payload that starts `Offset` bytes after the start of the
// IP header `Ip` (of which `CapturedIp` bytes were captured). The payload ends at the smaller
// of the IP total length and the captured bytes.
void ExtractPayload(const uint8_t* Ip, std::size_t CapturedIp, std::size_t Offset,
                    TQVRecPacket& APacket);

// Decodes one IP datagram of `Length` bytes as the raw socket receives it (IP header first; an
// IPv6 one by its version nibble, with the extension headers walked as DecodeIPv6Datagram does).
// `Host` is the sniffer's address as text: a datagram from it is flagged as sent. The datagram
// bytes go to DataBuf. Protocols other than ICMP, ICMPv6, TCP and UDP get the type "-".
// `Fragments` and `NowUs` as for DecodeIPv4Datagram.
void DecodePacket(const uint8_t* Data, std::size_t Length, const std::string& Host,
                  TQVRecPacket& APacket, TQVFragmentTable* Fragments = nullptr, int64_t NowUs = 0);

// Day count (days since 1899-12-30) of a capture time stamp, shifted by `LocalBiasUTC` days.
double CaptureTimeToDateTime(int64_t Seconds, int64_t Microseconds, double LocalBiasUTC);

// Dotted text of the four bytes at `p` (an address in network order).
std::string DottedQuad(const uint8_t* p);

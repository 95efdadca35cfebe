// The link-layer step in front of the IP decoder, and the frame decoder of one capture.
//
// A capture has one link type (libpcap's DLT value; in pcapng one per interface) and the link
// type fixes what stands in front of the network header:
//
//   Ethernet        14 bytes: destination, source, EtherType
//   LINUX_SLL       16 bytes: packet type, ARPHRD type, address length and address, protocol
//                   (libpcap's cooked header: `tcpdump -i any` of old, a capture on ppp0)
//   LINUX_SLL2      20 bytes: protocol, interface index, ARPHRD type, packet type, address
//                   (`tcpdump -i any` today)
//   RAW, IPV4, IPV6 nothing: the version nibble of the first byte decides (tun, WireGuard)
//   NULL, LOOP      4 bytes of address family (BSD loopback), either byte order accepted
//   PPP             [0xFF 0x03] then a 1- or 2-byte PPP protocol
//
// The step names the network protocol as an EtherType (0x0800 IPv4, 0x86DD IPv6) whatever the
// link type, so the network step has one switch for every link type. Behind the Ethernet and the
// cooked headers it steps over one or two VLAN tags (802.1Q, 802.1ad service tag over 802.1Q).
//
// Sizes stay what the interface's own byte counter counts for the frame. Where the link header
// is a capture's pseudo-header that the kernel never counted, it is taken off the wire length;
// the comment of each link type in the source says which.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "QvorShareLib/LibUtils/QvorNetSnifferPacket.h"

inline constexpr uint16_t kEtherTypeIPv4 = 0x0800;
inline constexpr uint16_t kEtherTypeIPv6 = 0x86DD;

// What the link header says about the direction of a frame.
enum class TQVLinkDirection : uint8_t { Unknown, Received, Sent };

// The link-layer header of one frame.
struct TQVLinkHeader {
  uint16_t NetworkProtocol = 0;  // EtherType of the network header; 0 when not IP
  std::size_t HeaderBytes = 0;   // captured bytes in front of the network header
  std::size_t CountedBytes = 0;  // of those, what the interface's byte counter counts
  TQVLinkDirection Direction = TQVLinkDirection::Unknown;
  TMacAddr Source{};       // Ethernet source; the cooked header's link-layer address
  TMacAddr Destination{};  // Ethernet only
  uint32_t IfIndex = 0;    // LINUX_SLL2 only
};

// True when frames of the link type (a DLT value) are decoded.
bool IsLinkTypeDecoded(int LinkType);

// Reads the link header of one captured frame. False when the link type is not decoded or the
// captured bytes do not hold the whole link header; a frame that carries something other than
// IP gets NetworkProtocol 0 (or the EtherType, for Ethernet and the cooked headers).
bool DecodeLinkHeader(int LinkType, const uint8_t* Data, std::size_t CapLen, TQVLinkHeader& Link);

// The decoder of one capture (one pcapng interface): the link-layer step, then the IPv4 or IPv6
// step, with a fragment table of its own. Not thread-safe: one per capture, used by one thread.
class TQVFrameDecoder {
 public:
  explicit TQVFrameDecoder(int LinkType);

  int LinkType() const { return FLinkType; }
  bool LinkTypeDecoded() const { return IsLinkTypeDecoded(FLinkType); }

  // A frame whose Ethernet source is this address was sent by this computer (Ethernet).
  void SetAdapterMac(const TMacAddr& Mac) { FAdapterMac = Mac; }
  // A datagram from this IPv4 address (network order; 0 for none) was sent by this computer,
  // for link types whose header does not say so (raw IP, BSD loopback, PPP).
  void SetHostAddress(uint32_t Address) { FHostAddress = Address; }
  // The same for IPv6 datagrams (network order; all zero for none).
  void SetHostAddress6(const std::array<uint8_t, 16>& Address) { FHostAddress6 = Address; }
  // Added to the capture time stamps (days).
  void SetLocalBiasUTC(double Days) { FLocalBiasUTC = Days; }
  TQVFragmentTable& Fragments() { return FFragments; }
  // Reported records carry the whole captured frame (FrameBuf) as well.
  void SetKeepFrames(bool Value) { FKeepFrames = Value; }

  // Decodes one captured frame into `APacket`. Returns true when the frame is reported: an IPv4
  // datagram whose captured part holds the 20 fixed bytes of the IP header with a header length
  // of at least 20, or an IPv6 datagram whose captured part holds the 40 bytes of the fixed
  // header. ARP and everything else, and frames too short to hold the addresses, are not
  // reported. The record's size is the frame's counted size (see above) either way.
  bool ProcessCapturedFrame(const TQVCapturedFrame& Frame, TQVRecPacket& APacket);

 private:
  int FLinkType;
  TMacAddr FAdapterMac{};
  uint32_t FHostAddress = 0;
  std::array<uint8_t, 16> FHostAddress6{};
  double FLocalBiasUTC = 0;
  bool FKeepFrames = false;
  TQVFragmentTable FFragments;
};

#include "QvorShareLib/LibUtils/QvorNetSnifferLink.h"

#include <pcap/dlt.h>

#include <cstring>

namespace {

uint16_t BigEndianWord(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t BigEndianLong(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

uint32_t LittleEndianLong(const uint8_t* p) {
  return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

constexpr std::size_t kEtherHeader = 14;
constexpr std::size_t kSllHeader = 16;
constexpr std::size_t kSll2Header = 20;
constexpr std::size_t kNullHeader = 4;

// The cooked headers' packet types (linux/if_packet.h).
constexpr uint16_t kPacketOutgoing = 4;

// ARPHRD types of the device a cooked frame was captured on (linux/if_arp.h).
constexpr uint16_t kArphrdEther = 1;
constexpr uint16_t kArphrdLoopback = 772;

// PPP protocol numbers of the network layers.
constexpr uint16_t kPppIPv4 = 0x0021;
constexpr uint16_t kPppIPv6 = 0x0057;

// BSD loopback address families: AF_INET is 2 everywhere; AF_INET6 differs per system
// (NetBSD/OpenBSD 24, FreeBSD 28, macOS 30, Linux 10).
uint16_t FamilyToEtherType(uint32_t Family) {
  switch (Family) {
    case 2:
      return kEtherTypeIPv4;
    case 10:
    case 24:
    case 28:
    case 30:
      return kEtherTypeIPv6;
    default:
      return 0;
  }
}

uint16_t VersionToEtherType(uint8_t FirstByte) {
  switch (FirstByte >> 4) {
    case 4:
      return kEtherTypeIPv4;
    case 6:
      return kEtherTypeIPv6;
    default:
      return 0;
  }
}

// The byte counter of the device a cooked frame came from counts its Ethernet header (lo has
// one too); tun, WireGuard, PPP and the IP tunnels count the datagram alone.
std::size_t CountedCookedBytes(uint16_t Arphrd) {
  return Arphrd == kArphrdEther || Arphrd == kArphrdLoopback ? kEtherHeader : 0;
}

// 802.1Q (customer) and 802.1ad (service) tags: 4 bytes each, the EtherType of what follows in
// their last two. One tag or a service tag over a customer tag (QinQ) are decoded.
constexpr uint16_t kEtherTypeVlan = 0x8100;
constexpr uint16_t kEtherTypeQinQ = 0x88A8;
constexpr std::size_t kVlanTag = 4;
constexpr int kMaxVlanTags = 2;

// Steps over the VLAN tags in front of the network header. The tags are bytes of the frame as
// the device sent or received it, so they count as the link header does. A tag cut short, or a
// third tag, leaves a VLAN EtherType as the protocol: the frame is not decoded further.
void SkipVlanTags(const uint8_t* Data, std::size_t CapLen, TQVLinkHeader& Link) {
  for (int tags = 0; tags < kMaxVlanTags; ++tags) {
    if (Link.NetworkProtocol != kEtherTypeVlan && Link.NetworkProtocol != kEtherTypeQinQ) return;
    if (CapLen < Link.HeaderBytes + kVlanTag) return;
    Link.NetworkProtocol = BigEndianWord(Data + Link.HeaderBytes + 2);
    Link.HeaderBytes += kVlanTag;
    Link.CountedBytes += kVlanTag;
  }
}

void CopyAddress(const uint8_t* Address, std::size_t Length, TMacAddr& Mac) {
  if (Length == Mac.size()) std::memcpy(Mac.data(), Address, Mac.size());
}

}  // namespace

bool IsLinkTypeDecoded(int LinkType) {
  switch (LinkType) {
    case DLT_EN10MB:
    case DLT_LINUX_SLL:
    case DLT_LINUX_SLL2:
    case DLT_RAW:
    case DLT_IPV4:
    case DLT_IPV6:
    case DLT_NULL:
    case DLT_LOOP:
    case DLT_PPP:
      return true;
    default:
      return false;
  }
}

bool DecodeLinkHeader(int LinkType, const uint8_t* Data, std::size_t CapLen, TQVLinkHeader& Link) {
  Link = TQVLinkHeader{};
  if (Data == nullptr) return false;
  switch (LinkType) {
    case DLT_EN10MB:
      // The interface counts the Ethernet header (without the frame check sequence), as the
      // capture's wire length does: the whole frame counts.
      if (CapLen < kEtherHeader) return false;
      std::memcpy(Link.Destination.data(), Data, 6);
      std::memcpy(Link.Source.data(), Data + 6, 6);
      Link.NetworkProtocol = BigEndianWord(Data + 12);
      Link.HeaderBytes = Link.CountedBytes = kEtherHeader;
      if (Link.NetworkProtocol == kEtherTypeVlan || Link.NetworkProtocol == kEtherTypeQinQ)
        SkipVlanTags(Data, CapLen, Link);
      return true;

    case DLT_LINUX_SLL:
      // A pseudo-header made by the capture in place of the device's own link header: counted
      // only as far as the device counts its real header (CountedCookedBytes).
      if (CapLen < kSllHeader) return false;
      Link.Direction = BigEndianWord(Data) == kPacketOutgoing ? TQVLinkDirection::Sent
                                                              : TQVLinkDirection::Received;
      CopyAddress(Data + 6, BigEndianWord(Data + 4), Link.Source);
      Link.NetworkProtocol = BigEndianWord(Data + 14);
      Link.HeaderBytes = kSllHeader;
      Link.CountedBytes = CountedCookedBytes(BigEndianWord(Data + 2));
      // libpcap puts a tag the kernel took off back in front of the datagram.
      SkipVlanTags(Data, CapLen, Link);
      return true;

    case DLT_LINUX_SLL2:
      // The same pseudo-header, reordered, with the index of the capturing interface.
      if (CapLen < kSll2Header) return false;
      Link.NetworkProtocol = BigEndianWord(Data);
      Link.IfIndex = BigEndianLong(Data + 4);
      Link.Direction =
          Data[10] == kPacketOutgoing ? TQVLinkDirection::Sent : TQVLinkDirection::Received;
      CopyAddress(Data + 12, Data[11], Link.Source);
      Link.HeaderBytes = kSll2Header;
      Link.CountedBytes = CountedCookedBytes(BigEndianWord(Data + 8));
      SkipVlanTags(Data, CapLen, Link);
      return true;

    case DLT_RAW:
    case DLT_IPV4:
    case DLT_IPV6:
      // No link header at all (tun, WireGuard): the device counts the datagram, as here.
      if (CapLen < 1) return false;
      Link.NetworkProtocol = VersionToEtherType(Data[0]);
      return true;

    case DLT_NULL:
    case DLT_LOOP: {
      // BSD loopback: the address family, in the capturing machine's byte order (NULL) or in
      // network order (LOOP); files in the wild mix them up, so both orders are accepted. The
      // family word is the capture's, the loopback counts the datagram alone.
      if (CapLen < kNullHeader) return false;
      const uint32_t big = BigEndianLong(Data);
      const uint32_t little = LittleEndianLong(Data);
      Link.NetworkProtocol = FamilyToEtherType(big <= 0xFFFF ? big : little);
      Link.HeaderBytes = kNullHeader;
      return true;
    }

    case DLT_PPP: {
      // PPP, with or without the HDLC address and control bytes (0xFF 0x03), then a protocol of
      // two bytes, or one when compressed (an odd first byte). Linux's PPP devices count the
      // datagram without any of these.
      std::size_t at = 0;
      if (CapLen >= 2 && Data[0] == 0xFF && Data[1] == 0x03) at = 2;
      if (CapLen < at + 1) return false;
      uint16_t protocol;
      if (Data[at] & 1) {
        protocol = Data[at];
        at += 1;
      } else {
        if (CapLen < at + 2) return false;
        protocol = BigEndianWord(Data + at);
        at += 2;
      }
      Link.NetworkProtocol = protocol == kPppIPv4   ? kEtherTypeIPv4
                             : protocol == kPppIPv6 ? kEtherTypeIPv6
                                                    : 0;
      Link.HeaderBytes = at;
      return true;
    }

    default:
      return false;
  }
}

TQVFrameDecoder::TQVFrameDecoder(int LinkType) : FLinkType(LinkType) {}

bool TQVFrameDecoder::ProcessCapturedFrame(const TQVCapturedFrame& Frame, TQVRecPacket& APacket) {
  APacket.Clear();
  APacket.wrdPacketSize = Frame.len;
  TQVLinkHeader link;
  if (!DecodeLinkHeader(FLinkType, Frame.data, Frame.caplen, link)) return false;
  // The wire length less the link header bytes the device does not count (a short or lying
  // length keeps its value rather than wrapping).
  if (Frame.len >= link.HeaderBytes)
    APacket.wrdPacketSize = static_cast<uint32_t>(Frame.len - link.HeaderBytes + link.CountedBytes);
  APacket.EtherSrc = link.Source;
  APacket.EtherDest = link.Destination;
  APacket.wrdEtherProto = link.NetworkProtocol;
  APacket.LinkIfIndex = link.IfIndex;
  APacket.PacketDT = CaptureTimeToDateTime(Frame.tsSec, Frame.tsUsec, FLocalBiasUTC);
  const bool ethernet = FLinkType == DLT_EN10MB;
  if (ethernet) APacket.flagSent = link.Source == FAdapterMac;
  const uint8_t* ip = Frame.data + link.HeaderBytes;
  const std::size_t capIp = Frame.caplen - link.HeaderBytes;
  const int64_t nowUs = Frame.tsSec * 1000000 + Frame.tsUsec;
  bool fromHost = false;
  if (link.NetworkProtocol == kEtherTypeIPv4) {
    if (!DecodeIPv4Datagram(ip, capIp, APacket, &FFragments, nowUs)) return false;
    fromHost = FHostAddress != 0 && std::memcmp(ip + 12, &FHostAddress, 4) == 0;
  } else if (link.NetworkProtocol == kEtherTypeIPv6) {
    if (!DecodeIPv6Datagram(ip, capIp, APacket, &FFragments, nowUs)) return false;
    fromHost = FHostAddress6 != std::array<uint8_t, 16>{} &&
               std::memcmp(ip + 8, FHostAddress6.data(), 16) == 0;
  } else {
    return false;
  }
  if (!ethernet) {
    APacket.flagSent = link.Direction != TQVLinkDirection::Unknown
                           ? link.Direction == TQVLinkDirection::Sent
                           : fromHost;
  }
  if (FKeepFrames) {
    APacket.FrameBuf.assign(Frame.data, Frame.data + Frame.caplen);
    APacket.NetworkOffset = static_cast<uint32_t>(link.HeaderBytes);
  }
  return true;
}

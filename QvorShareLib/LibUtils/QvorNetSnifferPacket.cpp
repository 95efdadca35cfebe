#include "QvorShareLib/LibUtils/QvorNetSnifferPacket.h"

#include <algorithm>
#include <cstring>

#include "QvorShareLib/LibUtils/QvorLibAddressText.h"

namespace {

constexpr std::size_t kIpFixedHeader = 20;
constexpr uint16_t kIpMoreFragments = 0x2000;
constexpr uint16_t kIpOffsetMask = 0x1FFF;
constexpr uint8_t kProtoICMP = 1;
constexpr uint8_t kProtoTCP = 6;
constexpr uint8_t kProtoUDP = 17;
constexpr std::size_t kIPv6Header = 40;
// IPv6 next-header values of the extension headers that are walked, and of ICMPv6.
constexpr uint8_t kIPv6HopByHop = 0;
constexpr uint8_t kIPv6Routing = 43;
constexpr uint8_t kIPv6Fragment = 44;
constexpr uint8_t kIPv6Esp = 50;
constexpr uint8_t kIPv6Auth = 51;
constexpr uint8_t kIPv6DestOptions = 60;
constexpr uint8_t kProtoICMPv6 = 58;

// Reads a 16-bit word as it lies in memory (network order stays network order).
uint16_t RawWord(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint16_t BigEndianWord(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Appends the decimal text of one octet without going through streams or printf: the decoder
// runs for every captured frame.
void AppendOctet(std::string& s, uint8_t v) {
  if (v >= 100) s.push_back(static_cast<char>('0' + v / 100));
  if (v >= 10) s.push_back(static_cast<char>('0' + (v / 10) % 10));
  s.push_back(static_cast<char>('0' + v % 10));
}

void AssignDotted(std::string& s, const uint8_t* p) {
  s.clear();
  for (int i = 0; i < 4; ++i) {
    if (i) s.push_back('.');
    AppendOctet(s, p[i]);
  }
}

}  // namespace

void TQVRecPacket::Clear() {
  strPacketType.clear();
  wrdPacketSize = 0;
  strLocalAddress.clear();
  intLocalPort = 0;
  strRemoteAddress.clear();
  intRemotePort = 0;
  flagSent = false;
  bytPacketType = 0;
  bytICMPType = 0;
  EtherSrc = {};
  EtherDest = {};
  wrdEtherProto = 0;
  wrdTCPFlags = 0;
  DataLen = 0;
  DataBuf.clear();
  PacketDT = 0;
  IsFragment = false;
  FragmentOffset = 0;
  LinkIfIndex = 0;
  TransportOffset = 0;
  PayloadOffset = 0;
  FrameBuf.clear();
  NetworkOffset = 0;
}

TQVObjPacket::TQVObjPacket(const TQVRecPacket& APacket)
    : FPacketDT(APacket.PacketDT),
      FEtherDest(APacket.EtherDest),
      FEtherProto(APacket.wrdEtherProto),
      FEtherSrc(APacket.EtherSrc),
      FRemotePort(APacket.intRemotePort),
      FFlagSent(APacket.flagSent),
      FPacketType(APacket.strPacketType.substr(0, 255)),
      FPacketSize(APacket.wrdPacketSize),
      FDataBuf(APacket.DataBuf),
      FLocalPort(APacket.intLocalPort),
      FRemoteAddress(APacket.strRemoteAddress.substr(0, 255)),
      FDataLen(APacket.DataLen),
      FLocalAddress(APacket.strLocalAddress.substr(0, 255)),
      FTCPFlags(APacket.wrdTCPFlags),
      FICMPType(APacket.bytICMPType),
      FIsFragment(APacket.IsFragment),
      FFragmentOffset(APacket.FragmentOffset),
      FFrameBuf(APacket.FrameBuf),
      FNetworkOffset(APacket.FrameBuf.empty() ? 0 : APacket.NetworkOffset) {
  // Offsets into the kept frame, so that a view needs nothing else to mark the headers.
  if (!FFrameBuf.empty() && APacket.TransportOffset > 0)
    FTransportOffset = APacket.NetworkOffset + APacket.TransportOffset;
  if (!FFrameBuf.empty() && APacket.PayloadOffset > 0)
    FPayloadOffset = APacket.NetworkOffset + APacket.PayloadOffset;
}

std::string FragmentText(bool IsFragment, uint16_t FragmentOffset) {
  if (!IsFragment) return {};
  return "fragment at " + std::to_string(FragmentOffset);
}

// --- fragments --------------------------------------------------------------------------------

namespace {

// Where an IPv4 datagram (of at least 20 captured header bytes) lies in a fragmented one.
struct FragmentInfo {
  bool fragment = false;
  uint16_t offset = 0;  // bytes
};

FragmentInfo FragmentOf(const uint8_t* Ip) {
  const uint16_t word = BigEndianWord(Ip + 6);
  FragmentInfo f;
  f.offset = static_cast<uint16_t>((word & kIpOffsetMask) * 8);
  f.fragment = f.offset != 0 || (word & kIpMoreFragments) != 0;
  return f;
}

int64_t Age(int64_t NowUs, int64_t SeenUs) {
  // Capture files of several interfaces need not be in time order: the distance counts.
  return NowUs >= SeenUs ? NowUs - SeenUs : SeenUs - NowUs;
}

}  // namespace

TQVFragmentTable::Key TQVFragmentTable::IPv4Key(const uint8_t* Ip) {
  Key k;
  std::memcpy(k.Addresses.data(), Ip + 12, 8);
  k.Id = RawWord(Ip + 4);
  k.Protocol = Ip[9];
  k.Version = 4;
  return k;
}

std::size_t TQVFragmentTable::IndexOf(const Key& Datagram) const {
  for (std::size_t i = 0; i < kCapacity; ++i)
    if (FEntries[i].Used && FEntries[i].Datagram == Datagram) return i;
  return kCapacity;
}

void TQVFragmentTable::RememberFirst(const Key& Datagram, uint16_t LocalPort, uint16_t RemotePort,
                                     int64_t NowUs) {
  const std::size_t found = IndexOf(Datagram);
  Entry* e = found < kCapacity ? &FEntries[found] : nullptr;
  if (e == nullptr) {
    // A free or expired slot first; else the slot after the newest, which holds the oldest.
    for (auto& candidate : FEntries)
      if (!candidate.Used || Age(NowUs, candidate.SeenUs) > kHoldMicroseconds) {
        e = &candidate;
        break;
      }
    if (e == nullptr) {
      e = &FEntries[FNext];
      FNext = (FNext + 1) % kCapacity;
    }
  }
  e->Datagram = Datagram;
  e->Used = true;
  e->LocalPort = LocalPort;
  e->RemotePort = RemotePort;
  e->SeenUs = NowUs;
}

bool TQVFragmentTable::FindFirst(const Key& Datagram, int64_t NowUs, uint16_t& LocalPort,
                                 uint16_t& RemotePort) const {
  const std::size_t found = IndexOf(Datagram);
  if (found == kCapacity || Age(NowUs, FEntries[found].SeenUs) > kHoldMicroseconds) return false;
  LocalPort = FEntries[found].LocalPort;
  RemotePort = FEntries[found].RemotePort;
  return true;
}

namespace {

// The ports of a TCP or UDP datagram whose transport header starts at `t` (`capTransport` bytes
// captured), with the fragment rule: a later fragment has no transport header of its own and
// takes its first fragment's ports, or none. Returns false for a later fragment (nothing at `t`
// is a transport header).
bool ResolvePorts(const uint8_t* Ip, const uint8_t* t, std::size_t capTransport,
                  TQVRecPacket& APacket, TQVFragmentTable* Fragments, int64_t NowUs) {
  const FragmentInfo frag = FragmentOf(Ip);
  APacket.IsFragment = frag.fragment;
  APacket.FragmentOffset = frag.offset;
  const bool ports = Ip[9] == kProtoTCP || Ip[9] == kProtoUDP;
  if (frag.offset != 0) {
    if (ports && Fragments)
      Fragments->FindFirst(TQVFragmentTable::IPv4Key(Ip), NowUs, APacket.intLocalPort,
                           APacket.intRemotePort);
    return false;
  }
  if (ports && capTransport >= 4) {
    APacket.intLocalPort = RawWord(t);
    APacket.intRemotePort = RawWord(t + 2);
    if (frag.fragment && Fragments)
      Fragments->RememberFirst(TQVFragmentTable::IPv4Key(Ip), APacket.intLocalPort,
                               APacket.intRemotePort, NowUs);
  }
  return true;
}

}  // namespace

std::string DottedQuad(const uint8_t* p) {
  std::string s;
  AssignDotted(s, p);
  return s;
}

double CaptureTimeToDateTime(int64_t Seconds, int64_t Microseconds, double LocalBiasUTC) {
  return 25569.0 + static_cast<double>(Seconds) / 86400.0 +
         static_cast<double>(Microseconds) / 1000000.0 / 86400.0 + LocalBiasUTC;
}

namespace {

// The payload from `Offset` to `End` (both counted from the IP header, `End` within the captured
// bytes), or none when the headers reach `End`.
void AssignPayload(const uint8_t* Ip, std::size_t End, std::size_t Offset, TQVRecPacket& APacket) {
  APacket.DataLen = 0;
  APacket.DataBuf.clear();
  APacket.PayloadOffset = static_cast<uint32_t>(Offset);
  if (End <= Offset) return;
  APacket.DataLen = static_cast<uint32_t>(End - Offset);
  APacket.DataBuf.assign(Ip + Offset, Ip + End);
}

}  // namespace

void ExtractPayload(const uint8_t* Ip, std::size_t CapturedIp, std::size_t Offset,
                    TQVRecPacket& APacket) {
  // The total length field itself may lie beyond a very short capture: then only the captured
  // bytes bound the payload.
  std::size_t end = CapturedIp;
  if (CapturedIp >= 4) end = std::min<std::size_t>(BigEndianWord(Ip + 2), CapturedIp);
  AssignPayload(Ip, end, Offset, APacket);
}

bool DecodeIPv4Datagram(const uint8_t* Ip, std::size_t CapturedIp, TQVRecPacket& APacket,
                        TQVFragmentTable* Fragments, int64_t NowUs) {
  if (CapturedIp < kIpFixedHeader) return false;  // the addresses were not captured
  const std::size_t ihl = static_cast<std::size_t>(Ip[0] & 0x0F) * 4;
  // A header length below 20 would put the transport header inside the IP header; the kernel
  // drops such datagrams and so do we.
  if (ihl < kIpFixedHeader) return false;

  AssignDotted(APacket.strLocalAddress, Ip + 12);
  AssignDotted(APacket.strRemoteAddress, Ip + 16);
  APacket.bytPacketType = Ip[9];

  // Everything below is guarded by what was captured after the IP header (possibly nothing
  // when the options ran past the snapshot).
  const std::size_t capTransport = CapturedIp > ihl ? CapturedIp - ihl : 0;
  const uint8_t* t = Ip + ihl;
  const bool transport = ResolvePorts(Ip, t, capTransport, APacket, Fragments, NowUs);
  if (transport && capTransport > 0) APacket.TransportOffset = static_cast<uint32_t>(ihl);
  switch (APacket.bytPacketType) {
    case kProtoICMP:
      APacket.strPacketType = "ICMP";
      if (transport && capTransport >= 1) APacket.bytICMPType = t[0];
      ExtractPayload(Ip, CapturedIp, ihl, APacket);
      break;
    case kProtoTCP:
      APacket.strPacketType = "TCP";
      if (!transport) {
        ExtractPayload(Ip, CapturedIp, ihl, APacket);  // a later fragment: all of it is payload
      } else if (capTransport >= 14) {
        APacket.wrdTCPFlags = BigEndianWord(t + 12);
        ExtractPayload(Ip, CapturedIp, ihl + static_cast<std::size_t>(t[12] >> 4) * 4, APacket);
      }
      break;
    case kProtoUDP:
      APacket.strPacketType = "UDP";
      ExtractPayload(Ip, CapturedIp, transport ? ihl + 8 : ihl, APacket);
      break;
    default:
      break;  // reported with an empty type and no payload
  }
  return true;
}

bool DecodeIPv6Datagram(const uint8_t* Ip, std::size_t CapturedIp, TQVRecPacket& APacket,
                        TQVFragmentTable* Fragments, int64_t NowUs) {
  if (CapturedIp < kIPv6Header) return false;  // the addresses were not captured
  AssignIPv6Text(APacket.strLocalAddress, Ip + 8);
  AssignIPv6Text(APacket.strRemoteAddress, Ip + 24);
  // The datagram ends where its payload length says, within the captured bytes; a payload
  // length of 0 (a jumbogram's, whose real length sits in a hop-by-hop option) leaves only the
  // captured bytes as the bound.
  const std::size_t payloadLength = BigEndianWord(Ip + 4);
  const std::size_t end =
      payloadLength ? std::min(kIPv6Header + payloadLength, CapturedIp) : CapturedIp;

  // The extension header walk. Every step moves `at` forward by at least 8 bytes, and a header
  // is read only when its bytes were captured, so the walk ends within CapturedIp / 8 steps.
  uint8_t next = Ip[6];
  std::size_t at = kIPv6Header;
  bool transport = true;  // false once a header cut short leaves no transport header
  while (transport) {
    if (next == kIPv6HopByHop || next == kIPv6Routing || next == kIPv6DestOptions) {
      if (CapturedIp < at + 2) {
        transport = false;
        break;
      }
      next = Ip[at];
      at += (static_cast<std::size_t>(Ip[at + 1]) + 1) * 8;
    } else if (next == kIPv6Auth) {
      // The authentication header counts its length in 4-byte words, less two.
      if (CapturedIp < at + 2) {
        transport = false;
        break;
      }
      next = Ip[at];
      at += (static_cast<std::size_t>(Ip[at + 1]) + 2) * 4;
    } else if (next == kIPv6Fragment) {
      if (CapturedIp < at + 8) {
        transport = false;
        break;
      }
      const uint16_t word = BigEndianWord(Ip + at + 2);
      const uint16_t offset = static_cast<uint16_t>(word & 0xFFF8);  // 8-byte units, in place
      TQVFragmentTable::Key key;
      std::memcpy(key.Addresses.data(), Ip + 8, 32);
      std::memcpy(&key.Id, Ip + at + 4, 4);
      key.Protocol = Ip[at];
      key.Version = 6;
      next = Ip[at];
      at += 8;
      // An atomic fragment (offset 0, no more fragments) is a whole datagram.
      APacket.IsFragment = offset != 0 || (word & 1) != 0;
      APacket.FragmentOffset = offset;
      if (offset != 0) {
        if ((next == kProtoTCP || next == kProtoUDP) && Fragments)
          Fragments->FindFirst(key, NowUs, APacket.intLocalPort, APacket.intRemotePort);
        // All of a later piece is payload; nothing in it is a header of ours.
        APacket.bytPacketType = next;
        APacket.strPacketType = next == kProtoTCP      ? "TCP"
                                : next == kProtoUDP    ? "UDP"
                                : next == kProtoICMPv6 ? "ICMP"
                                                       : "";
        if (!APacket.strPacketType.empty()) AssignPayload(Ip, end, at, APacket);
        return true;
      }
      if (APacket.IsFragment && (next == kProtoTCP || next == kProtoUDP) && Fragments &&
          CapturedIp >= at + 4)
        Fragments->RememberFirst(key, RawWord(Ip + at), RawWord(Ip + at + 2), NowUs);
    } else {
      break;  // the upper protocol, ESP (encrypted from here on) or no next header
    }
  }
  APacket.bytPacketType = next;
  if (!transport) return true;  // the walk ran past the capture: the addresses alone

  const std::size_t capTransport = CapturedIp > at ? CapturedIp - at : 0;
  const uint8_t* t = Ip + at;
  if (capTransport > 0) APacket.TransportOffset = static_cast<uint32_t>(at);
  switch (next) {
    case kProtoICMPv6:
      APacket.strPacketType = "ICMP";
      if (capTransport >= 1) APacket.bytICMPType = t[0];
      AssignPayload(Ip, end, at, APacket);
      break;
    case kProtoTCP:
      APacket.strPacketType = "TCP";
      if (capTransport >= 4) {
        APacket.intLocalPort = RawWord(t);
        APacket.intRemotePort = RawWord(t + 2);
      }
      if (capTransport >= 14) {
        APacket.wrdTCPFlags = BigEndianWord(t + 12);
        AssignPayload(Ip, end, at + static_cast<std::size_t>(t[12] >> 4) * 4, APacket);
      }
      break;
    case kProtoUDP:
      APacket.strPacketType = "UDP";
      if (capTransport >= 4) {
        APacket.intLocalPort = RawWord(t);
        APacket.intRemotePort = RawWord(t + 2);
      }
      AssignPayload(Ip, end, at + 8, APacket);
      break;
    case kIPv6Esp:
    default:
      break;  // reported with an empty type and no payload
  }
  return true;
}

void DecodePacket(const uint8_t* Data, std::size_t Length, const std::string& Host,
                  TQVRecPacket& APacket, TQVFragmentTable* Fragments, int64_t NowUs) {
  APacket.Clear();
  APacket.wrdPacketSize = static_cast<uint32_t>(Length);
  if (Data == nullptr || Length < kIpFixedHeader) {
    APacket.strPacketType = "-";
    return;
  }
  if ((Data[0] >> 4) == 6) {
    // The capture's IPv6 step, then the packet socket's own conventions on top of it.
    if (DecodeIPv6Datagram(Data, Length, APacket, Fragments, NowUs))
      APacket.flagSent = APacket.strLocalAddress == Host;
    if (APacket.strPacketType.empty()) APacket.strPacketType = "-";
    APacket.bytPacketType = 0;
    APacket.DataLen = 0;
    APacket.DataBuf.assign(Data, Data + Length);
    return;
  }
  const std::size_t ihl = static_cast<std::size_t>(Data[0] & 0x0F) * 4;
  const std::size_t capTransport = (ihl >= kIpFixedHeader && Length > ihl) ? Length - ihl : 0;
  const uint8_t* t = Data + ihl;
  // A header length below 20 leaves no transport header to read.
  if (ihl >= kIpFixedHeader) ResolvePorts(Data, t, capTransport, APacket, Fragments, NowUs);
  switch (Data[9]) {
    case kProtoICMP:
      APacket.strPacketType = "ICMP";
      break;
    case kProtoTCP:
    case kProtoUDP:
      APacket.strPacketType = Data[9] == kProtoTCP ? "TCP" : "UDP";
      break;
    default:
      APacket.strPacketType = "-";
      break;
  }
  AssignDotted(APacket.strLocalAddress, Data + 12);
  APacket.flagSent = APacket.strLocalAddress == Host;
  AssignDotted(APacket.strRemoteAddress, Data + 16);
  APacket.DataBuf.assign(Data, Data + Length);
}

#include "QvorShareLib/LibUtils/QvorNetSnifferPacket.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kIpFixedHeader = 20;
constexpr uint16_t kIpMoreFragments = 0x2000;
constexpr uint16_t kIpOffsetMask = 0x1FFF;
constexpr uint8_t kProtoICMP = 1;
constexpr uint8_t kProtoTCP = 6;
constexpr uint8_t kProtoUDP = 17;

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
      FFragmentOffset(APacket.FragmentOffset) {}

std::string FragmentText(bool IsFragment, uint16_t FragmentOffset) {
  if (!IsFragment) return {};
  return "fragment at " + std::to_string(FragmentOffset);
}

// --- fragments --------------------------------------------------------------------------------

namespace {

uint32_t Address(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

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

std::size_t TQVFragmentTable::IndexOf(const uint8_t* Ip) const {
  const uint32_t src = Address(Ip + 12), dst = Address(Ip + 16);
  const uint16_t id = RawWord(Ip + 4);
  for (std::size_t i = 0; i < kCapacity; ++i) {
    const Entry& e = FEntries[i];
    if (e.Used && e.Source == src && e.Destination == dst && e.Id == id && e.Protocol == Ip[9])
      return i;
  }
  return kCapacity;
}

void TQVFragmentTable::RememberFirst(const uint8_t* Ip, uint16_t LocalPort, uint16_t RemotePort,
                                     int64_t NowUs) {
  const std::size_t found = IndexOf(Ip);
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
  e->Source = Address(Ip + 12);
  e->Destination = Address(Ip + 16);
  e->Id = RawWord(Ip + 4);
  e->Protocol = Ip[9];
  e->Used = true;
  e->LocalPort = LocalPort;
  e->RemotePort = RemotePort;
  e->SeenUs = NowUs;
}

bool TQVFragmentTable::FindFirst(const uint8_t* Ip, int64_t NowUs, uint16_t& LocalPort,
                                 uint16_t& RemotePort) const {
  const std::size_t found = IndexOf(Ip);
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
      Fragments->FindFirst(Ip, NowUs, APacket.intLocalPort, APacket.intRemotePort);
    return false;
  }
  if (ports && capTransport >= 4) {
    APacket.intLocalPort = RawWord(t);
    APacket.intRemotePort = RawWord(t + 2);
    if (frag.fragment && Fragments)
      Fragments->RememberFirst(Ip, APacket.intLocalPort, APacket.intRemotePort, NowUs);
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

void ExtractPayload(const uint8_t* Ip, std::size_t CapturedIp, std::size_t Offset,
                    TQVRecPacket& APacket) {
  APacket.DataLen = 0;
  APacket.DataBuf.clear();
  // The total length field itself may lie beyond a very short capture: then only the captured
  // bytes bound the payload.
  std::size_t end = CapturedIp;
  if (CapturedIp >= 4) end = std::min<std::size_t>(BigEndianWord(Ip + 2), CapturedIp);
  if (end <= Offset) return;
  const std::size_t n = end - Offset;
  APacket.DataLen = static_cast<uint32_t>(n);
  APacket.DataBuf.assign(Ip + Offset, Ip + Offset + n);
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

void DecodePacket(const uint8_t* Data, std::size_t Length, const std::string& Host,
                  TQVRecPacket& APacket, TQVFragmentTable* Fragments, int64_t NowUs) {
  APacket.Clear();
  APacket.wrdPacketSize = static_cast<uint32_t>(Length);
  if (Data == nullptr || Length < kIpFixedHeader) {
    APacket.strPacketType = "-";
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

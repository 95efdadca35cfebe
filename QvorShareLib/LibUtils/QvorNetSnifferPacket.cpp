#include "QvorShareLib/LibUtils/QvorNetSnifferPacket.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kEtherHeader = 14;
constexpr std::size_t kIpFixedHeader = 20;
constexpr uint16_t kEtherTypeIPv4 = 0x0800;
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
      FICMPType(APacket.bytICMPType) {}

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

bool ProcessCapturedFrame(const TQVCapturedFrame& Frame, const TMacAddr& AdapterMac,
                          double LocalBiasUTC, TQVRecPacket& APacket) {
  APacket.Clear();
  APacket.wrdPacketSize = Frame.len;
  if (Frame.data == nullptr || Frame.caplen < kEtherHeader) return false;
  const uint8_t* f = Frame.data;
  std::memcpy(APacket.EtherDest.data(), f, 6);
  std::memcpy(APacket.EtherSrc.data(), f + 6, 6);
  APacket.wrdEtherProto = BigEndianWord(f + 12);
  APacket.flagSent = APacket.EtherSrc == AdapterMac;
  APacket.PacketDT = CaptureTimeToDateTime(Frame.tsSec, Frame.tsUsec, LocalBiasUTC);
  if (APacket.wrdEtherProto != kEtherTypeIPv4) return false;

  const uint8_t* ip = f + kEtherHeader;
  const std::size_t capIp = Frame.caplen - kEtherHeader;
  if (capIp < kIpFixedHeader) return false;  // the addresses were not captured
  const std::size_t ihl = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
  // A header length below 20 would put the transport header inside the IP header; the kernel
  // drops such datagrams and so do we.
  if (ihl < kIpFixedHeader) return false;

  AssignDotted(APacket.strLocalAddress, ip + 12);
  AssignDotted(APacket.strRemoteAddress, ip + 16);
  APacket.bytPacketType = ip[9];

  // Everything below is guarded by what was captured after the IP header (possibly nothing
  // when the options ran past the snapshot).
  const std::size_t capTransport = capIp > ihl ? capIp - ihl : 0;
  const uint8_t* t = ip + ihl;
  switch (APacket.bytPacketType) {
    case kProtoICMP:
      APacket.strPacketType = "ICMP";
      if (capTransport >= 1) APacket.bytICMPType = t[0];
      ExtractPayload(ip, capIp, ihl, APacket);
      break;
    case kProtoTCP: {
      APacket.strPacketType = "TCP";
      if (capTransport >= 4) {
        APacket.intLocalPort = RawWord(t);
        APacket.intRemotePort = RawWord(t + 2);
      }
      if (capTransport >= 14) {
        APacket.wrdTCPFlags = BigEndianWord(t + 12);
        ExtractPayload(ip, capIp, ihl + static_cast<std::size_t>(t[12] >> 4) * 4, APacket);
      }
      break;
    }
    case kProtoUDP:
      APacket.strPacketType = "UDP";
      if (capTransport >= 4) {
        APacket.intLocalPort = RawWord(t);
        APacket.intRemotePort = RawWord(t + 2);
      }
      ExtractPayload(ip, capIp, ihl + 8, APacket);
      break;
    default:
      break;  // reported with an empty type and no payload
  }
  return true;
}

void DecodePacket(const uint8_t* Data, std::size_t Length, const std::string& Host,
                  TQVRecPacket& APacket) {
  APacket.Clear();
  APacket.wrdPacketSize = static_cast<uint32_t>(Length);
  if (Data == nullptr || Length < kIpFixedHeader) {
    APacket.strPacketType = "-";
    return;
  }
  const std::size_t ihl = static_cast<std::size_t>(Data[0] & 0x0F) * 4;
  const std::size_t capTransport = (ihl >= kIpFixedHeader && Length > ihl) ? Length - ihl : 0;
  const uint8_t* t = Data + ihl;
  switch (Data[9]) {
    case kProtoICMP:
      APacket.strPacketType = "ICMP";
      break;
    case kProtoTCP:
    case kProtoUDP:
      APacket.strPacketType = Data[9] == kProtoTCP ? "TCP" : "UDP";
      if (capTransport >= 4) {
        APacket.intLocalPort = RawWord(t);
        APacket.intRemotePort = RawWord(t + 2);
      }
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

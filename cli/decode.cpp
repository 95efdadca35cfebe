// velmora decode FILE [--mac XX-XX-XX-XX-XX-XX] [--host ADDRESS] [--json]: decodes a pcap or
// pcapng file with the meter's own frame decoder, one line per reported packet (IPv4 and IPv6
// datagrams, VLAN-tagged or not; ARP and the rest are not reported). Every interface of a pcapng
// file is decoded by its own link type; an interface whose link type is not decoded is named on
// standard error and skipped, and the file fails only when none of its interfaces could be decoded.
// Ports are shown in host order. "sent" is what the link header says (cooked captures), else the
// Ethernet source compared with --mac, else the IP source compared with --host (an IPv4 or IPv6
// address; raw IP, loopback, PPP).
#include <arpa/inet.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "QvorShareLib/LibUtils/QvorNetSniffer.h"
#include "QvorShareLib/LibUtils/QvorNetSnifferFile.h"
#include "QvorShareLib/LibUtils/QvorNetSnifferLink.h"
#include "cli/Command.h"
#include "cli/JsonText.h"

namespace vlm::cli {
namespace {

bool ParseMac(const std::string& text, TMacAddr& mac) {
  unsigned b[6];
  char s1, s2, s3, s4, s5;
  if (std::sscanf(text.c_str(), "%2x%c%2x%c%2x%c%2x%c%2x%c%2x", &b[0], &s1, &b[1], &s2, &b[2], &s3,
                  &b[3], &s4, &b[4], &s5, &b[5]) != 11)
    return false;
  for (char s : {s1, s2, s3, s4, s5})
    if (s != '-' && s != ':') return false;
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(b[i]);
  return true;
}

// Local time of a capture time stamp, to the microsecond.
std::string TimeText(int64_t seconds, int64_t microseconds) {
  std::tm local{};
  const std::time_t sec = static_cast<std::time_t>(seconds);
  localtime_r(&sec, &local);
  char buffer[64];
  const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(buffer + n, sizeof buffer - n, ".%06ld", static_cast<long>(microseconds));
  return buffer;
}

constexpr const char* kUsage =
    "usage: velmora decode FILE [--mac XX-XX-XX-XX-XX-XX] [--host ADDRESS] [--json]\n";

int Run(const Args& args) {
  const std::string file = firstOperand(args, {"--mac", "--host"});
  if (file.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  TMacAddr mac{};
  if (const std::string text = optionValue(args, "--mac"); !text.empty() && !ParseMac(text, mac)) {
    std::cerr << "velmora decode: \"" << text
              << "\" is not a hardware address (XX-XX-XX-XX-XX-XX)\n";
    return 2;
  }
  uint32_t host = 0;
  std::array<uint8_t, 16> host6{};
  if (const std::string text = optionValue(args, "--host");
      !text.empty() && !TextToIPv4(text, host) &&
      inet_pton(AF_INET6, text.c_str(), host6.data()) != 1) {
    std::cerr << "velmora decode: \"" << text << "\" is not an IPv4 or IPv6 address\n";
    return 2;
  }
  TQVCaptureFileReader reader;
  if (!reader.Open(file)) {
    std::cerr << "velmora decode: cannot read " << file << ": " << reader.Error() << "\n";
    return 1;
  }
  std::optional<JsonRowList> list;
  if (hasFlag(args, "--json")) list.emplace(std::cout);
  // One decoder per interface, made when its first frame comes; none for a refused interface.
  std::map<std::size_t, std::unique_ptr<TQVFrameDecoder>> decoders;
  auto decoderFor = [&](const TQVCaptureFileReader::Record& r) -> TQVFrameDecoder* {
    auto it = decoders.find(r.InterfaceId);
    if (it != decoders.end()) return it->second.get();
    std::unique_ptr<TQVFrameDecoder> d;
    if (IsLinkTypeDecoded(r.LinkType)) {
      d = std::make_unique<TQVFrameDecoder>(r.LinkType);
      d->SetAdapterMac(mac);
      d->SetHostAddress(host);
      d->SetHostAddress6(host6);
    } else {
      std::cerr << "velmora decode: " << file;
      if (reader.IsPcapNg()) std::cerr << ": interface " << r.InterfaceId;
      std::cerr << ": link type " << LinkTypeName(r.LinkType) << " is not decoded\n";
    }
    return decoders.emplace(r.InterfaceId, std::move(d)).first->second.get();
  };
  TQVCaptureFileReader::Record record;
  TQVRecPacket rec;
  while (reader.Next(record)) {
    TQVFrameDecoder* decoder = decoderFor(record);
    if (decoder == nullptr || !decoder->ProcessCapturedFrame(record.Frame, rec)) continue;
    const std::string time = TimeText(record.Frame.tsSec, record.Frame.tsUsec);
    if (list) {
      auto& row = list->Row();
      row << "{\"time\":" << JsonString(time) << ",\"type\":" << JsonString(rec.strPacketType)
          << ",\"protocol\":" << unsigned{rec.bytPacketType}
          << ",\"source\":" << JsonString(rec.strLocalAddress)
          << ",\"sourcePort\":" << ntohs(rec.intLocalPort)
          << ",\"destination\":" << JsonString(rec.strRemoteAddress)
          << ",\"destinationPort\":" << ntohs(rec.intRemotePort)
          << ",\"size\":" << rec.wrdPacketSize << ",\"payload\":" << rec.DataLen
          << ",\"sent\":" << JsonBool(rec.flagSent);
      if (reader.IsPcapNg()) row << ",\"interface\":" << record.InterfaceId;
      if (rec.IsFragment) row << ",\"fragmentOffset\":" << rec.FragmentOffset;
      row << "}";
    } else {
      const std::string fragment = FragmentText(rec.IsFragment, rec.FragmentOffset);
      std::printf("%s %-4s %s %u > %s %u size %u%s%s%s\n", time.c_str(),
                  rec.strPacketType.empty() ? "-" : rec.strPacketType.c_str(),
                  rec.strLocalAddress.c_str(), ntohs(rec.intLocalPort),
                  rec.strRemoteAddress.c_str(), ntohs(rec.intRemotePort), rec.wrdPacketSize,
                  rec.flagSent ? " sent" : "", fragment.empty() ? "" : " ", fragment.c_str());
    }
  }
  if (list) list->Close();
  if (!reader.Error().empty()) {
    std::cerr << "velmora decode: " << file << ": " << reader.Error() << "\n";
    return 1;
  }
  // Interfaces refused without a frame are named too; a file of which no interface could be
  // decoded is refused as a whole.
  bool anyDecoded = reader.Interfaces().empty();
  for (std::size_t id = 0; id < reader.Interfaces().size(); ++id) {
    const int linkType = reader.Interfaces()[id].LinkType;
    anyDecoded = anyDecoded || IsLinkTypeDecoded(linkType);
    if (!IsLinkTypeDecoded(linkType) && decoders.count(id) == 0) {
      TQVCaptureFileReader::Record none;
      none.InterfaceId = id;
      none.LinkType = linkType;
      decoderFor(none);
    }
  }
  return anyDecoded ? 0 : 1;
}

const Registration registration{
    {"decode",
     "decode FILE [--mac XX-XX-XX-XX-XX-XX] [--host ADDRESS] [--json]   decode a pcap or pcapng "
     "file's IPv4 and IPv6 packets",
     Run}};

}  // namespace
}  // namespace vlm::cli

// velmora decode FILE.pcap [--mac XX-XX-XX-XX-XX-XX] [--json]: decodes a capture file with the
// meter's own frame decoder, one line per reported packet (IPv4 frames; ARP, IPv6 and the rest
// are not reported). Ports are shown in host order; "sent" compares the Ethernet source with
// the given hardware address.
#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>

#include "QvorShareLib/LibUtils/QvorNetSnifferPacket.h"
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
std::string TimeText(const timeval& ts) {
  std::tm local{};
  const std::time_t sec = ts.tv_sec;
  localtime_r(&sec, &local);
  char buffer[64];
  const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(buffer + n, sizeof buffer - n, ".%06ld", static_cast<long>(ts.tv_usec));
  return buffer;
}

int Run(const Args& args) {
  const std::string file = firstOperand(args, {"--mac"});
  if (file.empty()) {
    std::cerr << "usage: velmora decode FILE.pcap [--mac XX-XX-XX-XX-XX-XX] [--json]\n";
    return 2;
  }
  TMacAddr mac{};
  if (const std::string text = optionValue(args, "--mac"); !text.empty() && !ParseMac(text, mac)) {
    std::cerr << "velmora decode: \"" << text
              << "\" is not a hardware address (XX-XX-XX-XX-XX-XX)\n";
    return 2;
  }
  char err[PCAP_ERRBUF_SIZE] = {};
  std::unique_ptr<pcap_t, decltype(&pcap_close)> capture(pcap_open_offline(file.c_str(), err),
                                                         &pcap_close);
  if (!capture) {
    std::cerr << "velmora decode: cannot read " << file << ": " << err << "\n";
    return 1;
  }
  if (pcap_datalink(capture.get()) != DLT_EN10MB) {
    std::cerr << "velmora decode: " << file << " is not an Ethernet capture (link type "
              << pcap_datalink_val_to_name(pcap_datalink(capture.get())) << ")\n";
    return 1;
  }
  std::optional<JsonRowList> list;
  if (hasFlag(args, "--json")) list.emplace(std::cout);
  pcap_pkthdr* header = nullptr;
  const u_char* bytes = nullptr;
  TQVRecPacket rec;
  int status;
  while ((status = pcap_next_ex(capture.get(), &header, &bytes)) == 1) {
    const TQVCapturedFrame frame{bytes, header->caplen, header->len, header->ts.tv_sec,
                                 header->ts.tv_usec};
    if (!ProcessCapturedFrame(frame, mac, 0, rec)) continue;
    const std::string time = TimeText(header->ts);
    if (list) {
      list->Row() << "{\"time\":" << JsonString(time)
                  << ",\"type\":" << JsonString(rec.strPacketType)
                  << ",\"protocol\":" << unsigned{rec.bytPacketType}
                  << ",\"source\":" << JsonString(rec.strLocalAddress)
                  << ",\"sourcePort\":" << ntohs(rec.intLocalPort)
                  << ",\"destination\":" << JsonString(rec.strRemoteAddress)
                  << ",\"destinationPort\":" << ntohs(rec.intRemotePort)
                  << ",\"size\":" << rec.wrdPacketSize << ",\"payload\":" << rec.DataLen
                  << ",\"sent\":" << JsonBool(rec.flagSent) << "}";
    } else {
      std::printf("%s %-4s %s %u > %s %u size %u%s\n", time.c_str(),
                  rec.strPacketType.empty() ? "-" : rec.strPacketType.c_str(),
                  rec.strLocalAddress.c_str(), ntohs(rec.intLocalPort),
                  rec.strRemoteAddress.c_str(), ntohs(rec.intRemotePort), rec.wrdPacketSize,
                  rec.flagSent ? " sent" : "");
    }
  }
  if (list) list->Close();
  if (status == PCAP_ERROR) {
    std::cerr << "velmora decode: " << file << ": " << pcap_geterr(capture.get()) << "\n";
    return 1;
  }
  return 0;
}

const Registration registration{
    {"decode",
     "decode FILE.pcap [--mac XX-XX-XX-XX-XX-XX] [--json]   decode a capture file's IPv4 packets",
     Run}};

}  // namespace
}  // namespace vlm::cli

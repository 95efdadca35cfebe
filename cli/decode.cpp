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
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>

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

// Output of a whole file goes through one buffer, written out in large pieces: a capture of a
// million frames gives a million lines, and formatting them field by field through printf or
// streams costs several times the reading of the file.
class LineBuffer {
 public:
  explicit LineBuffer(std::FILE* Out) : FOut(Out) { FText.reserve(kFlushAt + 4096); }
  ~LineBuffer() { Flush(); }
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

  std::string& Text() { return FText; }
  void Number(uint64_t v) {
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (n) FText += digits[--n];
  }
  // Ends a line (or a row): writes out what was gathered once enough of it is.
  void EndLine() {
    if (FText.size() >= kFlushAt) Flush();
  }
  void Flush() {
    if (!FText.empty()) std::fwrite(FText.data(), 1, FText.size(), FOut);
    FText.clear();
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 18;
  std::FILE* FOut;
  std::string FText;
};

// Local time of capture time stamps, to the microsecond: "YYYY-MM-DD HH:MM:SS.uuuuuu". The
// date and time of day are worked out once per second of the capture.
class TimeText {
 public:
  void Append(std::string& Out, int64_t seconds, int64_t microseconds) {
    if (seconds != FSecond || FText.empty()) {
      std::tm local{};
      const std::time_t sec = static_cast<std::time_t>(seconds);
      localtime_r(&sec, &local);
      char buffer[64];
      FText.assign(buffer, std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local));
      FSecond = seconds;
    }
    Out += FText;
    if (microseconds < 0 || microseconds >= 1000000) {
      // A classic pcap record may claim more than a second of microseconds: shown as it is.
      char odd[32];
      Out.append(odd, static_cast<std::size_t>(std::snprintf(odd, sizeof odd, ".%06ld",
                                                             static_cast<long>(microseconds))));
      return;
    }
    char fraction[7] = {'.', '0', '0', '0', '0', '0', '0'};
    uint64_t v = static_cast<uint64_t>(microseconds);
    for (int i = 6; i >= 1; --i, v /= 10) fraction[i] = static_cast<char>('0' + v % 10);
    Out.append(fraction, sizeof fraction);
  }

 private:
  int64_t FSecond = 0;
  std::string FText;
};

const std::string kNoType = "-";

// Capture files are read with blocking reads: a FIFO or a device without a writer would hang
// the command with no word said. Only regular files are opened by name; a stream comes on
// standard input ("-"), where the user has chosen what feeds it. `Error` tells why not.
bool RegularFile(const std::string& Path, std::string& Error) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(Path, ec);
  if (ec) {
    Error = "cannot read " + Path + ": " + ec.message();
    return false;
  }
  using std::filesystem::file_type;
  const char* kind = nullptr;
  switch (status.type()) {
    case file_type::regular:
      return true;
    case file_type::directory:
      kind = "a directory";
      break;
    case file_type::fifo:
      kind = "a FIFO";
      break;
    case file_type::character:
      kind = "a character device";
      break;
    case file_type::block:
      kind = "a block device";
      break;
    case file_type::socket:
      kind = "a socket";
      break;
    default:
      kind = "not a regular file";
      break;
  }
  Error = Path + " is " + kind + ", not a capture file; to decode a stream, give \"-\" and feed " +
          "it on standard input";
  return false;
}

int Run(vlm::platform::Platform&, const ParsedArguments& args) {
  const std::string file = args.Operand(0);
  TMacAddr mac{};
  if (const std::string text = args.Value("--mac"); args.Has("--mac") && !ParseMac(text, mac))
    throw ArgumentError("\"" + text + "\" is not a hardware address (XX-XX-XX-XX-XX-XX)");
  uint32_t host = 0;
  std::array<uint8_t, 16> host6{};
  if (const std::string text = args.Value("--host");
      args.Has("--host") && !TextToIPv4(text, host) &&
      inet_pton(AF_INET6, text.c_str(), host6.data()) != 1)
    throw ArgumentError("\"" + text + "\" is not an IPv4 or IPv6 address");
  const bool standardInput = file == "-";
  if (std::string why; !standardInput && !RegularFile(file, why)) {
    std::cerr << "velmora decode: " << why << "\n";
    return 1;
  }
  TQVCaptureFileReader reader;
  // The reader reads sequentially and never seeks, so standard input may be a pipe.
  if (!reader.Open(standardInput ? "/dev/stdin" : file)) {
    std::cerr << "velmora decode: cannot read " << file << ": " << reader.Error() << "\n";
    return 1;
  }
  const bool json = args.Has("--json");
  LineBuffer out(stdout);
  TimeText times;
  bool firstRow = true;
  if (json) out.Text() += '[';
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
    std::string& line = out.Text();
    if (json) {
      // The layout of JsonRowList: one object per line.
      line += firstRow ? "\n  " : ",\n  ";
      firstRow = false;
      line += "{\"time\":\"";
      times.Append(line, record.Frame.tsSec, record.Frame.tsUsec);
      line += "\",\"type\":";
      AppendJsonString(line, rec.strPacketType);
      line += ",\"protocol\":";
      out.Number(rec.bytPacketType);
      line += ",\"source\":";
      AppendJsonString(line, rec.strLocalAddress);
      line += ",\"sourcePort\":";
      out.Number(ntohs(rec.intLocalPort));
      line += ",\"destination\":";
      AppendJsonString(line, rec.strRemoteAddress);
      line += ",\"destinationPort\":";
      out.Number(ntohs(rec.intRemotePort));
      line += ",\"size\":";
      out.Number(rec.wrdPacketSize);
      line += ",\"payload\":";
      out.Number(rec.DataLen);
      line += ",\"sent\":";
      line += JsonBool(rec.flagSent);
      if (reader.IsPcapNg()) {
        line += ",\"interface\":";
        out.Number(record.InterfaceId);
      }
      if (rec.IsFragment) {
        line += ",\"fragmentOffset\":";
        out.Number(rec.FragmentOffset);
      }
      line += '}';
    } else {
      times.Append(line, record.Frame.tsSec, record.Frame.tsUsec);
      line += ' ';
      // The type in a column of four.
      const std::string& type = rec.strPacketType.empty() ? kNoType : rec.strPacketType;
      line += type;
      if (type.size() < 4) line.append(4 - type.size(), ' ');
      line += ' ';
      line += rec.strLocalAddress;
      line += ' ';
      out.Number(ntohs(rec.intLocalPort));
      line += " > ";
      line += rec.strRemoteAddress;
      line += ' ';
      out.Number(ntohs(rec.intRemotePort));
      line += " size ";
      out.Number(rec.wrdPacketSize);
      if (rec.flagSent) line += " sent";
      if (rec.IsFragment) {
        line += ' ';
        line += FragmentText(rec.IsFragment, rec.FragmentOffset);
      }
      line += '\n';
    }
    out.EndLine();
  }
  if (json) out.Text() += firstRow ? "]\n" : "\n]\n";
  out.Flush();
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
     "decode a pcap or pcapng file's IPv4 and IPv6 packets with the meter's decoder",
     {.Options = {{"--mac", ValueKind::Text, "XX-XX-XX-XX-XX-XX",
                   "this adapter's hardware address: Ethernet frames from it are sent"},
                  {"--host", ValueKind::Text, "ADDRESS",
                   "this host's IPv4 or IPv6 address: raw IP packets from it are sent"},
                  JsonOption()},
      .Operands = {{"FILE", true, "the capture file, or \"-\" for standard input"}},
      .Notes = "One line per IPv4 or IPv6 datagram (VLAN-tagged or not); ARP and the rest are not\n"
               "reported. FILE must be a regular file: a FIFO or device is refused, since reading\n"
               "it could wait forever; pipe a stream in with \"-\"."},
     Run}};

}  // namespace
}  // namespace vlm::cli

/*
 * Reads capture records from classic pcap or pcapng data, taken from a file, from a copy of a byte
 * buffer, or from a stream fed piece by piece, and hands out each packet with its interface, link
 * type, lengths and time stamp. Start reads the file header or first section header and fixes the
 * byte order; Next then goes to NextClassic, NextNg or, for a stream, NextStream, which waits
 * until a whole block is buffered. Every record is read into the shared FBlock, so a frame's data
 * stays valid only until the next call that reads a block. The first failure is kept in FError and
 * stops every later Next, while a clean end of data returns false with FError empty.
 */
#include "QvorShareLib/LibUtils/QvorNetSnifferFile.h"

#include <pcap/dlt.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Compared in the machine's order: an equal value means the file's order matches, an equal value
// after a byte swap means every field must be swapped; the second magic also marks nanosecond time
// stamps.
constexpr uint32_t kMagicMicro = 0xA1B2C3D4;
constexpr uint32_t kMagicNano = 0xA1B23C4D;
constexpr uint32_t kSectionHeaderBlock = 0x0A0D0D0A;  // the same bytes in either order
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint32_t kInterfaceBlock = 1;
constexpr uint32_t kObsoletePacketBlock = 2;
constexpr uint32_t kSimplePacketBlock = 3;
constexpr uint32_t kStatisticsBlock = 5;
constexpr uint32_t kEnhancedPacketBlock = 6;
constexpr uint16_t kOptionInterfaceDrops = 5;
constexpr uint16_t kOptionSystemDrops = 7;
constexpr uint16_t kOptionEnd = 0;
constexpr uint16_t kOptionTimeResolution = 9;
constexpr uint16_t kOptionTimeOffset = 14;
// Time stamps beyond this many seconds (some 3,000 years) are taken for this many: they come
// only from damaged files and must not overflow later arithmetic.
constexpr int64_t kMaxSeconds = 100'000'000'000;

uint32_t Swap32(uint32_t v) {
  return __builtin_bswap32(v);
}

uint32_t Little32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;  // the machines this runs on are little-endian
}

}  // namespace

// File link-type numbers 100 to 103 are mapped to the DLT constants libpcap uses for those links;
// every other number is passed through as its DLT value.
int LinkTypeFromFile(uint32_t FileLinkType) {
  switch (FileLinkType) {
    case 100:
      return DLT_ATM_RFC1483;
    case 101:
      return DLT_RAW;
    case 102:
      return DLT_SLIP_BSDOS;
    case 103:
      return DLT_PPP_BSDOS;
    default:
      return static_cast<int>(FileLinkType);
  }
}

uint16_t TQVCaptureFileReader::U16(const uint8_t* p) const {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return FSwapped ? static_cast<uint16_t>((v >> 8) | (v << 8)) : v;
}

uint32_t TQVCaptureFileReader::U32(const uint8_t* p) const {
  const uint32_t v = Little32(p);
  return FSwapped ? Swap32(v) : v;
}

// Only the first failure is kept; later calls leave FError as it is. Returning false lets a caller
// fail and return in one statement.
bool TQVCaptureFileReader::Fail(const std::string& Why) {
  if (FError.empty()) FError = Why;
  return false;
}

// True only when all Size bytes arrived. AtEnd is set when not a single byte did, which tells a
// clean end of data (false with AtEnd) from a truncated record (false without it). From memory, a
// short read still consumes what it copied.
bool TQVCaptureFileReader::Read(void* Buffer, std::size_t Size, bool& AtEnd) {
  AtEnd = false;
  if (Size == 0) return true;
  std::size_t got;
  if (FFromMemory) {
    got = std::min(Size, FMemory.size() - FMemoryAt);
    if (got) std::memcpy(Buffer, &FMemory[FMemoryAt], got);
    FMemoryAt += got;
  } else {
    got = std::fread(Buffer, 1, Size, FFile.get());
  }
  AtEnd = got == 0;
  return got == Size;
}

bool TQVCaptureFileReader::ReadBlock(std::size_t Size) {
  // Grown as the bytes arrive, so that a damaged length near kMaxRecordBytes in a short file
  // costs no more memory than the file has.
  constexpr std::size_t kStep = 1 << 16;
  // From memory the remaining length is checked first, so a block that is not all there consumes
  // nothing and leaves FBlock as it was.
  if (FFromMemory && Size > FMemory.size() - FMemoryAt) return false;
  FBlock.clear();
  // Example: Size 150,000 reads 65,536, 65,536, then 18,928 bytes; a file that ends during the
  // second step fails with FBlock at 131,072 bytes.
  while (FBlock.size() < Size) {
    const std::size_t at = FBlock.size();
    const std::size_t n = std::min(kStep, Size - at);
    FBlock.resize(at + n);
    bool end;
    if (!Read(FBlock.data() + at, n, end)) return false;
  }
  return true;
}

bool TQVCaptureFileReader::Open(const std::string& Path) {
  FFile.reset(std::fopen(Path.c_str(), "rb"));
  if (!FFile) return Fail(std::strerror(errno));
  return Start();
}

bool TQVCaptureFileReader::OpenBytes(const uint8_t* Data, std::size_t Size) {
  FMemory.assign(Data, Data + Size);
  FMemoryAt = 0;
  FFromMemory = true;
  return Start();
}

// No header is read here: Start runs in NextStream once the first block has arrived whole.
void TQVCaptureFileReader::OpenStream() {
  FMemory.clear();
  FMemoryAt = 0;
  FFromMemory = true;
  FStream = true;
  FStreamStarted = false;
}

void TQVCaptureFileReader::Feed(const uint8_t* Data, std::size_t Size) {
  // What was read is dropped before the buffer grows, so it holds about one read's worth.
  if (FMemoryAt > 0 && FMemoryAt >= FMemory.size() / 2) {
    FMemory.erase(FMemory.begin(), FMemory.begin() + static_cast<std::ptrdiff_t>(FMemoryAt));
    FMemoryAt = 0;
  }
  FMemory.insert(FMemory.end(), Data, Data + Size);
}

// True when the next block is whole in the buffer, or its header already shows damage (then the
// parser reports it instead of waiting for bytes that never make it whole).
bool TQVCaptureFileReader::StreamHasBlock() const {
  const std::size_t have = FMemory.size() - FMemoryAt;
  // Twelve bytes hold a block's type, its length and, for a section header, the byte-order magic
  // that decides how that length is read.
  if (have < 12) return false;
  const uint8_t* p = &FMemory[FMemoryAt];
  uint32_t length = Little32(p + 4);
  const bool section = Little32(p) == kSectionHeaderBlock;
  // A section header's length follows its own byte-order magic, which may differ from the previous
  // section's; any other block follows the current order.
  if (section ? Little32(p + 8) != kByteOrderMagic : FSwapped) length = Swap32(length);
  if (!section && !FStreamStarted) return true;  // not pcapng: Start says so
  if (length < 12 || length > kMaxRecordBytes) return true;
  return have >= length;
}

bool TQVCaptureFileReader::NextStream(Record& Out) {
  if (!FError.empty()) return false;
  // True with a record; false when the buffer holds no further whole packet block, and then FError
  // tells a failure from a wait for more Feed.
  while (StreamHasBlock()) {
    // The first whole block must be a section header: Start consumes it and sets the byte order,
    // and classic pcap data is refused here.
    if (!FStreamStarted) {
      if (!Start()) return false;
      if (!FPcapNg) return Fail("not a pcapng stream");
      FStreamStarted = true;
      continue;
    }
    if (NextNg(Out)) return true;
    if (!FError.empty()) return false;
  }
  return false;
}

bool TQVCaptureFileReader::Start() {
  uint8_t magic[4];
  bool end;
  // Four bytes decide the format: a section header's type for pcapng, otherwise one of the two
  // classic magics in either order.
  if (!Read(magic, sizeof magic, end)) return Fail("not a capture file (too short)");
  const uint32_t m = Little32(magic);
  if (m == kSectionHeaderBlock) {
    FPcapNg = true;
    uint8_t rest[8];  // the block's length and the byte-order magic
    if (!Read(rest, sizeof rest, end)) return Fail("truncated section header");
    // pcapng interfaces come later, from interface description blocks; only the classic path below
    // creates interface 0 here.
    return ReadSectionHeader(rest, rest + 4);
  }
  if (m == kMagicMicro || m == kMagicNano) {
    FSwapped = false;
  } else if (Swap32(m) == kMagicMicro || Swap32(m) == kMagicNano) {
    FSwapped = true;
  } else {
    return Fail("not a pcap or pcapng capture file");
  }
  FNanoseconds = (FSwapped ? Swap32(m) : m) == kMagicNano;
  uint8_t header[20];  // version, time zone, accuracy, snapshot length, link type
  if (!Read(header, sizeof header, end)) return Fail("truncated file header");
  Interface i;
  // After the magic come the version, time zone and accuracy fields, so the snapshot length sits
  // at offset 12 and the link type at 16.
  i.SnapLen = U32(header + 12);
  // The upper bits of the link type field carry the FCS length and reserved bits.
  i.LinkType = LinkTypeFromFile(U32(header + 16) & 0x03FFFFFF);
  // The single interface of a classic file; its drop counters are never changed on the classic
  // path.
  FInterfaces.push_back(i);
  FDrops.emplace_back();
  return true;
}

// A section header block whose type and length were read, and its byte-order magic: the order
// holds for the whole section; the rest of the block (version, options) is skipped.
bool TQVCaptureFileReader::ReadSectionHeader(const uint8_t* Length, const uint8_t* Bom) {
  const uint32_t order = Little32(Bom);
  if (order == kByteOrderMagic) {
    FSwapped = false;
  } else if (Swap32(order) == kByteOrderMagic) {
    FSwapped = true;
  } else {
    return Fail("section header with an unknown byte order");
  }
  // Read only after FSwapped is set, since the length is in the new section's order. 28 bytes is
  // the least a section header takes: type, length, byte-order magic, two 2-byte versions, an
  // 8-byte section length and the trailing length.
  const uint32_t length = U32(Length);
  if (length < 28 || length % 4 != 0 || length > kMaxRecordBytes)
    return Fail("section header of a damaged length");
  // The remaining bytes end with the trailing copy of the length, which must match the leading
  // one.
  if (!ReadBlock(length - 12)) return Fail("truncated section header");
  if (U32(FBlock.data() + FBlock.size() - 4) != length)
    return Fail("section header whose two lengths differ");
  FSection.clear();  // interface numbers start again in every section
  return true;
}

void TQVCaptureFileReader::SetTime(uint64_t Stamp, uint64_t UnitsPerSecond, int64_t OffsetSeconds,
                                   TQVCapturedFrame& Frame) const {
  // The seconds are capped before turning signed, as a uint64 above the int64 range would wrap
  // negative; the interface's offset is then added and the sum clamped both ways.
  const uint64_t seconds = Stamp / UnitsPerSecond;
  const uint64_t fraction = Stamp % UnitsPerSecond;
  int64_t sec = static_cast<int64_t>(std::min<uint64_t>(seconds, kMaxSeconds));
  sec = std::clamp<int64_t>(sec + OffsetSeconds, -kMaxSeconds, kMaxSeconds);
  Frame.tsSec = sec;
  // The remainder is below UnitsPerSecond, up to 2^63, so a million times it can pass 64 bits; the
  // 128-bit product avoids that. Example: stamp 1,500,000,123,456,789 at 10^9 units gives
  // 1,500,000 s and 123,456 µs.
  Frame.tsUsec =
      static_cast<int64_t>(static_cast<unsigned __int128>(fraction) * 1000000 / UnitsPerSecond);
}

// Sums both counters of every interface of every section read so far; a classic file adds zero.
uint64_t TQVCaptureFileReader::DroppedPackets() const {
  uint64_t sum = 0;
  for (const Drops& d : FDrops) sum += d.Interface + d.System;
  return sum;
}

bool TQVCaptureFileReader::Next(Record& Out) {
  // Nothing is read after a failure or before any Open; OpenStream sets FFromMemory, so a stream
  // passes.
  if (!FError.empty() || (!FFile && !FFromMemory)) return false;
  if (FStream) return NextStream(Out);
  return FPcapNg ? NextNg(Out) : NextClassic(Out);
}

bool TQVCaptureFileReader::NextClassic(Record& Out) {
  uint8_t head[16];
  bool end;
  // A record header holds seconds, fraction, captured length and original length. End of data
  // between records is a clean end; a partial header is damage.
  if (!Read(head, sizeof head, end)) return end ? false : Fail("truncated record header");
  const uint32_t caplen = U32(head + 8);
  if (caplen > kMaxRecordBytes) return Fail("record of a damaged length");
  if (!ReadBlock(caplen)) return Fail("truncated record");
  Out.InterfaceId = 0;
  Out.LinkType = FInterfaces[0].LinkType;
  Out.Frame = TQVCapturedFrame{};
  Out.Frame.data = FBlock.data();
  Out.Frame.caplen = caplen;
  Out.Frame.len = U32(head + 12);
  Out.Frame.tsSec = U32(head);
  // Nanosecond files are cut to microseconds: 123,456,789 gives 123,456.
  Out.Frame.tsUsec = FNanoseconds ? U32(head + 4) / 1000 : U32(head + 4);
  return true;
}

bool TQVCaptureFileReader::NextNg(Record& Out) {
  for (;;) {
    if (FStream && !StreamHasBlock()) return false;  // the rest has not arrived yet
    uint8_t head[8];
    bool end;
    if (!Read(head, sizeof head, end)) return end ? false : Fail("truncated block header");
    // The section header's type needs no swap, but its length waits for the byte-order magic read
    // next.
    if (Little32(head) == kSectionHeaderBlock) {
      uint8_t bom[4];
      if (!Read(bom, sizeof bom, end)) return Fail("truncated section header");
      if (!ReadSectionHeader(head + 4, bom)) return false;
      continue;
    }
    const uint32_t type = U32(head);
    const uint32_t length = U32(head + 4);
    // A block holds at least its type, length and trailing length, 12 bytes, and is padded to a
    // multiple of four.
    if (length < 12 || length % 4 != 0 || length > kMaxRecordBytes)
      return Fail("block of a damaged length");
    if (!ReadBlock(length - 8)) return Fail("truncated block");
    if (U32(FBlock.data() + FBlock.size() - 4) != length)
      return Fail("block whose two lengths differ");
    const uint8_t* body = FBlock.data();
    const std::size_t bodyLen = FBlock.size() - 4;

    if (type == kInterfaceBlock) {
      // The body starts with a 2-byte link type, 2 reserved bytes and the 4-byte snapshot length;
      // options follow from offset 8.
      if (bodyLen < 8) return Fail("interface description too short");
      Interface i;
      i.LinkType = LinkTypeFromFile(U16(body));
      i.SnapLen = U32(body + 4);
      NgInterface ng;
      // The end option or a malformed option stops the scan without failing the block; the
      // interface keeps what was read so far.
      for (std::size_t at = 8; at + 4 <= bodyLen;) {
        const uint16_t code = U16(body + at), len = U16(body + at + 2);
        if (code == kOptionEnd || at + 4 + len > bodyLen) break;
        const uint8_t* value = body + at + 4;
        if (code == kOptionTimeResolution && len >= 1) {
          const uint8_t r = value[0];
          const unsigned exponent = r & 0x7F;
          if (r & 0x80) {
            // With the top bit set the value is a power of two, else a power of ten; 2^63 and
            // 10^19 are the largest that fit 64 bits. Example: 6 gives 1,000,000 units per second,
            // 9 gives 10^9.
            if (exponent > 63) return Fail("interface with an unusable time resolution");
            ng.UnitsPerSecond = uint64_t{1} << exponent;
          } else {
            if (exponent > 19) return Fail("interface with an unusable time resolution");
            ng.UnitsPerSecond = 1;
            for (unsigned k = 0; k < exponent; ++k) ng.UnitsPerSecond *= 10;
          }
        } else if (code == kOptionTimeOffset && len >= 8) {
          // The 64-bit value is two 32-bit halves: unswapped the low half comes first, swapped the
          // high half.
          const uint64_t raw = FSwapped ? (uint64_t{U32(value)} << 32) | U32(value + 4)
                                        : (uint64_t{U32(value + 4)} << 32) | U32(value);
          ng.OffsetSeconds =
              std::clamp<int64_t>(static_cast<int64_t>(raw), -kMaxSeconds, kMaxSeconds);
        }
        // Values are padded to four bytes: a 1-byte value advances 8, a 5-byte value 12.
        at += 4 + ((len + 3u) & ~3u);
      }
      // FInterfaces grows across sections while FSection restarts in each; Id maps a section's
      // interface number to the global index that records and drop counters use.
      ng.Id = FInterfaces.size();
      FInterfaces.push_back(i);
      FDrops.emplace_back();
      FSection.push_back(ng);
      continue;
    }

    uint32_t ifId = 0, caplen = 0, wire = 0;
    uint64_t stamp = 0;
    std::size_t dataAt = 0;
    if (type == kEnhancedPacketBlock || type == kObsoletePacketBlock) {
      if (bodyLen < 20) return Fail("packet block too short");
      // The obsolete block keeps a 2-byte interface number; both kinds carry the stamp as its high
      // half, then its low half.
      ifId = type == kEnhancedPacketBlock ? U32(body) : U16(body);
      stamp = (uint64_t{U32(body + 4)} << 32) | U32(body + 8);
      caplen = U32(body + 12);
      wire = U32(body + 16);
      dataAt = 20;
      if (caplen > bodyLen - dataAt) return Fail("packet block shorter than its captured length");
    } else if (type == kSimplePacketBlock) {
      if (bodyLen < 4) return Fail("packet block too short");
      wire = U32(body);
      dataAt = 4;
      // A simple block has no captured length: its data run to the body's end, padding included,
      // so the original length and then the first interface's snapshot length cut it. It has no
      // interface number or time stamp either, leaving interface 0 and time zero.
      caplen = static_cast<uint32_t>(std::min<std::size_t>(wire, bodyLen - dataAt));
      if (!FSection.empty() && FInterfaces[FSection[0].Id].SnapLen != 0)
        caplen = std::min(caplen, FInterfaces[FSection[0].Id].SnapLen);
    } else if (type == kStatisticsBlock) {
      // The interface's counters; the drop counts are kept. Each is a total since the capture
      // opened, so the last block of an interface holds its figure. Counters of an interface
      // the file never described say nothing about its packets and are passed over.
      if (bodyLen < 12 || U32(body) >= FSection.size()) continue;
      Drops& drops = FDrops[FSection[U32(body)].Id];
      for (std::size_t at = 12; at + 4 <= bodyLen;) {
        const uint16_t code = U16(body + at), len = U16(body + at + 2);
        if (code == kOptionEnd || at + 4 + len > bodyLen) break;
        if ((code == kOptionInterfaceDrops || code == kOptionSystemDrops) && len == 8) {
          const uint8_t* value = body + at + 4;
          const uint64_t count = FSwapped ? (uint64_t{U32(value)} << 32) | U32(value + 4)
                                          : (uint64_t{U32(value + 4)} << 32) | U32(value);
          (code == kOptionInterfaceDrops ? drops.Interface : drops.System) = count;
        }
        at += 4 + ((len + 3u) & ~3u);
      }
      continue;
    } else {
      continue;  // name resolution, custom blocks: nothing to decode
    }
    // Packets name an interface of the current section; one described only in an earlier section
    // does not count.
    if (ifId >= FSection.size()) return Fail("packet of an undescribed interface");
    const NgInterface& ng = FSection[ifId];
    Out.InterfaceId = ng.Id;
    Out.LinkType = FInterfaces[ng.Id].LinkType;
    Out.Frame = TQVCapturedFrame{};
    // The bytes stay in FBlock and are overwritten by the next block read.
    Out.Frame.data = body + dataAt;
    Out.Frame.caplen = caplen;
    Out.Frame.len = wire;
    if (type != kSimplePacketBlock) SetTime(stamp, ng.UnitsPerSecond, ng.OffsetSeconds, Out.Frame);
    return true;
  }
}

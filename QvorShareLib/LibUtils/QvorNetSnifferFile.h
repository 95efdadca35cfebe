// Reads capture files record by record: classic pcap (either byte order, micro- or nanosecond
// stamps) and pcapng (any number of sections and interfaces, each interface with its own link
// type and time resolution). libpcap refuses a pcapng whose interfaces differ in link type,
// which is exactly what a capture of several adapters is; hence this reader.
//
// The file is outside input: every length is checked against the block that holds it and
// against kMaxRecordBytes before anything is read or allocated; a damaged file ends the reading
// with a message, after the records before the damage.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "QvorShareLib/LibUtils/QvorNetSnifferPacket.h"

class TQVCaptureFileReader {
 public:
  // One interface of the file (classic pcap has exactly one).
  struct Interface {
    int LinkType = 0;  // a DLT value (the file's LINKTYPE value turned into libpcap's)
    uint32_t SnapLen = 0;
  };
  // One captured frame; Frame.data points into the reader's buffer and stays valid until the
  // next call of Next.
  struct Record {
    std::size_t InterfaceId = 0;  // index into Interfaces()
    int LinkType = 0;
    TQVCapturedFrame Frame;
  };

  // Larger records or blocks are taken for damage (libpcap's own limit is 256 KiB a record).
  static constexpr uint32_t kMaxRecordBytes = 16u << 20;

  TQVCaptureFileReader() = default;
  // Opens a file; false with Error() when it cannot be read or is no capture file.
  bool Open(const std::string& Path);
  // Reads from memory instead of a file (the bytes are copied).
  bool OpenBytes(const uint8_t* Data, std::size_t Size);
  // Reads a pcapng stream as its bytes arrive (a pipe from the capture helper): Feed hands over
  // each piece, Next yields the frames that are complete and returns false with Error() empty
  // while the next block is still incomplete.
  void OpenStream();
  void Feed(const uint8_t* Data, std::size_t Size);
  // The next frame; false at the end of the file or at damage (then Error() is not empty).
  bool Next(Record& Out);

  const std::string& Error() const { return FError; }
  bool IsPcapNg() const { return FPcapNg; }
  // Every interface described so far. pcapng interfaces are numbered in file order across
  // sections, so that a later section's interface 0 is a new interface here.
  const std::vector<Interface>& Interfaces() const { return FInterfaces; }
  // The packets lost so far, by the interfaces (isb_ifdrop) and by the capture itself
  // (isb_osdrop): the sum over the interfaces of the last counts their statistics blocks gave,
  // 0 before any.
  uint64_t DroppedPackets() const;

 private:
  struct FileCloser {
    void operator()(FILE* f) const {
      if (f) std::fclose(f);
    }
  };
  struct NgInterface {
    std::size_t Id = 0;  // index into FInterfaces
    uint64_t UnitsPerSecond = 1000000;
    int64_t OffsetSeconds = 0;  // if_tsoffset
  };

  bool Start();
  bool NextStream(Record& Out);
  bool StreamHasBlock() const;
  bool Read(void* Buffer, std::size_t Size, bool& AtEnd);
  bool ReadBlock(std::size_t Size);  // into FBlock
  bool NextClassic(Record& Out);
  bool NextNg(Record& Out);
  bool ReadSectionHeader(const uint8_t* Length, const uint8_t* Bom);
  bool Fail(const std::string& Why);
  uint16_t U16(const uint8_t* p) const;
  uint32_t U32(const uint8_t* p) const;
  void SetTime(uint64_t Stamp, uint64_t UnitsPerSecond, int64_t OffsetSeconds,
               TQVCapturedFrame& Frame) const;

  std::unique_ptr<FILE, FileCloser> FFile;
  std::vector<uint8_t> FMemory;  // OpenBytes
  std::size_t FMemoryAt = 0;
  bool FFromMemory = false;
  bool FStream = false;
  bool FStreamStarted = false;
  struct Drops {
    uint64_t Interface = 0, System = 0;  // isb_ifdrop, isb_osdrop
  };
  std::vector<Drops> FDrops;  // by index into FInterfaces
  bool FPcapNg = false;
  bool FSwapped = false;  // the file (or section) is big-endian
  bool FNanoseconds = false;
  std::string FError;
  std::vector<Interface> FInterfaces;
  std::vector<NgInterface> FSection;  // the current pcapng section's interfaces
  std::vector<uint8_t> FBlock;
};

// libpcap's link type (DLT value) for a capture file's LINKTYPE value: the two differ only where
// systems disagreed on a DLT number (raw IP is LINKTYPE 101 in files, DLT_RAW in programs).
int LinkTypeFromFile(uint32_t FileLinkType);

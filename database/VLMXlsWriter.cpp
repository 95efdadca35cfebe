#include "database/VLMXlsWriter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string_view>

#include "provider/VLMEmbedDBLibrary.h"

namespace {

// --- bytes -----------------------------------------------------------------------------------

class TBytes {
 public:
  void U8(uint32_t v) { FData.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) {
    U8(v & 0xFF);
    U8((v >> 8) & 0xFF);
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void F64(double v) {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    U32(static_cast<uint32_t>(bits));
    U32(static_cast<uint32_t>(bits >> 32));
  }
  void Append(const std::vector<uint8_t>& more) {
    FData.insert(FData.end(), more.begin(), more.end());
  }
  void Zeros(size_t n) { FData.insert(FData.end(), n, 0); }
  void PutU32At(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      FData[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  }
  size_t Size() const { return FData.size(); }
  std::vector<uint8_t>& Data() { return FData; }

 private:
  std::vector<uint8_t> FData;
};

// --- BIFF8 records ---------------------------------------------------------------------------

constexpr uint16_t kBOF = 0x0809, kEOF = 0x000A, kCodePage = 0x0042, kWindow1 = 0x003D,
                   kFont = 0x0031, kXF = 0x00E0, kStyle = 0x0293, kBoundSheet = 0x0085,
                   kSST = 0x00FC, kContinue = 0x003C, kExtSST = 0x00FF, kDimensions = 0x0200,
                   kColInfo = 0x007D, kLabelSST = 0x00FD, kNumber = 0x0203, kBlank = 0x0201,
                   kWindow2 = 0x023E;
constexpr size_t kMaxRecordData = 8224;
constexpr uint16_t kFormatTwoDecimals = 4;  // built-in "#,##0.00"
constexpr uint16_t kColourGrey40 = 0x37;    // 40 % grey (969696) in the default palette
constexpr uint16_t kFirstCellXF = 16;  // 15 style formats and the default cell format come first

void Record(TBytes& out, uint16_t type, TBytes& body) {
  out.U16(type);
  out.U16(static_cast<uint32_t>(body.Size()));
  out.Append(body.Data());
}

void WriteBOF(TBytes& out, uint16_t kind) {
  TBytes b;
  b.U16(0x0600);  // BIFF8
  b.U16(kind);    // 0x0005 workbook globals, 0x0010 worksheet
  b.U16(0x0DBB);  // build
  b.U16(0x07CC);  // year
  b.U32(0);       // file history
  b.U32(0x06);    // lowest version that can read it
  Record(out, kBOF, b);
}

void WriteEOF(TBytes& out) {
  TBytes b;
  Record(out, kEOF, b);
}

void WriteFont(TBytes& out, int points, bool bold) {
  static constexpr std::string_view kName = "Arial";
  TBytes b;
  b.U16(static_cast<uint32_t>(points * 20));  // height in twips
  b.U16(bold ? 1 : 0);  // the old bold flag, which readers still look at besides the weight
  b.U16(0x7FFF);        // the window text colour
  b.U16(bold ? 700 : 400);
  b.U16(0);  // no super- or subscript
  b.U8(0);   // no underline
  b.U8(2);   // family: swiss
  b.U8(0);   // character set: ANSI
  b.U8(0);
  b.U8(static_cast<uint32_t>(kName.size()));
  b.U8(0);  // 8-bit characters
  for (char c : kName) b.U8(static_cast<unsigned char>(c));
  Record(out, kFont, b);
}

struct TXF {
  uint16_t Font = 0;
  uint16_t Format = 0;
  bool Style = false;
  uint8_t HAlign = 0;  // 0 general, 1 left, 3 right
  bool Fill = false;
};

void WriteXF(TBytes& out, const TXF& xf) {
  TBytes b;
  b.U16(xf.Font);
  b.U16(xf.Format);
  b.U16(xf.Style ? 0xFFF5 : 0x0001);  // locked; a style format has no parent, a cell format has 0
  b.U8(xf.HAlign | 0x20);             // vertical: bottom
  b.U8(0);                            // no rotation
  b.U8(0);                            // no indent
  // Attribute groups a cell format sets itself: number format, font, alignment, fill.
  b.U8(xf.Style ? 0 : 0x5C);
  b.U32(0);                         // no borders (line styles and left/right colours)
  b.U32(xf.Fill ? (1u << 26) : 0);  // fill pattern: solid
  // Pattern colour and pattern background: grey on the window background, or the defaults.
  b.U16(xf.Fill ? (kColourGrey40 | (0x41 << 7)) : (0x40 | (0x41 << 7)));
  Record(out, kXF, b);
}

// A short string (sheet names): 8-bit length, UTF-16 characters.
void ShortString(TBytes& b, const std::u16string& s) {
  b.U8(static_cast<uint32_t>(s.size()));
  b.U8(1);
  for (char16_t c : s) b.U16(c);
}

// The shared string table: SST with CONTINUE records where it outgrows one record, and the
// EXTSST index over it (positions in the stream: the globals start the stream).
void WriteSST(TBytes& out, const std::vector<std::u16string>& strings, uint32_t total) {
  // Record bodies, split as the format wants: a string's length and flags never straddle two
  // records; its characters may, and the continued part starts with a new flags byte.
  std::vector<TBytes> records(1);
  records[0].U32(total);
  records[0].U32(static_cast<uint32_t>(strings.size()));
  struct TPlace {
    size_t record;
    size_t offset;  // in the record's body
  };
  std::vector<TPlace> places;
  for (const std::u16string& s : strings) {
    if (records.back().Size() + 3 + (s.empty() ? 0 : 2) > kMaxRecordData) records.emplace_back();
    places.push_back({records.size() - 1, records.back().Size()});
    records.back().U16(static_cast<uint32_t>(s.size()));
    records.back().U8(1);  // UTF-16
    size_t i = 0;
    while (i < s.size()) {
      // A surrogate pair stays in one record: readers decode each part on its own.
      const bool pair = s[i] >= 0xD800 && s[i] < 0xDC00 && i + 1 < s.size();
      if (records.back().Size() + (pair ? 4 : 2) > kMaxRecordData) {
        records.emplace_back();
        records.back().U8(1);
      }
      records.back().U16(s[i++]);
      if (pair) records.back().U16(s[i++]);
    }
  }
  std::vector<size_t> recordStart;
  for (size_t r = 0; r < records.size(); ++r) {
    recordStart.push_back(out.Size());
    Record(out, r == 0 ? kSST : kContinue, records[r]);
  }
  // Every eighth string: where it starts in the stream and in its record (header included).
  TBytes ext;
  ext.U16(8);
  for (size_t k = 0; k < places.size(); k += 8) {
    const TPlace& p = places[k];
    ext.U32(static_cast<uint32_t>(recordStart[p.record] + 4 + p.offset));
    ext.U16(static_cast<uint32_t>(4 + p.offset));
    ext.U16(0);
  }
  Record(out, kExtSST, ext);
}

// --- the workbook ----------------------------------------------------------------------------

class TBiffBook {
 public:
  explicit TBiffBook(const TVLMWorkbook& Book) : FBook(Book) {}

  std::vector<uint8_t> Stream() {
    // Sheets first: they fix the strings and cell formats the globals list.
    std::vector<TBytes> sheets;
    for (size_t i = 0; i < FBook.Sheets.size(); ++i)
      sheets.push_back(Sheet(FBook.Sheets[i], i == 0));
    TBytes globals;
    std::vector<size_t> positions;
    Globals(globals, positions);
    TBytes stream = std::move(globals);
    for (size_t i = 0; i < sheets.size(); ++i) {
      stream.PutU32At(positions[i], static_cast<uint32_t>(stream.Size()));
      stream.Append(sheets[i].Data());
    }
    return std::move(stream.Data());
  }

 private:
  uint16_t XFIndex(const TVLMCellStyle& style) {
    for (size_t i = 0; i < FStyles.size(); ++i)
      if (FStyles[i] == style) return static_cast<uint16_t>(kFirstCellXF + i);
    FStyles.push_back(style);
    return static_cast<uint16_t>(kFirstCellXF + FStyles.size() - 1);
  }

  uint32_t StringIndex(const std::string& text) {
    ++FStringTotal;
    auto [it, added] = FStringIndex.try_emplace(text, static_cast<uint32_t>(FStrings.size()));
    if (added) FStrings.push_back(vlm::provider::Utf8ToUtf16(text));
    return it->second;
  }

  TBytes Sheet(const TVLMWorksheet& sheet, bool first) {
    if (sheet.Rows.size() > 65536)
      throw std::runtime_error("sheet \"" + sheet.Name + "\" has more than 65536 rows");
    const size_t columns = sheet.ColumnCount();
    if (columns > 256)
      throw std::runtime_error("sheet \"" + sheet.Name + "\" has more than 256 columns");
    TBytes s;
    WriteBOF(s, 0x0010);
    TBytes dim;
    dim.U32(0);
    dim.U32(static_cast<uint32_t>(sheet.Rows.size()));
    dim.U16(0);
    dim.U16(static_cast<uint32_t>(columns));
    dim.U16(0);
    Record(s, kDimensions, dim);
    const std::vector<int> widths = sheet.ColumnWidths();
    for (size_t c = 0; c < widths.size(); ++c) {
      TBytes info;
      info.U16(static_cast<uint32_t>(c));
      info.U16(static_cast<uint32_t>(c));
      info.U16(static_cast<uint32_t>(std::min(255, widths[c] + 2) * 256));
      info.U16(15);
      info.U16(0);
      info.U16(0);
      Record(s, kColInfo, info);
    }
    for (size_t r = 0; r < sheet.Rows.size(); ++r) {
      for (size_t c = 0; c < sheet.Rows[r].size(); ++c) {
        const TVLMCell& cell = sheet.Rows[r][c];
        const bool styled = cell.Style != TVLMCellStyle{};
        if (cell.Kind == TVLMCell::TKind::Empty && !styled) continue;
        TBytes b;
        b.U16(static_cast<uint32_t>(r));
        b.U16(static_cast<uint32_t>(c));
        b.U16(XFIndex(cell.Style));
        switch (cell.Kind) {
          case TVLMCell::TKind::Text:
            b.U32(StringIndex(cell.Text));
            Record(s, kLabelSST, b);
            break;
          case TVLMCell::TKind::Number:
            b.F64(cell.Number);
            Record(s, kNumber, b);
            break;
          case TVLMCell::TKind::Empty:
            Record(s, kBlank, b);
            break;
        }
      }
    }
    TBytes window;
    window.U16(first ? 0x06B6 : 0x00B6);  // grid, headers, zeros shown; the first sheet selected
    window.U16(0);
    window.U16(0);
    window.U32(0x40);  // grid colour: automatic
    window.U16(0);
    window.U16(0);
    window.U32(0);
    Record(s, kWindow2, window);
    WriteEOF(s);
    return s;
  }

  void Globals(TBytes& g, std::vector<size_t>& positions) {
    WriteBOF(g, 0x0005);
    TBytes cp;
    cp.U16(1200);  // UTF-16
    Record(g, kCodePage, cp);
    TBytes w1;
    for (uint32_t v : {0x0000u, 0x0000u, 0x4000u, 0x2000u, 0x0038u, 0u, 0u, 1u, 0x0258u}) w1.U16(v);
    Record(g, kWindow1, w1);
    // Fonts 0 to 3 (4 does not exist in the format), then the 8-point bold font as 5.
    WriteFont(g, 10, false);
    WriteFont(g, 10, true);
    WriteFont(g, 10, false);
    WriteFont(g, 10, false);
    WriteFont(g, 8, true);
    for (int i = 0; i < 15; ++i) WriteXF(g, TXF{0, 0, true, 0, false});
    WriteXF(g, TXF{0, 0, false, 0, false});
    for (const TVLMCellStyle& style : FStyles) {
      TXF xf;
      xf.Font = style.Bold ? (style.PointSize == 8 ? 5 : 1) : 0;
      xf.Format = style.Decimals ? kFormatTwoDecimals : 0;
      xf.HAlign = style.Align == TVLMCellStyle::TAlign::Left    ? 1
                  : style.Align == TVLMCellStyle::TAlign::Right ? 3
                                                                : 0;
      xf.Fill = style.GreyFill;
      WriteXF(g, xf);
    }
    TBytes st;
    st.U16(0x8000);  // built-in style on format 0: "Normal"
    st.U8(0);
    st.U8(0xFF);
    Record(g, kStyle, st);
    for (const TVLMWorksheet& sheet : FBook.Sheets) {
      std::u16string name = vlm::provider::Utf8ToUtf16(sheet.Name);
      if (name.size() > 31) name.resize(31);
      TBytes b;
      positions.push_back(g.Size() + 4);
      b.U32(0);  // the sheet's position, set once it is known
      b.U8(0);   // visible
      b.U8(0);   // worksheet
      ShortString(b, name);
      Record(g, kBoundSheet, b);
    }
    WriteSST(g, FStrings, FStringTotal);
    WriteEOF(g);
  }

  const TVLMWorkbook& FBook;
  std::vector<TVLMCellStyle> FStyles;
  std::vector<std::u16string> FStrings;
  std::map<std::string, uint32_t> FStringIndex;
  uint32_t FStringTotal = 0;
};

// --- the compound document -------------------------------------------------------------------

constexpr uint32_t kSector = 512;
constexpr uint32_t kFreeSect = 0xFFFFFFFF, kEndOfChain = 0xFFFFFFFE, kFatSect = 0xFFFFFFFD,
                   kDifSect = 0xFFFFFFFC, kNoStream = 0xFFFFFFFF;
constexpr uint32_t kHeaderDifat = 109;
constexpr uint32_t kMiniStreamCutoff = 4096;

uint32_t Sectors(size_t bytes) {
  return static_cast<uint32_t>((bytes + kSector - 1) / kSector);
}

void DirectoryEntry(TBytes& d, std::u16string_view name, uint8_t type, uint32_t child,
                    uint32_t start, uint32_t size) {
  for (char16_t c : name) d.U16(c);
  d.Zeros(64 - name.size() * 2);
  d.U16(name.empty() ? 0 : static_cast<uint32_t>((name.size() + 1) * 2));
  d.U8(type);
  d.U8(1);  // black
  d.U32(kNoStream);
  d.U32(kNoStream);
  d.U32(child);
  d.Zeros(16 + 4 + 8 + 8);  // class id, state bits, creation and modification times
  d.U32(start);
  d.U32(size);
  d.U32(0);
}

std::vector<uint8_t> CompoundDocument(std::vector<uint8_t> stream) {
  // A stream shorter than the cut-off would have to live in the mini stream; padding it keeps
  // every stream in ordinary sectors. Readers stop at the globals' and sheets' EOF records.
  if (stream.size() < kMiniStreamCutoff) stream.resize(kMiniStreamCutoff, 0);
  const uint32_t streamSectors = Sectors(stream.size());
  const uint32_t dirSectors = 1;
  uint32_t fatSectors = 0, difatSectors = 0;
  for (;;) {
    const uint32_t total = streamSectors + dirSectors + fatSectors + difatSectors;
    const uint32_t needFat = (total + 127) / 128;
    const uint32_t needDifat = needFat > kHeaderDifat ? (needFat - kHeaderDifat + 126) / 127 : 0;
    if (needFat == fatSectors && needDifat == difatSectors) break;
    fatSectors = needFat;
    difatSectors = needDifat;
  }
  const uint32_t dirStart = streamSectors;
  const uint32_t fatStart = dirStart + dirSectors;
  const uint32_t difatStart = fatStart + fatSectors;

  std::vector<uint32_t> fat(static_cast<size_t>(fatSectors) * 128, kFreeSect);
  for (uint32_t i = 0; i < streamSectors; ++i) fat[i] = i + 1 < streamSectors ? i + 1 : kEndOfChain;
  fat[dirStart] = kEndOfChain;
  for (uint32_t i = 0; i < fatSectors; ++i) fat[fatStart + i] = kFatSect;
  for (uint32_t i = 0; i < difatSectors; ++i) fat[difatStart + i] = kDifSect;

  TBytes file;
  // Header.
  for (uint8_t b : {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}) file.U8(b);
  file.Zeros(16);
  file.U16(0x003E);
  file.U16(0x0003);
  file.U16(0xFFFE);
  file.U16(9);  // 512-byte sectors
  file.U16(6);  // 64-byte mini sectors
  file.Zeros(6);
  file.U32(0);  // directory sectors (always 0 in version 3)
  file.U32(fatSectors);
  file.U32(dirStart);
  file.U32(0);
  file.U32(kMiniStreamCutoff);
  file.U32(kEndOfChain);  // no mini FAT
  file.U32(0);
  file.U32(difatSectors ? difatStart : kEndOfChain);
  file.U32(difatSectors);
  for (uint32_t i = 0; i < kHeaderDifat; ++i) file.U32(i < fatSectors ? fatStart + i : kFreeSect);

  // The stream.
  file.Append(stream);
  file.Zeros(static_cast<size_t>(streamSectors) * kSector - stream.size());
  // The directory: the root, the workbook stream, two unused entries.
  TBytes dir;
  DirectoryEntry(dir, u"Root Entry", 5, 1, kEndOfChain, 0);
  DirectoryEntry(dir, u"Workbook", 2, kNoStream, 0, static_cast<uint32_t>(stream.size()));
  DirectoryEntry(dir, u"", 0, kNoStream, 0, 0);
  DirectoryEntry(dir, u"", 0, kNoStream, 0, 0);
  file.Append(dir.Data());
  // The FAT, then the rest of the FAT sector list.
  for (uint32_t v : fat) file.U32(v);
  for (uint32_t d = 0; d < difatSectors; ++d) {
    for (uint32_t k = 0; k < 127; ++k) {
      const uint32_t index = kHeaderDifat + d * 127 + k;
      file.U32(index < fatSectors ? fatStart + index : kFreeSect);
    }
    file.U32(d + 1 < difatSectors ? difatStart + d + 1 : kEndOfChain);
  }
  return std::move(file.Data());
}

}  // namespace

std::vector<uint8_t> VLMBuildXls(const TVLMWorkbook& Book) {
  if (Book.Sheets.empty()) throw std::runtime_error("a workbook needs at least one sheet");
  return CompoundDocument(TBiffBook(Book).Stream());
}

void VLMWriteXls(const TVLMWorkbook& Book, const std::string& Path) {
  const std::vector<uint8_t> bytes = VLMBuildXls(Book);
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + Path);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + Path);
}

/*
 * Works out a worksheet's column widths and hands a workbook to the writer its file name selects.
 * Widths count UTF-8 characters of the cells that fit, with 4 as the floor; any name not ending in
 * ".xlsx" goes to the BIFF8 writer.
 */
#include "database/VLMSpreadsheet.h"

#include <algorithm>
#include <cctype>

#include "database/VLMXlsWriter.h"
#include "database/VLMXlsxWriter.h"

namespace {

// Characters, not bytes: continuation bytes of UTF-8 do not count.
int TextWidth(const std::string& text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
    // Only bytes of the form 10xxxxxx are skipped, so "é" (two bytes) counts as one.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool EndsWithXlsx(const std::string& path) {
  static constexpr std::string_view kSuffix = ".xlsx";
  if (path.size() < kSuffix.size()) return false;
  // Only the path's characters are lowered because kSuffix is already lowercase, so "A.XLSX"
  // matches.
  return std::equal(
      kSuffix.begin(), kSuffix.end(), path.end() - kSuffix.size(),
      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

size_t TVLMWorksheet::ColumnCount() const {
  size_t count = 0;
  for (const auto& row : Rows) count = std::max(count, row.size());
  return count;
}

std::vector<int> TVLMWorksheet::ColumnWidths() const {
  // Rows shorter than the widest keep 4 in their missing columns.
  std::vector<int> widths(ColumnCount(), 4);
  for (const auto& row : Rows)
    for (size_t c = 0; c < row.size(); ++c)
      if (row[c].Fits) widths[c] = std::max(widths[c], TextWidth(row[c].Text));
  return widths;
}

void VLMWriteWorkbook(const TVLMWorkbook& Book, const std::string& Path) {
  if (EndsWithXlsx(Path))
    VLMWriteXlsx(Book, Path);
  else
    VLMWriteXls(Book, Path);
}

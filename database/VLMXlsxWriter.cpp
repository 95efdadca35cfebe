/*
 * Writes a workbook to an .xlsx file through the dynamically loaded libxlsxwriter functions.
 * VLMWriteXlsx creates a TXlsxBook, adds each sheet with its column widths and then its cells row
 * by row, and finally closes the book, which is the step that writes the file. Check turns each
 * library error into a std::runtime_error; an exception before Close leaves the destructor to free
 * the unwritten workbook.
 */
#include "database/VLMXlsxWriter.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "database/VLMXlsxLibrary.h"

namespace {

// The workbook handle. Close() writes the file and frees the handle; a workbook abandoned on an
// error is freed without writing anything.
class TXlsxBook {
 public:
  TXlsxBook(const TVLMXlsxLibrary& Xlsx, const std::string& Path)
      : FXlsx(Xlsx), FBook(Xlsx.workbook_new(Path.c_str())) {
    if (!FBook) throw std::runtime_error("cannot create " + Path);
  }
  // Close nulls FBook, so a book that has been closed is not freed a second time.
  ~TXlsxBook() {
    if (FBook) FXlsx.lxw_workbook_free(FBook);
  }
  TXlsxBook(const TXlsxBook&) = delete;
  TXlsxBook& operator=(const TXlsxBook&) = delete;

  lxw_workbook* Get() const { return FBook; }
  // Writes the file; the handle is gone afterwards whatever the result.
  lxw_error Close() {
    lxw_error error = FXlsx.workbook_close(FBook);
    FBook = nullptr;
    return error;
  }

 private:
  const TVLMXlsxLibrary& FXlsx;
  lxw_workbook* FBook;
};

// Only settings that differ from the defaults are applied: a style with PointSize 10, no bold, no
// fill and no decimals gets a format with nothing set.
lxw_format* Format(const TVLMXlsxLibrary& xlsx, lxw_workbook* book, const TVLMCellStyle& style) {
  lxw_format* format = xlsx.workbook_add_format(book);
  if (style.Bold) xlsx.format_set_bold(format);
  if (style.PointSize != 10) xlsx.format_set_font_size(format, style.PointSize);
  if (style.GreyFill) {
    xlsx.format_set_pattern(format, LXW_PATTERN_SOLID);
    xlsx.format_set_bg_color(format, 0x969696);
  }
  if (style.Decimals) xlsx.format_set_num_format(format, "#,##0.00");
  if (style.Align == TVLMCellStyle::TAlign::Left) xlsx.format_set_align(format, LXW_ALIGN_LEFT);
  if (style.Align == TVLMCellStyle::TAlign::Right) xlsx.format_set_align(format, LXW_ALIGN_RIGHT);
  return format;
}

void Check(const TVLMXlsxLibrary& xlsx, lxw_error error, const std::string& what) {
  if (error != LXW_NO_ERROR) throw std::runtime_error(what + ": " + xlsx.lxw_strerror(error));
}

}  // namespace

void VLMWriteXlsx(const TVLMWorkbook& Book, const std::string& Path) {
  if (Book.Sheets.empty()) throw std::runtime_error("a workbook needs at least one sheet");
  const TVLMXlsxLibrary& xlsx = TVLMXlsxLibrary::Get();
  TXlsxBook book(xlsx, Path);
  std::vector<std::pair<TVLMCellStyle, lxw_format*>> formats;
  auto formatOf = [&](const TVLMCellStyle& style) -> lxw_format* {
    // The default style maps to no format at all, so plain cells pass null and plain empty cells
    // are skipped below. Other styles are searched for linearly, and one format is created per
    // distinct style.
    if (style == TVLMCellStyle{}) return nullptr;
    for (auto& [known, format] : formats)
      if (known == style) return format;
    formats.emplace_back(style, Format(xlsx, book.Get(), style));
    return formats.back().second;
  };
  for (const TVLMWorksheet& sheet : Book.Sheets) {
    lxw_worksheet* ws = xlsx.workbook_add_worksheet(book.Get(), sheet.Name.c_str());
    if (!ws) throw std::runtime_error("cannot add the sheet \"" + sheet.Name + "\"");
    const std::vector<int> widths = sheet.ColumnWidths();
    for (size_t c = 0; c < widths.size(); ++c)
      Check(xlsx,
            xlsx.worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                      widths[c] + 2, nullptr),
            "column width");
    for (size_t r = 0; r < sheet.Rows.size(); ++r) {
      for (size_t c = 0; c < sheet.Rows[r].size(); ++c) {
        const TVLMCell& cell = sheet.Rows[r][c];
        const auto row = static_cast<lxw_row_t>(r);
        const auto col = static_cast<lxw_col_t>(c);
        lxw_format* format = formatOf(cell.Style);
        switch (cell.Kind) {
          case TVLMCell::TKind::Text:
            Check(xlsx, xlsx.worksheet_write_string(ws, row, col, cell.Text.c_str(), format),
                  "cell");
            break;
          case TVLMCell::TKind::Number:
            Check(xlsx, xlsx.worksheet_write_number(ws, row, col, cell.Number, format), "cell");
            break;
          case TVLMCell::TKind::Empty:
            // An empty cell is written only when it carries a non-default style, so that its
            // formatting shows.
            if (format) Check(xlsx, xlsx.worksheet_write_blank(ws, row, col, format), "cell");
            break;
        }
      }
    }
  }
  // Only this call writes the file; its error is raised with the path in the message.
  Check(xlsx, book.Close(), "cannot write " + Path);
}

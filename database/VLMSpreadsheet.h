// A workbook as the report export lays it out, independent of the file format: sheets of rows
// of cells, each cell with the few looks the export uses. VLMXlsWriter writes it as a BIFF8
// (.xls) file, VLMXlsxWriter as Office Open XML (.xlsx); VLMWriteWorkbook picks by the name.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct TVLMCellStyle {
  enum class TAlign { General, Left, Right };
  bool Bold = false;
  int PointSize = 10;
  bool GreyFill = false;  // solid 40 % grey
  bool Decimals = false;  // number shown as "#,##0.00"
  TAlign Align = TAlign::General;
  bool operator==(const TVLMCellStyle&) const = default;
};

struct TVLMCell {
  enum class TKind { Empty, Text, Number };
  TKind Kind = TKind::Empty;
  std::string Text;   // the text, or how a number is shown (for the column widths)
  double Number = 0;  // the value of a number cell
  TVLMCellStyle Style;
  // False for a line of text that runs across the columns (a header or footer line): it does
  // not widen its column.
  bool Fits = true;

  static TVLMCell MakeText(std::string Text, TVLMCellStyle Style = {}, bool Fits = true) {
    TVLMCell cell;
    cell.Kind = TKind::Text;
    cell.Text = std::move(Text);
    cell.Style = Style;
    cell.Fits = Fits;
    return cell;
  }
  static TVLMCell MakeNumber(double Value, std::string Shown, TVLMCellStyle Style = {}) {
    TVLMCell cell;
    cell.Kind = TKind::Number;
    cell.Number = Value;
    cell.Text = std::move(Shown);
    cell.Style = Style;
    return cell;
  }
  static TVLMCell MakeBlank(TVLMCellStyle Style) {
    TVLMCell cell;
    cell.Style = Style;
    cell.Fits = false;
    return cell;
  }
};

struct TVLMWorksheet {
  std::string Name;
  std::vector<std::vector<TVLMCell>> Rows;

  size_t ColumnCount() const;
  // Each column's width in characters, from the longest text that fits in it (at least 4).
  std::vector<int> ColumnWidths() const;
};

struct TVLMWorkbook {
  std::vector<TVLMWorksheet> Sheets;
};

// Writes `Book` to `Path`: Office Open XML when the name ends in ".xlsx" (any case), BIFF8
// otherwise. Raises std::runtime_error with the reason when the file cannot be written.
void VLMWriteWorkbook(const TVLMWorkbook& Book, const std::string& Path);

/*
 * Formats each 16-byte row as one fixed-width string (offset, hex digits, characters) and paints
 * only the rows the vertical scroll bar brings into sight. Marked regions are shaded under both
 * columns, and grid lines are drawn over them. Every x position is derived from the width of one
 * character, so the shading and the grid line up with the text. SetData replaces the bytes and
 * regions and rescrolls to the top, and each resize recomputes the scroll ranges.
 */
#include "ui/HexView.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace vlm::ui {

namespace {

// Offsets up to 65,535 bytes (a whole IP datagram) fit "o177760" in seven characters.
constexpr int kOffsetWidth = 8;

// Bytes 0x20 to 0x7E show as themselves. Control bytes and bytes above 0x7E show as '.'.
QChar Printable(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x20 && u < 0x7F ? QChar(u) : QChar('.');
}

}  // namespace

HexView::HexView(QWidget* parent) : QAbstractScrollArea(parent) {
  // A fixed-width font is needed: paintEvent places cells by counting characters of one width.
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);
}

void HexView::SetData(const QByteArray& data, QList<Region> regions) {
  data_ = data;
  regions_ = std::move(regions);
  // New data always starts at the top row.
  verticalScrollBar()->setValue(0);
  UpdateScrollBars();
  viewport()->update();
}

QString HexView::OffsetText(qsizetype offset) {
  // Padded on the left to eight characters and never cut. Offset 32 gives "o40", shown as "
  // o40".
  return (QString::fromLatin1(kOffsetPrefix) + QString::number(offset, kOffsetBase))
      .rightJustified(kOffsetWidth);
}

QString HexView::RulerText() {
  QString text(kOffsetWidth, ' ');
  text += "  ";
  // The columns are counted as the bytes are written, in hexadecimal (the offsets stay octal).
  for (int i = 0; i < kBytesPerRow; ++i) {
    if (i) text += ' ';
    // Each column number is right-justified in two characters so it sits over the byte's second
    // digit. Column 10 gives " A".
    text += QString::number(i, 16).toUpper().rightJustified(2);
  }
  return text;
}

QString HexView::RowText(const QByteArray& data, int row) {
  const qsizetype start = static_cast<qsizetype>(row) * kBytesPerRow;
  QString hex, chars;
  for (int i = 0; i < kBytesPerRow; ++i) {
    if (i) hex += ' ';
    if (start + i < data.size()) {
      const auto byte = static_cast<unsigned char>(data[start + i]);
      hex += QString::number(byte, 16).rightJustified(2, '0').toUpper();
      chars += Printable(data[start + i]);
    } else {
      // Missing bytes in the last row become two spaces, so the character column starts in the
      // same place on every row.
      hex += "  ";
    }
  }
  return OffsetText(start) + "  " + hex + "  " + chars;
}

QString HexView::Text() const {
  QString text = RulerText() + '\n';
  for (int row = 0; row < RowCount(); ++row) text += RowText(data_, row) + '\n';
  return text;
}

int HexView::LineHeight() const {
  // Two extra pixels of spacing per line keep the shading and grid lines off the glyphs.
  return fontMetrics().height() + 2;
}

int HexView::RowWidth() const {
  // Measures a full row, using 'x' for each byte, plus the 4-pixel left margin and 4 more on the
  // right.
  return fontMetrics().horizontalAdvance(RowText(QByteArray(kBytesPerRow, 'x'), 0)) + 8;
}

QSize HexView::sizeHint() const {
  return QSize(RowWidth() + verticalScrollBar()->sizeHint().width() + 2 * frameWidth(),
               LineHeight() * 12);
}

QSize HexView::minimumSizeHint() const {
  return QSize(RowWidth() / 2, LineHeight() * 3);
}

void HexView::UpdateScrollBars() {
  // For example, a viewport 200 pixels high with lines of 18 pixels holds 11 lines. With one taken
  // by the ruler, that leaves 10 rows, so 25 rows scroll over the range 0 to 15.
  const int visible = qMax(1, viewport()->height() / LineHeight() - 1);  // the ruler takes one
  verticalScrollBar()->setRange(0, qMax(0, RowCount() - visible));
  verticalScrollBar()->setPageStep(visible);
  const int width = RowWidth();
  horizontalScrollBar()->setRange(0, qMax(0, width - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
}

void HexView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

void HexView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.setFont(font());
  const int line = LineHeight();
  const int ascent = fontMetrics().ascent() + 1;
  // A 4-pixel margin, shifted left by the horizontal scroll.
  const int x0 = 4 - horizontalScrollBar()->value();
  // Glyph advances are fractional: whole pixels would drift from the text by the row's end.
  const qreal charWidth = QFontMetricsF(font()).horizontalAdvance(QChar('0'));
  // The hex column begins after the eight offset characters and two spaces. Each byte cell is
  // three characters wide: two digits and a space.
  const qreal hexStart = x0 + charWidth * (kOffsetWidth + 2);
  const qreal cell = charWidth * 3;

  // The ruler, on a shaded band.
  p.fillRect(0, 0, viewport()->width(), line, palette().alternateBase());
  p.setPen(palette().color(QPalette::PlaceholderText));
  p.drawText(x0, ascent, RulerText());

  const int first = verticalScrollBar()->value();
  // One extra row covers a row cut off at the bottom. The RowCount() checks below stop at the end
  // of the data.
  const int rows = viewport()->height() / line + 1;
  // The marked regions under their bytes, in the hex cells and the character column alike.
  const qreal charStart = hexStart + cell * kBytesPerRow + charWidth;
  for (const Region& region : regions_) {
    for (int i = 0; i < rows && first + i < RowCount(); ++i) {
      const qsizetype rowStart = static_cast<qsizetype>(first + i) * kBytesPerRow;
      const qsizetype from = std::max(region.Start, rowStart);
      // The shading is clipped to this row and to the data's end. A region that ends before
      // rowStart, or starts after the row, gives to <= from and is skipped.
      const qsizetype to = std::min({region.End, rowStart + kBytesPerRow, data_.size()});
      if (to <= from) continue;
      const qreal top = line * (i + 1);
      const int a = static_cast<int>(from - rowStart), b = static_cast<int>(to - rowStart);
      // Each hex cell is shaded from half a character before its first digit, so it spans from the
      // middle of one space to the middle of the next.
      p.fillRect(QRectF(hexStart - charWidth / 2 + a * cell, top, (b - a) * cell, line),
                 region.Color);
      p.fillRect(QRectF(charStart + a * charWidth, top, (b - a) * charWidth, line), region.Color);
    }
  }
  p.setPen(palette().color(QPalette::Text));
  for (int i = 0; i < rows && first + i < RowCount(); ++i)
    p.drawText(x0, line * (i + 1) + ascent, RowText(data_, first + i));

  // Grid lines between the byte cells and under every row.
  p.setPen(palette().color(QPalette::Midlight));
  // The lower edge of the last painted row. It stops short of the viewport's bottom when the data
  // ends.
  const int bottom = line * (qMin(rows, RowCount() - first) + 1);
  for (int c = 0; c <= kBytesPerRow; ++c) {
    // Lines fall in the middle of the spaces between bytes, matching the shaded cell edges.
    const qreal x = hexStart - charWidth / 2 + c * cell;
    p.drawLine(QLineF(x, 0, x, bottom));
  }
  // Starting at one line, the first line runs under the ruler and each next one under a row.
  for (int r = 1; r * line <= bottom; ++r) p.drawLine(0, r * line, viewport()->width(), r * line);
}

}  // namespace vlm::ui

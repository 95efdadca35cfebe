// A read-only hex view: 16 bytes per row, each row led by its offset in base 8 with the prefix
// "o", the bytes in hexadecimal, then the same bytes as characters; a ruler above numbers the
// byte columns 0 to F, and grid lines part the byte cells. Marked regions (a packet's headers)
// are shaded. Only the rows in sight are painted, so a packet of any length costs the same to
// show.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>

namespace vlm::ui {

class HexView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr int kBytesPerRow = 16;
  static constexpr int kOffsetBase = 8;
  static constexpr const char* kOffsetPrefix = "o";

  // Bytes [Start, End) shaded in Color: one part of the data, named for a legend.
  struct Region {
    qsizetype Start = 0;
    qsizetype End = 0;
    QString Name;
    QColor Color;
  };

  explicit HexView(QWidget* parent = nullptr);

  void SetData(const QByteArray& data, QList<Region> regions = {});
  void Clear() { SetData({}); }
  const QByteArray& Data() const { return data_; }
  const QList<Region>& Regions() const { return regions_; }
  // Wide enough for a whole row: the view never cuts its columns unless made narrower.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  int RowCount() const { return (data_.size() + kBytesPerRow - 1) / kBytesPerRow; }

  // The texts that are painted, for copying and for tests.
  static QString OffsetText(qsizetype offset);
  static QString RulerText();
  static QString RowText(const QByteArray& data, int row);
  // Every row, one per line, after the ruler.
  QString Text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateScrollBars();
  int LineHeight() const;
  int RowWidth() const;

  QByteArray data_;
  QList<Region> regions_;
};

}  // namespace vlm::ui

// The rows of one list of the detail window, as a table model that is changed in place: a cell
// that is written with the text it already holds signals nothing, appended rows are inserted at
// the end, removed rows are taken out in runs. Views (through a sort proxy) therefore keep their
// scroll position, sort order and selection while the rows refresh every second.
//
// A row is its texts: the caption and the sub-items in order. Only the first columnCount() of
// them are columns; the others are bookkeeping (raw addresses, marks, age counters) that no view
// shows. Each row also carries a key, by which the page finds it again next cycle.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TVLMDetailListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  struct TColumn {
    const char* Caption;
    int Width;  // the starting width; the view widens it to its caption
    bool RightAligned = false;
    bool Address = false;  // holds IP addresses: at least as wide as a full IPv6 address
  };
  using TCells = std::vector<QString>;

  // `CellCount` texts per row, of which the first Columns.size() are shown.
  TVLMDetailListModel(std::vector<TColumn> Columns, int CellCount, QObject* Parent = nullptr);

  int rowCount(const QModelIndex& Parent = {}) const override;
  int columnCount(const QModelIndex& Parent = {}) const override;
  QVariant data(const QModelIndex& Index, int Role) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;

  const std::vector<TColumn>& Columns() const { return FColumns; }
  int Count() const { return static_cast<int>(FRows.size()); }
  const QString& Cell(int Row, int Index) const { return FRows[Row].Cells[Index]; }
  const std::string& Key(int Row) const { return FRows[Row].Key; }
  // Writes one text; a shown cell whose text changes is signalled.
  void SetCell(int Row, int Index, const QString& Text);
  // The row with this key (the first one, when several share it); -1 when there is none.
  int Find(const std::string& Key) const;
  int Append(TCells Cells, std::string Key);
  // Removes every row for which `Drop` is true, keeping the order of the others.
  void RemoveIf(const std::function<bool(int Row)>& Drop);
  void Clear();

 private:
  struct TRow {
    TCells Cells;
    std::string Key;
  };
  std::vector<TColumn> FColumns;
  int FCellCount;
  std::vector<TRow> FRows;
  std::unordered_map<std::string, int> FKeys;
};

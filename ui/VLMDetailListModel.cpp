/*
 * Holds the rows of a table as lists of texts, each with a key, plus a map from key to row
 * position. Rows are added at the end, changed cell by cell and removed in runs, and each change
 * is wrapped in the matching model signals, so attached views update in place instead of
 * resetting. A page looks a row up with Find, writes it with SetCell, adds new ones with Append
 * and drops stale ones with RemoveIf. FKeys holds row positions, so every removal must renumber
 * it.
 */
#include "ui/VLMDetailListModel.h"

TVLMDetailListModel::TVLMDetailListModel(std::vector<TColumn> Columns, int CellCount,
                                         QObject* Parent)
    : QAbstractTableModel(Parent), FColumns(std::move(Columns)), FCellCount(CellCount) {}

int TVLMDetailListModel::rowCount(const QModelIndex& Parent) const {
  // The table is flat: a valid parent has no children.
  return Parent.isValid() ? 0 : Count();
}

int TVLMDetailListModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QVariant TVLMDetailListModel::data(const QModelIndex& Index, int Role) const {
  // Cells beyond columnCount() are held in the row but never served to a view.
  if (!Index.isValid() || Index.row() >= Count() || Index.column() >= columnCount()) return {};
  // The cell exists because Append sized every row to FCellCount, which the constructor expects to
  // be at least the column count.
  if (Role == Qt::DisplayRole) return FRows[Index.row()].Cells[Index.column()];
  if (Role == Qt::TextAlignmentRole && FColumns[Index.column()].RightAligned)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

QVariant TVLMDetailListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Section < 0 || Section >= columnCount()) return {};
  if (Role == Qt::DisplayRole) return QString::fromLatin1(FColumns[Section].Caption);
  if (Role == Qt::TextAlignmentRole && FColumns[Section].RightAligned)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

// Row must be below Count() and Index below the row's cell count. A cell past the shown columns is
// written without any signal, since no view shows it.
void TVLMDetailListModel::SetCell(int Row, int Index, const QString& Text) {
  QString& cell = FRows[Row].Cells[Index];
  if (cell == Text) return;
  cell = Text;
  if (Index < columnCount()) emit dataChanged(index(Row, Index), index(Row, Index));
}

int TVLMDetailListModel::Find(const std::string& Key) const {
  auto it = FKeys.find(Key);
  return it == FKeys.end() ? -1 : it->second;
}

int TVLMDetailListModel::Append(TCells Cells, std::string Key) {
  // Pads or trims the texts to FCellCount, so every row has the same number of cells whatever the
  // caller passed.
  Cells.resize(FCellCount);
  const int row = Count();
  beginInsertRows({}, row, row);
  // emplace leaves an existing entry as it is, so when keys repeat Find keeps returning the
  // earlier row.
  FKeys.emplace(Key, row);
  FRows.push_back({std::move(Cells), std::move(Key)});
  endInsertRows();
  return row;
}

void TVLMDetailListModel::RemoveIf(const std::function<bool(int Row)>& Drop) {
  // Where every row goes: its new position, or -1 when it is removed.
  std::vector<int> moved(FRows.size());
  int kept = 0;
  // Example: dropping rows 1 and 2 of four gives moved = [0, -1, -1, 1] and kept = 2.
  for (int row = 0; row < Count(); ++row) moved[row] = Drop(row) ? -1 : kept++;
  if (kept == Count()) return;
  // From the last row to the first, one signal per run of neighbouring rows.
  for (int row = Count() - 1; row >= 0;) {
    if (moved[row] >= 0) {
      --row;
      continue;
    }
    int first = row;
    while (first > 0 && moved[first - 1] < 0) --first;
    beginRemoveRows({}, first, row);
    FRows.erase(FRows.begin() + first, FRows.begin() + row + 1);
    endRemoveRows();
    row = first - 1;
  }
  // The keys follow their rows; no key text is copied.
  for (auto it = FKeys.begin(); it != FKeys.end();) {
    // it->second is still a row's old position, and moved maps it to the new one.
    const int to = moved[it->second];
    if (to < 0) {
      it = FKeys.erase(it);
    } else {
      it->second = to;
      ++it;
    }
  }
}

void TVLMDetailListModel::Clear() {
  // An empty model sends no reset, so views that are already empty keep their state.
  if (FRows.empty()) return;
  beginResetModel();
  FRows.clear();
  FKeys.clear();
  endResetModel();
}

#include "ui/VLMDetailListModel.h"

TVLMDetailListModel::TVLMDetailListModel(std::vector<TColumn> Columns, int CellCount,
                                         QObject* Parent)
    : QAbstractTableModel(Parent), FColumns(std::move(Columns)), FCellCount(CellCount) {}

int TVLMDetailListModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : Count();
}

int TVLMDetailListModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QVariant TVLMDetailListModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= Count() || Index.column() >= columnCount()) return {};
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
  Cells.resize(FCellCount);
  const int row = Count();
  beginInsertRows({}, row, row);
  FKeys.emplace(Key, row);
  FRows.push_back({std::move(Cells), std::move(Key)});
  endInsertRows();
  return row;
}

void TVLMDetailListModel::RemoveIf(const std::function<bool(int Row)>& Drop) {
  bool removed = false;
  // From the last row to the first, one signal per run of neighbouring rows.
  for (int row = Count() - 1; row >= 0;) {
    if (!Drop(row)) {
      --row;
      continue;
    }
    int first = row;
    while (first > 0 && Drop(first - 1)) --first;
    beginRemoveRows({}, first, row);
    FRows.erase(FRows.begin() + first, FRows.begin() + row + 1);
    endRemoveRows();
    removed = true;
    row = first - 1;
  }
  if (removed) RebuildKeys();
}

void TVLMDetailListModel::Clear() {
  if (FRows.empty()) return;
  beginResetModel();
  FRows.clear();
  FKeys.clear();
  endResetModel();
}

void TVLMDetailListModel::RebuildKeys() {
  FKeys.clear();
  FKeys.reserve(FRows.size());
  for (int row = 0; row < Count(); ++row) FKeys.emplace(FRows[row].Key, row);
}

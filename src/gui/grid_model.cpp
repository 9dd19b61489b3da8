/*
 * Presents a snapshot through Qt's table interface with columns that stay fixed from construction
 * on. SetSnapshot() looks up where each column's field lies in the new snapshot, and data() then
 * reaches a cell through that index without searching by name.
 */
#include "gui/grid_model.h"

namespace ostrel::gui {

TGridModel::TGridModel(std::vector<GridColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)), field_of_column_(columns_.size(), -1) {}

void TGridModel::SetSnapshot(GridSnapshot snapshot) {
  // The rows and the index map change inside one reset, so that no view reads new rows through old
  // field positions.
  beginResetModel();
  snapshot_ = std::move(snapshot);
  for (std::size_t c = 0; c < columns_.size(); ++c) field_of_column_[c] = snapshot_.Column(columns_[c].field);
  endResetModel();
}

std::int64_t TGridModel::IdAt(int row) const {
  // A row outside the snapshot gives 0, which callers take as no record.
  if (row < 0 || row >= static_cast<int>(snapshot_.ids.size())) return 0;
  return snapshot_.ids[static_cast<std::size_t>(row)];
}

int TGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(snapshot_.rows.size());
}

int TGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TGridModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  int field = field_of_column_[static_cast<std::size_t>(index.column())];
  // A column whose field the snapshot lacks shows blank cells; indexing the row with -1 would be
  // out of range.
  if (field < 0) return {};
  const std::string& text = snapshot_.rows[static_cast<std::size_t>(index.row())][static_cast<std::size_t>(field)];
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QVariant TGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
  if (section < 0 || section >= static_cast<int>(columns_.size())) return {};
  const GridColumn& c = columns_[static_cast<std::size_t>(section)];
  return QString::fromUtf8(c.title ? c.title : c.field);
}

}  // namespace ostrel::gui

#pragma once
// A grid's rows: a value snapshot of a table, shown in the grid's columns (a field, a title
// or none, a width). Reloading keeps nothing of the old rows but what the new snapshot holds.
//
// Threads: the window's thread.
#include <QAbstractTableModel>
#include <vector>

#include "app/operator_link.h"

namespace ostrel::gui {

struct GridColumn {
  const char* field;
  const char* title;  // null: the field name is shown
  int width;          // pixels; 0: the grid's default
};

class TGridModel : public QAbstractTableModel {
 public:
  TGridModel(std::vector<GridColumn> columns, QObject* parent = nullptr);

  void SetSnapshot(GridSnapshot snapshot);
  const GridSnapshot& Snapshot() const { return snapshot_; }
  const std::vector<GridColumn>& Columns() const { return columns_; }
  std::int64_t IdAt(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<GridColumn> columns_;
  std::vector<int> field_of_column_;  // index into the snapshot's fields, -1 when absent
  GridSnapshot snapshot_;
};

}  // namespace ostrel::gui

#pragma once
// "Nastavení zákazníků" and "Nastavení obchodníků": a record editor at the top (labels and
// edits in two columns, the buttons "OK", "Zrušit" and "Nový ..." in a third) and the
// table's grid below it. The editor keeps what the operator typed; "OK" posts one save of
// the fields changed since the record was shown, so a balance that a role changed meanwhile
// is never written back. A save refused because the stored record changed meanwhile leaves
// the operator's values in the edits, shows the stored ones beside them (StoredNote) and takes
// them as the values shown, so the next save starts from what the operator has now seen. The
// grid reloads from a snapshot whenever the table changed, keeping the selected record.
//
// Threads: the window's thread.
#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/operator_link.h"
#include "gui/grid_model.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace ostrel::gui {

struct EditorField {
  const char* label;
  const char* edit;
  const char* field;  // null: the password entry, bound to no field
  int width;
};

struct RecordTabLayout {
  Grid grid;
  const char* tab;  // TabSheet2, TabSheet3
  const char* editor_box;
  const char* editor_caption;
  const char* grid_box;
  const char* grid_name;  // DBGrid1, DBGrid2
  // The first five in the left column, the rest in the middle; bound to the editable fields
  // of the table (app/operator_link.h), each once, and the password entry.
  std::vector<EditorField> fields;
  const char* buttons[3];           // OK, Zrušit, Nový ...
  const char* new_caption;
  // In the order of the table's fields (app/operator_link.h), with the window's titles and
  // widths.
  std::vector<GridColumn> columns;
};
const RecordTabLayout& CustomerTabLayout();
const RecordTabLayout& MerchantTabLayout();

class TRecordTab : public QWidget {
 public:
  TRecordTab(const RecordTabLayout& layout, OperatorLink& link, QWidget* parent = nullptr);

  // The table changed: a fresh snapshot is asked for (one at a time).
  void Reload();

  void BitBtnOkClick();
  void BitBtnCancelClick();
  void BitBtnNewClick();

  QLineEdit* Edit(const std::string& field) const;
  QLineEdit* Password() const { return password_; }
  // The stored values of a refused save beside the operator's; hidden otherwise.
  QLabel* StoredNote() const { return stored_note_; }
  QTableView* GridView() const { return grid_; }
  TGridModel* Model() const { return model_; }
  std::int64_t ShownId() const { return shown_id_; }
  bool EnteringNew() const { return new_record_; }
  bool Busy() const { return in_flight_ > 0 || reloading_; }

 private:
  void Build();
  // Row in the snapshot's field order; the password entry starts empty unless KeepPassword.
  void ShowRecord(std::int64_t id, const std::vector<std::string>& row, bool keep_password = false);
  void ShowEmpty();
  void ShowSnapshotRecord(std::int64_t id, bool keep_password = false);
  std::vector<std::pair<std::string, std::string>> Changes() const;
  bool Modified() const { return !Changes().empty(); }
  TRecordEdit Current(bool with_password) const;
  void Select(int row);  // the operator moved to a row
  void SelectInGrid(std::int64_t id);
  void Snapshotted(GridSnapshot snapshot);
  // A save was refused because the record as stored is not what the editor showed.
  void ShowStored(const Outcome& o);
  void HideStored();
  // Posts one command; its outcome comes back through Then, a refusal into a box.
  void Send(std::function<void(OperatorLink::Done)> post, std::function<void(const Outcome&)> then);
  std::string Shown(const std::string& field) const;

  const RecordTabLayout& layout_;
  OperatorLink& link_;
  std::map<std::string, QLineEdit*> edits_;
  QLineEdit* password_ = nullptr;
  QLabel* stored_note_ = nullptr;
  QTableView* grid_ = nullptr;
  TGridModel* model_ = nullptr;
  // What the editor shows: the record (0 while a new one is entered) and its values then.
  std::int64_t shown_id_ = 0;
  bool new_record_ = false;
  std::map<std::string, std::string> shown_;
  std::int64_t before_new_ = 0;  // the record shown before "Nový ..."
  int in_flight_ = 0;
  bool reloading_ = false, reload_again_ = false, selecting_ = false;
};

}  // namespace ostrel::gui

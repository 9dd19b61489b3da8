/*
 * Edits one table's records in a form above a grid of its rows, for whichever table the layout
 * describes. The map shown_ holds the values last displayed, and changes are found by comparing
 * the entries with it. Buttons and row selection post requests through Send(), whose answers
 * arrive queued on the window's thread and update the form. Snapshots take their own path through
 * Reload() and Snapshotted(). The members shown_id_ and new_record_ tell which record the form
 * stands on, and selecting_ marks the code's own moves in the grid so that they start no request.
 */
#include "gui/record_tab.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include "gui/error_box.h"
#include "gui/fonts.h"
#include "gui/on_window_thread.h"

namespace ostrel::gui {
namespace {

// The password entry shows each character as "*", whatever the platform's habit.
class TStarPasswordStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

constexpr int kEditorHeight = 153;
constexpr int kRowTop = 18, kRowStep = 26, kEditHeight = 21;
constexpr int kLeftLabel = 8, kLeftEdit = 72, kMiddleLabel = 212, kMiddleEdit = 284, kButtons = 432;
constexpr int kDefaultColumnWidth = 64;

}  // namespace

// Order matters in the fields: the first five fill the left column, the next five the middle one,
// and the tab key follows the same order. The entry with a null field becomes the password entry.
// In the grid's columns a null title shows the field's name and a width of 0 is replaced in
// Build().
const RecordTabLayout& CustomerTabLayout() {
  static const RecordTabLayout layout{
      Grid::kCustomers, "TabSheet2", "GroupBox3", " Zákazník ", "GroupBox4", "DBGrid1",
      {{"Jméno", "DBEdit1", "Jmeno", 121},
       {"Příjmení", "DBEdit2", "Prijmeni", 121},
       {"Ulice", "DBEdit3", "Ulice", 121},
       {"Obec", "DBEdit4", "Obec", 121},
       {"PSČ", "DBEdit5", "PSC", 49},
       {"Rodné číslo", "DBEdit6", "RC", 121},
       {"Telefon", "DBEdit7", "Telefon", 121},
       {"Číslo konta", "DBEdit8", "C_Konta", 121},
       {"Účet", "DBEdit10", "Konto", 121},
       {"Heslo", "DBEdit9", nullptr, 121}},
      {"BitBtn1", "BitBtn2", "BitBtn3"},
      "Nový zákazník",
      {{"Jmeno", "Jméno", 50},
       {"Prijmeni", "Příjmení", 80},
       {"RC", "Rodné číslo", 80},
       {"C_Konta", "Číslo konta", 115},
       {"Konto", "Účet", 130},
       {"Ulice", nullptr, 100},
       {"Obec", nullptr, 100},
       {"PSC", "PSČ", 50},
       {"Telefon", nullptr, 70},
       {"HASH", nullptr, 0}}};
  return layout;
}

// No entry here has a null field, so Build() creates no password entry for this table.
const RecordTabLayout& MerchantTabLayout() {
  static const RecordTabLayout layout{
      Grid::kMerchants, "TabSheet3", "GroupBox5", " Obchodník ", "GroupBox6", "DBGrid2",
      {{"Název", "DBEdit11", "Nazev", 121},
       {"Číslo konta", "DBEdit12", "C_Konta", 121},
       {"Účet", "DBEdit13", "Konto", 121},
       {"IČO", "DBEdit19", "ICO", 121},
       {"DIČ", "DBEdit20", "DIC", 121},
       {"Ulice", "DBEdit14", "Ulice", 121},
       {"Obec", "DBEdit15", "Obec", 121},
       {"PSČ", "DBEdit16", "PSC", 49},
       {"Telefon", "DBEdit17", "Telefon", 121},
       {"Fax", "DBEdit18", "Fax", 121}},
      {"BitBtn4", "BitBtn5", "BitBtn6"},
      "Nový obchodník",
      {{"Nazev", "Název obchodníka", 150},
       {"ICO", "IČO", 0},
       {"DIC", "DIČ", 0},
       {"C_Konta", "Číslo konta", 115},
       {"Konto", "Účet", 130},
       {"Ulice", nullptr, 100},
       {"Obec", nullptr, 100},
       {"PSC", "PSČ", 50},
       {"Telefon", nullptr, 70},
       {"Fax", nullptr, 70},
       {"HASH", nullptr, 0}}};
  return layout;
}

TRecordTab::TRecordTab(const RecordTabLayout& layout, OperatorLink& link, QWidget* parent)
    : QWidget(parent), layout_(layout), link_(link) {
  setObjectName(QString::fromLatin1(layout_.tab));
  Build();
  // This just asks for the table. The snapshot arrives as a queued call after the constructor has
  // returned, and Snapshotted() then fills the grid and the form.
  Reload();
}

void TRecordTab::Build() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* editor = new QGroupBox(QString::fromUtf8(layout_.editor_caption), this);
  editor->setObjectName(QString::fromLatin1(layout_.editor_box));
  editor->setFixedHeight(kEditorHeight);
  layout->addWidget(editor);
  QWidget* previous = nullptr;
  for (std::size_t i = 0; i < layout_.fields.size(); ++i) {
    const EditorField& f = layout_.fields[i];
    const bool left = i < 5;
    // Field 7, for example, is in the middle column at row 2, so its y is 18 + 2 * 26 = 70.
    const int y = kRowTop + static_cast<int>(i % 5) * kRowStep;
    auto* label = new QLabel(QString::fromUtf8(f.label), editor);
    label->setObjectName(QStringLiteral("Label") + QString::fromLatin1(f.edit));
    const int label_x = left ? kLeftLabel : kMiddleLabel;
    // The label ends 4 pixels before its entry: 72 - 8 - 4 = 60 wide on the left, 284 - 212 - 4 =
    // 68 in the middle.
    label->setGeometry(label_x, y + 3, (left ? kLeftEdit : kMiddleEdit) - label_x - 4, 16);
    auto* edit = new QLineEdit(editor);
    edit->setObjectName(QString::fromLatin1(f.edit));
    edit->setGeometry(left ? kLeftEdit : kMiddleEdit, y, f.width, kEditHeight);
    label->setBuddy(edit);
    // Named entries go into edits_, where Changes() and ShowRecord() find them. The password stays
    // out of that map, so it is never listed as a changed field and is read separately in
    // Current().
    if (f.field) {
      edits_[f.field] = edit;
    } else {
      auto* style = new TStarPasswordStyle;
      // A widget does not take ownership of the style set on it, so the entry is made its parent
      // and deletes it.
      style->setParent(edit);
      edit->setStyle(style);
      edit->setEchoMode(QLineEdit::Password);
      password_ = edit;
    }
    if (previous) setTabOrder(previous, edit);
    previous = edit;
  }
  const char* captions[3] = {"OK", "Zrušit", layout_.new_caption};
  QPushButton* buttons[3];
  for (int i = 0; i < 3; ++i) {
    auto* b = new QPushButton(QString::fromUtf8(captions[i]), editor);
    b->setObjectName(QString::fromLatin1(layout_.buttons[i]));
    b->setGeometry(kButtons, kRowTop + i * 34, 100, 26);
    setTabOrder(previous, b);
    previous = b;
    buttons[i] = b;
  }
  buttons[0]->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  connect(buttons[0], &QPushButton::clicked, this, [this] { BitBtnOkClick(); });
  connect(buttons[1], &QPushButton::clicked, this, [this] { BitBtnCancelClick(); });
  connect(buttons[2], &QPushButton::clicked, this, [this] { BitBtnNewClick(); });

  auto* box = new QGroupBox(QStringLiteral(" Databáze "), this);
  box->setObjectName(QString::fromLatin1(layout_.grid_box));
  layout->addWidget(box, 1);
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->setContentsMargins(2, 2, 2, 2);
  grid_ = new QTableView(box);
  grid_->setObjectName(QString::fromLatin1(layout_.grid_name));
  model_ = new TGridModel(layout_.columns, grid_);
  grid_->setModel(model_);
  grid_->setFont(MonoFont());
  grid_->horizontalHeader()->setFont(SansFont());
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setWordWrap(false);
  grid_->verticalHeader()->setDefaultSectionSize(17);
  grid_->verticalHeader()->setFixedWidth(12);  // the record indicator's column
  const int hash_width = QFontMetrics(MonoFont()).horizontalAdvance(QString(40, QLatin1Char('0'))) + 8;
  for (std::size_t c = 0; c < layout_.columns.size(); ++c) {
    const GridColumn& column = layout_.columns[c];
    int width = column.width;
    // A HASH column without a width is made to fit 40 digits of the grid's font plus 8 pixels;
    // other columns without one get 64.
    if (width == 0) width = std::string(column.field) == "HASH" ? hash_width : kDefaultColumnWidth;
    grid_->setColumnWidth(static_cast<int>(c), width);
  }
  boxLayout->addWidget(grid_);
  connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) {
            // This reacts to the current row, so the arrow keys choose a record as a click does.
            // Moves made by this class run with selecting_ set and are ignored here.
            if (!selecting_ && current.isValid()) Select(current.row());
          });
}

// Returns null for a field without an entry, such as HASH, which appears in the grid alone.
QLineEdit* TRecordTab::Edit(const std::string& field) const {
  auto it = edits_.find(field);
  return it == edits_.end() ? nullptr : it->second;
}

std::string TRecordTab::Shown(const std::string& field) const {
  auto it = shown_.find(field);
  return it == shown_.end() ? std::string() : it->second;
}

// Values are matched to names by position in the current snapshot's fields, so a row must come in
// that same order. Names beyond the end of a shorter row read as empty through Shown(). Afterwards
// the entries equal shown_, so Changes() finds nothing.
void TRecordTab::ShowRecord(std::int64_t id, const std::vector<std::string>& row, bool keep_password) {
  const std::vector<std::string>& fields = model_->Snapshot().fields;
  shown_.clear();
  for (std::size_t i = 0; i < fields.size() && i < row.size(); ++i) shown_[fields[i]] = row[i];
  for (auto& [field, edit] : edits_) edit->setText(QString::fromStdString(Shown(field)));
  if (password_ && !keep_password) password_->clear();
  shown_id_ = id;
  new_record_ = false;
}

// Leaves the form marked as a new record with id 0; a caller that means no record at all must
// reset new_record_ itself.
void TRecordTab::ShowEmpty() {
  shown_.clear();
  for (auto& [field, edit] : edits_) edit->clear();
  if (password_) password_->clear();
  shown_id_ = 0;
  new_record_ = true;
}

void TRecordTab::ShowSnapshotRecord(std::int64_t id, bool keep_password) {
  const GridSnapshot& s = model_->Snapshot();
  int row = s.Row(id);
  // If the snapshot no longer has the record, the form stays as it was.
  if (row < 0) return;
  ShowRecord(id, s.rows[static_cast<std::size_t>(row)], keep_password);
}

// Compares each entry with the value last shown. If Obec was shown as Brno and now reads Praha,
// the result holds the one pair Obec, Praha; a value typed and then restored is not a change.
std::vector<std::pair<std::string, std::string>> TRecordTab::Changes() const {
  std::vector<std::pair<std::string, std::string>> changed;
  for (const auto& [field, edit] : edits_) {
    std::string text = edit->text().toStdString();
    if (text != Shown(field)) changed.emplace_back(field, std::move(text));
  }
  return changed;
}

// An id of 0 stands for a record not yet saved. The password is included for the OK button but not
// when the operator is leaving a record.
EditedRecord TRecordTab::Current(bool with_password) const {
  EditedRecord r;
  r.id = new_record_ ? 0 : shown_id_;
  r.changed = Changes();
  r.shown_konto = Shown("Konto");
  if (with_password && password_) r.password = password_->text().toStdString();
  return r;
}

void TRecordTab::Send(std::function<void(OperatorLink::Done)> post, std::function<void(const Outcome&)> then) {
  // Counted before posting, so the buttons refuse further clicks until the answer has come back.
  // It is a count because Select() posts without testing it and several requests can be pending.
  ++in_flight_;
  post(OnWindowThread<Outcome>(this, [this, then = std::move(then)](Outcome o) {
    // Lowered before the error test, so a failed request also frees the buttons. On failure the
    // follow-up is skipped and the entries keep what the operator typed.
    --in_flight_;
    if (!o.Ok()) {
      ErrorBox(window(), QString::fromStdString(o.error));
      return;
    }
    then(o);
  }));
}

void TRecordTab::BitBtnOkClick() {
  if (in_flight_) return;  // one save at a time: a second click must not insert twice
  EditedRecord record = Current(true);
  Send([this, record = std::move(record)](OperatorLink::Done done) mutable {
         link_.Save(layout_.grid, std::move(record), std::move(done));
       },
       [this](const Outcome& o) {
         // The form shows the record as the answer returned it, which also gives a newly inserted
         // one its id and ends the new-record state.
         ShowRecord(o.id, o.record);
         SelectInGrid(o.id);
       });
}

void TRecordTab::BitBtnCancelClick() {
  if (in_flight_) return;
  Send([this](OperatorLink::Done done) { link_.Cancel(layout_.grid, std::move(done)); },
       [this](const Outcome& o) {
         // Only a dropped new record moves the form; in other cases the entries stay as they are.
         if (!o.dropped || !new_record_) return;
         // Back to the record that was current before.
         const GridSnapshot& s = model_->Snapshot();
         // The earlier record is used if the snapshot still has it, otherwise the first one: with
         // 7 remembered and ids 3 and 5 left, the result is 3. An empty table gives 0.
         std::int64_t back = s.Row(before_new_) >= 0 ? before_new_ : (s.ids.empty() ? 0 : s.ids.front());
         if (back) {
           ShowSnapshotRecord(back);
           SelectInGrid(back);
         } else {
           ShowEmpty();
           // ShowEmpty() has just set this flag. Clearing it lets the next snapshot that has rows
           // open on its first record.
           new_record_ = false;
         }
       });
}

void TRecordTab::BitBtnNewClick() {
  if (in_flight_) return;
  std::optional<EditedRecord> leaving;
  // Unsaved changes travel with the request, without the password.
  if (Modified()) leaving = Current(false);
  // Pressing the button again on an unsaved record keeps the first origin: from record 7,
  // shown_id_ becomes 0 but before_new_ stays 7, so cancelling can still return there.
  std::int64_t before = new_record_ ? before_new_ : shown_id_;
  Send([this, leaving = std::move(leaving)](OperatorLink::Done done) mutable {
         link_.New(layout_.grid, std::move(leaving), std::move(done));
       },
       [this, before](const Outcome&) {
         // Stored once the request has succeeded, so a failure leaves the old return point and the
         // form untouched.
         before_new_ = before;
         ShowEmpty();
         selecting_ = true;
         grid_->selectionModel()->clearCurrentIndex();
         grid_->clearSelection();
         selecting_ = false;
       });
}

void TRecordTab::Select(int row) {
  std::int64_t id = model_->IdAt(row);
  // Choosing the record already on the form sends nothing, so its unsaved edits stay.
  if (id == 0 || (id == shown_id_ && !new_record_)) return;
  std::optional<EditedRecord> leaving;
  if (Modified()) leaving = Current(false);
  Send([this, leaving = std::move(leaving), id](OperatorLink::Done done) mutable {
         link_.Select(layout_.grid, std::move(leaving), id, std::move(done));
       },
       [this](const Outcome& o) {
         // An answer with id 0 brings no record, and the form keeps its present one.
         if (o.id) ShowRecord(o.id, o.record);
       });
}

void TRecordTab::SelectInGrid(std::int64_t id) {
  int row = model_->Snapshot().Row(id);
  if (row < 0) return;
  // The row change below would otherwise reach Select() and post a request for a record the form
  // already shows.
  selecting_ = true;
  grid_->selectRow(row);
  grid_->setCurrentIndex(model_->index(row, 0));
  selecting_ = false;
}

void TRecordTab::Reload() {
  // At most one snapshot request is pending. Further calls merely set a flag, so three changes
  // during the wait cost one more request, not three.
  if (reloading_) {
    reload_again_ = true;
    return;
  }
  reloading_ = true;
  link_.Snapshot(layout_.grid, OnWindowThread<GridSnapshot>(this, [this](GridSnapshot s) { Snapshotted(std::move(s)); }));
}

void TRecordTab::Snapshotted(GridSnapshot snapshot) {
  reloading_ = false;
  // Resetting the model can change the grid's current row, which must not count as the operator's
  // choice.
  selecting_ = true;
  model_->SetSnapshot(std::move(snapshot));
  selecting_ = false;
  const GridSnapshot& s = model_->Snapshot();
  // A new record or unsaved changes are left alone by a reload. With no record on the form the
  // first row opens; an unmodified record is refreshed if it is still in the table.
  if (!new_record_ && shown_id_ == 0 && !s.ids.empty()) {
    ShowSnapshotRecord(s.ids.front());  // the table opens on its first record
  } else if (!new_record_ && !Modified() && s.Row(shown_id_) >= 0) {
    ShowSnapshotRecord(shown_id_, true);  // what a role changed shows at once
  }
  // The reset dropped the grid's selection, so the shown record's row is selected again; a new
  // record has no row yet.
  if (!new_record_) SelectInGrid(shown_id_);
  if (reload_again_) {
    reload_again_ = false;
    // Since reloading_ was cleared above, this call posts a request and does not merely set the
    // flag again.
    Reload();
  }
}

}  // namespace ostrel::gui

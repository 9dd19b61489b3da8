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
#include <algorithm>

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

// A column the layout leaves to the program: wide enough for the longest code it holds whole
// (a HASH code's 40 digits, an IČO's 8, a DIČ's 12 as in "CZ1234567890") and for its title.
int CodeColumnWidth(const GridColumn& column, const QString& title) {
  const std::string field = column.field;
  const int chars = field == "HASH" ? 40 : field == "DIC" ? 12 : field == "ICO" ? 8 : 0;
  if (chars == 0) return kDefaultColumnWidth;
  const int code = QFontMetrics(MonoFont()).horizontalAdvance(QString(chars, QLatin1Char('0'))) + 8;
  const int heading = QFontMetrics(SansFont()).horizontalAdvance(title) + 16;
  return std::max({kDefaultColumnWidth, code, heading});
}

// A grid's columns in the order of its table's fields (app/operator_link.h), each with its
// look from Looks; a field without one shows its name at the default width.
std::vector<GridColumn> Columns(Grid grid, const std::vector<GridColumn>& looks) {
  std::vector<GridColumn> columns;
  for (const std::string& field : GridFields(AccountFields(grid))) {
    auto look = std::find_if(looks.begin(), looks.end(),
                             [&](const GridColumn& c) { return field == c.field; });
    columns.push_back(look != looks.end() ? *look
                                          : GridColumn{FindField(AccountFields(grid), field)->Name,
                                                       nullptr, 0});
  }
  return columns;
}

}  // namespace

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
      Columns(Grid::kCustomers, {{"Jmeno", "Jméno", 50},
                                 {"Prijmeni", "Příjmení", 80},
                                 {"RC", "Rodné číslo", 80},
                                 {"C_Konta", "Číslo konta", 115},
                                 {"Konto", "Účet", 130},
                                 {"Ulice", nullptr, 100},
                                 {"Obec", nullptr, 100},
                                 {"PSC", "PSČ", 50},
                                 {"Telefon", nullptr, 70}})};
  return layout;
}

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
      Columns(Grid::kMerchants, {{"Nazev", "Název obchodníka", 150},
                                 {"ICO", "IČO", 0},
                                 {"DIC", "DIČ", 0},
                                 {"C_Konta", "Číslo konta", 115},
                                 {"Konto", "Účet", 130},
                                 {"Ulice", nullptr, 100},
                                 {"Obec", nullptr, 100},
                                 {"PSC", "PSČ", 50},
                                 {"Telefon", nullptr, 70},
                                 {"Fax", nullptr, 70}})};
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
    const int y = kRowTop + static_cast<int>(i % 5) * kRowStep;
    auto* label = new QLabel(QString::fromUtf8(f.label), editor);
    label->setObjectName(QStringLiteral("Label") + QString::fromLatin1(f.edit));
    const int label_x = left ? kLeftLabel : kMiddleLabel;
    label->setGeometry(label_x, y + 3, (left ? kLeftEdit : kMiddleEdit) - label_x - 4, 16);
    auto* edit = new QLineEdit(editor);
    edit->setObjectName(QString::fromLatin1(f.edit));
    edit->setGeometry(left ? kLeftEdit : kMiddleEdit, y, f.width, kEditHeight);
    label->setBuddy(edit);
    if (f.field) {
      edits_[f.field] = edit;
    } else {
      auto* style = new TStarPasswordStyle;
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

  stored_note_ = new QLabel(this);
  stored_note_->setObjectName(QStringLiteral("StoredNote"));
  stored_note_->setWordWrap(true);
  stored_note_->setContentsMargins(8, 2, 8, 2);
  stored_note_->setStyleSheet(QStringLiteral("QLabel { background: #fff3c4; color: #5a3d00; }"));
  stored_note_->hide();
  layout->addWidget(stored_note_);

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
  for (std::size_t c = 0; c < layout_.columns.size(); ++c) {
    const GridColumn& column = layout_.columns[c];
    int width = column.width;
    if (width == 0)
      width = CodeColumnWidth(
          column,
          model_->headerData(static_cast<int>(c), Qt::Horizontal, Qt::DisplayRole).toString());
    grid_->setColumnWidth(static_cast<int>(c), width);
  }
  boxLayout->addWidget(grid_);
  connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) {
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

void TRecordTab::ShowRecord(std::int64_t id, const std::vector<std::string>& row, bool keep_password) {
  HideStored();
  const std::vector<std::string>& fields = model_->Snapshot().fields;
  shown_.clear();
  for (std::size_t i = 0; i < fields.size() && i < row.size(); ++i) shown_[fields[i]] = row[i];
  for (auto& [field, edit] : edits_) edit->setText(QString::fromStdString(Shown(field)));
  if (password_ && !keep_password) password_->clear();
  shown_id_ = id;
  new_record_ = false;
}

void TRecordTab::ShowEmpty() {
  HideStored();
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

TRecordEdit TRecordTab::Current(bool with_password) const {
  TRecordEdit r;
  r.RecordId = new_record_ ? 0 : shown_id_;
  r.Changed = Changes();
  r.ShownKonto = Shown("Konto");
  // A record being entered has nothing stored to compare with.
  if (!new_record_) {
    for (const auto& [field, text] : r.Changed) r.Shown.emplace_back(field, Shown(field));
  }
  if (with_password && password_) r.Password = password_->text().toStdString();
  return r;
}

void TRecordTab::Send(std::function<void(OperatorLink::Done)> post, std::function<void(const Outcome&)> then) {
  ++in_flight_;
  post(OnWindowThread<Outcome>(this, [this, then = std::move(then)](Outcome o) {
    --in_flight_;
    if (!o.Ok()) {
      ErrorBox(window(), QString::fromUtf8(o.error.data(), static_cast<qsizetype>(o.error.size())));
      if (!o.stored.empty() || o.gone) ShowStored(o);
      return;
    }
    then(o);
  }));
}

void TRecordTab::BitBtnOkClick() {
  if (in_flight_) return;  // one save at a time: a second click must not insert twice
  TRecordEdit record = Current(true);
  Send([this, record = std::move(record)](OperatorLink::Done done) mutable {
         link_.Save(layout_.grid, std::move(record), std::move(done));
       },
       [this](const Outcome& o) {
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
  std::optional<TRecordEdit> leaving;
  if (Modified()) leaving = Current(false);
  std::int64_t before = new_record_ ? before_new_ : shown_id_;
  Send([this, leaving = std::move(leaving)](OperatorLink::Done done) mutable {
         link_.New(layout_.grid, std::move(leaving), std::move(done));
       },
       [this, before](const Outcome&) {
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
  if (id == 0 || (id == shown_id_ && !new_record_)) return;
  std::optional<TRecordEdit> leaving;
  if (Modified()) leaving = Current(false);
  Send([this, leaving = std::move(leaving), id](OperatorLink::Done done) mutable {
         link_.Select(layout_.grid, std::move(leaving), id, std::move(done));
       },
       [this](const Outcome& o) {
         if (o.id) ShowRecord(o.id, o.record);
       });
}

void TRecordTab::ShowStored(const Outcome& o) {
  if (o.gone) {
    // Nothing to save the edit into: the editor starts again from the table's first record.
    HideStored();
    shown_.clear();
    shown_id_ = 0;
    new_record_ = false;
    for (auto& [field, edit] : edits_) edit->clear();
    if (password_) password_->clear();
    Reload();
    return;
  }
  if (o.id != shown_id_ || new_record_) return;  // the editor has moved on meanwhile
  const std::vector<std::string>& fields = model_->Snapshot().fields;
  QStringList beside;
  for (std::size_t i = 0; i < fields.size() && i < o.stored.size(); ++i) {
    const std::string& field = fields[i];
    QLineEdit* edit = Edit(field);
    if (!edit) continue;
    const std::string typed = edit->text().toStdString();
    const std::string& stored = o.stored[i];
    const std::string was = Shown(field);
    if (typed == was) {
      edit->setText(QString::fromStdString(stored));  // untouched: what is stored now
    } else if (stored != was || field == o.stale_field) {
      // Changed by the operator and, meanwhile, in the table: both, side by side.
      const QString label = QString::fromUtf8(
          std::find_if(layout_.fields.begin(), layout_.fields.end(), [&](const EditorField& f) {
            return f.field && field == f.field;
          })->label);
      beside << QString::fromUtf8("%1: uloženo %2, vaše %3")
                    .arg(label, QString::fromStdString(stored), QString::fromStdString(typed));
      edit->setToolTip(
          QString::fromUtf8("V tabulce je uloženo: %1").arg(QString::fromStdString(stored)));
    }
    shown_[field] = stored;  // what the operator has now seen: the next save starts from it
  }
  if (beside.isEmpty()) return;
  stored_note_->setText(QString::fromUtf8("Uložení odmítnuto, záznam se mezitím změnil. ") +
                        beside.join(QStringLiteral("; ")) +
                        QString::fromUtf8(". Opravte hodnotu a stiskněte OK."));
  stored_note_->show();
  SelectInGrid(shown_id_);
}

void TRecordTab::HideStored() {
  if (!stored_note_) return;
  stored_note_->hide();
  stored_note_->clear();
  for (auto& [field, edit] : edits_) edit->setToolTip(QString());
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

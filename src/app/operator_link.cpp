#include "app/operator_link.h"

#include <algorithm>

#include "app/account_audit.h"
#include "app/audit_trail.h"
#include "app/form.h"
#include "app/server.h"
#include "core/secret.h"
#include "platform/cp1250.h"
#include "records/account_edits.h"
#include "records/account_store.h"

namespace ostrel {
namespace {

// The grids' fields, in their column order; the password field is never shown.
const std::vector<std::string>& ShownFields(Grid grid) {
  static const std::vector<std::string> customers = GridFields(CustomerFields());
  static const std::vector<std::string> merchants = GridFields(MerchantFields());
  return grid == Grid::kCustomers ? customers : merchants;
}

AccountTable TableOf(Grid grid) {
  return grid == Grid::kCustomers ? AccountTable::kCustomers : AccountTable::kMerchants;
}

// The tables did not open at start-up: every editor action is refused.
class ETablesClosed : public Exception {
 public:
  using Exception::Exception;
};

// --- the operator's refusals, in Czech ------------------------------------------------------

const char* Whose(Grid grid) { return grid == Grid::kCustomers ? "zákazníka" : "obchodníka"; }
const char* Who(Grid grid) { return grid == Grid::kCustomers ? "zákazník" : "obchodník"; }

// The editor's label of a field, as the operator reads it.
std::string Label(const std::string& field) {
  static const std::pair<const char*, const char*> labels[] = {
      {"Jmeno", "Jméno"},     {"Prijmeni", "Příjmení"},
      {"Ulice", "Ulice"},     {"Obec", "Obec"},
      {"PSC", "PSČ"},         {"RC", "Rodné číslo"},
      {"Telefon", "Telefon"}, {"C_Konta", "Číslo konta"},
      {"Konto", "Účet"},      {"Nazev", "Název"},
      {"ICO", "IČO"},         {"DIC", "DIČ"},
      {"Fax", "Fax"},         {"Heslo", "Heslo"}};
  for (const auto& [name, label] : labels) {
    if (field == name) return label;
  }
  return field;
}

bool ValidUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80         ? 1
                               : (lead >> 5) == 6  ? 2
                               : (lead >> 4) == 14 ? 3
                               : (lead >> 3) == 30 ? 4
                                                   : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// The first character of Text (UTF-8) that code page 1250 cannot hold; empty when all fit.
std::string Unwritable(std::string_view text) {
  std::string ignored;
  const bool fits = TryUtf8ToCp1250(text, ignored);
  Scrub(ignored);  // it may be the password
  if (fits) return "";
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    while (i + length < text.size() &&
           (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) {
      ++length;
    }
    const std::string one(text.substr(i, length));
    if (!TryUtf8ToCp1250(one, ignored)) return ValidUtf8(one) ? one : "?";
    i += length;
  }
  return "?";
}

// A field of the edit, or its password, holding what the tables cannot: the text of the
// refusal, before anything is touched; empty when everything fits.
std::string UnwritableText(const TRecordEdit& edit) {
  std::vector<std::pair<std::string, std::string_view>> texts(edit.Changed.begin(), edit.Changed.end());
  texts.emplace_back("Heslo", edit.Password.view());
  for (const auto& [field, text] : texts) {
    const std::string bad = Unwritable(text);
    if (bad.empty()) continue;
    return "Pole „" + Label(field) + "“ obsahuje znak „" + bad +
           "“, který tabulky neuloží: drží text ve středoevropské kódové stránce 1250, "
           "ze které peněženky a obchody počítají kód HASH. Nic nebylo uloženo; opravte pole "
           "a stiskněte OK.";
  }
  return "";
}

std::string StaleText(Grid grid, const EEditConflict& c) {
  if (c.Reason() == EEditConflict::kGone) {
    return std::string("Tento ") + Who(grid) +
           " už v tabulce není (odstranil ho jiný program). Vaše úpravy nebyly uloženy.";
  }
  const std::string field = Label(c.Field());
  return field + " " + Whose(grid) + " se od chvíle, kdy se v editoru zobrazil, změnil z " +
         c.Shown() + " na " + c.Stored() + " (mezitím proběhla platba nebo jiná změna). " +
         "Nic nebylo uloženo, aby se tato změna neztratila.\n\nEditor teď ukazuje uloženou " +
         "hodnotu " + c.Stored() + " vedle té vaší. Zadejte " + field +
         " znovu podle uloženého stavu a stiskněte OK.";
}

// Any other refusal, in Czech, with the cause in the encoding the box shows.
std::string RefusalText(Grid grid, const std::exception& e) {
  if (const auto* duplicate = dynamic_cast<const EDuplicateAccount*>(&e)) {
    return "Číslo konta „" + duplicate->Account() + "“ už má jiný " + Who(grid) +
           ". Záznam nebyl uložen; zadejte jiné číslo konta a stiskněte OK.";
  }
  if (dynamic_cast<const ETablesClosed*>(&e)) {
    return "Tabulky účtů nejsou otevřené (důvod ukázala zpráva při startu programu); "
           "nic nebylo uloženo.";
  }
  const std::string why = ValidUtf8(e.what()) ? std::string(e.what()) : Cp1250ToUtf8(e.what());
  return "Nic nebylo uloženo: " + why;
}

}  // namespace

std::span<const TAccountField> AccountFields(Grid grid) {
  return grid == Grid::kCustomers ? CustomerFields() : MerchantFields();
}

int GridSnapshot::Column(const std::string& field) const {
  auto it = std::find(fields.begin(), fields.end(), field);
  return it == fields.end() ? -1 : static_cast<int>(it - fields.begin());
}

int GridSnapshot::Row(std::int64_t id) const {
  auto it = std::find(ids.begin(), ids.end(), id);
  return it == ids.end() ? -1 : static_cast<int>(it - ids.begin());
}

// The engine thread's side of the link.
struct OperatorLink::Engine {
  TForm1* form = nullptr;
  LogPane::Subscription panes[3];
  std::unique_ptr<TAccountEdits> edits[2];
  const TAccountStore* edits_of = nullptr;  // the store they edit
  std::function<void(Grid)> table_changed;
  AuditTrail* audit = nullptr;
  std::int64_t seen[2] = {-1, -1};

  // The store the window edits: the one the server's roles use, on whichever engine it is.
  TAccountStore& Store() {
    try {
      return form->AccountStore();
    } catch (const std::exception& e) {
      throw ETablesClosed(e.what());
    }
  }

  TAccountEdits& Edits(Grid grid) {
    TAccountStore& store = Store();
    if (&store != edits_of) {
      edits[0].reset();
      edits[1].reset();
      edits_of = &store;
    }
    std::unique_ptr<TAccountEdits>& e = edits[grid == Grid::kCustomers ? 0 : 1];
    if (!e) e = MakeAccountEdits(store, grid == Grid::kCustomers);
    return *e;
  }

  // Whether a new record is being entered (the role state keeps it, as "Nový ..." left it).
  bool& InsertPending(Grid grid) {
    RoleState& state = form->State();
    return grid == Grid::kCustomers ? state.CustomerInsertPending : state.MerchantInsertPending;
  }

  // A record's cells in the grid's order.
  std::vector<std::string> Cells(Grid grid, const TAccountRecord& record) {
    TAccountEdits& e = Edits(grid);
    std::vector<std::string> row;
    for (const std::string& field : ShownFields(grid)) row.push_back(e.Value(record, field));
    return row;
  }

  // Saves Edit with "OK"'s HASH code rule or as it stands (moving off the record), audited; a
  // refusal because the record changed since it was shown comes back as the outcome with the
  // record as stored now, any other one is thrown.
  std::optional<Outcome> SaveEdit(Grid grid, const TRecordEdit& edit, THashRule rule,
                                  TAccountRecord* saved = nullptr) {
    if (const std::string bad = UnwritableText(edit); !bad.empty()) {
      Outcome o;
      o.error = bad;
      return o;
    }
    TAccountEdits& e = Edits(grid);
    TAuditedEdit change(*audit, TableOf(grid), ChangeSource::kWindow);
    try {
      TAccountRecord stored = edit.RecordId == 0 ? e.Add(edit, rule, change.Witness())
                                                 : e.Change(edit, rule, change.Witness());
      if (saved) *saved = std::move(stored);
    } catch (const EEditConflict& c) {
      Outcome o;
      o.error = StaleText(grid, c);
      o.id = edit.RecordId;
      o.stale_field = c.Field();
      std::optional<TAccountRecord> now;
      if (c.Reason() != EEditConflict::kGone) now = e.Read(edit.RecordId);
      if (now) {
        o.stored = Cells(grid, *now);
      } else {
        o.gone = true;
      }
      return o;
    } catch (const std::exception& failure) {
      change.Failed(failure);
      throw;
    }
    return std::nullopt;
  }

  // The record being left, if modified, saved as it stands.
  std::optional<Outcome> Leave(Grid grid, const std::optional<TRecordEdit>& leaving) {
    if (!leaving || leaving->Changed.empty()) return std::nullopt;
    return SaveEdit(grid, *leaving, THashRule::kKeep);
  }

  // Whether the grid's table is watched for changes (CheckTables); a store that other servers
  // change as well is not, and its grid is reloaded after each action and on a change of tab.
  bool Watched(Grid grid) {
    try {
      return Edits(grid).ChangeCount().has_value();
    } catch (const std::exception&) {
      return true;  // no tables: nothing to reload
    }
  }

  void CheckTables() {
    if (!table_changed) return;
    for (Grid grid : {Grid::kCustomers, Grid::kMerchants}) {
      const int i = grid == Grid::kCustomers ? 0 : 1;
      std::optional<std::int64_t> now;
      try {
        now = Edits(grid).ChangeCount();
      } catch (const std::exception&) {
        return;
      }
      if (!now || *now == seen[i]) continue;
      bool first = seen[i] < 0;
      seen[i] = *now;
      if (!first) table_changed(grid);
    }
  }
};

// The tail is at least one line; with 0, Queue would drop each line as soon as it was added.
OperatorLink::OperatorLink(Server& server, std::size_t tail_lines)
    : server_(server), tail_(std::max<std::size_t>(tail_lines, 1)), engine_(std::make_unique<Engine>()) {}

OperatorLink::~OperatorLink() {
  // The engine loop has ended (see the header): its side is ours to take down.
  for (auto& s : engine_->panes) s.End();
  // The step hook holds a pointer to this link and must not outlast it.
  server_.SetAfterStep({});
}

// Adds a line to a pane's feed, or records that the pane was cleared. Clearing drops the lines
// still waiting, so within a batch the reset comes before all its lines.
void OperatorLink::Queue(int pane, const std::string* line, bool cleared) {
  bool was_waiting;
  {
    std::lock_guard<std::mutex> lock(feed_.mutex);
    auto& lines = feed_.lines[pane];
    if (cleared) {
      lines.clear();
      feed_.reset[pane] = true;
    } else {
      lines.push_back(Cp1250ToUtf8(*line));
      // A window that falls behind shows only its tail anyway.
      if (lines.size() > tail_) lines.pop_front();
    }
    was_waiting = feed_.waiting;
    feed_.waiting = true;
  }
  // The wake call comes after the lock is released, so a callback that leads to TakeLines cannot
  // block on the mutex. It is made just when nothing was waiting; later lines join the same batch.
  if (!was_waiting && wake_) wake_();
}

void OperatorLink::Watch(std::function<void()> wake, std::function<void(Grid)> table_changed) {
  // Set before the work is posted, since the Queue calls in that work already use it.
  wake_ = std::move(wake);
  server_.Post([this, table_changed = std::move(table_changed)](TForm1& form) mutable {
    Engine& e = *engine_;
    e.form = &form;
    e.table_changed = std::move(table_changed);
    for (Role role : {Role::kIssuer, Role::kAcquirer, Role::kGateway}) {
      int i = static_cast<int>(role);
      LogPane::Observer o;
      o.line = [this, i](const std::string& line) { Queue(i, &line, false); };
      o.cleared = [this, i] { Queue(i, nullptr, true); };
      LogPane::Subscribed s = form.Pane(role).Subscribe(std::move(o));
      Queue(i, nullptr, true);
      std::size_t from = s.lines.size() > tail_ ? s.lines.size() - tail_ : 0;
      for (std::size_t n = from; n < s.lines.size(); ++n) Queue(i, &s.lines[n], false);
      e.panes[i] = std::move(s.handle);
    }
    e.CheckTables();  // the counts to compare with
    // The counts have been taken by now, so the hook reports changes made from here on.
    server_.SetAfterStep([this] { engine_->CheckTables(); });
  });
}

std::array<PaneBatch, 3> OperatorLink::TakeLines() {
  std::array<PaneBatch, 3> out;
  std::lock_guard<std::mutex> lock(feed_.mutex);
  for (int i = 0; i < 3; ++i) {
    out[i].reset = feed_.reset[i];
    feed_.reset[i] = false;
    out[i].lines.assign(std::make_move_iterator(feed_.lines[i].begin()),
                        std::make_move_iterator(feed_.lines[i].end()));
    // Moving the strings out leaves emptied elements in the deque, so they have to be removed as
    // well.
    feed_.lines[i].clear();
  }
  // Cleared under the same lock as the lines, so the next line queued wakes the window again and
  // none is left waiting without a call.
  feed_.waiting = false;
  return out;
}

void OperatorLink::View(std::function<void(FormView)> done) {
  server_.Post([done = std::move(done)](TForm1& form) {
    FormView v;
    v.edits = {Cp1250ToUtf8(form.Edit1), Cp1250ToUtf8(form.Edit2), Cp1250ToUtf8(form.Edit3)};
    for (Role role : {Role::kIssuer, Role::kAcquirer, Role::kGateway}) {
      v.role_on[static_cast<int>(role)] = form.RoleOn(role);
    }
    done(std::move(v));
  });
}

void OperatorLink::SetRoleOn(Role role, bool on) {
  server_.Post([role, on](TForm1& form) {
    switch (role) {
      case Role::kIssuer: form.CheckBox1Click(on); break;
      case Role::kAcquirer: form.CheckBox2Click(on); break;
      case Role::kGateway: form.CheckBox3Click(on); break;
    }
  });
}

void OperatorLink::SetEdit(int edit, std::string text) {
  server_.Post([edit, text = std::move(text)](TForm1& form) {
    // What code page 1250 cannot hold names no host: it stays out of the setting.
    std::string cp;
    // A failed conversion leaves the old setting untouched. Below, an edit number other than 1 or
    // 2 picks Edit3.
    if (!TryUtf8ToCp1250(text, cp)) return;
    (edit == 1 ? form.Edit1 : edit == 2 ? form.Edit2 : form.Edit3) = std::move(cp);
  });
}

void OperatorLink::ClearPanes() {
  server_.Post([](TForm1& form) { form.ClearMemos1Click(); });
}

void OperatorLink::PageControlChange() {
  server_.Post([this](TForm1& form) {
    form.PageControl1Change();
    // The operator looks at a tab again: what other servers changed meanwhile shows.
    Engine& e = *engine_;
    e.form = &form;
    if (!e.table_changed) return;
    for (Grid grid : {Grid::kCustomers, Grid::kMerchants}) {
      if (!e.Watched(grid)) e.table_changed(grid);
    }
  });
}

void OperatorLink::Snapshot(Grid grid, std::function<void(GridSnapshot)> done) {
  server_.Post([this, grid, done = std::move(done)](TForm1& form) {
    GridSnapshot s;
    s.fields = ShownFields(grid);
    try {
      engine_->form = &form;
      for (const TAccountRecord& r : engine_->Edits(grid).Rows()) {
        s.ids.push_back(r.Id);
        s.rows.push_back(engine_->Cells(grid, r));
      }
    } catch (const std::exception&) {
      s.ids.clear();
      s.rows.clear();  // no tables: an empty grid
    }
    done(std::move(s));
  });
}

void OperatorLink::Run(Grid grid, std::function<Outcome(Engine&)> work, Done done) {
  server_.Post([this, grid, work = std::move(work), done = std::move(done)](TForm1& form) {
    engine_->form = &form;
    engine_->audit = &server_.Audit();
    Outcome outcome;
    try {
      outcome = work(*engine_);
    } catch (const std::exception& e) {
      outcome = Outcome{};
      outcome.error = RefusalText(grid, e);
    }
    engine_->CheckTables();
    if (engine_->table_changed && !engine_->Watched(grid)) engine_->table_changed(grid);
    if (done) done(std::move(outcome));
  });
}

void OperatorLink::New(Grid grid, std::optional<TRecordEdit> leaving, Done done) {
  Run(grid, [grid, leaving = std::move(leaving)](Engine& e) mutable {
    e.Store();  // refused as every action is when there are no tables
    if (auto refused = e.Leave(grid, leaving)) return *refused;
    e.InsertPending(grid) = true;
    return Outcome{};
  }, std::move(done));
}

void OperatorLink::Cancel(Grid grid, Done done) {
  Run(grid, [grid](Engine& e) {
    e.Store();  // refused as every action is when there are no tables
    Outcome o;
    o.dropped = e.InsertPending(grid);
    e.InsertPending(grid) = false;
    return o;
  }, std::move(done));
}

void OperatorLink::Save(Grid grid, TRecordEdit record, Done done) {
  Run(grid, [grid, record = std::move(record)](Engine& e) mutable {
    TAccountRecord saved;
    if (auto refused = e.SaveEdit(grid, record, THashRule::kOk, &saved)) return *refused;
    e.InsertPending(grid) = false;
    Outcome o;
    o.id = saved.Id;
    o.record = e.Cells(grid, saved);
    return o;
  }, std::move(done));
}

void OperatorLink::Select(Grid grid, std::optional<TRecordEdit> leaving, std::int64_t id, Done done) {
  Run(grid, [grid, leaving = std::move(leaving), id](Engine& e) mutable {
    if (auto refused = e.Leave(grid, leaving)) return *refused;
    Outcome o;
    std::optional<TAccountRecord> shown = e.Edits(grid).Read(id);
    if (!shown) return o;
    o.id = id;
    o.record = e.Cells(grid, *shown);
    return o;
  }, std::move(done));
}

}  // namespace ostrel

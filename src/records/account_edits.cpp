/*
 * Reads and edits customer or merchant records through one interface, and picks the implementation
 * that fits the store's engine. For SQLite, listings and account lookups go through the accounts
 * object and convert its code page 1250 records, while single reads and changes work on the
 * table's own cursor, which gives UTF-8. Add, Change and Delete each pass their step to Transact,
 * which reads the record before and after it, calls the witness and commits. The editor and this
 * class share that one cursor, so the record must be positioned before the editor saves.
 */
#include "records/account_edits.h"

#include <algorithm>

#include "platform/cp1250.h"
#include "platform/db_error.h"
#include "records/accounts.h"
#include "records/pg_accounts.h"
#include "records/record_editor.h"
#include "records/records_error.h"

namespace ostrel {

std::span<const TAccountField> TAccountEdits::Fields() const {
  return IsCustomers() ? CustomerFields() : MerchantFields();
}

// Pairs names with values by position, so Values must follow the order of Fields(). The second
// bound makes a default record, which has no values, give "" for every name.
std::string TAccountEdits::Value(const TAccountRecord& record, const std::string& field) const {
  const auto fields = Fields();
  for (std::size_t i = 0; i < fields.size() && i < record.Values.size(); ++i) {
    if (field == fields[i].Name) return record.Values[i];
  }
  return "";
}

namespace {

// The SQLite tables, edited by the record editor as the window has always edited them; each
// change in a transaction of the table's file (or of the one already open there), the record as
// it was read in it.
class TSqliteAccountEdits : public TAccountEdits {
 public:
  TSqliteAccountEdits(TAccounts& accounts, bool customers)
      : accounts_(accounts),
        table_(customers ? accounts.Customers() : accounts.Merchants()),
        customers_(customers) {
    if (customers) {
      editor_ = std::make_unique<TCustomerEditor>(table_);
    } else {
      editor_ = std::make_unique<TMerchantEditor>(table_);
    }
  }

  bool IsCustomers() const override { return customers_; }

  std::vector<TAccountRecord> Rows() override {
    std::vector<TAccountRecord> rows;
    if (customers_) {
      for (const TCustomer& c : accounts_.AllCustomers()) rows.push_back(RecordOf(c));
    } else {
      for (const TMerchant& m : accounts_.AllMerchants()) rows.push_back(RecordOf(m));
    }
    return rows;
  }

  std::optional<TAccountRecord> Read(std::int64_t id) override try {
    if (id == 0) return std::nullopt;
    // Ends an edit in progress first, since moving the cursor is only meaningful from browse mode.
    table_.CheckBrowseMode();
    if (!table_.GotoRecord(id)) return std::nullopt;
    return Current();
  } catch (const EDatabaseError& e) {
    ThrowRecordsError(e);
  }

  std::optional<TAccountRecord> FindByAccount(const std::string& account) override {
    const std::string cp = Utf8ToCp1250(account);
    if (customers_) {
      if (auto c = accounts_.FindCustomerByAccount(cp)) return RecordOf(*c);
    } else {
      if (auto m = accounts_.FindMerchantByAccount(cp)) return RecordOf(*m);
    }
    return std::nullopt;
  }

  TAccountRecord Add(const TRecordEdit& edit, THashRule rule, const TEditWitness& witness) override {
    return Transact(0, witness, [&](const std::optional<TAccountRecord>&) {
      if (table_.State() == TDataSetState::dsEdit) table_.Cancel();
      table_.Insert();  // the editor's new record, whatever RecordId says
      // Only the changed fields and the password are carried over, so the RecordId of the edit
      // never reaches the save.
      TRecordEdit fresh;
      fresh.Changed = edit.Changed;
      fresh.Password = Secret(edit.Password.view());
      editor_->Save(fresh, rule);
      return true;
    });
  }

  TAccountRecord Change(const TRecordEdit& edit, THashRule rule, const TEditWitness& witness) override {
    // Id 0 stands for no record, so it is refused before a transaction is opened or the witness
    // called.
    if (edit.RecordId == 0) throw Gone();
    return Transact(edit.RecordId, witness, [&](const std::optional<TAccountRecord>& before) {
      if (!before) throw Gone();
      editor_->Save(edit, rule);
      return true;
    });
  }

  bool Delete(std::int64_t id, const TEditWitness& witness) override {
    bool found = false;
    if (id == 0) return false;
    Transact(id, witness, [&](const std::optional<TAccountRecord>& before) {
      found = before.has_value();
      if (found) table_.Delete();
      return !found;
    });
    return found;
  }

  // Looking at the first match is enough because the unique index lets a non-empty number occur
  // once. If record 7 holds it, except 7 gives false and except 0 gives true.
  bool AccountTaken(const std::string& account, std::int64_t except) override {
    if (account.empty()) return false;
    auto found = FindByAccount(account);
    return found && found->Id != except;
  }

  // Counted for the whole file, so writes to another table in it, such as the pending debit notes
  // beside the customers, can move it too.
  std::optional<std::int64_t> ChangeCount() override { return table_.File().TotalChanges(); }

 private:
  EEditConflict Gone() const {
    return EEditConflict(EEditConflict::kGone, std::string("The ") + (customers_ ? "customer" : "merchant") +
                                                   " shown is no longer in the table; nothing was saved.");
  }

  template <class Record>
  TAccountRecord RecordOf(const Record& r) const {
    TAccountRecord out;
    out.Id = r.Id;
    for (const TAccountField& f : Fields()) {
      // FieldText returns code page 1250, unlike the table's FieldAsString in Current, so only
      // this path converts.
      out.Values.push_back(std::string(f.Name) == "Heslo" ? "" : Cp1250ToUtf8(FieldText(r, f.Name)));
    }
    return out;
  }

  // The table's current record.
  TAccountRecord Current() const {
    TAccountRecord out;
    out.Id = table_.RecordId();
    for (const TAccountField& f : Fields()) {
      out.Values.push_back(std::string(f.Name) == "Heslo" ? "" : table_.FieldAsString(f.Name));
    }
    return out;
  }

  // Runs Change (given the record Id as stored now; true: the record stays, false: it is gone)
  // in a transaction with the witness; the record as it is after it.
  template <class Fn>
  TAccountRecord Transact(std::int64_t id, const TEditWitness& witness, Fn&& change) {
    TDbFile& file = table_.File();
    bool own = false;
    try {
      // Done before Begin, so an edit left open earlier is settled outside the transaction started
      // here and is not undone with it.
      table_.CheckBrowseMode();
      // When a transaction is already open this change joins it, and commit or rollback stays with
      // whoever opened it.
      own = !file.InTransaction();
      if (own) file.Begin();
      std::optional<TAccountRecord> before;
      if (id != 0 && table_.GotoRecord(id)) before = Current();
      std::optional<TAccountRecord> after;
      if (change(before)) after = Current();
      // The pointers refer to locals of this call, so a witness must copy what it wants to keep.
      if (witness) witness(before ? &*before : nullptr, after ? &*after : nullptr);
      if (own) file.Commit();
      // A delete has no record after it and returns the one removed.
      return after ? *after : before.value_or(TAccountRecord{});
    } catch (...) {
      try {
        // The unsaved edit is dropped before the rollback, so that moving the cursor afterwards
        // cannot post it.
        if (table_.State() == TDataSetState::dsEdit || table_.State() == TDataSetState::dsInsert)
          table_.Cancel();
        if (own) file.Rollback();
        // The cursor back on what is stored: a rolled-back write leaves nothing of it shown.
        if (id == 0 || !table_.GotoRecord(id)) table_.First();
      } catch (const std::exception&) {
        // The failure that brought us here is the one to report.
      }
      // The inner handler has finished, so this rethrows the original failure; database errors are
      // translated, and others, such as a conflict or a witness's exception, pass unchanged.
      try {
        throw;
      } catch (const EDatabaseError& e) {
        ThrowRecordsError(e);
      }
    }
  }

  TAccounts& accounts_;
  // Belongs to the accounts object, whose lookups move the same cursor; no operation may rely on
  // where an earlier one left it.
  TTable& table_;
  bool customers_;
  std::unique_ptr<TRecordEditor> editor_;
};

}  // namespace

std::unique_ptr<TAccountEdits> SqliteAccountEdits(TAccounts& accounts, bool customers) {
  return std::make_unique<TSqliteAccountEdits>(accounts, customers);
}

// Chosen by the store's dynamic type; a store that is neither of the two kinds is refused with an
// exception, never a null result.
std::unique_ptr<TAccountEdits> MakeAccountEdits(TAccountStore& store, bool customers) {
  if (auto* sqlite = dynamic_cast<TAccounts*>(&store)) return SqliteAccountEdits(*sqlite, customers);
  if (auto* pg = dynamic_cast<TPgAccounts*>(&store)) return PgAccountEdits(*pg, customers);
  throw ERecordsError("The accounts' store cannot be edited here.", false);
}

}  // namespace ostrel

// The editing of the customers and the merchants (records/account_edits.h) on a PostgreSQL server.
//
// A change reads its record with SELECT ... FOR UPDATE in a READ COMMITTED transaction: the row
// stays locked until the commit, so a debit, a credit or another server's edit of it waits, and one
// that committed first is what the read finds (the lock waits for it, then gives its version).
// What the edit showed is compared with that version, and the UPDATE sets only the changed
// columns (with the HASH code its rule makes), so nothing another server wrote meanwhile is put
// back. Two editors saving the same field of one record at once: the second finds the first's
// value instead of the one it showed and is refused.
//
// A taken account number is refused by the tables' unique index (records/accounts.cpp: account
// numbers unique, empty ones apart), the one the SQLite tables have too: an INSERT or UPDATE of a
// number another transaction is adding waits for that transaction and fails once it commits, so
// two servers adding the same number at once keep one record.
#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/cp1250.h"
#include "platform/db_error.h"
#include "platform/db_table.h"
#include "platform/pg_session.h"
#include "records/account_edits.h"
#include "records/hash_code.h"
#include "records/pg_accounts.h"
#include "records/records_error.h"

namespace ostrel {
namespace {

bool IsHeslo(const TAccountField& f) { return std::string(f.Name) == "Heslo"; }

// A decimal whole number as the tables take one: one sign at most, digits, the 32-bit range.
bool ParseBalance(std::string_view text, std::int64_t& out) {
  if (text.empty()) return false;
  const char* begin = text.data();
  if (*begin == '+') ++begin;
  if (begin != text.data() && begin != text.data() + text.size() && *begin == '-') return false;
  auto [end, ec] = std::from_chars(begin, text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && begin != end &&
         out >= std::numeric_limits<std::int32_t>::min() && out <= std::numeric_limits<std::int32_t>::max();
}

class TPgAccountEdits : public TAccountEdits {
 public:
  TPgAccountEdits(TPgAccounts& store, bool customers)
      : db_(store.Connection()), customers_(customers), table_(customers ? "zakaznik" : "obchod") {
    select_ = "SELECT rowid";
    for (const TAccountField& f : Fields()) select_ += ", " + QuoteIdentifier(f.Name);
    select_ += " FROM " + QuoteIdentifier(table_);
  }

  bool IsCustomers() const override { return customers_; }

  std::vector<TAccountRecord> Rows() override try {
    return Records(db_.Exec(select_ + " ORDER BY rowid"));
  } catch (const EDatabaseError& e) {
    ThrowRecordsError(e);
  }

  std::optional<TAccountRecord> Read(std::int64_t id) override try {
    std::vector<TAccountRecord> found = Records(db_.Exec(select_ + " WHERE rowid = $1", {id}));
    if (found.empty()) return std::nullopt;
    return found.front();
  } catch (const EDatabaseError& e) {
    ThrowRecordsError(e);
  }

  std::optional<TAccountRecord> FindByAccount(const std::string& account) override try {
    std::vector<TAccountRecord> found =
        Records(db_.Exec(select_ + " WHERE \"C_Konta\" = $1 ORDER BY rowid LIMIT 1",
                         {TPgValue::Bytes(Utf8ToCp1250(account))}));
    if (found.empty()) return std::nullopt;
    return found.front();
  } catch (const EDatabaseError& e) {
    ThrowRecordsError(e);
  }

  TAccountRecord Add(const TRecordEdit& edit, THashRule rule, const TEditWitness& witness) override {
    Check(edit);
    TAccountRecord after;
    for (const TAccountField& f : Fields()) {
      (void)f;
      after.Values.emplace_back();
    }
    Put(after, edit);
    SetHashCode(after, edit, rule, true);
    std::string sql = "INSERT INTO " + QuoteIdentifier(table_) + " (";
    std::string values;
    std::vector<TPgValue> params;
    const auto fields = Fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      sql += (i ? ", " : "") + QuoteIdentifier(fields[i].Name);
      values += (i ? ", $" : "$") + std::to_string(i + 1);
      params.push_back(Param(fields[i], after.Values[i]));
    }
    sql += ") VALUES (" + values + ") RETURNING rowid";
    return Saving(after, [&] {
      return RunTransaction(db_, TPgIsolation::ReadCommitted, TPgAccounts::kAttempts, [&] {
        TAccountRecord stored = after;
        stored.Id = db_.Exec(sql, std::span<const TPgValue>(params)).Integer(0, 0);
        if (witness) witness(nullptr, &stored);
        return stored;
      });
    });
  }

  TAccountRecord Change(const TRecordEdit& edit, THashRule rule, const TEditWitness& witness) override {
    Check(edit);
    TAccountRecord shown;  // what the save would make of it, for a refused account number
    return Saving(shown, [&] {
      return RunTransaction(db_, TPgIsolation::ReadCommitted, TPgAccounts::kAttempts, [&] {
        std::vector<TAccountRecord> found =
            Records(db_.Exec(select_ + " WHERE rowid = $1 FOR UPDATE", {edit.RecordId}));
        if (found.empty()) throw Gone();
        const TAccountRecord& before = found.front();
        Compare(before, edit);
        TAccountRecord after = before;
        Put(after, edit);
        const bool hashed = SetHashCode(after, edit, rule, false);
        shown = after;
        std::string sql = "UPDATE " + QuoteIdentifier(table_) + " SET ";
        std::vector<TPgValue> params{TPgValue(edit.RecordId)};
        const auto fields = Fields();
        for (std::size_t i = 0; i < fields.size(); ++i) {
          const std::string name = fields[i].Name;
          const bool changed = std::any_of(edit.Changed.begin(), edit.Changed.end(),
                                           [&](const auto& c) { return c.first == name; });
          if (!changed && !(hashed && (name == "HASH" || name == "Heslo"))) continue;
          if (params.size() > 1) sql += ", ";
          params.push_back(Param(fields[i], after.Values[i]));
          sql += QuoteIdentifier(name) + " = $" + std::to_string(params.size());
        }
        if (params.size() > 1) {
          db_.Exec(sql + " WHERE rowid = $1", std::span<const TPgValue>(params));
        }
        if (witness) witness(&before, &after);
        return after;
      });
    });
  }

  bool Delete(std::int64_t id, const TEditWitness& witness) override try {
    return RunTransaction(db_, TPgIsolation::ReadCommitted, TPgAccounts::kAttempts, [&] {
      std::vector<TAccountRecord> found = Records(db_.Exec(select_ + " WHERE rowid = $1 FOR UPDATE", {id}));
      if (found.empty()) {
        db_.Rollback();
        return false;
      }
      db_.Exec("DELETE FROM " + QuoteIdentifier(table_) + " WHERE rowid = $1", {id});
      if (witness) witness(&found.front(), nullptr);
      return true;
    });
  } catch (const EDatabaseError& e) {
    ThrowRecordsError(e);
  }

  bool AccountTaken(const std::string& account, std::int64_t except) override try {
    if (account.empty()) return false;
    return db_.Exec("SELECT 1 FROM " + QuoteIdentifier(table_) +
                        " WHERE \"C_Konta\" = $1 AND rowid <> $2 LIMIT 1",
                    {TPgValue::Bytes(Utf8ToCp1250(account)), except})
               .Count() > 0;
  } catch (const EDatabaseError& e) {
    ThrowRecordsError(e);
  }

  // Other servers change the rows as well, and no count here would tell of it.
  std::optional<std::int64_t> ChangeCount() override { return std::nullopt; }

 private:
  const char* What() const { return customers_ ? "customer" : "merchant"; }

  EEditConflict Gone() const {
    return EEditConflict(EEditConflict::kGone, std::string("The ") + What() +
                                                   " shown is no longer in the table; nothing was saved.");
  }

  std::vector<TAccountRecord> Records(const TPgRows& rows) const {
    std::vector<TAccountRecord> out;
    const auto fields = Fields();
    for (int r = 0; r < rows.Count(); ++r) {
      TAccountRecord record;
      record.Id = rows.Integer(r, 0);
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const int column = static_cast<int>(i) + 1;
        if (IsHeslo(fields[i])) {
          record.Values.emplace_back();
        } else if (fields[i].Number) {
          record.Values.push_back(rows.IsNull(r, column) ? "" : std::to_string(rows.Integer(r, column)));
        } else {
          record.Values.push_back(Cp1250ToUtf8(rows.Bytes(r, column)));
        }
      }
      out.push_back(std::move(record));
    }
    return out;
  }

  // A field's value as its column takes it: a balance as a number (none when empty), a text as
  // its code page 1250 bytes.
  static TPgValue Param(const TAccountField& field, const std::string& value) {
    if (field.Number) {
      std::int64_t n = 0;
      if (!ParseBalance(value, n)) return TPgValue::Null();
      return TPgValue(n);
    }
    return TPgValue::Bytes(Utf8ToCp1250(value));
  }

  // What the editor refuses before anything is read or written, as the SQLite editor does.
  void Check(const TRecordEdit& edit) const {
    for (const auto& [name, text] : edit.Changed) {
      const TAccountField* field = FindField(Fields(), name);
      if (!field || !field->Editable) {
        throw Exception("The field " + name + " of a " + std::string(What()) +
                        " is not written from the editor; nothing was saved.");
      }
    }
    for (const auto& [name, text] : edit.Changed) {
      Utf8ToCp1250(text);  // EConvertError, naming the character
      if (!FindField(Fields(), name)->Number) continue;
      std::int64_t balance = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), balance);
      if (ec == std::errc() && balance < 0) {
        throw ENegativeBalance("Zůstatek (Účet) nesmí být záporný: "_cp + std::to_string(balance) +
                               "; nic nebylo uloženo."_cp);
      }
      if (!text.empty() && !ParseBalance(text, balance))
        throw EConvertError("'" + text + "' is not a valid integer value");
    }
    std::string password = Utf8ToCp1250(edit.Password.view());  // EConvertError for it too
    Scrub(password);
  }

  // A refused save when a changed field no longer holds what the editor showed.
  void Compare(const TAccountRecord& stored, const TRecordEdit& edit) const {
    auto changed = [&](const std::string& name) {
      return std::any_of(edit.Changed.begin(), edit.Changed.end(), [&](const auto& c) { return c.first == name; });
    };
    if (changed("Konto")) {
      const std::string now = Value(stored, "Konto");
      if (now != edit.ShownKonto) {
        throw EEditConflict(EEditConflict::kChanged,
                            "The balance (Konto) of this " + std::string(What()) + " changed to " + now +
                                " since it was shown as " + edit.ShownKonto +
                                "; nothing was saved. Enter the balance again from " + now + ".",
                            "Konto", edit.ShownKonto, now);
      }
    }
    for (const auto& [name, shown] : edit.Shown) {
      if (name == "Konto" || !FindField(Fields(), name) || !changed(name)) continue;
      const std::string now = Value(stored, name);
      if (now != shown) {
        throw EEditConflict(EEditConflict::kChanged,
                            "The field " + name + " of this " + std::string(What()) + " changed to '" + now +
                                "' since it was shown as '" + shown + "'; nothing was saved.",
                            name, shown, now);
      }
    }
  }

  void Put(TAccountRecord& record, const TRecordEdit& edit) const {
    const auto fields = Fields();
    for (const auto& [name, text] : edit.Changed) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (name != fields[i].Name) continue;
        std::int64_t n = 0;
        // A balance as the table keeps it: "+7" is 7, and an empty text clears it.
        record.Values[i] = fields[i].Number && ParseBalance(text, n) ? std::to_string(n) : text;
      }
    }
  }

  // Sets HASH on Record by Rule (the editors' rules); whether it did.
  bool SetHashCode(TAccountRecord& record, const TRecordEdit& edit, THashRule rule, bool isNew) const {
    const bool make = rule == THashRule::kRecompute ||
                      (rule == THashRule::kOk && (!customers_ || isNew || !edit.Password.empty()));
    const auto fields = Fields();
    auto at = [&](const char* name) -> std::string& {
      for (std::size_t i = 0; i < fields.size(); ++i)
        if (std::string(name) == fields[i].Name) return record.Values[i];
      throw Exception(std::string("no field ") + name);
    };
    if (!make) return false;
    if (customers_) {
      const Secret heslo(Utf8ToCp1250(edit.Password.view()));
      at("HASH") = Cp1250ToUtf8(CustomerHashCode(Utf8ToCp1250(at("Jmeno")), Utf8ToCp1250(at("Prijmeni")),
                                                 Utf8ToCp1250(at("RC")), heslo.view()));
      at("Heslo") = "";
    } else {
      at("HASH") = Cp1250ToUtf8(MerchantHashCode(Utf8ToCp1250(at("Nazev")), Utf8ToCp1250(at("ICO")),
                                                 Utf8ToCp1250(at("DIC"))));
    }
    return true;
  }

  // Runs Save; an account number another record has (Record's, as the save made it) as the
  // editors refuse it.
  template <class Fn>
  TAccountRecord Saving(const TAccountRecord& record, Fn&& save) {
    try {
      return save();
    } catch (const EDatabaseError& e) {
      if (!e.UniqueKeyViolation()) ThrowRecordsError(e);
      const std::string account = Value(record, "C_Konta");
      std::string cp;
      if (!TryUtf8ToCp1250(account, cp)) cp = account;
      throw EAccountTaken((customers_ ? "Jiný zákazník již má číslo konta \""_cp
                                      : "Jiný obchodník již má číslo konta \""_cp) +
                              cp + "\"; záznam nebyl uložen."_cp,
                          account, customers_);
    }
  }

  TPgConnection& db_;
  bool customers_;
  const char* table_;
  std::string select_;
};

}  // namespace

std::unique_ptr<TAccountEdits> PgAccountEdits(TPgAccounts& accounts, bool customers) {
  return std::make_unique<TPgAccountEdits>(accounts, customers);
}

}  // namespace ostrel

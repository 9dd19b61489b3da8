#pragma once
// The customer and merchant editors without any window: what "OK", "Zrušit" and "Nový ..."
// do to the tables, so a window only binds its edits and buttons to these operations.
//
// The edits are bound to the table's current record: setting a field puts the record into
// editing, as typing into a bound edit does. Texts here are UTF-8 (what an edit shows); a text
// that code page 1250 cannot hold is refused with EConvertError, since its HASH code would not
// match the one the client programs compute. A table operation that fails throws ERecordsError.
//
// Threads: the thread that owns the tables (the engine thread in the server).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/secret.h"
#include "platform/db_table.h"
#include "records/account_edits.h"
#include "records/account_fields.h"
#include "records/edit_refusals.h"
#include "records/record_edit.h"
#include "records/records_error.h"

namespace ostrel {

class TRecordEditor {
 public:
  TRecordEditor(const TRecordEditor&) = delete;
  TRecordEditor& operator=(const TRecordEditor&) = delete;
  virtual ~TRecordEditor() = default;

  TTable& Table() { return table_; }

  // The text of a field of the current record (UTF-8).
  std::string Field(const std::string& name) const;
  // Typing into a bound edit: the current record goes into editing (a new one when the table
  // shows none) and the field takes the text; a whole-number field takes a decimal text. A
  // Konto below zero is refused (ENegativeBalance) before anything is set.
  void SetField(const std::string& name, const std::string& text);

  // "OK": saves the current record with a new HASH code where the rules say so, then ends
  // the pending insert. The password entry (customers only) enters the HASH code and is never
  // stored. A refused save throws and leaves the record in editing as entered, HASH already
  // set and the pending flag as it was. Returns the record's HASH code.
  std::string Ok(std::string_view password = "");
  // "Nový ...": a record in editing is saved as it stands if modified (its HASH code is not
  // recomputed), dropped if not; then a new empty record is started. The insert is pending.
  void New();
  // "Zrušit": drops the new record while its insert is pending and it is still being entered;
  // never undoes changes to an existing record. The insert is no longer pending.
  void Cancel();
  // Another tab was chosen: the insert is no longer pending (the record stays as it is until
  // the operator moves off it).
  void TabChanged() { *insert_pending_ = false; }
  // Moving to another record in the grid: a modified record is saved as it stands, an
  // unmodified new one dropped. The pending flag stays.
  bool Select(std::int64_t recordId);

  bool InsertPending() const { return *insert_pending_; }

  // "OK" on a window's edit: the changed fields go into the record shown (or the new one),
  // then as Ok. A change of a field the editor does not write (records/account_fields.h: the
  // HASH code, the password field, a name the table has not) is refused before anything is
  // set. A changed Konto is refused with EEditConflict, naming both values, when the
  // record's balance is no longer the one shown; so is another changed field whose shown text
  // the edit carries (TRecordEdit::Shown). A refused save leaves the table as it was
  // (the window keeps the record in editing) and the pending flag unchanged.
  std::string Save(const TRecordEdit& edit);
  // Moving off a record: a modified one is saved as it stands, without a new HASH code.
  void SaveAsItStands(const TRecordEdit& edit);
  // Saves Edit with its HASH code made by Rule (records/account_edits.h): kOk is Save; kKeep
  // writes the changes as they stand; kRecompute makes the code from the fields and the password
  // entry, even an empty one. Refused as Save is; an account number taken as EAccountTaken.
  // Returns the record's HASH code.
  std::string Save(const TRecordEdit& edit, THashRule rule);

 protected:
  // InsertPending: where the pending flag lives (the server's role state); the editor's own
  // when not given.
  TRecordEditor(TTable& table, std::span<const TAccountField> fields, const char* what,
                bool* insertPending)
      : table_(table),
        fields_(fields),
        what_(what),
        insert_pending_(insertPending ? insertPending : &own_pending_) {}
  // Sets HASH on the record being saved; Password is UTF-8.
  virtual void SetHashCode(std::string_view password, bool isNew) = 0;

  TTable& table_;

 private:
  // Puts the edit's changes into the table's record, checking the balance (and the other
  // changed fields whose shown values the edit carries) first.
  void Apply(const TRecordEdit& edit);
  // Posts the record being saved; an account number another record has as EAccountTaken.
  void PostRecord();

  std::span<const TAccountField> fields_;
  const char* what_;  // "customer" or "merchant", for messages
  bool own_pending_ = false;
  bool* insert_pending_;
};

// Customers (zakaznik.db): HASH from first name, surname, birth number and the password entry;
// recomputed for a new record or when a password was typed, kept otherwise. Heslo stays empty.
class TCustomerEditor : public TRecordEditor {
 public:
  explicit TCustomerEditor(TTable& customers, bool* insertPending = nullptr)
      : TRecordEditor(customers, CustomerFields(), "customer", insertPending) {}

 protected:
  void SetHashCode(std::string_view password, bool isNew) override;
};

// Merchants (obchod.DB): HASH from name, IČO and DIČ, recomputed on every save.
class TMerchantEditor : public TRecordEditor {
 public:
  explicit TMerchantEditor(TTable& merchants, bool* insertPending = nullptr)
      : TRecordEditor(merchants, MerchantFields(), "merchant", insertPending) {}

 protected:
  void SetHashCode(std::string_view password, bool isNew) override;
};

}  // namespace ostrel

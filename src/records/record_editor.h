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
#include "records/account_fields.h"
#include "records/record_edit.h"
#include "records/records_error.h"

namespace ostrel {

// A save refused because the record changed since the editor showed it: the reason as a kind
// with its values (the window words it), and an English message for the rest.
class EEditConflict : public Exception {
 public:
  enum Kind {
    kChanged,  // Field's stored value is Stored, no longer the Shown one
    kGone      // the record is no longer in the table
  };
  EEditConflict(Kind kind, const std::string& message, std::string field = "",
                std::string shown = "", std::string stored = "")
      : Exception(message),
        kind_(kind),
        field_(std::move(field)),
        shown_(std::move(shown)),
        stored_(std::move(stored)) {}
  Kind Reason() const { return kind_; }
  const std::string& Field() const { return field_; }
  const std::string& Shown() const { return shown_; }
  const std::string& Stored() const { return stored_; }

 private:
  Kind kind_;
  std::string field_, shown_, stored_;
};

// A save refused because another record of the table has the account number Account (UTF-8).
class EDuplicateAccount : public ERecordsError {
 public:
  EDuplicateAccount(const std::string& message, std::string account)
      : ERecordsError(message, true), account_(std::move(account)) {}
  const std::string& Account() const { return account_; }

 private:
  std::string account_;
};

// The same refusal as the editors raise it: the message is the window's (Czech, code page
// 1250); a face of its own words it from Account (UTF-8) and IsCustomer.
class EAccountTaken : public EDuplicateAccount {
 public:
  EAccountTaken(const std::string& message, std::string account, bool customer)
      : EDuplicateAccount(message, std::move(account)), customer_(customer) {}
  bool IsCustomer() const { return customer_; }

 private:
  bool customer_;
};

// A balance below zero: no debit makes one, so one typed by hand is a slip.
class ENegativeBalance : public Exception {
 public:
  using Exception::Exception;
};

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
  // record's balance is no longer the one shown. A refused save leaves the table as it was
  // (the window keeps the record in editing) and the pending flag unchanged.
  std::string Save(const TRecordEdit& edit);
  // Moving off a record: a modified one is saved as it stands, without a new HASH code.
  void SaveAsItStands(const TRecordEdit& edit);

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
  // Puts the edit's changes into the table's record, checking the balance first.
  void Apply(const TRecordEdit& edit);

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

#pragma once
// The editing of the customers' and the merchants' records, as the window's tabs and the
// `customer`/`merchant` commands do it, for either engine: the SQLite tables (TAccounts, through
// the record editor of records/record_editor.h) or a PostgreSQL server (TPgAccounts), where
// other servers change the same rows at the same time.
//
// Texts are UTF-8 here and code page 1250 in the tables; a text code page 1250 cannot hold is
// refused with EConvertError before anything is written, since its HASH code would not match the
// one the client programs compute. The password entry goes into the HASH code and is never
// stored (Heslo stays empty).
//
// Every change is one transaction of its own: the record as stored before it is read in that
// transaction, so what a change is compared with and what it writes are the same version of the
// record. A change writes only the fields the edit changed (and the HASH code its rule makes),
// so a balance that a debit changed meanwhile is never written back from what an editor showed;
// a changed field whose shown value the edit carries (the balance always: ShownKonto) is refused
// with EEditConflict kChanged when the stored value is no longer that one, and a record no
// longer there with kGone. An account number another record of the table has is refused with
// EAccountTaken, also when two editors on two servers save it at the same moment: the tables'
// unique index on the account number (empty ones apart) decides, and on PostgreSQL the second
// insert waits for the first's commit and then fails.
//
// Threads: the thread that owns the store (the engine thread in the server).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/account_fields.h"
#include "records/edit_refusals.h"
#include "records/record_edit.h"

namespace ostrel {

class TAccountStore;
class TAccounts;
class TPgAccounts;

// A record as an editor reads it: its id (its place in the table's order) and every field of the
// table (records/account_fields.h, in that order) as UTF-8; Konto as its decimal text, empty when
// it was never set; Heslo always empty.
struct TAccountRecord {
  std::int64_t Id = 0;
  std::vector<std::string> Values;
};

// When a save makes a new HASH code from the fields (and the password entry).
enum class THashRule {
  kKeep,       // the stored code stays; a new record gets none (saved as it stands)
  kOk,         // "OK": customers for a new record or when a password was typed, merchants always
  kRecompute,  // always, from the password entry even when it is empty
};

// Called inside a change's transaction once the record is written and before the commit, with
// the record as it was (none for an add) and as it is (none for a delete). What it throws rolls
// the change back and goes on to the caller (the audit trail's line that cannot be written).
using TEditWitness = std::function<void(const TAccountRecord* before, const TAccountRecord* after)>;

class TAccountEdits {
 public:
  virtual ~TAccountEdits() = default;

  // The customers' table (zakaznik) or the merchants' (obchod).
  virtual bool IsCustomers() const = 0;
  std::span<const TAccountField> Fields() const;
  // A field of Record by name (UTF-8); "" for a name the table has not.
  std::string Value(const TAccountRecord& record, const std::string& field) const;

  // Every record, in the table's order.
  virtual std::vector<TAccountRecord> Rows() = 0;
  // The record Id, or none when it is not (or no longer) in the table.
  virtual std::optional<TAccountRecord> Read(std::int64_t id) = 0;
  // The first record in table order whose account number is Account (UTF-8).
  virtual std::optional<TAccountRecord> FindByAccount(const std::string& account) = 0;

  // Adds a record of Edit's changed fields (RecordId is ignored), the others empty, its HASH
  // code by Rule (kKeep: none). A field the editor does not write, a balance below zero
  // (ENegativeBalance) and a taken account number (EAccountTaken) are refused before anything
  // is kept. Returns the record as stored.
  virtual TAccountRecord Add(const TRecordEdit& edit, THashRule rule,
                             const TEditWitness& witness = {}) = 0;
  // Writes Edit's changed fields into the record Edit.RecordId, with its HASH code by Rule,
  // refused as above and with EEditConflict (see the top). Returns the record as stored.
  virtual TAccountRecord Change(const TRecordEdit& edit, THashRule rule,
                                const TEditWitness& witness = {}) = 0;
  // Removes the record Id; false when it is not there.
  virtual bool Delete(std::int64_t id, const TEditWitness& witness = {}) = 0;

  // Whether a record other than Except has the account number Account (UTF-8; an empty one is
  // never taken).
  virtual bool AccountTaken(const std::string& account, std::int64_t except = 0) = 0;

  // A count that moves whenever a record of the table may have changed on this store's
  // connection (an edit or a role's debit or credit), for a window to reload its grid; none
  // when other servers change the rows too and nothing here can tell (reload on demand).
  virtual std::optional<std::int64_t> ChangeCount() = 0;
};

// The editing of Store's customers (Customers) or merchants, on whichever engine Store is:
// TAccounts or TPgAccounts. The store outlives the editing.
std::unique_ptr<TAccountEdits> MakeAccountEdits(TAccountStore& store, bool customers);
std::unique_ptr<TAccountEdits> SqliteAccountEdits(TAccounts& accounts, bool customers);
// On the store's connection: its edits take their turns with its debits and credits.
std::unique_ptr<TAccountEdits> PgAccountEdits(TPgAccounts& accounts, bool customers);

}  // namespace ostrel

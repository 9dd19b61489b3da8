#pragma once
// The one path by which a change to a customer's or a merchant's record reaches the audit trail
// (app/audit_trail.h), made on the command line (app/accounts_command.cpp) or in the window
// (app/operator_link.cpp) alike: one line under [Accounts] for each change applied,
//
//   user jan: customer set 1000-1: Konto '4350' -> '5000', HASH changed
//   user jan in the window: customer add 1000-7: Jmeno - -> 'Karel', ...
//
// naming the operating system user, the table, the account number and each field whose stored
// value differs before and after, old and new. The HASH code (what a wallet pays with) and the
// password (never stored) are named, never written with their values. A change that alters no
// stored field, and one refused, write nothing.
//
// The change and its line are one: the change is made inside a transaction of the table's
// file, its line is written and on disk before that transaction commits, and a line that
// cannot be written rolls the change back. So no change is ever reported done, or stored,
// without its line; a commit that fails after the line is written is told by a second line.
//
// Threads: the thread that owns the tables and the audit trail (the engine thread in the server).
#include <cstdint>
#include <optional>
#include <string>

#include "app/account_rows.h"

namespace ostrel {

class AuditTrail;
class TTable;

enum class AccountTable { kCustomers, kMerchants };
enum class ChangeSource { kCommandLine, kWindow };

// The operating system user who runs this process, as the audit trail names them: "jan", or
// "root (sudo from jan)".
std::string AuditUserName();

// The line's text for a change of Table's record from Before to After (either may be missing:
// an add, a removal); UTF-8.
std::string AccountChangeText(AccountTable table, ChangeSource source, const Row* before,
                              const Row* after);

// One change of one record, audited: made before the change, Applied after it.
class TAuditedChange {
 public:
  // Begins a write transaction on the table's file (unless one is open already, which then
  // holds the change) and reads the record Id of Table as stored now (0: a record about to be
  // added). The table's cursor moves to it, as the editors' saves move it.
  TAuditedChange(AuditTrail& trail, TTable& table, AccountTable kind, std::int64_t id,
                 ChangeSource source);
  // A change never Applied is rolled back.
  ~TAuditedChange();
  TAuditedChange(const TAuditedChange&) = delete;
  TAuditedChange& operator=(const TAuditedChange&) = delete;

  // Whether the record Id was there to read.
  bool Found() const { return before_.has_value(); }

  // The change was applied: the table's current record is the record written (Removed: it is
  // gone). Writes the line, if any field changed, waits for it to be on disk and commits;
  // once. Throws EAuditTrail (the change rolled back) when the line cannot be written, and
  // the file's EDatabaseError when the commit fails.
  void Applied(bool removed = false);

 private:
  AuditTrail& trail_;
  TTable& table_;
  AccountTable kind_;
  ChangeSource source_;
  std::optional<Row> before_;
  bool own_transaction_ = false;
  bool written_ = false;
};

}  // namespace ostrel

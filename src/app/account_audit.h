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
// The change and its line are one: the change is made inside a transaction of the store (the
// table's file, or the PostgreSQL server's), its line is written and on disk before that
// transaction commits, and a line that cannot be written rolls the change back. So no change is ever reported done, or stored,
// without its line; a commit that fails after the line is written is told by a second line.
//
// Threads: the thread that owns the tables and the audit trail (the engine thread in the server).
#include <cstdint>
#include <optional>
#include <string>

#include "app/account_rows.h"
#include "records/account_edits.h"

namespace ostrel {

class AuditTrail;

enum class AccountTable { kCustomers, kMerchants };
enum class ChangeSource { kCommandLine, kWindow };

// The operating system user who runs this process, as the audit trail names them: "jan", or
// "root (sudo from jan)".
std::string AuditUserName();

// The line's text for a change of Table's record from Before to After (either may be missing:
// an add, a removal); UTF-8.
std::string AccountChangeText(AccountTable table, ChangeSource source, const Row* before,
                              const Row* after);

// One change of one record through the editing interface (records/account_edits.h), audited:
// Witness is handed to the change, which calls it in its transaction, before the commit.
class TAuditedEdit {
 public:
  TAuditedEdit(AuditTrail& trail, AccountTable kind, ChangeSource source)
      : trail_(trail), kind_(kind), source_(source) {}
  TAuditedEdit(const TAuditedEdit&) = delete;
  TAuditedEdit& operator=(const TAuditedEdit&) = delete;

  // Writes the change's line, if any field changed, and waits for it to be on disk; throws
  // EAuditTrail when it cannot, which rolls the change back.
  TEditWitness Witness();
  // The change failed with Failure: when its line was written already (the commit failed),
  // a second line says that it was not applied.
  void Failed(const std::exception& failure);

 private:
  AuditTrail& trail_;
  AccountTable kind_;
  ChangeSource source_;
  bool written_ = false;
};

}  // namespace ostrel

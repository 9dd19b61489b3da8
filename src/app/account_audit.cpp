#include "app/account_audit.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "app/audit_trail.h"
#include "platform/cp1250.h"
#include "platform/db_table.h"

namespace ostrel {
namespace {

// Fields never written to the audit trail with their values.
bool IsSecretField(const std::string& field) { return field == "HASH" || field == "Heslo"; }

const char* TableWord(AccountTable table) {
  return table == AccountTable::kCustomers ? "customer" : "merchant";
}

// The stored record the table's cursor is on, as the listing shows it (its fields and order).
Row CurrentRow(const TTable& table, AccountTable kind) {
  Row row = kind == AccountTable::kCustomers ? CustomerRow(TCustomer{}) : MerchantRow(TMerchant{});
  for (auto& [field, value] : row.texts) value = table.FieldAsString(field);
  return row;
}

std::string Account(const Row& row) {
  for (const auto& [field, value] : row.texts) {
    if (field == "C_Konta") return value;
  }
  return "";
}

}  // namespace

std::string AuditUserName() {
  const uid_t uid = ::getuid();
  std::string name = std::to_string(uid);
  if (const passwd* pw = ::getpwuid(uid); pw && pw->pw_name) name = pw->pw_name;
  if (const char* sudo = std::getenv("SUDO_USER"); sudo && *sudo)
    name += " (sudo from " + std::string(sudo) + ")";
  return name;
}

std::string AccountChangeText(AccountTable table, ChangeSource source, const Row* before,
                              const Row* after) {
  const char* verb = !before ? "add" : !after ? "remove" : "set";
  std::string text = "user " + AuditUserName() +
                     (source == ChangeSource::kWindow ? " in the window" : "") + ": " +
                     TableWord(table) + " " + verb + " " + Account(before ? *before : *after);
  std::string changes;
  const Row& fields = after ? *after : *before;
  for (std::size_t i = 0; i < fields.texts.size(); ++i) {
    const std::string& field = fields.texts[i].first;
    const std::string old_value = before ? before->texts[i].second : "";
    const std::string new_value = after ? after->texts[i].second : "";
    if (before && after && old_value == new_value) continue;
    if (!changes.empty()) changes += ", ";
    if (IsSecretField(field)) {
      changes += field + (after ? " changed" : " removed");
    } else {
      changes += field + " " + (before ? "'" + old_value + "'" : "-") + " -> " +
                 (after ? "'" + new_value + "'" : "-");
    }
  }
  return text + ": " + (changes.empty() ? "nothing changed" : changes);
}

TAuditedChange::TAuditedChange(AuditTrail& trail, TTable& table, AccountTable kind, std::int64_t id,
                               ChangeSource source)
    : trail_(trail), table_(table), kind_(kind), source_(source) {
  TDbFile& file = table_.File();
  if (!file.InTransaction()) {
    file.Begin();
    own_transaction_ = true;
  }
  try {
    if (id != 0 && table_.GotoRecord(id)) before_ = CurrentRow(table_, kind_);
  } catch (...) {
    if (own_transaction_) file.Rollback();
    throw;
  }
}

TAuditedChange::~TAuditedChange() {
  if (own_transaction_ && !written_) table_.File().Rollback();
}

void TAuditedChange::Applied(bool removed) {
  if (written_) return;
  std::optional<Row> after;
  if (!removed && table_.RecordId() != 0) after = CurrentRow(table_, kind_);
  std::string line;
  if ((before_ || after) && !(before_ && after && before_->texts == after->texts)) {
    line = AccountChangeText(kind_, source_, before_ ? &*before_ : nullptr, after ? &*after : nullptr);
    trail_.WriteUtf8("Accounts", line);  // throws: the destructor rolls the change back
  }
  written_ = true;
  if (!own_transaction_) return;
  try {
    table_.File().Commit();
  } catch (const std::exception& e) {
    table_.File().Rollback();
    if (!line.empty()) {
      try {
        trail_.WriteUtf8("Accounts", "the change above was not applied: " + std::string(e.what()));
      } catch (const EAuditTrail&) {
        // The commit's own failure is what the caller reports; this line is a courtesy.
      }
    }
    throw;
  }
}

}  // namespace ostrel

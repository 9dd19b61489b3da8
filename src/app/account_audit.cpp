/*
 * Builds the audit line for one change of an account record and writes it while the change is
 * still uncommitted. Witness returns a callback that turns the stored record before and after into
 * Rows, compares them and has AccountChangeText word the difference. A written line sets written_,
 * which Failed reads to decide whether a second line is due. The callback points back to its
 * TAuditedEdit, so that object must outlive the change.
 */
#include "app/account_audit.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "app/audit_trail.h"
#include "platform/cp1250.h"
#include "records/account_fields.h"

namespace ostrel {
namespace {

// Fields never written to the audit trail with their values.
bool IsSecretField(const std::string& field) { return field == "HASH" || field == "Heslo"; }

const char* TableWord(AccountTable table) {
  return table == AccountTable::kCustomers ? "customer" : "merchant";
}

// A stored record as the listing shows it (its fields and order).
Row RecordRow(const TAccountRecord& record, AccountTable kind) {
  const auto fields = kind == AccountTable::kCustomers ? CustomerFields() : MerchantFields();
  // An empty record's row lends the field names and their order. Its own values are cleared below,
  // so a field the stored record has no value for stays empty instead of showing a default.
  Row row = kind == AccountTable::kCustomers ? CustomerRow(TCustomer{}) : MerchantRow(TMerchant{});
  for (auto& [field, value] : row.texts) {
    value.clear();
    for (std::size_t i = 0; i < fields.size() && i < record.Values.size(); ++i) {
      if (field == fields[i].Name) value = record.Values[i];
    }
  }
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

// Before and After must not both be null. When both are given, their fields must stand in the same
// order, since they are compared by index. An add lists empty fields too: an empty Fax reads Fax -
// -> ''.
std::string AccountChangeText(AccountTable table, ChangeSource source, const Row* before,
                              const Row* after) {
  const char* verb = !before ? "add" : !after ? "remove" : "set";
  // A change of the account number itself is told under the old number.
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

TEditWitness TAuditedEdit::Witness() {
  return [this](const TAccountRecord* before, const TAccountRecord* after) {
    std::optional<Row> was, is;
    if (before) was = RecordRow(*before, kind_);
    if (after) is = RecordRow(*after, kind_);
    if (!was && !is) return;
    if (was && is && was->texts == is->texts) return;
    // The flag is set only after the write returns: if it throws, Failed has no line to take back.
    trail_.WriteUtf8("Accounts", AccountChangeText(kind_, source_, was ? &*was : nullptr, is ? &*is : nullptr));
    written_ = true;
  };
}

void TAuditedEdit::Failed(const std::exception& failure) {
  if (!written_ || dynamic_cast<const EAuditTrail*>(&failure)) return;
  // Cleared first, so a repeated call adds no further line.
  written_ = false;
  try {
    trail_.WriteUtf8("Accounts", "the change above was not applied: " + std::string(failure.what()));
  } catch (const EAuditTrail&) {
    // The commit's own failure is what the caller reports; this line is a courtesy.
  }
}

}  // namespace ostrel

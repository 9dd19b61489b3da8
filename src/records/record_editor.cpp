/*
 * Carries an operator's changes into the table's current record and posts them. A window's edit
 * goes through Apply, which makes its checks and sets the fields; then SetHashCode, supplied by
 * the customer or merchant editor, writes HASH where the path calls for it, and the record is
 * posted. The steps share the table's current record and its editing state, so nothing else may
 * move the table between them. When a save from an edit fails, the table's edit is cancelled; Ok
 * called by itself leaves it open.
 */
#include "records/record_editor.h"

#include <algorithm>
#include <charconv>

#include "core/secret.h"
#include "platform/cp1250.h"
#include "platform/db_error.h"
#include "records/hash_code.h"
#include "records/records_error.h"

namespace ostrel {

std::string TRecordEditor::Field(const std::string& name) const try {
  return table_.FieldAsString(name);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

void TRecordEditor::SetField(const std::string& name, const std::string& text) try {
  std::string checked;
  // The converted text is only a test; the table is given the UTF-8 text.
  if (!TryUtf8ToCp1250(text, checked)) Utf8ToCp1250(text);  // throws, naming the character
  std::int64_t balance = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), balance);
  // "-5" is refused here, before the record goes into editing. A text that does not parse as a
  // number passes on to the table.
  if (name == "Konto" && ec == std::errc() && balance < 0) {
    // The window's box, in Czech as the window is (code page 1250).
    throw ENegativeBalance("Zůstatek (Účet) nesmí být záporný: "_cp + std::to_string(balance) +
                           "; nic nebylo uloženo."_cp);
  }
  table_.Edit();
  table_.SetFieldAsString(name, text);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::string TRecordEditor::Ok(std::string_view password) try {
  table_.Edit();
  // Read after Edit, which starts a new record itself when the table shows none; read earlier,
  // such a record would not count as new.
  bool isNew = table_.State() == TDataSetState::dsInsert;
  SetHashCode(password, isNew);
  // Posting comes after the HASH is set, so code and fields are stored together. The pending flag
  // is cleared only once this has succeeded.
  PostRecord();
  *insert_pending_ = false;
  return table_.FieldAsString("HASH");
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

void TRecordEditor::PostRecord() {
  try {
    table_.Post();
  } catch (const EDatabaseError& e) {
    // Only a unique index violation is reworded, as a taken account number; other failures go on
    // unchanged to the caller's handler.
    if (!e.UniqueKeyViolation()) throw;
    const std::string account = table_.FieldAsString("C_Konta");
    const bool customer = std::string(what_) == "customer";
    std::string shown;
    // The message is in code page 1250, so the account is converted for it, or shown as it is when
    // it does not fit; the exception also carries the unconverted text.
    if (!TryUtf8ToCp1250(account, shown)) shown = account;
    throw EAccountTaken((customer ? "Jiný zákazník již má číslo konta \""_cp : "Jiný obchodník již má číslo konta \""_cp) +
                            shown + "\"; záznam nebyl uložen."_cp,
                        account, customer);
  }
}

void TRecordEditor::New() try {
  // Insert may first have to save the record being edited and can fail there, so the flag is
  // raised only afterwards.
  table_.Insert();
  *insert_pending_ = true;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

void TRecordEditor::Cancel() try {
  // Both conditions are needed: the flag can outlive the insert, and without the state test an
  // edit of an existing record would be dropped.
  if (*insert_pending_ && table_.State() == TDataSetState::dsInsert) table_.Cancel();
  *insert_pending_ = false;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

void TRecordEditor::Apply(const TRecordEdit& edit) {
  // The names are checked in a pass of their own, so a refused field leaves the table neither
  // moved nor in editing.
  for (const auto& [name, text] : edit.Changed) {
    const TAccountField* field = FindField(fields_, name);
    if (!field || !field->Editable) {
      throw Exception("The field " + name + " of a " + std::string(what_) +
                      " is not written from the editor; nothing was saved.");
    }
  }
  if (edit.RecordId == 0) {
    // The new record: the one started by "Nový ..." unless a role's lookup dropped it unmodified.
    if (table_.State() != TDataSetState::dsInsert) table_.Insert();
  } else {
    // Read afresh: a role may have changed the record since the table last read it.
    if (!table_.GotoRecord(edit.RecordId)) {
      throw EEditConflict(
          EEditConflict::kGone,
          "The " + std::string(what_) + " shown is no longer in the table; nothing was saved.");
    }
  }
  for (const auto& [name, text] : edit.Changed) {
    if (name != "Konto" || edit.RecordId == 0) continue;
    // Compared before any SetField, while the field still holds the stored value. If 500 was shown
    // and a debit has left 450, the save is refused rather than writing over the debit.
    std::string now = table_.FieldAsString("Konto");
    if (now != edit.ShownKonto) {
      throw EEditConflict(EEditConflict::kChanged,
                          "The balance (Konto) of this " + std::string(what_) + " changed to " +
                              now + " since it was shown as " + edit.ShownKonto +
                              "; nothing was saved. Enter the balance again from " + now + ".",
                          "Konto", edit.ShownKonto, now);
    }
  }
  for (const auto& field_shown : edit.Shown) {
    // Not a structured binding: a lambda may not capture one in every compiler this builds with.
    const std::string& name = field_shown.first;
    const std::string& shown = field_shown.second;
    if (edit.RecordId == 0 || name == "Konto" || !FindField(fields_, name)) continue;
    // Only a field about to be written can conflict; one that was shown but not changed may differ
    // by now without stopping the save.
    const bool changed = std::any_of(edit.Changed.begin(), edit.Changed.end(),
                                     [&](const auto& change) { return change.first == name; });
    if (!changed) continue;
    std::string now = table_.FieldAsString(name);
    if (now != shown) {
      throw EEditConflict(EEditConflict::kChanged,
                          "The field " + name + " of this " + std::string(what_) + " changed to '" +
                              now + "' since it was shown as '" + shown + "'; nothing was saved.",
                          name, shown, now);
    }
  }
  // A refusal part way leaves earlier fields set in the open record; the callers cancel it.
  for (const auto& [name, text] : edit.Changed) SetField(name, text);
  // With no changes at all, this still puts the record into editing for the HASH and the post that
  // follow.
  table_.Edit();
}

std::string TRecordEditor::Save(const TRecordEdit& edit) try {
  // The inner block drops the edit whatever was thrown; the outer one converts only
  // EDatabaseError, so an EEditConflict or EAccountTaken reaches the window as it is.
  try {
    Apply(edit);
    return Ok(edit.Password.view());
  } catch (...) {
    // The window keeps the record in editing; the table must not keep it, or the next move
    // of a role would save it as it stands.
    if (table_.State() == TDataSetState::dsEdit || table_.State() == TDataSetState::dsInsert) table_.Cancel();
    throw;
  }
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

void TRecordEditor::SaveAsItStands(const TRecordEdit& edit) try {
  if (edit.Changed.empty()) {
    if (table_.State() == TDataSetState::dsInsert && !table_.Modified()) table_.Cancel();
    return;
  }
  try {
    Apply(edit);
    // Posted directly, so a taken account number arrives as ERecordsError with UniqueKeyViolation
    // set, not as EAccountTaken.
    table_.Post();
  } catch (...) {
    if (table_.State() == TDataSetState::dsEdit || table_.State() == TDataSetState::dsInsert) table_.Cancel();
    throw;
  }
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::string TRecordEditor::Save(const TRecordEdit& edit, THashRule rule) try {
  if (rule == THashRule::kOk) return Save(edit);
  try {
    Apply(edit);
    // A new record always takes a code when one is made; the customers' rule asks for it.
    if (rule == THashRule::kRecompute) SetHashCode(edit.Password.view(), true);
    PostRecord();
  } catch (...) {
    if (table_.State() == TDataSetState::dsEdit || table_.State() == TDataSetState::dsInsert) table_.Cancel();
    throw;
  }
  return table_.FieldAsString("HASH");
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

bool TRecordEditor::Select(std::int64_t recordId) try {
  return table_.GotoRecord(recordId);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

void TCustomerEditor::SetHashCode(std::string_view password, bool isNew) {
  // The password is not stored, so without one typed an existing customer's code cannot be made
  // again and stays.
  if (isNew || !password.empty()) {
    const Secret heslo(Utf8ToCp1250(password));
    std::string code = CustomerHashCode(Utf8ToCp1250(table_.FieldAsString("Jmeno")),
                                        Utf8ToCp1250(table_.FieldAsString("Prijmeni")),
                                        Utf8ToCp1250(table_.FieldAsString("RC")), heslo.view());
    table_.SetFieldAsString("HASH", code);
  }
  // Emptied on every call, even when the code is kept.
  table_.SetFieldAsString("Heslo", "");
}

// Everything the code needs is in the record, so it can be made afresh without the password.
void TMerchantEditor::SetHashCode(std::string_view, bool) {
  table_.SetFieldAsString("HASH", MerchantHashCode(Utf8ToCp1250(table_.FieldAsString("Nazev")),
                                                   Utf8ToCp1250(table_.FieldAsString("ICO")),
                                                   Utf8ToCp1250(table_.FieldAsString("DIC"))));
}

}  // namespace ostrel

#pragma once
// What an editor of the customers or the merchants hands over, in plain values: free of the
// tables' and every other library's headers, so that the window can hold one too (the password
// in the one secret type of the core).
//
// Threads: a value; any.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/secret.h"

namespace ostrel {

// What a window's editor hands over at "OK", at "Nový ..." or when the operator moves to
// another record: the fields the operator changed, nothing else, so a value that a role
// changed meanwhile (a debited balance) is never written back from what the editor showed.
struct TRecordEdit {
  std::int64_t RecordId = 0;  // the record shown; 0 for the new record being entered
  std::vector<std::pair<std::string, std::string>> Changed;  // field, text (UTF-8)
  std::string ShownKonto;  // the balance the editor showed, when Konto is among the changes
  Secret Password;         // the password entry (customers); never stored, scrubbed when it goes
  // What the editor showed of other changed fields (field, text, UTF-8): a save is refused when
  // one of them is no longer stored so, as for the balance. A field not listed is not compared.
  std::vector<std::pair<std::string, std::string>> Shown;
};

}  // namespace ostrel

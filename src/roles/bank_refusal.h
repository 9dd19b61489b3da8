#pragma once
// The banks' pane lines for what their tables refused or could not do.
#include <string>

#include "core/errors.h"
#include "records/account_store.h"
#include "records/records_error.h"
#include "roles/messages.h"

namespace ostrel::role {

// A step line in Czech, code page 1250, naming the amount, the account or the table file as
// the refusal's kind has them.
std::string RefusalLine(const TRefusal& refusal);

// Runs a bank's handling of one message; a failure of the tables (ERecordsError, worded in
// English for the command line) goes on to the caller as an Exception whose text is a Czech
// step line, since the caller writes it into the pane.
template <class Handling>
void WithCzechTableErrors(Handling&& handling) {
  try {
    handling();
  } catch (const ERecordsError& e) {
    throw Exception(e.Unreachable() ? txt::DatabaseUnreachable() : txt::TablesFailed());
  }
}

}  // namespace ostrel::role

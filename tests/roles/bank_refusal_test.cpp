// Every refusal the accounts can report becomes a Czech step line.
#include <gtest/gtest.h>

#include "czech_lines.h"
#include "platform/cp1250.h"
#include "roles/bank_refusal.h"

namespace ostrel::testing {
namespace {

// Crosses ten kinds with three transfers, 30 lines in all, including pairs that make little sense
// together, so RefusalLine needs a text for each. The list is kept by hand: a kind added to the
// enum is not covered until it is added here too.
TEST(RefusalLine, EveryKindIsACzechStepLine) {
  const TRefusalKind kinds[] = {
      TRefusalKind::None,        TRefusalKind::NoAccount,       TRefusalKind::LowBalance,
      TRefusalKind::OutOfRange,  TRefusalKind::BalanceNotANumber, TRefusalKind::AlreadyReversed,
      TRefusalKind::PendingEdit, TRefusalKind::TableError,      TRefusalKind::RecordTakenBack,
      TRefusalKind::RecordLater,
  };
  for (TRefusalKind kind : kinds) {
    for (TTransferKind transfer : {TTransferKind::Debit, TTransferKind::Reversal, TTransferKind::Credit}) {
      // The account holds a letter outside ASCII, in code page 1250, to show that it comes through
      // the line intact enough to convert.
      TRefusal r{kind, transfer, Utf8ToCp1250("111-222/Ř"), 250, "platbyz.db"};
      std::string line = Cp1250ToUtf8(role::RefusalLine(r));
      SCOPED_TRACE(line);
      EXPECT_EQ(line.compare(0, 3, "   "), 0);
      // Exactly three blanks of indent: a fourth one, or an empty text, would not be a step line.
      EXPECT_NE(line[3], ' ');
      EXPECT_FALSE(HasEnglish(line));
    }
  }
}

// The transfer kind chooses the wording. A missing account is the merchant's for a credit but the
// customer's for a reversal, and the range text speaks of taking off, returning or adding the
// amount.
TEST(RefusalLine, NamesTheAmountTheAccountAndTheFile) {
  struct Case {
    TRefusal refusal;
    const char* line;
  } cases[] = {
      {{TRefusalKind::OutOfRange, TTransferKind::Debit, "111-222", 250, ""},
       "   Po odepsání částky 250 Kč by byl zůstatek účtu 111-222 mimo povolený rozsah."},
      {{TRefusalKind::OutOfRange, TTransferKind::Reversal, "111-222", 250, ""},
       "   Po vrácení částky 250 Kč by byl zůstatek účtu 111-222 mimo povolený rozsah."},
      {{TRefusalKind::OutOfRange, TTransferKind::Credit, "9/0300", 1000, ""},
       "   Po připsání částky 1000 Kč by byl zůstatek účtu 9/0300 mimo povolený rozsah."},
      {{TRefusalKind::NoAccount, TTransferKind::Credit, "9/0300", 1, ""}, "   Tento obchodník NEEXISTUJE !!!"},
      {{TRefusalKind::NoAccount, TTransferKind::Reversal, "1", 1, ""}, "   Tento zákazník NEEXISTUJE !!!"},
      {{TRefusalKind::BalanceNotANumber, TTransferKind::Credit, "9/0300", 1, "obchod.DB"},
       "   Zůstatek účtu 9/0300 není platné celé číslo, nic se nemění."},
      {{TRefusalKind::TableError, TTransferKind::Debit, "1", 1, "zakaznik.db"},
       "   Chyba při práci s tabulkou zakaznik.db, nic se nemění."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp1250ToUtf8(role::RefusalLine(c.refusal)), c.line);
  }
}

}  // namespace
}  // namespace ostrel::testing

/*
 * Turns a refusal by the account tables into one line of text, chosen by its kind and, where one
 * kind can come of different transfers, by the transfer too. The amount, account or file is put in
 * only where the wording has a place for it.
 */
#include "roles/bank_refusal.h"

#include "roles/messages.h"

namespace ostrel::role {

std::string RefusalLine(const TRefusal& r) {
  const std::string amount = std::to_string(r.Amount) + txt::Crowns();
  switch (r.Kind) {
    case TRefusalKind::NoAccount:
      return r.Transfer == TTransferKind::Credit ? txt::NoSuchMerchantLine() : txt::NoSuchCustomerLine();
    case TRefusalKind::LowBalance: return txt::LowBalanceLine();
    case TRefusalKind::OutOfRange: {
      // A transfer that is neither debit nor reversal takes the credit wording.
      const std::string& after = r.Transfer == TTransferKind::Debit      ? txt::RangeAfterDebit()
                                 : r.Transfer == TTransferKind::Reversal ? txt::RangeAfterReversal()
                                                                         : txt::RangeAfterCredit();
      return after + amount + txt::RangeBalanceOf() + r.Account + txt::RangeEnd();
    }
    case TRefusalKind::BalanceNotANumber: return txt::BalanceOf() + r.Account + txt::BalanceNotANumber();
    case TRefusalKind::AlreadyReversed: return txt::NothingToReverse();
    case TRefusalKind::PendingEdit: return txt::PendingEdit() + r.File + txt::PendingEditEnd();
    case TRefusalKind::RecordTakenBack: return txt::RecordNotWritten() + r.File + txt::RecordTakenBack();
    case TRefusalKind::RecordLater: return txt::RecordNotWritten() + r.File + txt::RecordLater();
    case TRefusalKind::Unreachable: return txt::DatabaseLost();
    // These leave the switch for the general table error below; a new kind given no case would end
    // there too.
    case TRefusalKind::None:
    case TRefusalKind::TableError: break;
  }
  return txt::TableError() + r.File + txt::NothingChanges();
}

}  // namespace ostrel::role

/*
 * Gathers the figures over one read-only session: the purchase journal first, if its file exists,
 * then customers, merchants and payments. Totals returns counts and sums by position, so the
 * indexes here must follow the order of each table's totals definition.
 */
#include "app/status_figures.h"

#include <unistd.h>

#include "app/account_rows.h"
#include "records/table_totals.h"

namespace ostrel {

StatusFigures ReadStatusFigures(const std::string& folder, std::size_t open_shown, std::size_t payments_shown) {
  StatusFigures f;
  Tables t(folder, true);
  if (::access((folder + "/" + kGatewayFile).c_str(), F_OK) == 0) {
    f.journal = true;
    TGatewayStore store(t.session, kAliasName);
    // Holds the journal's totals and the list of open purchases to one state, so the count agrees
    // with the rows listed.
    TDbReadTransaction read(store.File());
    const TTotals journal = Totals(store.File(), PurchaseTotalsDef());
    f.purchases_open = journal[1];
    f.purchases_held = journal[2];
    f.oldest_open = store.Purchases(true, open_shown);
    for (TJournalPurchase& p : f.oldest_open) p.Wipe();
  }
  TAccounts& accounts = *t.accounts;
  const TTotals customers = Totals(accounts.Customers().File(), CustomerTotalsDef());
  f.customers = customers[0];
  f.customers_konto = customers[1];
  f.customers_odd = customers[2];
  const TTotals merchants = Totals(accounts.Merchants().File(), MerchantTotalsDef());
  f.merchants = merchants[0];
  f.merchants_konto = merchants[1];
  f.merchants_odd = merchants[2];
  f.payments = Totals(accounts.Payments().File(), PaymentTotalsDef())[0];
  f.last_payments = accounts.LastPayments(payments_shown);
  return f;
}

}  // namespace ostrel

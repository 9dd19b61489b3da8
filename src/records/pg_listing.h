#pragma once
// The accounts' rows on PostgreSQL as the listings and the status read them (ostrel customer
// list, payment list, status), beside the money operations of records/pg_accounts.h: every
// record in table order, the last payments, and the counts and sums of the tables. Records are
// read as TPgAccounts reads them (texts as their code page 1250 bytes, Konto as its number and
// its text, a payment's date and time apart).
//
// Failures throw ERecordsError.
//
// Threads: as the connection (one thread at a time).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/pg_session.h"
#include "records/account_store.h"

namespace ostrel {

std::vector<TCustomer> PgAllCustomers(TPgConnection& db);
std::vector<TMerchant> PgAllMerchants(TPgConnection& db);
std::vector<TPayment> PgAllPayments(TPgConnection& db);
// At most Count payment records after the record Id, in table order.
std::vector<TPayment> PgPaymentsAfter(TPgConnection& db, std::int64_t id, std::size_t count);
// The last Count payment records, in table order (the newest last).
std::vector<TPayment> PgLastPayments(TPgConnection& db, std::size_t count);

// The tables' figures: records, and the sum of the balances (those never set count as 0).
struct TPgAccountFigures {
  std::int64_t Customers = 0, CustomersKonto = 0;
  std::int64_t Merchants = 0, MerchantsKonto = 0;
  std::int64_t Payments = 0, PaymentsSuma = 0;
};
TPgAccountFigures PgAccountFigures(TPgConnection& db);

}  // namespace ostrel

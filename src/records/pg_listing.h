#pragma once
// The rows on PostgreSQL as the listings and the status read them (ostrel customer list,
// payment list, purchase list, status), beside the stores of records/pg_accounts.h and
// pg_gateway_store.h: every record in table order, the payments of a HASH code, the last
// payments, the journal without its secrets, and the counts and sums of the tables. Records are
// read as the stores read them (texts as their code page 1250 bytes, Konto as its number and its
// text, a payment's date and time apart). They need no seal key and open no store, so a listing
// makes and writes nothing (a store makes pg-seal.key, the schema or the seal's fingerprint when
// they are missing).
//
// Failures throw ERecordsError.
//
// Threads: as the connection (one thread at a time).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pg_session.h"
#include "records/account_store.h"
#include "records/gateway_records.h"

namespace ostrel {

std::vector<TCustomer> PgAllCustomers(TPgConnection& db);
std::vector<TMerchant> PgAllMerchants(TPgConnection& db);
std::vector<TPayment> PgAllPayments(TPgConnection& db);
// At most Count payment records after the record Id, in table order.
std::vector<TPayment> PgPaymentsAfter(TPgConnection& db, std::int64_t id, std::size_t count);
// The last Count payment records, in table order (the newest last).
std::vector<TPayment> PgLastPayments(TPgConnection& db, std::size_t count);

std::vector<TPayment> PgPaymentsByHash(TPgConnection& db, const std::string& hash);

// The journal, oldest first, only the purchases not settled when OpenOnly, at most Limit; the
// HASH codes and session keys left empty.
std::vector<TJournalPurchase> PgPurchases(TPgConnection& db, bool openOnly,
                                          std::size_t limit = SIZE_MAX);
// The journal's figures (Rows, Open, Held), every instance's together.
TTotals PgJournalTotals(TPgConnection& db);

// The tables' figures: records, and the sum of the balances (those never set count as 0).
struct TPgAccountFigures {
  std::int64_t Customers = 0, CustomersKonto = 0;
  std::int64_t Merchants = 0, MerchantsKonto = 0;
  std::int64_t Payments = 0, PaymentsSuma = 0;
};
TPgAccountFigures PgAccountFigures(TPgConnection& db);

}  // namespace ostrel

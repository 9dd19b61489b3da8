/*
 * Runs fixed SELECTs over the caller's connection and turns the result rows into the records and
 * figures the listings show. The account tables share one template that builds its column list
 * from an array of text fields; the payment queries share one column list and hand their rows to
 * PgPaymentRows. The journal and the totals are read by column position. No transaction is begun
 * here, so two calls may see different states of the tables. The public functions turn an
 * EDatabaseError into ERecordsError.
 */
#include "records/pg_listing.h"

#include <limits>

#include "platform/db_error.h"
#include "platform/db_table.h"
#include "records/account_texts.h"
#include "records/pg_accounts.h"
#include "records/records_error.h"

namespace ostrel {
namespace {

// The select list and the reading loop both follow the order of texts: rowid is column 0, Konto
// column 1, and texts[c] column c + 2, so texts[0] is read from column 2.
template <class Record, std::size_t N>
std::vector<Record> AllAccounts(TPgConnection& db, const char* table,
                                const TextField<Record> (&texts)[N]) {
  std::string sql = "SELECT rowid, \"Konto\"";
  for (const auto& t : texts) sql += ", " + QuoteIdentifier(t.name);
  // The table name goes in unquoted, so it must be a literal, as both callers pass.
  sql += std::string(" FROM ") + table + " ORDER BY rowid";
  TPgRows rows = db.Exec(sql);
  std::vector<Record> out;
  out.reserve(static_cast<std::size_t>(rows.Count()));
  for (int i = 0; i < rows.Count(); ++i) {
    Record r;
    r.Id = rows.Integer(i, 0);
    const std::int64_t konto = rows.Integer(i, 1);
    r.KontoText = rows.IsNull(i, 1) ? "" : std::to_string(konto);
    // A balance outside 32 bits gives Konto 0 while KontoText keeps it whole: 3000000000 becomes 0
    // and "3000000000". A NULL balance has an empty KontoText.
    const bool fits = konto >= std::numeric_limits<std::int32_t>::min() &&
                      konto <= std::numeric_limits<std::int32_t>::max();
    r.Konto = fits ? static_cast<std::int32_t>(konto) : 0;
    for (std::size_t c = 0; c < N; ++c) r.*texts[c].member = rows.Bytes(i, static_cast<int>(c) + 2);
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<TPayment> Payments(TPgConnection& db, std::string_view sql,
                               std::initializer_list<TPgValue> params = {}) {
  return PgPaymentRows(db.Exec(sql, params));
}

// to_char fixes the form of the date and time whatever the session's DateStyle. The trailing space
// lets callers append WHERE or ORDER BY directly.
constexpr char kPaymentColumns[] =
    "SELECT rowid, \"HASH\", to_char(\"Datum\", 'YYYY-MM-DD'), to_char(\"Cas\", 'HH24:MI:SS'), "
    "\"Suma\", \"C_Konta\" "
    "FROM platbyz ";

}  // namespace

std::vector<TCustomer> PgAllCustomers(TPgConnection& db) try {
  return AllAccounts(db, "zakaznik", kCustomerTexts);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::vector<TMerchant> PgAllMerchants(TPgConnection& db) try {
  return AllAccounts(db, "obchod", kMerchantTexts);
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::vector<TPayment> PgAllPayments(TPgConnection& db) try {
  return Payments(db, std::string(kPaymentColumns) + "ORDER BY rowid");
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::vector<TPayment> PgPaymentsByHash(TPgConnection& db, const std::string& hash) try {
  return Payments(db, std::string(kPaymentColumns) + "WHERE \"HASH\" = $1 ORDER BY rowid",
                  {TPgValue::Bytes(hash)});
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::vector<TJournalPurchase> PgPurchases(TPgConnection& db, bool openOnly, std::size_t limit) try {
  // The default limit SIZE_MAX would become -1 in a plain cast, and PostgreSQL refuses a negative
  // LIMIT; it is cut to INT64_MAX instead.
  const std::int64_t most =
      limit > static_cast<std::size_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(limit);
  TPgRows rows = db.Exec(
      std::string(
          "SELECT \"Id\", \"Stage\", \"Amount\", \"Debit\", \"Steps\", \"MerchantAccount\", "
          "\"IssuerPublicKey\", \"AcquirerPublicKey\", \"OpenedAt\", \"DebitSentAt\", "
          "\"UpdatedAt\", "
          "\"Outcome\" FROM ostrel_purchase ") +
          (openOnly ? "WHERE NOT \"Settled\" " : "") + "ORDER BY \"Id\" LIMIT $1",
      {most});
  std::vector<TJournalPurchase> out;
  for (int i = 0; i < rows.Count(); ++i) {
    TJournalPurchase p;
    p.Id = rows.Integer(i, 0);
    p.Stage = static_cast<int>(rows.Integer(i, 1));
    p.Amount = rows.Integer(i, 2);
    p.Debit = static_cast<int>(rows.Integer(i, 3));
    p.Steps = static_cast<int>(rows.Integer(i, 4));
    p.MerchantAccount = rows.Bytes(i, 5);
    p.IssuerPublicKey = rows.Bytes(i, 6);
    p.AcquirerPublicKey = rows.Bytes(i, 7);
    p.OpenedAt = rows.Integer(i, 8);
    p.DebitSentAt = rows.Integer(i, 9);
    p.UpdatedAt = rows.Integer(i, 10);
    p.Outcome = rows.Bytes(i, 11);
    out.push_back(std::move(p));
  }
  return out;
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

TTotals PgJournalTotals(TPgConnection& db) try {
  // sum over no rows is NULL, hence COALESCE; the cast brings a numeric sum back to bigint, and
  // one too large fails the query instead of wrapping.
  TPgRows rows = db.Exec(
      "SELECT COALESCE(sum(\"Rows\"), 0)::bigint, COALESCE(sum(\"Open\"), 0)::bigint, "
      "COALESCE(sum(\"Held\"), 0)::bigint FROM ostrel_purchase_totals");
  return {rows.Integer(0, 0), rows.Integer(0, 1), rows.Integer(0, 2)};
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::vector<TPayment> PgPaymentsAfter(TPgConnection& db, std::int64_t id, std::size_t count) try {
  // The caller pages by passing the last Id it got: with records 1, 2 and 5, id 2 returns only 5.
  const std::int64_t limit =
      count > static_cast<std::size_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(count);
  return Payments(db, std::string(kPaymentColumns) + "WHERE rowid > $1 ORDER BY rowid LIMIT $2",
                  {id, limit});
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

std::vector<TPayment> PgLastPayments(TPgConnection& db, std::size_t count) try {
  const std::int64_t limit =
      count > static_cast<std::size_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(count);
  // The inner query takes the newest records, the outer one turns them back into table order: of 1
  // to 5 with count 2, it picks 5 and 4 and returns 4, 5.
  return Payments(db,
                  std::string("SELECT * FROM (") + kPaymentColumns +
                      "ORDER BY rowid DESC LIMIT $1) AS last ORDER BY 1",
                  {limit});
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

TPgAccountFigures PgAccountFigures(TPgConnection& db) try {
  // One statement, so the six figures come from one snapshot. Their order must stay that of the
  // members of TPgAccountFigures, which are filled by position.
  TPgRows rows = db.Exec(
      "SELECT (SELECT count(*) FROM zakaznik), (SELECT COALESCE(sum(\"Konto\"), 0)::bigint FROM "
      "zakaznik), "
      "(SELECT count(*) FROM obchod), (SELECT COALESCE(sum(\"Konto\"), 0)::bigint FROM obchod), "
      "(SELECT count(*) FROM platbyz), (SELECT COALESCE(sum(\"Suma\"), 0)::bigint FROM platbyz)");
  return {rows.Integer(0, 0), rows.Integer(0, 1), rows.Integer(0, 2),
          rows.Integer(0, 3), rows.Integer(0, 4), rows.Integer(0, 5)};
} catch (const EDatabaseError& e) {
  ThrowRecordsError(e);
}

}  // namespace ostrel

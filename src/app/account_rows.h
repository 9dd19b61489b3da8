#pragma once
// The records of the tables and the journal as the command line shows them: a table for
// people (columns padded, numbers to the right) or JSON for programs, texts in UTF-8.
//
// Threads: any.
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/db_session.h"
#include "records/accounts.h"
#include "records/gateway_store.h"

namespace ostrel {

// A record as (field, value) pairs; the fields in Numbers are unquoted in JSON.
struct Row {
  std::vector<std::pair<std::string, std::string>> texts;
  std::set<std::string> numbers;
};

std::string JsonString(const std::string& utf8);
std::string JsonObject(const Row& row);
// Rows under Header, or as a JSON array.
void PrintRows(const std::vector<Row>& rows, const std::vector<std::string>& header, bool json);
std::vector<std::string> Header(const Row& sample);

Row CustomerRow(const TCustomer& c);
Row MerchantRow(const TMerchant& m);
Row PaymentRow(const TPayment& p);
Row PurchaseRow(const TJournalPurchase& p);
// "24.12.2026 22:45:30" in local time; empty for 0.
std::string UnixTime(std::int64_t ms);

// The three tables of a folder, opened as the window opens them.
struct Tables {
  // ReadOnly: for a listing, which writes nothing in the folder (it may be read-only).
  explicit Tables(const std::string& folder, bool read_only = false);
  TSession session;
  std::optional<TAccounts> accounts;
};

}  // namespace ostrel

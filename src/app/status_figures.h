#pragma once
// What `ostrel status` tells of a data folder's tables, read in the same few steps whatever
// their size: the counts and sums from the summaries kept beside the tables
// (records/table_totals.h), the oldest open purchases and the last payments by their keys.
// Only reads; a folder an older build made (no summaries yet) is counted row by row instead.
//
// Threads: any; it opens its own read-only session.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "records/accounts.h"
#include "records/gateway_store.h"

namespace ostrel {

struct StatusFigures {
  bool journal = false;  // the folder has a purchase journal
  std::int64_t purchases_open = 0, purchases_held = 0;
  std::vector<TJournalPurchase> oldest_open;  // at most the number asked for; keys wiped
  std::int64_t customers = 0, customers_konto = 0, customers_odd = 0;
  std::int64_t merchants = 0, merchants_konto = 0, merchants_odd = 0;
  std::int64_t payments = 0;
  std::vector<TPayment> last_payments;  // oldest first
};

// Reads Folder's figures; the tables must be there (throws EDatabaseError otherwise).
StatusFigures ReadStatusFigures(const std::string& folder, std::size_t open_shown, std::size_t payments_shown);

}  // namespace ostrel

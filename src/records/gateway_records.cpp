/*
 * Empties a purchase's session keys, and paces the removal of old settled purchases that
 * DropSettledBefore carries out.
 */
#include "records/gateway_records.h"

namespace ostrel {

void TJournalPurchase::Wipe() {
  IssuerSessionKey.clear();
  AcquirerSessionKey.clear();
}

void TGatewayRecords::DropSettledWhenDue(int keep_days) {
  if (keep_days <= 0 || ReadsOnly()) return;
  const auto now = std::chrono::steady_clock::now();
  // A zero last_drop_ means no look yet, so the first call goes ahead.
  if (!drop_left_some_ && last_drop_ != std::chrono::steady_clock::time_point{} &&
      now - last_drop_ < std::chrono::hours(1)) {
    return;
  }
  last_drop_ = now;
  const std::int64_t unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
  try {
    // Widened before multiplying: 30 days are 2,592,000,000 ms, more than a 32-bit int holds.
    drop_left_some_ =
        DropSettledBefore(unix_ms - static_cast<std::int64_t>(keep_days) * 24 * 3600 * 1000,
                          kDropBatch) == kDropBatch;
  } catch (const std::exception&) {
    // Dropped at the next look; nothing depends on it meanwhile.
    drop_left_some_ = false;
  }
}

}  // namespace ostrel

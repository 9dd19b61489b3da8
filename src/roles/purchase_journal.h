#pragma once
// A purchase as its journal row holds it, and back: what a restart reads is what was written.
// Every field of the row is named once (purchase_journal.cpp), and the three functions walk
// that one list, so a field added to the row is written, read back and compared alike.
//
// Threads: any (pure).
#include "records/gateway_store.h"
#include "roles/purchase.h"

namespace ostrel {

// The row of Purchase (its UpdatedAt left 0: the writer stamps it).
TJournalPurchase ToJournal(const GatewayPurchase& purchase);
// The purchase a row holds, as a restart finds it: none of this run's tries.
GatewayPurchase FromJournal(const TJournalPurchase& row);
// Whether the two would be written as different rows: when a step must write the row.
bool JournalDiffers(const GatewayPurchase& a, const GatewayPurchase& b);

}  // namespace ostrel

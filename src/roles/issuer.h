#pragma once
// The Issuer, the customer's bank: answers the customer's enquiries (balance, payment
// listing, the gateway's address) and the Payment gateway's requests during a purchase (find
// the customer, debit the account, complete the payment record).
//
// Threads: the engine thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "records/accounts.h"
#include "roles/role_context.h"

namespace ostrel {

// What the Issuer keeps in memory between messages: the HASH code the gateway's 5 named, under
// its session key, for the payment record. The debits and packets it applied are in its file
// (TAccounts::IssuerMemory), so they outlive a restart.
struct IssuerLedger {
  Secret lookup_session_key;
  Secret lookup_hash;
};

struct IssuerContext : RoleContext {
  TAccounts& accounts;
  IssuerLedger& ledger;
};

// Handles one datagram that reached the Issuer's port. Errors pass to the caller.
void ProcessIssuerMessage(IssuerContext& c, const std::string& packet, const std::string& from);

// The payment listing of the answer 13: one line per payment, each ending in CR LF.
std::string PaymentListingLine(const TPayment& payment);

}  // namespace ostrel

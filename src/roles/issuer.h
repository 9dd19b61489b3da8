#pragma once
// The Issuer, the customer's bank: answers the customer's enquiries (balance, payment
// listing, the gateway's address) and the Payment gateway's requests during a purchase (find
// the customer, debit the account, complete the payment record).
//
// Threads: the engine thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "records/account_store.h"
#include "roles/conversations.h"
#include "roles/role_context.h"

namespace ostrel {

// What the Issuer keeps of a purchase between messages is in its keyring (the role state's
// IssuerKeyring: each purchase's conversation with what its lookup found); the debits and
// packets it applied are in its store (TAccountStore::IssuerMemory), so they outlive a restart.
struct IssuerContext : RoleContext {
  TAccountStore& accounts;  // SQLite files or a PostgreSQL database (records/account_store.h)
  // The conversations with the wallets, one per address: each has its own keys.
  ConversationTable& wallets;
};

// Handles one datagram that reached the Issuer's port. Errors pass to the caller.
void ProcessIssuerMessage(IssuerContext& c, const std::string& packet, const std::string& from);

// The payment listing of the answer 13: one line per payment, each ending in CR LF.
std::string PaymentListingLine(const TPayment& payment);

}  // namespace ostrel

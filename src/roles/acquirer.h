#pragma once
// The Acquirer, the merchant's bank: tells the merchant the Payment gateway's address and,
// during a purchase, finds the merchant for the gateway and credits the merchant's account.
//
// Threads: the engine thread only.
#include <string>

#include "records/account_store.h"
#include "roles/role_context.h"

namespace ostrel {

struct AcquirerContext : RoleContext {
  TAccountStore& accounts;  // with the packets applied (AcquirerMemory), so a repeat changes nothing
  // The conversations with the shops, one per address: each has its own keys.
  ConversationTable& shops;
};

// Handles one datagram that reached the Acquirer's port. Errors pass to the caller.
void ProcessAcquirerMessage(AcquirerContext& c, const std::string& packet,
                            const std::string& from);

}  // namespace ostrel

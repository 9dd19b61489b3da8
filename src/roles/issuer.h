#pragma once
// The Issuer, the customer's bank: answers the customer's enquiries (balance, payment
// listing, the gateway's address) and the Payment gateway's requests during a purchase (find
// the customer, debit the account, complete the payment record).
//
// Threads: the engine thread only.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "records/accounts.h"
#include "roles/role_context.h"

namespace ostrel {

// The debits the Issuer has applied, each with the session key of the purchase it belongs to,
// so a reversal undoes exactly one debit of that purchase, once.
struct IssuerDebit {
  std::string session_key;
  std::string account;
  std::string hash;
  std::int64_t debit = 0;
  std::int64_t payment_id = 0;
  bool reversed = false;
};

// The 8s applied, each under its session key: UDP may deliver a datagram twice.
struct AppliedPackets {
  std::vector<std::pair<std::string, std::string>> applied;  // session key, packet
  bool Contains(const std::string& session_key, const std::string& packet) const;
  void Add(const std::string& session_key, const std::string& packet);
  ~AppliedPackets();
};

struct IssuerLedger {
  AppliedPackets transfers;
  // The HASH code the gateway's 5 named, under its session key: the payment record's HASH.
  std::string lookup_session_key;
  std::string lookup_hash;
  std::vector<IssuerDebit> debits;  // newest last; only the last few purchases are kept
  IssuerDebit* Find(const std::string& session_key);
  void Add(IssuerDebit debit);
  ~IssuerLedger();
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

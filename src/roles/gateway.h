#pragma once
// The Payment gateway: drives a purchase between the wallet, the shop, the Issuer and the
// Acquirer. It touches no table; the banks change the accounts on its messages. Every change
// of a purchase's stage is recorded in the journal before the datagrams that depend on it go,
// and a purchase an earlier run left unsettled is finished from the journal at start.
//
// Threads: the engine thread only.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "records/gateway_records.h"
#include "roles/gateway_peer_keys.h"
#include "roles/purchase.h"
#include "roles/role_context.h"

namespace ostrel {

struct GatewayContext : RoleContext {
  // Each shop's purchase under way, or its last one, oldest first. Each 3 from a shop opens
  // one, which replaces only that shop's own; a purchase completes only when the Issuer has
  // applied the debit (its 11) and the merchant's account has come (the Acquirer's 6), in
  // whichever order the two arrive.
  std::list<GatewayPurchase>& purchases;
  // The journal, and the digests of every customer's section and amount packet of a purchase
  // whose debit went.
  TGatewayRecords& store;  // brana.db, or a PostgreSQL database shared by several instances
  // Purchases whose credit or reversal is not confirmed yet that are no shop's last: of an
  // earlier run, or replaced by a newer purchase of their shop.
  std::vector<GatewayPurchase>& settling;
  // The gateway's conversations with the wallets and with the shops, by the peer's address.
  ConversationTable& wallets;
  ConversationTable& shops;
  // False while the server stops: a new 3 is refused.
  bool taking_purchases = true;
  // How long settled purchases stay in the journal (the banks' MemoryDays).
  int keep_days = 7;
  // How many purchases may be under way at once; a 3 beyond them is refused (25).
  std::size_t most_purchases = 64;
  // The key pairs announced to wallets and shops, rotated; none: the gateway's own pair, as
  // its banks know it, serves them too.
  GatewayPeerKeys* peer_keys = nullptr;
  // The name this instance writes in a shared journal ([Store] Instance): its start settles
  // the open purchases of this name only, not those another instance is working on.
  std::string instance;
  // When this instance's journal was last looked through for open rows it does not hold (a
  // row whose commit went through while its answer was lost, the database gone meanwhile):
  // such a row is settled as at start, at most once a kJournalSweep. None: never looked.
  std::chrono::steady_clock::time_point* last_sweep = nullptr;
};

inline constexpr std::chrono::seconds kJournalSweep{30};

// The deadlines of the gateway's waits: a purchase under way not complete when the debit
// timeout has run out since its debit (the debit is reversed and the purchase ends), and the
// next try of a credit or reversal not confirmed. Call GatewayTimer whenever the clock may
// have passed NextGatewayDeadline.
void GatewayTimer(GatewayContext& c);
std::optional<std::chrono::steady_clock::time_point> NextGatewayDeadline(
    const std::list<GatewayPurchase>& purchases, const std::vector<GatewayPurchase>& settling,
    int debit_timeout_ms);

// Whether the gateway's purchase Id is under way among Purchases.
bool PurchaseUnderWay(const std::list<GatewayPurchase>& purchases, std::int64_t id);

// Takes up what the journal holds unsettled from an earlier run of this instance (c.instance;
// brana.db is one instance's whole journal): a purchase whose debit may
// stand and whose credit did not go is reversed, one whose credit went is completed, one
// that moved no money is closed. The notices to the customer and the merchant are not sent
// again. Settled purchases older than KeepDays leave the journal. Call once at start, before
// any datagram is handled.
void SettleJournal(GatewayContext& c, int keep_days = 7);

// Handles one datagram that reached the gateway's port: Packet as received, From the
// sender's dotted address. Errors of the transport pass to the caller.
void ProcessGatewayMessage(GatewayContext& c, const std::string& packet, const std::string& from);

}  // namespace ostrel

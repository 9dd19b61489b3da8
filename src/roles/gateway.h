#pragma once
// The Payment gateway: drives a purchase between the wallet, the shop, the Issuer and the
// Acquirer. It touches no table; the banks change the accounts on its messages. Every change
// of a purchase's stage is recorded in the journal before the datagrams that depend on it go,
// and a purchase an earlier run left unsettled is finished from the journal at start.
//
// Threads: the engine thread only.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/gateway_store.h"
#include "roles/purchase.h"
#include "roles/role_context.h"

namespace ostrel {

struct GatewayContext : RoleContext {
  // The purchase under way, or the last one. Each 3 from the merchant opens one; it completes
  // only when the Issuer has applied the debit (its 11) and the merchant's account has come
  // (the Acquirer's 6), in whichever order the two arrive.
  GatewayPurchase& purchase;
  // The journal, and the digests of every customer's section and amount packet that took
  // part in a purchase.
  TGatewayStore& store;
  // The digest of the customer's section of the last transfer request (79), while no
  // purchase has taken it; also when an earlier purchase took it, so that the 3 after a
  // spent section is refused too.
  std::string& request_section;
  // Purchases other than the last whose credit or reversal is not confirmed yet: of an
  // earlier run, or replaced by a newer purchase.
  std::vector<GatewayPurchase>& settling;
  // False while the server stops: a new 3 is refused.
  bool taking_purchases = true;
  // How long settled purchases stay in the journal (the banks' MemoryDays).
  int keep_days = 7;
};

// The deadlines of the gateway's waits: the purchase under way not complete when the debit
// timeout has run out since its debit (the debit is reversed and the purchase ends), and the
// next try of a credit or reversal not confirmed. Call GatewayTimer whenever the clock may
// have passed NextGatewayDeadline.
void GatewayTimer(GatewayContext& c);
std::optional<std::chrono::steady_clock::time_point> NextGatewayDeadline(
    const GatewayPurchase& purchase, const std::vector<GatewayPurchase>& settling,
    int debit_timeout_ms);

// Takes up what the journal holds unsettled from an earlier run: a purchase whose debit may
// stand and whose credit did not go is reversed, one whose credit went is completed, one
// that moved no money is closed. The notices to the customer and the merchant are not sent
// again. Settled purchases older than KeepDays leave the journal. Call once at start, before
// any datagram is handled.
void SettleJournal(GatewayContext& c, int keep_days = 7);

// Handles one datagram that reached the gateway's port: Packet as received, From the
// sender's dotted address. Errors of the transport pass to the caller.
void ProcessGatewayMessage(GatewayContext& c, const std::string& packet, const std::string& from);

}  // namespace ostrel

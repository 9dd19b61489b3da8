#pragma once
// The Payment gateway: drives a purchase between the wallet, the shop, the Issuer and the
// Acquirer. It touches no table; the banks change the accounts on its messages.
//
// Threads: the engine thread only.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "records/gateway_store.h"
#include "roles/role_context.h"

namespace ostrel {

// The purchase under way, as the gateway follows it. Each 3 from the merchant opens one; it
// completes only when the Issuer has applied the debit (its 11) and the merchant's account has
// come (the Acquirer's 6), in whichever order the two arrive. A refused debit (the Issuer's
// 23) ends it without completing.
enum class DebitOutcome { kUnknown, kApplied, kRefused };

struct GatewayPurchase {
  bool opened = false;     // a 3 opened it
  std::string opening_packet;  // that 3, to know it again when UDP delivers it twice
  bool ended = false;      // completed, or ended without completing
  bool complete = false;   // the success was announced
  std::int32_t amount = 0;
  DebitOutcome debit = DebitOutcome::kUnknown;
  bool merchant_account_in = false;  // the Acquirer's 6 has come
  std::string merchant_account;
  // The debit (8) went out at DebitSentAt under DebitSessionKey; a reversal goes under the
  // same key, so the Issuer can tell which debit it undoes.
  bool debit_sent = false;
  std::chrono::steady_clock::time_point debit_sent_at{};
  std::string debit_session_key;
  // The Acquirer's key of this purchase, to open a refused credit's 24 that comes after the
  // end of the purchase has cleared the key from the role state.
  std::string acquirer_session_key;
  bool reversal_sent = false;
  // The steps already taken, so a repeated datagram changes nothing.
  bool issuer_key_made = false;    // 98
  bool acquirer_key_made = false;  // 97
  // The digest of the customer's section this purchase took (at 98, when it names the
  // customer to the Issuer); empty until then.
  std::string customer_section;

  bool UnderWay() const { return opened && !ended; }
};

struct GatewayContext : RoleContext {
  GatewayPurchase& purchase;
  // The digests of every customer's section and amount packet that took part in a purchase.
  TGatewayStore& store;
  // The digest of the customer's section of the last transfer request (79), while no
  // purchase has taken it.
  std::string& request_section;
};

// The purchase not complete when the debit timeout has run out since the 8 (the debit's
// outcome or the merchant's account has not come): the gateway reverses the debit and ends
// the purchase. Call it whenever the clock may have
// passed NextGatewayDeadline.
void GatewayTimer(GatewayContext& c);
std::optional<std::chrono::steady_clock::time_point> NextGatewayDeadline(
    const GatewayPurchase& purchase, int debit_timeout_ms);

// Handles one datagram that reached the gateway's port: Packet as received, From the
// sender's dotted address. Errors of the transport pass to the caller.
void ProcessGatewayMessage(GatewayContext& c, const std::string& packet, const std::string& from);

}  // namespace ostrel

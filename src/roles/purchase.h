#pragma once
// A purchase as the Payment gateway follows it: a stage and the facts the stage rests on, and
// one pure function from (purchase, event) to (next purchase, actions). The handlers of the
// gateway's messages feed it events; the journal records its output before the actions are
// carried out, so a purchase can be finished after a crash from what the journal holds.
//
// Threads: the engine thread only (the function itself is pure).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/secret.h"

namespace ostrel {

enum class PurchaseStage : std::uint8_t {
  kNone = 0,         // no purchase yet
  kOpened = 1,       // a 3 was taken: the Issuer's conversation is opened (95)
  kIssuerKeyed = 2,  // the Issuer's key came: its session key and the customer went (87, 5)
  kDebitSent = 3,    // the Issuer named the account: the debit went (8), the Acquirer's opened
  kCompleted = 4,    // debit applied and merchant's account in: the credit and the notices went
  kReversing = 5,    // ended without completing after the debit went: its reversal is out
  kEnded = 6,        // ended before any money could move, or with the debit refused
  kSettled = 7,      // the credit or the reversal is confirmed: nothing is left to do
  kHeld = 8,         // the parties were told it is done, but the credit was refused: the
                     // operator's to put right; never reversed, nothing more is sent
};
const char* PurchaseStageName(PurchaseStage stage);  // "opened", "debit sent", ...

// kAssumed: sent to an Issuer that follows the protocol document, which says nothing of a
// debit it applies; taken as applied unless it refuses (23).
enum class DebitOutcome : std::uint8_t { kUnknown = 0, kApplied = 1, kRefused = 2, kAssumed = 3 };

enum class PurchaseAction;

// How this run of the gateway carries a purchase out: its tries and its journal writes. Not a
// fact of the purchase (the journal never holds it, the machine never reads it); kept by the
// gateway's handlers and timer.
struct PurchaseRun {
  // While its credit or reversal is not confirmed, it is sent again at NextTry until
  // TryUntil.
  std::chrono::steady_clock::time_point next_try{}, try_until{};
  int tries = 0;
  // Its wait of this run is over and the bank still silent: it goes on at the slower pace
  // and keeps no stop of the server waiting.
  bool waited_out = false;
  // Its latest step could not be written to the journal (a full disk): the step's actions
  // wait here, and the row is written again at NextTry, then they go. The journal holds
  // RecordedStage meanwhile.
  bool unrecorded = false;
  PurchaseStage recorded_stage = PurchaseStage::kNone;
  std::vector<PurchaseAction> held_actions;
  // The single-use digests its debit takes: its 3's (AmountDigest) and its customer's
  // section's (the purchase's CustomerSection), each with the peer pair it was opened under.
  // They are recorded with the row that says the debit went, in one transaction with the look
  // that no other purchase took them first. While they are pending a copy of either may be in
  // another purchase under way too (a recording sent while the first was before the bank):
  // only the first of them to reach its debit goes on.
  std::string amount_digest;
  std::int64_t amount_key_id = 0, section_key_id = 0;
  bool digests_pending = false;
};

// The facts of a purchase. Only PurchaseStep changes them (NewPurchase makes one, the journal
// reads one back); Id is the journal's name for it, given when it is first written.
struct GatewayPurchase {
  std::int64_t id = 0;  // its row in the journal; 0 until first recorded
  PurchaseStage stage = PurchaseStage::kNone;
  std::string opening_packet;  // the 3, to know it again when UDP delivers it twice
  std::int32_t amount = 0;
  DebitOutcome debit = DebitOutcome::kUnknown;
  std::string merchant_account;
  Secret customer_hash, merchant_hash;
  // The session keys of this purchase's two bank conversations: the debit and its reversal go
  // under the Issuer's, the credit under the Acquirer's. With the banks' public keys, what a
  // settlement after a restart needs to send them again.
  Secret issuer_session_key, acquirer_session_key;
  std::string issuer_public_key, acquirer_public_key;
  std::string customer_section;  // the digest of the customer's section this purchase took
  // When the debit went, by the engine's clock and by the wall clock (a restart keeps only
  // the latter); the deadline of the debit wait is counted from it.
  std::chrono::steady_clock::time_point debit_sent_at{};
  std::int64_t debit_sent_unix_ms = 0;
  std::int64_t opened_unix_ms = 0;
  std::string outcome;  // how it ended, for the listing (UTF-8)
  PurchaseRun run;
  // Where its shop and its wallet are reached: the gateway's conversations with them, found by
  // these addresses. Not journaled (a settlement after a restart tells neither party again).
  std::string shop_address, wallet_address;
  // Steps of the two bank conversations, which run side by side once the debit went; a
  // repeated datagram of a step taken changes nothing.
  bool issuer_keyed = false;         // 98 taken: the Issuer's session key and the customer went
  bool acquirer_keyed = false;       // 97 taken: the Acquirer's session key and the merchant went
  bool merchant_account_in = false;  // the Acquirer's 6 has come
  bool credited = false;             // the credit went (the purchase completed)
  bool reversal_sent = false;
  // Banks that follow the protocol document: they confirm nothing (no 11, 12 or 14), so a
  // money message goes to them once and is recorded as sent, unconfirmed. Fixed when the
  // purchase opens.
  bool issuer_follows_document = false;
  bool acquirer_follows_document = false;

  bool Opened() const { return stage != PurchaseStage::kNone; }
  bool UnderWay() const {
    return stage == PurchaseStage::kOpened || stage == PurchaseStage::kIssuerKeyed ||
           stage == PurchaseStage::kDebitSent;
  }
  bool Ended() const { return Opened() && !UnderWay(); }
  bool DebitSent() const { return debit_sent_unix_ms != 0; }
  // Whether the debit may stand: it went and was not refused.
  bool DebitMayStand() const { return DebitSent() && debit != DebitOutcome::kRefused; }
  // Whether money is still to be put right: a credit or a reversal not confirmed.
  bool Unsettled() const { return stage == PurchaseStage::kCompleted || stage == PurchaseStage::kReversing; }

  // Scrubs and empties the keys (a Secret scrubs itself when the purchase goes or is assigned
  // over; this lets go of them earlier).
  void Wipe();
};

struct PurchaseEvent {
  enum Kind {
    kIssuerKey,        // the Issuer's public key (98), with the session key made for it
    kCustomerAccount,  // the Issuer named the customer's account (7)
    kAcquirerKey,      // the Acquirer's public key (97), with the session key made for it
    kMerchantAccount,  // the Acquirer named the merchant's account (6)
    kDebitApplied,     // the Issuer committed this purchase's debit (11)
    kIssuerFailed,     // the Issuer refused or failed (23, or an error text in 7)
    kAcquirerFailed,   // the Acquirer refused or failed (24, or an error text in 6)
    kDeadline,         // the debit wait ran out before the purchase completed
    kReplaced,         // a new purchase (another 3) takes this one's place
    kReversalDone,     // the Issuer confirmed the reversal (14)
    kCreditDone,       // the Acquirer confirmed the credit (12)
    kRestart,          // the journal's row taken up at start: what this run must finish
    kRepeated,         // its debit was to go, but another purchase's debit took its 3 or its
                       // customer's section first: nothing of its debit went, it ends
  };
  PurchaseEvent(Kind kind, std::string text = {}, Secret session_key = {})
      : kind(kind), text(std::move(text)), session_key(std::move(session_key)) {}

  Kind kind;
  std::string text;         // the account (7, 6), the bank's public key (98, 97), an amount
  Secret session_key;       // the bank's session key it came or goes under
  // With kIssuerKey: the HASH codes the lookups go with, and the digest of the customer's
  // section the purchase takes (empty when taken before); with kAcquirerKey the merchant's.
  Secret customer_hash, merchant_hash;
  std::string customer_section;
  std::chrono::steady_clock::time_point now{};
  std::int64_t unix_ms = 0;
};

enum class PurchaseAction {
  kIssuerLookup,     // 87 with the Issuer's session key, the pause, 5 with the customer
  kDebit,            // 8 with the negated amount to the Issuer, 95 to the Acquirer
  kAcquirerLookup,   // 87 with the Acquirer's session key, the pause, 4 with the merchant
  kComplete,         // the credit, the 6 for the Issuer's record, 9, 10 and the 20s
  kReverse,          // the amount back to the Issuer, under the debit's key
  kAwaitingDebit,    // say that the debit's confirmation is awaited
  kAwaitingMerchant, // say that the merchant's account is awaited
  kRepeat,           // a step already taken: nothing changes
  kNoPurchase,       // the message belongs to no purchase under way
  kOfRefused,        // the message belongs to a refused purchase
  kHold,             // say that the purchase waits for the operator
  kDebitConfirmed,   // say that the Issuer committed the debit
  kCreditConfirmed,  // say that the credit is confirmed: settled
  kReversalConfirmed,  // say that the reversal is confirmed: settled
  kNothingReversed,  // say that the Issuer had nothing to reverse: settled
  // At start (kRestart), for a row an earlier run left open:
  kStillHeld,        // say that it still waits for the operator; nothing is sent
  kHoldUnconfirmed,  // a bank that confirms nothing may have applied it: held, nothing sent
  kResumeCredit,     // the credit goes again until confirmed
  kResumeReversal,   // the debit is undone, again until confirmed
  kClosedAtStart,    // no money moved: closed
};

struct PurchaseTransition {
  GatewayPurchase next;
  std::vector<PurchaseAction> actions;
};

// What Event does to Purchase. Pure: the same purchase and event give the same result.
PurchaseTransition PurchaseStep(const GatewayPurchase& purchase, const PurchaseEvent& event);

// Before a bank's step message is opened: nothing when it is to be handled, else what to say
// (kRepeat for a step already taken, kNoPurchase or kOfRefused when no purchase is under way).
// For kIssuerKey, kCustomerAccount, kAcquirerKey and kMerchantAccount.
std::optional<PurchaseAction> PurchaseGate(const GatewayPurchase& purchase, PurchaseEvent::Kind step);

// A new purchase opened by a 3 of Amount; whether each bank follows the protocol document is
// fixed for the purchase here.
GatewayPurchase NewPurchase(std::int32_t amount, std::string opening_packet, std::int64_t unix_ms,
                            bool issuer_follows_document = false,
                            bool acquirer_follows_document = false);

}  // namespace ostrel

#include "roles/purchase.h"

namespace ostrel {
namespace {

using A = PurchaseAction;
using E = PurchaseEvent;
using S = PurchaseStage;

// The purchase ends without completing: a debit that may stand is undone.
void EndWithReversal(PurchaseTransition& t) {
  GatewayPurchase& p = t.next;
  if (p.DebitMayStand()) {
    p.reversal_sent = true;
    if (p.issuer_follows_document) {
      // Sent once: such an Issuer would apply a second one as well.
      p.stage = S::kSettled;
      p.outcome = "reversal sent, unconfirmed";
    } else {
      p.stage = S::kReversing;
      p.outcome = "reversing";
    }
    t.actions.push_back(A::kReverse);
  } else {
    p.stage = S::kEnded;
    p.outcome = p.debit == DebitOutcome::kRefused ? "debit refused" : "ended before the debit";
  }
}

// Completes when both halves are in; otherwise says which one is awaited.
void TryComplete(PurchaseTransition& t) {
  GatewayPurchase& p = t.next;
  const bool debited = p.debit == DebitOutcome::kApplied || p.debit == DebitOutcome::kAssumed;
  if (debited && p.merchant_account_in) {
    p.credited = true;
    if (p.acquirer_follows_document) {
      // Sent once: such an Acquirer would credit a second one as well.
      p.stage = S::kSettled;
      p.outcome = "completed, credit unconfirmed";
    } else {
      p.stage = S::kCompleted;
      p.outcome = "credit sent";
    }
    t.actions.push_back(A::kComplete);
  } else if (p.merchant_account_in) {
    t.actions.push_back(A::kAwaitingDebit);
  } else {
    t.actions.push_back(A::kAwaitingMerchant);
  }
}

// A row an earlier run left open, taken up at start. Nothing of the run survives (no
// purchase is under way any more: its parties have given up on it); only what money may
// have moved is put right.
void Restart(PurchaseTransition& t) {
  GatewayPurchase& p = t.next;
  if (p.stage == S::kHeld) {
    t.actions.push_back(A::kStillHeld);
    return;
  }
  if (p.stage == S::kSettled || p.stage == S::kNone) return;
  const bool to_document_bank = p.stage == S::kCompleted ? p.acquirer_follows_document
                                                          : p.DebitMayStand() && p.issuer_follows_document;
  if (to_document_bank) {
    // A bank that confirms nothing may have applied what went: nothing is sent again, the
    // operator checks with the bank.
    p.stage = S::kHeld;
    p.outcome = "unconfirmed at restart; for the operator";
    t.actions.push_back(A::kHoldUnconfirmed);
  } else if (p.stage == S::kCompleted) {
    t.actions.push_back(A::kResumeCredit);
  } else if (p.DebitMayStand()) {
    // Its credit never went: the debit is undone.
    p.stage = S::kReversing;
    p.reversal_sent = true;
    p.outcome = "reversing";
    t.actions.push_back(A::kResumeReversal);
  } else {
    p.stage = S::kSettled;
    if (p.outcome.empty() || p.outcome == "under way") p.outcome = "closed at start";
    t.actions.push_back(A::kClosedAtStart);
  }
}

}  // namespace

const char* PurchaseStageName(PurchaseStage stage) {
  switch (stage) {
    case S::kNone: return "none";
    case S::kOpened: return "opened";
    case S::kIssuerKeyed: return "issuer keyed";
    case S::kDebitSent: return "debit sent";
    case S::kCompleted: return "completed";
    case S::kReversing: return "reversing";
    case S::kEnded: return "ended";
    case S::kSettled: return "settled";
    case S::kHeld: return "held";
  }
  return "unknown";
}

void GatewayPurchase::Wipe() {
  issuer_session_key.clear();
  acquirer_session_key.clear();
}

GatewayPurchase NewPurchase(std::int32_t amount, std::string opening_packet, std::int64_t unix_ms,
                            bool issuer_follows_document, bool acquirer_follows_document) {
  GatewayPurchase p;
  p.issuer_follows_document = issuer_follows_document;
  p.acquirer_follows_document = acquirer_follows_document;
  p.stage = S::kOpened;
  p.amount = amount;
  p.opening_packet = std::move(opening_packet);
  p.opened_unix_ms = unix_ms;
  p.outcome = "under way";
  return p;
}

std::optional<PurchaseAction> PurchaseGate(const GatewayPurchase& p, PurchaseEvent::Kind step) {
  bool done = false;
  switch (step) {
    case E::kIssuerKey: done = p.issuer_keyed; break;
    case E::kCustomerAccount: done = p.DebitSent(); break;
    case E::kAcquirerKey: done = p.acquirer_keyed; break;
    case E::kMerchantAccount: done = p.merchant_account_in; break;
    default: return std::nullopt;
  }
  // A refusal outranks a repeat: a second 7 after a refused debit gives kOfRefused, while a second
  // 7 after completion gives kRepeat.
  const bool refused = p.Opened() && p.debit == DebitOutcome::kRefused;
  if (done && !refused) return A::kRepeat;
  if (p.UnderWay()) return std::nullopt;
  return refused ? A::kOfRefused : A::kNoPurchase;
}

PurchaseTransition PurchaseStep(const GatewayPurchase& purchase, const PurchaseEvent& e) {
  PurchaseTransition t{purchase, {}};
  GatewayPurchase& p = t.next;
  switch (e.kind) {
    case E::kIssuerKey:
    case E::kCustomerAccount:
    case E::kAcquirerKey:
    case E::kMerchantAccount:
      if (auto gate = PurchaseGate(p, e.kind)) {
        t.actions.push_back(*gate);
        return t;
      }
      break;
    default: break;
  }
  switch (e.kind) {
    case E::kIssuerKey:
      p.issuer_keyed = true;
      p.issuer_public_key = e.text;
      p.issuer_session_key = e.session_key;
      p.customer_hash = e.customer_hash;
      p.merchant_hash = e.merchant_hash;
      if (!e.customer_section.empty()) p.customer_section = e.customer_section;
      if (p.stage == S::kOpened) p.stage = S::kIssuerKeyed;
      t.actions.push_back(A::kIssuerLookup);
      break;
    case E::kCustomerAccount:
      p.stage = S::kDebitSent;
      p.debit_sent_at = e.now;
      p.debit_sent_unix_ms = e.unix_ms != 0 ? e.unix_ms : 1;
      p.issuer_session_key = e.session_key;  // the key the debit goes under
      if (p.issuer_follows_document) p.debit = DebitOutcome::kAssumed;
      t.actions.push_back(A::kDebit);
      break;
    case E::kAcquirerKey:
      p.acquirer_keyed = true;
      p.acquirer_public_key = e.text;
      p.acquirer_session_key = e.session_key;
      p.merchant_hash = e.merchant_hash;
      t.actions.push_back(A::kAcquirerLookup);
      break;
    case E::kMerchantAccount:
      p.merchant_account_in = true;
      p.merchant_account = e.text;
      TryComplete(t);
      break;
    case E::kDebitApplied: {
      const bool ours = p.Opened() && p.DebitSent() && !e.session_key.empty() &&
                        e.session_key == p.issuer_session_key && e.text == std::to_string(p.amount);
      if (!ours) {
        t.actions.push_back(A::kNoPurchase);
      } else if (p.debit == DebitOutcome::kApplied) {
        t.actions.push_back(A::kRepeat);
      } else if (p.debit == DebitOutcome::kAssumed) {
        // The purchase went on as if it were applied already: a completion or a reversal that
        // went on that word stands, and a bank that confirms nothing gets neither twice.
        p.debit = DebitOutcome::kApplied;
        t.actions.push_back(A::kDebitConfirmed);
        if (p.UnderWay()) TryComplete(t);
      } else {
        p.debit = DebitOutcome::kApplied;
        t.actions.push_back(A::kDebitConfirmed);
        if (p.UnderWay()) {
          TryComplete(t);
        } else {
          // It ended without completing (a refusal, a failure, the wait) and the debit stands
          // after all: undone.
          EndWithReversal(t);
        }
      }
      break;
    }
    case E::kIssuerFailed:
      if (!p.UnderWay()) break;
      // Only a debit that went can have been refused; before it, the Issuer refused the
      // purchase (an unknown customer, a key it could not take).
      if (p.DebitSent() && p.debit != DebitOutcome::kApplied) p.debit = DebitOutcome::kRefused;
      EndWithReversal(t);
      if (!p.DebitSent()) p.outcome = "refused by the Issuer before the debit";
      break;
    case E::kAcquirerFailed:
      // After the completion the merchant has been told it is paid: the customer's money is
      // not taken back on the bank's word alone; the operator puts the credit right.
      if (p.stage == S::kCompleted) {
        p.stage = S::kHeld;
        p.outcome = "credit refused after the merchant was told; for the operator";
        t.actions.push_back(A::kHold);
        break;
      }
      if (!p.UnderWay()) break;
      EndWithReversal(t);
      break;
    case E::kDeadline:
    case E::kReplaced:
      if (!p.UnderWay()) break;
      EndWithReversal(t);
      break;
    case E::kReversalDone:
      if (p.stage != S::kReversing) {
        t.actions.push_back(A::kNoPurchase);
        break;
      }
      p.stage = S::kSettled;
      p.outcome = e.text == "0" ? "nothing to reverse" : "reversed";
      t.actions.push_back(e.text == "0" ? A::kNothingReversed : A::kReversalConfirmed);
      break;
    case E::kCreditDone:
      if (p.stage != S::kCompleted) {
        t.actions.push_back(A::kNoPurchase);
        break;
      }
      p.stage = S::kSettled;
      p.outcome = "completed";
      t.actions.push_back(A::kCreditConfirmed);
      break;
    case E::kRestart:
      Restart(t);
      break;
    case E::kRepeated:
      // Comes before anything of the debit went (its row was refused with it): nothing is to
      // be undone, and the row says no debit went.
      if (p.credited) break;
      p.stage = S::kEnded;
      p.debit = DebitOutcome::kUnknown;
      p.debit_sent_at = {};
      p.debit_sent_unix_ms = 0;
      p.reversal_sent = false;
      p.outcome = "refused as a repeated payment";
      break;
  }
  return t;
}

}  // namespace ostrel

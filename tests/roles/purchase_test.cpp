// The gateway's purchase as a stage machine: every event in every stage, repeats and late
// messages included, from one table.
#include <gtest/gtest.h>

#include <functional>

#include "roles/purchase.h"

namespace ostrel {
namespace {

using A = PurchaseAction;
using E = PurchaseEvent;
using S = PurchaseStage;

const std::string kIssuerKey(24, 'i');
const std::string kAcquirerKey(24, 'a');

// Purchases in each stage, as the steps of a purchase leave them.
GatewayPurchase Fresh() { return NewPurchase(250, "03packet", 1000); }
GatewayPurchase Keyed() {
  GatewayPurchase p = Fresh();
  p.stage = S::kIssuerKeyed;
  p.issuer_keyed = true;
  p.issuer_session_key = kIssuerKey;
  return p;
}
GatewayPurchase Debited() {
  GatewayPurchase p = Keyed();
  p.stage = S::kDebitSent;
  p.debit_sent_unix_ms = 2000;
  return p;
}
GatewayPurchase AcquirerKeyed() {
  GatewayPurchase p = Debited();
  p.acquirer_keyed = true;
  p.acquirer_session_key = kAcquirerKey;
  return p;
}
GatewayPurchase Applied() {
  GatewayPurchase p = AcquirerKeyed();
  p.debit = DebitOutcome::kApplied;
  return p;
}
GatewayPurchase MerchantIn() {
  GatewayPurchase p = AcquirerKeyed();
  p.merchant_account_in = true;
  p.merchant_account = "9/0300";
  return p;
}
GatewayPurchase Completed() {
  GatewayPurchase p = Applied();
  p.merchant_account_in = true;
  p.stage = S::kCompleted;
  p.credited = true;
  return p;
}
GatewayPurchase Reversing() {
  GatewayPurchase p = Debited();
  p.stage = S::kReversing;
  p.reversal_sent = true;
  return p;
}
GatewayPurchase Refused() {
  GatewayPurchase p = Debited();
  p.debit = DebitOutcome::kRefused;
  p.stage = S::kEnded;
  return p;
}
GatewayPurchase EndedEarly() {
  GatewayPurchase p = Keyed();
  p.stage = S::kEnded;
  return p;
}
GatewayPurchase Settled() {
  GatewayPurchase p = Completed();
  p.stage = S::kSettled;
  return p;
}

E Event(E::Kind kind, std::string text = "", std::string key = "") {
  E e(kind, std::move(text), Secret(std::move(key)));
  e.unix_ms = 5000;
  return e;
}

struct Case {
  const char* name;
  std::function<GatewayPurchase()> from;
  E event;
  S stage;
  std::vector<A> actions;
  std::function<bool(const GatewayPurchase&)> also = nullptr;
};

TEST(PurchaseMachine, EveryEventInEveryStage) {
  const E issuer_key = Event(E::kIssuerKey, "issuer public", kIssuerKey);
  const E account = Event(E::kCustomerAccount, "111/0100", kIssuerKey);
  const E acquirer_key = Event(E::kAcquirerKey, "acquirer public", kAcquirerKey);
  const E merchant = Event(E::kMerchantAccount, "9/0300");
  const E applied = Event(E::kDebitApplied, "250", kIssuerKey);
  const Case cases[] = {
      // The way through, in either order of the debit's word and the merchant's account.
      {"98 opens the Issuer's conversation", Fresh, issuer_key, S::kIssuerKeyed, {A::kIssuerLookup},
       [](const GatewayPurchase& p) { return p.issuer_keyed && p.issuer_session_key == kIssuerKey; }},
      {"7 sends the debit", Keyed, account, S::kDebitSent, {A::kDebit},
       [](const GatewayPurchase& p) { return p.DebitSent() && p.issuer_session_key == kIssuerKey; }},
      {"97 opens the Acquirer's conversation", Debited, acquirer_key, S::kDebitSent, {A::kAcquirerLookup},
       [](const GatewayPurchase& p) { return p.acquirer_keyed; }},
      {"11 before 6 waits for the merchant", AcquirerKeyed, applied, S::kDebitSent, {A::kAwaitingMerchant},
       [](const GatewayPurchase& p) { return p.debit == DebitOutcome::kApplied; }},
      {"6 after 11 completes", Applied, merchant, S::kCompleted, {A::kComplete},
       [](const GatewayPurchase& p) { return p.credited && p.merchant_account == "9/0300"; }},
      {"6 before 11 waits for the debit", AcquirerKeyed, merchant, S::kDebitSent, {A::kAwaitingDebit}},
      {"11 after 6 completes", MerchantIn, applied, S::kCompleted, {A::kComplete}},
      {"12 settles a completed purchase", Completed, Event(E::kCreditDone, "250"), S::kSettled, {}},
      {"14 settles a reversal", Reversing, Event(E::kReversalDone, "250"), S::kSettled, {},
       [](const GatewayPurchase& p) { return p.outcome == "reversed"; }},
      {"14 of nothing to return settles too", Reversing, Event(E::kReversalDone, "0"), S::kSettled, {},
       [](const GatewayPurchase& p) { return p.outcome == "nothing to reverse"; }},
      // Repeats change nothing.
      {"98 again", Debited, issuer_key, S::kDebitSent, {A::kRepeat}},
      {"7 again", AcquirerKeyed, account, S::kDebitSent, {A::kRepeat}},
      {"97 again", AcquirerKeyed, acquirer_key, S::kDebitSent, {A::kRepeat}},
      {"6 again", MerchantIn, merchant, S::kDebitSent, {A::kRepeat}},
      {"11 again", Applied, applied, S::kDebitSent, {A::kRepeat}},
      {"6 again after completion", Completed, merchant, S::kCompleted, {A::kRepeat}},
      // Words that are not this purchase's debit.
      {"11 before the debit", Keyed, applied, S::kIssuerKeyed, {A::kNoPurchase}},
      {"11 under another key", AcquirerKeyed, Event(E::kDebitApplied, "250", kAcquirerKey), S::kDebitSent,
       {A::kNoPurchase}},
      {"11 of another amount", AcquirerKeyed, Event(E::kDebitApplied, "249", kIssuerKey), S::kDebitSent,
       {A::kNoPurchase}},
      {"12 of a purchase not completed", Debited, Event(E::kCreditDone, "250"), S::kDebitSent, {A::kNoPurchase}},
      {"14 without a reversal", Completed, Event(E::kReversalDone, "250"), S::kCompleted, {A::kNoPurchase}},
      // Refusals and failures.
      {"23 before the debit ends it: no debit to call refused", Keyed, Event(E::kIssuerFailed), S::kEnded, {},
       [](const GatewayPurchase& p) {
         return p.debit == DebitOutcome::kUnknown && p.outcome == "refused by the Issuer before the debit";
       }},
      {"23 of the debit: refused, nothing to undo", AcquirerKeyed, Event(E::kIssuerFailed), S::kEnded, {},
       [](const GatewayPurchase& p) { return p.debit == DebitOutcome::kRefused && p.outcome == "debit refused"; }},
      {"a new 3 before the debit: ended, not refused", Keyed, Event(E::kReplaced), S::kEnded, {},
       [](const GatewayPurchase& p) { return p.outcome == "ended before the debit"; }},
      {"23 after an applied debit undoes it", Applied, Event(E::kIssuerFailed), S::kReversing, {A::kReverse}},
      {"24 before the debit went ends it", Keyed, Event(E::kAcquirerFailed), S::kEnded, {}},
      {"24 after the debit went undoes it", AcquirerKeyed, Event(E::kAcquirerFailed), S::kReversing,
       {A::kReverse}},
      {"24 after completion: held for the operator, never reversed", Completed, Event(E::kAcquirerFailed),
       S::kHeld, {A::kHold}},
      {"24 again while held", [] { GatewayPurchase p = Completed(); p.stage = S::kHeld; return p; },
       Event(E::kAcquirerFailed), S::kHeld, {}},
      {"24 while reversing: once", Reversing, Event(E::kAcquirerFailed), S::kReversing, {}},
      {"the wait ends a debit without word", Debited, Event(E::kDeadline), S::kReversing, {A::kReverse}},
      {"the wait ends an applied debit without merchant", Applied, Event(E::kDeadline), S::kReversing,
       {A::kReverse}},
      {"a new 3 before the debit", Keyed, Event(E::kReplaced), S::kEnded, {}},
      {"a new 3 after the debit", Debited, Event(E::kReplaced), S::kReversing, {A::kReverse}},
      // Late messages after the end.
      {"11 after a refusal: the debit stands after all", Refused, applied, S::kReversing, {A::kReverse},
       [](const GatewayPurchase& p) { return p.debit == DebitOutcome::kApplied; }},
      {"11 while reversing: undone again", Reversing, applied, S::kReversing, {A::kReverse}},
      {"11 after a settled reversal reopens it", [] { GatewayPurchase p = Reversing(); p.stage = S::kSettled; return p; },
       applied, S::kReversing, {A::kReverse}},
      {"97 of a refused purchase", Refused, acquirer_key, S::kEnded, {A::kOfRefused}},
      {"6 of a refused purchase", Refused, merchant, S::kEnded, {A::kOfRefused}},
      {"98 after an early end", EndedEarly, issuer_key, S::kEnded, {A::kRepeat}},
      {"7 after an early end", EndedEarly, account, S::kEnded, {A::kNoPurchase}},
      {"the wait after the end", Completed, Event(E::kDeadline), S::kCompleted, {}},
      {"23 after the end", Completed, Event(E::kIssuerFailed), S::kCompleted, {}},
      {"98 with no purchase", [] { return GatewayPurchase{}; }, issuer_key, S::kNone, {A::kNoPurchase}},
      {"12 after settling", Settled, Event(E::kCreditDone, "250"), S::kSettled, {A::kNoPurchase}},
  };
  for (const Case& c : cases) {
    const GatewayPurchase before = c.from();
    const PurchaseTransition t = PurchaseStep(before, c.event);
    EXPECT_EQ(t.next.stage, c.stage) << c.name << ": " << PurchaseStageName(t.next.stage);
    EXPECT_EQ(t.actions, c.actions) << c.name;
    if (c.also) {
      EXPECT_TRUE(c.also(t.next)) << c.name;
    }
    // Pure: the same input gives the same output, and the input is left as it was.
    const PurchaseTransition again = PurchaseStep(before, c.event);
    EXPECT_EQ(again.next.stage, t.next.stage) << c.name;
    EXPECT_EQ(again.actions, t.actions) << c.name;
    EXPECT_EQ(before.stage, c.from().stage) << c.name;
  }
}

TEST(PurchaseMachine, OnlyADebitThatMayStandIsEverReversed) {
  // Whatever the order of events, a reversal is asked for only after the debit went and while
  // it was not refused, and never for a purchase that completed (its merchant was told).
  const std::vector<E> events = {
      Event(E::kIssuerKey, "k", kIssuerKey),   Event(E::kCustomerAccount, "a", kIssuerKey),
      Event(E::kAcquirerKey, "k", kAcquirerKey), Event(E::kMerchantAccount, "m"),
      Event(E::kDebitApplied, "250", kIssuerKey), Event(E::kIssuerFailed),
      Event(E::kAcquirerFailed),               Event(E::kDeadline),
      Event(E::kCreditDone, "250"),            Event(E::kReversalDone, "250"),
  };
  // Every sequence of four events (with repeats), from a fresh purchase.
  const std::size_t n = events.size();
  for (std::size_t code = 0; code < n * n * n * n; ++code) {
    GatewayPurchase p = Fresh();
    std::size_t rest = code;
    for (int i = 0; i < 4; ++i, rest /= n) {
      const bool confirmed_credit = p.stage == S::kSettled && p.outcome == "completed";
      PurchaseTransition t = PurchaseStep(p, events[rest % n]);
      for (A a : t.actions) {
        if (a != A::kReverse) continue;
        ASSERT_TRUE(p.DebitSent()) << code;
        ASSERT_FALSE(confirmed_credit) << code;
        ASSERT_FALSE(p.credited) << code << ": reversed after the merchant was told";
        ASSERT_NE(t.next.debit, DebitOutcome::kRefused) << code;
      }
      for (A a : t.actions) {
        if (a == A::kComplete) {
          ASSERT_EQ(t.next.debit, DebitOutcome::kApplied) << code;
        }
      }
      p = t.next;
    }
  }
}

}  // namespace
}  // namespace ostrel

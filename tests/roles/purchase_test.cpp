// The gateway's purchase as a stage machine: every event in every stage, repeats and late
// messages included, from one table.
#include <gtest/gtest.h>

#include <functional>

#include "roles/purchase.h"
#include "roles/purchase_journal.h"

namespace ostrel {
namespace {

using A = PurchaseAction;
using E = PurchaseEvent;
using S = PurchaseStage;

// The two session keys differ so that a message under the wrong one can be told apart: the "11
// under another key" row sends kAcquirerKey where the Issuer's key is due and expects kNoPurchase.
const std::string kIssuerKey(24, 'i');
const std::string kAcquirerKey(24, 'a');

// Purchases in each stage, as the steps of a purchase leave them.
GatewayPurchase Fresh() { return NewPurchase(250, "03packet", 1000); }
// Each builder below starts from an earlier one and sets just what its step adds, so a change here
// also reaches the later stages built on it.
GatewayPurchase Keyed() {
  GatewayPurchase p = Fresh();
  p.stage = S::kIssuerKeyed;
  p.issuer_keyed = true;
  p.issuer_session_key = kIssuerKey;
  return p;
}
// The debit is sent but has no answer yet: debit keeps the value NewPurchase gave it, and the
// Acquirer has not been heard.
GatewayPurchase Debited() {
  GatewayPurchase p = Keyed();
  p.stage = S::kDebitSent;
  p.debit_sent_unix_ms = 2000;
  return p;
}
// The stage stays kDebitSent. What the Acquirer's side has done is held in flags beside the stage,
// which is why 97, 6 and 11 can be tested in either order without a stage for each combination.
GatewayPurchase AcquirerKeyed() {
  GatewayPurchase p = Debited();
  p.acquirer_keyed = true;
  p.acquirer_session_key = kAcquirerKey;
  return p;
}
// One step short of completion: the debit is confirmed and the merchant's account is missing.
// MerchantIn is the mirror case, with the account in and no word on the debit.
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
// merchant_account is left empty here, so the row that repeats 6 with "9/0300" must come out as a
// repeat because of merchant_account_in or the stage, not because the texts match.
GatewayPurchase Completed() {
  GatewayPurchase p = Applied();
  p.merchant_account_in = true;
  p.stage = S::kCompleted;
  p.credited = true;
  return p;
}
// Built from Debited, so the reversal went out while the debit's fate was still unknown. A late 11
// therefore brings news, and the rows expect it to ask for the reversal again.
GatewayPurchase Reversing() {
  GatewayPurchase p = Debited();
  p.stage = S::kReversing;
  p.reversal_sent = true;
  return p;
}
// Ended after the debit went, unlike EndedEarly, which ended before it. The difference shows in
// late messages: here 97 and 6 get kOfRefused. The outcome text is not set, so a row that needs it
// fills it in.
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
// Settled by way of the credit. A purchase settled by way of a reversal is built inside its own
// rows from Reversing, because it keeps reversal_sent and reacts differently to a late 11.
GatewayPurchase Settled() {
  GatewayPurchase p = Completed();
  p.stage = S::kSettled;
  return p;
}

// Every event carries the same fixed time, later than the purchase's opening (1000) and its debit
// (2000), so results do not depend on the clock. Events without a text or a session key leave them
// empty.
E Event(E::Kind kind, std::string text = "", std::string key = "") {
  E e(kind, std::move(text), Secret(std::move(key)));
  e.unix_ms = 5000;
  return e;
}

struct Case {
  const char* name;
  // A builder and not a ready purchase, so the loop can make a second, untouched copy to compare
  // with the one it passed to PurchaseStep.
  std::function<GatewayPurchase()> from;
  E event;
  S stage;
  // Compared whole and in order: kDebitConfirmed has to come before kComplete or kReverse, and an
  // empty list means the event must ask for nothing.
  std::vector<A> actions;
  // Optional check of fields beyond stage and actions. It must be tested before it is called,
  // since calling an empty std::function throws.
  std::function<bool(const GatewayPurchase&)> also = nullptr;
};

TEST(PurchaseMachine, EveryEventInEveryStage) {
  const E issuer_key = Event(E::kIssuerKey, "issuer public", kIssuerKey);
  const E account = Event(E::kCustomerAccount, "111/0100", kIssuerKey);
  const E acquirer_key = Event(E::kAcquirerKey, "acquirer public", kAcquirerKey);
  const E merchant = Event(E::kMerchantAccount, "9/0300");
  // The text is the amount and has to match the purchase's 250: the row with "249" under the right
  // key is still answered with kNoPurchase.
  const E applied = Event(E::kDebitApplied, "250", kIssuerKey);
  const Case cases[] = {
      // The way through, in either order of the debit's word and the merchant's account.
      {"98 opens the Issuer's conversation", Fresh, issuer_key, S::kIssuerKeyed, {A::kIssuerLookup},
       [](const GatewayPurchase& p) { return p.issuer_keyed && p.issuer_session_key == kIssuerKey; }},
      {"7 sends the debit", Keyed, account, S::kDebitSent, {A::kDebit},
       [](const GatewayPurchase& p) { return p.DebitSent() && p.issuer_session_key == kIssuerKey; }},
      {"97 opens the Acquirer's conversation", Debited, acquirer_key, S::kDebitSent, {A::kAcquirerLookup},
       [](const GatewayPurchase& p) { return p.acquirer_keyed; }},
      {"11 before 6 waits for the merchant", AcquirerKeyed, applied, S::kDebitSent,
       {A::kDebitConfirmed, A::kAwaitingMerchant},
       [](const GatewayPurchase& p) { return p.debit == DebitOutcome::kApplied; }},
      {"6 after 11 completes", Applied, merchant, S::kCompleted, {A::kComplete},
       [](const GatewayPurchase& p) { return p.credited && p.merchant_account == "9/0300"; }},
      {"6 before 11 waits for the debit", AcquirerKeyed, merchant, S::kDebitSent, {A::kAwaitingDebit}},
      {"11 after 6 completes", MerchantIn, applied, S::kCompleted, {A::kDebitConfirmed, A::kComplete}},
      {"12 settles a completed purchase", Completed, Event(E::kCreditDone, "250"), S::kSettled,
       {A::kCreditConfirmed}},
      {"14 settles a reversal", Reversing, Event(E::kReversalDone, "250"), S::kSettled, {A::kReversalConfirmed},
       [](const GatewayPurchase& p) { return p.outcome == "reversed"; }},
      {"14 of nothing to return settles too", Reversing, Event(E::kReversalDone, "0"), S::kSettled,
       {A::kNothingReversed},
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
         // The debit has to stay kUnknown: marking it kRefused would claim an answer to a debit
         // that was never sent, and the refused state changes how late 97 and 6 are answered.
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
      {"11 after a refusal: the debit stands after all", Refused, applied, S::kReversing,
       {A::kDebitConfirmed, A::kReverse},
       [](const GatewayPurchase& p) { return p.debit == DebitOutcome::kApplied; }},
      {"11 while reversing: undone again", Reversing, applied, S::kReversing, {A::kDebitConfirmed, A::kReverse}},
      {"11 after a settled reversal reopens it", [] { GatewayPurchase p = Reversing(); p.stage = S::kSettled; return p; },
       applied, S::kReversing, {A::kDebitConfirmed, A::kReverse}},
      {"97 of a refused purchase", Refused, acquirer_key, S::kEnded, {A::kOfRefused}},
      {"6 of a refused purchase", Refused, merchant, S::kEnded, {A::kOfRefused}},
      {"98 after an early end", EndedEarly, issuer_key, S::kEnded, {A::kRepeat}},
      {"7 after an early end", EndedEarly, account, S::kEnded, {A::kNoPurchase}},
      {"the wait after the end", Completed, Event(E::kDeadline), S::kCompleted, {}},
      {"23 after the end", Completed, Event(E::kIssuerFailed), S::kCompleted, {}},
      {"98 with no purchase", [] { return GatewayPurchase{}; }, issuer_key, S::kNone, {A::kNoPurchase}},
      {"12 after settling", Settled, Event(E::kCreditDone, "250"), S::kSettled, {A::kNoPurchase}},
      // An Issuer that confirms nothing was taken at its word: its 11 adds nothing to act on.
      {"11 of an assumed debit while the merchant is awaited",
       [] { GatewayPurchase p = AcquirerKeyed(); p.issuer_follows_document = true; p.debit = DebitOutcome::kAssumed;
            // Nothing is completed here because merchant_account_in is still false; the assumed
            // debit alone does not allow a credit.
            return p; },
       applied, S::kDebitSent, {A::kDebitConfirmed, A::kAwaitingMerchant}},
      {"11 of an assumed debit after the completion: never reversed",
       [] { GatewayPurchase p = Completed(); p.issuer_follows_document = true; p.debit = DebitOutcome::kAssumed;
            // The credit has already gone, so the late 11 is only noted: neither a second
            // kComplete nor a kReverse may follow.
            return p; },
       applied, S::kCompleted, {A::kDebitConfirmed}},
      {"11 of an assumed debit after its reversal went: not reversed twice",
       [] { GatewayPurchase p = Reversing(); p.issuer_follows_document = true; p.debit = DebitOutcome::kAssumed;
            // The same late 11 reopens a settled reversal when the Issuer does confirm its work.
            // With an assumed debit the reversal already covered it, and asking again could return
            // the money twice.
            p.stage = S::kSettled; return p; },
       applied, S::kSettled, {A::kDebitConfirmed}},
      // Taken up at start from the journal: what money may have moved is put right, nothing more.
      {"start: a debit whose credit never went is undone", AcquirerKeyed, Event(E::kRestart), S::kReversing,
       {A::kResumeReversal}, [](const GatewayPurchase& p) { return p.reversal_sent; }},
      {"start: a reversal under way goes on", Reversing, Event(E::kRestart), S::kReversing, {A::kResumeReversal}},
      {"start: a credit that went goes again", Completed, Event(E::kRestart), S::kCompleted, {A::kResumeCredit}},
      {"start: nothing went, closed", Keyed, Event(E::kRestart), S::kSettled, {A::kClosedAtStart},
       [](const GatewayPurchase& p) { return p.outcome == "closed at start"; }},
      {"start: a refused debit, closed with its word",
       [] { GatewayPurchase p = Refused(); p.outcome = "debit refused"; return p; }, Event(E::kRestart), S::kSettled,
       {A::kClosedAtStart}, [](const GatewayPurchase& p) { return p.outcome == "debit refused"; }},
      {"start: held stays held", [] { GatewayPurchase p = Completed(); p.stage = S::kHeld; return p; },
       Event(E::kRestart), S::kHeld, {A::kStillHeld}},
      {"start: a debit to an Issuer that confirms nothing is the operator's",
       [] { GatewayPurchase p = Debited(); p.issuer_follows_document = true; p.debit = DebitOutcome::kAssumed;
            // With a confirming Issuer a restart at this point resumes with a reversal. Here no
            // answer could ever show whether the debit or its reversal took effect, so the
            // purchase goes to kHeld instead.
            return p; },
       Event(E::kRestart), S::kHeld, {A::kHoldUnconfirmed}},
      {"start: a credit to an Acquirer that confirms nothing is the operator's",
       [] { GatewayPurchase p = Completed(); p.acquirer_follows_document = true; return p; },
       Event(E::kRestart), S::kHeld, {A::kHoldUnconfirmed}},
      {"start: a settled row is left alone", Settled, Event(E::kRestart), S::kSettled, {}},
  };
  // EXPECT and not ASSERT, so one wrong row does not hide the others; each message carries the
  // row's name.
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

// The journal's row read back as a restart after a crash reads it, and taken up as the start
// takes it up. Rows the journal holds as closed are not taken up.
GatewayPurchase Restarted(const GatewayPurchase& p, std::vector<A>& actions) {
  // Every restart goes through the journal's row, so a field that the row loses shows up in
  // whichever state the sequence has reached, not only in a few chosen ones.
  GatewayPurchase back = FromJournal(ToJournal(p));
  // EXPECT, because the ASSERT macros return without a value and cannot be used in a function that
  // returns a purchase.
  EXPECT_FALSE(JournalDiffers(back, p)) << "the row does not give the purchase back";
  // Returns with actions untouched, so the caller has to pass in an empty list.
  if (!p.Opened() || p.stage == S::kSettled || p.stage == S::kEnded) return back;
  // Steps from the purchase read back, not from p, so the result rests on what the journal kept.
  PurchaseTransition t = PurchaseStep(back, Event(E::kRestart));
  actions = t.actions;
  return t.next;
}

// A message sent again at start counts as much as the first one, since the bank receives both. The
// hold actions belong to neither group because they send no money.
bool IsCredit(A a) { return a == A::kComplete || a == A::kResumeCredit; }
bool IsReversal(A a) { return a == A::kReverse || a == A::kResumeReversal; }

TEST(PurchaseMachine, NoOrderOfEventsOrRestartsMovesMoneyWrongly) {
  // Every sequence of five events (with repeats), a restart from the journal among them,
  // from a fresh purchase with each kind of bank: a reversal is asked for only after the
  // debit went and while it was not refused, never once the merchant was told (a credit
  // went); a credit only on a debit that stands; a bank that confirms nothing gets each money
  // message once, also across a restart; and nothing is under way after a restart.
  const std::vector<E> events = {
      Event(E::kIssuerKey, "k", kIssuerKey),     Event(E::kCustomerAccount, "a", kIssuerKey),
      Event(E::kAcquirerKey, "k", kAcquirerKey), Event(E::kMerchantAccount, "m"),
      Event(E::kDebitApplied, "250", kIssuerKey), Event(E::kIssuerFailed),
      Event(E::kAcquirerFailed),                 Event(E::kDeadline),
      Event(E::kCreditDone, "250"),              Event(E::kReversalDone, "250"),
      Event(E::kReplaced),                       Event(E::kRestart),  // stands for a restart
  };
  const std::size_t n = events.size();
  // Five events are enough for 98, 7, 97, 6, 11, which take a fresh purchase with confirming banks
  // to kCompleted on the last one.
  const int kLength = 5;
  std::size_t sequences = 1;
  // With 12 events this gives 12^5 = 248832 sequences, run for each of the four pairs of banks:
  // 995328 in all. One more event of length makes the test twelve times longer.
  for (int i = 0; i < kLength; ++i) sequences *= n;
  // The two low bits choose the banks: 0 has both confirming, 1 an Issuer that does not, 2 an
  // Acquirer that does not, 3 neither confirming.
  for (int banks = 0; banks < 4; ++banks) {
    const bool issuer_document = (banks & 1) != 0, acquirer_document = (banks & 2) != 0;
    for (std::size_t code = 0; code < sequences; ++code) {
      GatewayPurchase p = NewPurchase(250, "03packet", 1000, issuer_document, acquirer_document);
      // Counted over the whole sequence, which is about a single purchase: kReplaced ends or
      // reverses it, and the loop opens no new one.
      int credits = 0, reversals = 0;
      // code is read as a base-12 number, lowest digit first, each digit an index into events. For
      // example 88428 gives 0, 1, 2, 3, 4, that is 98, 7, 97, 6, 11.
      std::size_t rest = code;
      std::string trace = std::to_string(banks) + "/";
      for (int i = 0; i < kLength; ++i, rest /= n) {
        const E& event = events[rest % n];
        // Added before the step, so a failure's trace ends with the event that caused it: "1/0 1 "
        // is banks 1 failing on the customer's account.
        trace += std::to_string(rest % n) + " ";
        std::vector<A> actions;
        GatewayPurchase next;
        if (event.kind == E::kRestart) {
          next = Restarted(p, actions);
          // A resumed reversal stays in kReversing and still has to pass here, so UnderWay must
          // not count that stage. ASSERT stops at the first bad sequence instead of flooding the
          // output.
          ASSERT_FALSE(next.UnderWay()) << trace;
        } else {
          PurchaseTransition t = PurchaseStep(p, event);
          next = t.next;
          actions = t.actions;
        }
        for (A a : actions) {
          if (IsReversal(a)) {
            // p is the purchase before the event and next the one after it. The debit must have
            // gone in an earlier step, so p is asked.
            ASSERT_TRUE(p.DebitSent()) << trace;
            ASSERT_FALSE(p.credited) << trace << ": reversed after the merchant was told";
            // The test's own tally, beside the credited flag above, catches a step that sends a
            // credit without recording it.
            ASSERT_EQ(credits, 0) << trace;
            // Asks next, not p: an 11 after a refusal turns the debit from kRefused to kApplied
            // and asks for the reversal in the same step.
            ASSERT_NE(next.debit, DebitOutcome::kRefused) << trace;
            ++reversals;
            // A confirming Issuer may be asked more than once, by a restart or by an 11 that
            // arrives while reversing, so the limit holds only for the other kind.
            if (issuer_document) ASSERT_EQ(reversals, 1) << trace << ": a second reversal to a bank that confirms nothing";
          }
          if (IsCredit(a)) {
            // Again next: when 11 comes after 6, the same step records the debit as applied and
            // sends the credit, so p does not show it yet.
            ASSERT_TRUE(next.debit == DebitOutcome::kApplied || next.debit == DebitOutcome::kAssumed) << trace;
            ASSERT_TRUE(next.merchant_account_in) << trace;
            ASSERT_EQ(reversals, 0) << trace << ": credited after the debit was undone";
            ++credits;
            if (acquirer_document) ASSERT_EQ(credits, 1) << trace << ": a second credit to a bank that confirms nothing";
          }
          // The count above would let through a first reversal made at a restart. This also
          // forbids that one, since such a purchase belongs in kHeld.
          if (a == A::kResumeReversal) ASSERT_FALSE(issuer_document) << trace;
          if (a == A::kResumeCredit) ASSERT_FALSE(acquirer_document) << trace;
        }
        // A held purchase is never taken out of the operator's hands.
        if (p.stage == S::kHeld) ASSERT_EQ(next.stage, S::kHeld) << trace;
        // After a restart this is the purchase rebuilt from the journal, so the remaining events
        // also test that it can carry on.
        p = next;
      }
    }
  }
}

}  // namespace
}  // namespace ostrel

// What an earlier run left in the journal is finished at start: a debit that may stand and
// whose credit never went is reversed, a credit that went is sent again until confirmed, a
// purchase that moved no money is closed. The notices to the parties are not sent again.
#include "role_fixture.h"
#include "transport/key_proof.h"

namespace ostrel::testing {
namespace {

using ::testing::ElementsAre;

const std::string kIssuerSession(24, 'i');
const std::string kAcquirerSession(24, 'a');

class SettlementTest : public RoleFixture {
 protected:
  std::int64_t Journal(PurchaseStage stage, int steps, int debit) {
    TJournalPurchase j;
    j.Stage = static_cast<int>(stage);
    j.Amount = 250;
    j.Debit = debit;
    j.Steps = steps;
    j.MerchantAccount = "9/0300";
    j.IssuerSessionKey = kIssuerSession;
    j.AcquirerSessionKey = kAcquirerSession;
    j.IssuerPublicKey = IssuerKeys().pub;
    j.AcquirerPublicKey = AcquirerKeys().pub;
    j.OpenedAt = 1000;
    j.DebitSentAt = stage >= PurchaseStage::kDebitSent ? 2000 : 0;
    return store_->SavePurchase(j);
  }
  void Settle() {
    GatewayContext c = GatewayOf(Context());
    SettleJournal(c);
  }
  void Confirm(int id, const std::string& text, std::string_view session) {
    Gateway(Sealed(id, text, GatewayKeys().pub, session), id == kMsgCreditApplied ? kAcquirerIp : kIssuerIp);
  }
  std::vector<std::string> Trace() {
    std::vector<std::string> out;
    for (const auto& d : sender.sent) out.push_back(std::to_string(d.Id()) + "@" + std::to_string(d.port));
    return out;
  }
  std::size_t Open() { return store_->Purchases(true).size(); }
};

TEST_F(SettlementTest, DebitWithoutCreditIsReversedUntilTheIssuerConfirms) {
  Journal(PurchaseStage::kDebitSent, 1 | 2, static_cast<int>(DebitOutcome::kApplied));
  Settle();
  // The Issuer may have restarted: it gets the purchase's key again as a settlement key, with
  // the gateway's proof, then the reversal.
  EXPECT_THAT(Trace(), ElementsAre("85@2001", "86@2001", "8@2001"));
  EXPECT_EQ(OpenWrappedPacket(sender.sent[0].packet, IssuerKeys().pub, IssuerKeys().priv), kIssuerSession);
  std::optional<KeyProof> proof =
      CheckKeyProofText(OpenSent(sender.sent[1], kIssuerSession, IssuerKeys()), kIssuerSession, GatewayKeys().pub);
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->recipient, 'I');
  EXPECT_EQ(proof->use, KeyUse::kSettlement);
  EXPECT_EQ(OpenSent(sender.sent[2], kIssuerSession, IssuerKeys()), "250");
  ASSERT_EQ(settling.size(), 1u);
  EXPECT_EQ(Open(), 1u);
  // No word: sent again once the retry is due.
  now += std::chrono::seconds(4);
  GatewayClock();
  EXPECT_EQ(Trace().back(), "8@2001");
  Confirm(kMsgReversalApplied, "250", kIssuerSession);
  EXPECT_EQ(Lines().back(), "   Nákup č. 1: vrácení peněz zákazníkovi potvrzeno, nákup je vyrovnán.");
  EXPECT_TRUE(settling.empty());
  EXPECT_EQ(Open(), 0u);
  // Settled keeps no key.
  std::vector<TJournalPurchase> all = store_->Purchases(false);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].IssuerSessionKey, "");
  EXPECT_EQ(all[0].Outcome, "reversed");
}

// A row whose commit went through while the gateway heard of a failure is open in the journal
// without a purchase in hand: the gateway's clock settles it as a start would, within a
// sweep's while, and leaves the rows of the purchases it holds as they are.
TEST_F(SettlementTest, AnOpenRowNoPurchaseInHandIsSettledWhileTheServerRuns) {
  const std::int64_t orphan = Journal(PurchaseStage::kOpened, 0, 0);
  const std::int64_t held = Journal(PurchaseStage::kOpened, 0, 0);
  purchases.emplace_back();
  purchases.back().id = held;
  purchases.back().stage = PurchaseStage::kOpened;
  purchases.back().amount = 250;
  std::chrono::steady_clock::time_point swept = now;  // as at start
  auto clock = [&] {
    GatewayContext c{GatewayOf(Context())};
    c.last_sweep = &swept;
    GatewayTimer(c);
  };
  clock();
  EXPECT_EQ(Open(), 2u) << "not before the sweep's while";
  now += kJournalSweep;
  clock();
  std::vector<std::int64_t> open;
  for (const TJournalPurchase& j : store_->Purchases(true)) open.push_back(j.Id);
  EXPECT_THAT(open, ElementsAre(held));
  EXPECT_NE(orphan, held);
  EXPECT_TRUE(sender.sent.empty()) << "a purchase that moved no money is closed without a word";
}

TEST_F(SettlementTest, CreditThatWentIsSentAgainNeverReversed) {
  Journal(PurchaseStage::kCompleted, 1 | 2 | 4 | 8, static_cast<int>(DebitOutcome::kApplied));
  Settle();
  // The Acquirer keeps the merchant its lookup found under the purchase's key, so the credit
  // needs no key again; the Issuer gets its key back for the payment record's account.
  EXPECT_THAT(Trace(), ElementsAre("8@2002", "85@2001", "86@2001", "6@2001"));
  EXPECT_EQ(OpenSent(sender.sent[0], kAcquirerSession, AcquirerKeys()), "250");
  EXPECT_EQ(OpenSent(sender.sent[3], kIssuerSession, IssuerKeys()), "9/0300");
  for (const auto& d : sender.sent) EXPECT_NE(d.port, 2000) << "the customer is not told again";
  for (int i = 0; i < 40; ++i) {
    now += std::chrono::seconds(4);
    GatewayClock();
  }
  EXPECT_EQ(Open(), 1u);
  for (const auto& d : sender.sent) {
    if (d.port == 2001 && d.Id() == kMsgTransfer) ADD_FAILURE() << "a completed purchase was reversed";
  }
  Confirm(kMsgCreditApplied, "250", kAcquirerSession);
  EXPECT_EQ(Open(), 0u);
}

// A bank down for longer than the debit wait is still settled once it is back, without the
// gateway's restart: past the wait the credit or reversal goes on at the wait's own pace.
struct PastTheWaitCase {
  const char* name;
  PurchaseStage stage;
  int steps;
  std::string tried;  // the datagram each try ends with
  int confirmation;
  std::string session;
};

class SettlementPastTheWaitTest : public SettlementTest, public ::testing::WithParamInterface<PastTheWaitCase> {};

TEST_P(SettlementPastTheWaitTest, IsTriedOnAtTheWaitsPaceUntilConfirmed) {
  const PastTheWaitCase& t = GetParam();
  Journal(t.stage, t.steps, static_cast<int>(DebitOutcome::kApplied));
  Settle();
  const std::string left_open =
      "   Nákup č. 1: potvrzení nepřišlo ani po čekání, nákup zůstává v deníku a posílá se dál v delších "
      "odstupech, dokud banka nepotvrdí.";
  auto tries = [&] {
    const std::vector<std::string> trace = Trace();
    return std::count(trace.begin(), trace.end(), t.tried);
  };
  auto said = [&] {
    const auto lines = Lines();
    return std::count(lines.begin(), lines.end(), left_open);
  };
  // The wait (60 s) at the retry interval, until the try that finds it over.
  while (said() == 0) {
    ASSERT_LT(tries(), 30) << "the wait never ends";
    now += std::chrono::seconds(3);
    GatewayClock();
  }
  const auto after_wait = tries();
  // Then once a wait, said once, and no stop of the server waits for it.
  for (int minute = 1; minute <= 5; ++minute) {
    now += std::chrono::seconds(59);
    GatewayClock();
    EXPECT_EQ(tries(), after_wait + minute - 1) << "sooner than the wait's pace";
    now += std::chrono::seconds(1);
    GatewayClock();
    EXPECT_EQ(tries(), after_wait + minute) << "not tried on past the wait";
  }
  EXPECT_EQ(said(), 1);
  ASSERT_EQ(settling.size(), 1u);
  EXPECT_TRUE(settling[0].run.waited_out);
  EXPECT_EQ(Open(), 1u);
  Confirm(t.confirmation, "250", t.session);
  EXPECT_EQ(Open(), 0u);
  EXPECT_TRUE(settling.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Stages, SettlementPastTheWaitTest,
    ::testing::Values(PastTheWaitCase{"Credit", PurchaseStage::kCompleted, 1 | 2 | 4 | 8, "8@2002", kMsgCreditApplied,
                                      kAcquirerSession},
                      PastTheWaitCase{"Reversal", PurchaseStage::kDebitSent, 1 | 2, "8@2001", kMsgReversalApplied,
                                      kIssuerSession}),
    [](const auto& info) { return std::string(info.param.name); });

// With the protocol's second before every send, a try of four datagrams takes four seconds:
// the next try is counted from its end, so what came meanwhile is handled first.
TEST_F(SettlementTest, NextTryCountsFromTheEndOfTheSends) {
  Journal(PurchaseStage::kCompleted, 1 | 2 | 4 | 8, static_cast<int>(DebitOutcome::kApplied));
  sender.on_send = [this] { now += std::chrono::seconds(1); };
  Settle();
  ASSERT_EQ(sender.sent.size(), 4u);
  auto next = NextDeadline(settling);
  ASSERT_TRUE(next);
  EXPECT_GT(*next, now) << "the next try is due before anything else can be handled";
}

TEST_F(SettlementTest, PurchaseThatMovedNoMoneyIsClosed) {
  Journal(PurchaseStage::kIssuerKeyed, 1, 0);
  Journal(PurchaseStage::kEnded, 1, static_cast<int>(DebitOutcome::kRefused));
  Settle();
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_EQ(Open(), 0u);
  EXPECT_TRUE(settling.empty());
}

TEST_F(SettlementTest, SettledPurchasesLeaveTheJournalWithAgeOpenOnesNever) {
  TJournalPurchase old_settled;
  old_settled.Stage = static_cast<int>(PurchaseStage::kSettled);
  old_settled.Amount = 1;
  old_settled.UpdatedAt = 1000;  // long ago
  store_->SavePurchase(old_settled, false);
  const std::int64_t open = Journal(PurchaseStage::kDebitSent, 1, 0);  // as old, but open
  Settle();
  std::vector<TJournalPurchase> all = store_->Purchases(false);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Id, open);
}

}  // namespace
}  // namespace ostrel::testing

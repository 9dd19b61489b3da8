// The gateway's key pairs for wallets and shops: the newest announced, the one it replaced
// kept for its grace, a new one when the time is over or the digests reach their cap; and the
// single-use digests that go with a pair once it has gone.
#include <gtest/gtest.h>

#include "role_fixture.h"
#include "roles/gateway_peer_keys.h"
#include "rsa/keygen.h"

namespace ostrel::testing {
namespace {

constexpr std::int64_t kHour = 3600 * 1000;
const PeerKeyTerms kTerms{std::chrono::hours(24), std::chrono::minutes(10), 3};

TPeerKeyPair PairOf(std::int64_t id, std::int64_t made_at) {
  TPeerKeyPair p;
  p.Id = id;
  p.PublicKey = "public " + std::to_string(id);
  p.PrivateKey = Secret("private " + std::to_string(id));
  p.MadeAt = made_at;
  return p;
}

TEST(GatewayPeerKeys, TheNewestIsAnnouncedTheOneBeforeItLastsItsGrace) {
  GatewayPeerKeys keys(kTerms);
  std::vector<TPeerKeyPair> file;
  file.push_back(PairOf(1, 0));
  file.push_back(PairOf(3, 48 * kHour));
  file.push_back(PairOf(2, 24 * kHour));
  // Five minutes after the newest was made: the one before it is still in its grace.
  EXPECT_EQ(keys.Load(std::move(file), 48 * kHour + 5 * 60000), (std::vector<std::int64_t>{1}));
  ASSERT_NE(keys.Current(), nullptr);
  EXPECT_EQ(keys.Current()->id, 3);
  ASSERT_NE(keys.Previous(), nullptr);
  EXPECT_EQ(keys.Previous()->id, 2);
  EXPECT_EQ(keys.Find(2), keys.Previous());
  EXPECT_EQ(keys.Find(1), nullptr);  // gone: nothing sealed for it opens again
  EXPECT_EQ(keys.FirstKeptId(), 2);
  EXPECT_EQ(keys.NextDueMs(), 48 * kHour + 10 * 60000);
  // The grace ends: the previous goes, its digests may go with it.
  EXPECT_EQ(keys.DropPreviousWhenDue(48 * kHour + 9 * 60000), 0);
  EXPECT_EQ(keys.DropPreviousWhenDue(48 * kHour + 10 * 60000), 2);
  EXPECT_EQ(keys.Previous(), nullptr);
  EXPECT_EQ(keys.FirstKeptId(), 3);
  EXPECT_EQ(keys.NextDueMs(), 72 * kHour);
}

TEST(GatewayPeerKeys, ANewPairIsDueWhenTheTimeIsOverOrTheDigestsReachTheCap) {
  GatewayPeerKeys keys(kTerms);
  EXPECT_TRUE(keys.RotationDue(0)) << "none yet";
  keys.Rotate(PairOf(1, 0));
  keys.NoteDigest(1);
  keys.NoteDigest(1);
  keys.NoteDigest(7);  // another pair's: not counted
  EXPECT_FALSE(keys.RotationDue(24 * kHour - 1));
  EXPECT_TRUE(keys.RotationDue(24 * kHour));
  keys.NoteDigest(1);
  EXPECT_TRUE(keys.RotationDue(1)) << "the cap: a flood rotates early";
  // Each rotation keeps the one it replaced and lets the one before that go.
  EXPECT_EQ(keys.Rotate(PairOf(2, 10)), 0);
  EXPECT_FALSE(keys.RotationDue(11)) << "a new pair starts its count at nothing";
  EXPECT_EQ(keys.Rotate(PairOf(3, 20)), 1);
  EXPECT_EQ(keys.Current()->id, 3);
  EXPECT_EQ(keys.Previous()->id, 2);
}

// The file keeps the pairs and tells which digests belong to which; an older file's digests
// belong to none and go at the first rotation.
class PeerKeyFileTest : public RoleFixture {};

TEST_F(PeerKeyFileTest, DigestsGoWithTheirPair) {
  const std::int64_t first = store_->SavePeerKey("pub 1", Secret("priv 1"), 100);
  const std::int64_t second = store_->SavePeerKey("pub 2", Secret("priv 2"), 200);
  EXPECT_LT(first, second);
  store_->MarkUsed(TSingleUse::AmountPacket, SingleUseDigest("old"), 0);
  store_->MarkUsed(TSingleUse::AmountPacket, SingleUseDigest("a"), first);
  store_->MarkUsed(TSingleUse::CustomerSection, SingleUseDigest("b"), first);
  store_->MarkUsed(TSingleUse::AmountPacket, SingleUseDigest("c"), second);
  EXPECT_EQ(store_->SingleUseOf(first), 2u);
  EXPECT_EQ(store_->DropSingleUseBefore(second, 1), 1u);  // a batch at a time
  EXPECT_EQ(store_->DropSingleUseBefore(second, 10), 2u);
  EXPECT_FALSE(store_->WasUsed(SingleUseDigest("a")));
  EXPECT_FALSE(store_->WasUsed(SingleUseDigest("old")));
  EXPECT_TRUE(store_->WasUsed(SingleUseDigest("c")));
  std::vector<TPeerKeyPair> pairs = store_->PeerKeys();
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].Id, second);
  EXPECT_EQ(pairs[0].PrivateKey, std::string_view("priv 2"));
  store_->DropPeerKey(first);
  EXPECT_EQ(store_->PeerKeys().size(), 1u);
}

// The gateway with pairs of its own for its peers: a wallet's 95 announces the newest, what
// the wallet wraps for it opens under it, and once the pair has gone what was wrapped for it
// opens to nothing; the gateway's own pair, its banks', no longer opens a wallet's messages.
class PeerPairGatewayTest : public RoleFixture {
 protected:
  void SetUp() override {
    keys_.Rotate(MakePair(1));
    peer_keys = &keys_;
  }
  TPeerKeyPair MakePair(std::int64_t id) {
    TRsaKeyTexts texts = GenerateRsaKeyPair();
    TPeerKeyPair p;
    p.Id = id;
    p.PublicKey = texts.PublicKey;
    p.PrivateKey = std::move(texts.PrivateKey);
    p.MadeAt = 1000 * id;
    return p;
  }
  std::string SessionKeyKept() {
    PeerConversation* wallet = gateway_wallets.Find(kWalletIp);
    return wallet ? std::string(wallet->session_key.Get().view()) : std::string();
  }
  GatewayPeerKeys keys_{kTerms};
};

TEST_F(PeerPairGatewayTest, AWalletTalksUnderThePairItWasGivenUntilThatPairGoes) {
  Gateway(Plain(kMsgCustomerPublicKey, WalletKeys().pub), kWalletIp);
  ASSERT_EQ(sender.sent.size(), 1u);
  const std::string first_pub = keys_.Current()->public_key;
  EXPECT_NE(first_pub, GatewayKeys().pub);
  EXPECT_EQ(sender.sent[0].packet, Plain(kMsgGatewayPublicKey, first_pub));
  const std::string session(24, 's');
  Gateway(Wrapped(kMsgCustomerSessionKey, session, first_pub), kWalletIp);
  EXPECT_EQ(SessionKeyKept(), session);
  // Wrapped for the gateway's own pair: it unwraps to some other key.
  Gateway(Wrapped(kMsgCustomerSessionKey, session, GatewayKeys().pub), kWalletIp);
  EXPECT_NE(SessionKeyKept(), session);
  // A new pair: the wallet, given the first, still talks under it while its grace lasts.
  keys_.Rotate(MakePair(2));
  Gateway(Wrapped(kMsgCustomerSessionKey, session, first_pub), kWalletIp);
  EXPECT_EQ(SessionKeyKept(), session);
  // The first has gone: what was wrapped for it (a recording) opens to nothing.
  ASSERT_EQ(keys_.DropPreviousWhenDue(keys_.Current()->made_at_ms + kTerms.grace.count()), 1);
  Gateway(Wrapped(kMsgCustomerSessionKey, session, first_pub), kWalletIp);
  EXPECT_NE(SessionKeyKept(), session);
  // A wallet introducing itself now is given the new pair.
  sender.sent.clear();
  Gateway(Plain(kMsgCustomerPublicKey, WalletKeys().pub), kWalletIp);
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].packet, Plain(kMsgGatewayPublicKey, keys_.Current()->public_key));
}

}  // namespace
}  // namespace ostrel::testing

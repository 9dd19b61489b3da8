#include "role_fixture.h"
#include "transport/key_proof.h"

namespace ostrel::testing {
namespace {

constexpr std::int64_t kWallNow = 1798000000000;

// Messages that only a partner role sends are taken only from the partner's address.
class PartnerTest : public RoleFixture {
 protected:
  bool pinned_ = false;

  RoleContext Checked() {
    RoleContext c = Context();
    // The partners run elsewhere, known by their addresses (and, where a case says so, with
    // their keys set and their session keys proven).
    for (PartnerTerms& terms : c.partners) {
      terms.in_process = false;
      terms.pinned = pinned_;
    }
    c.wall_clock_ms = [] { return kWallNow; };
    c.from_partner = [](BankRole partner, const std::string& from, const std::string&) {
      switch (partner) {
        case BankRole::kGateway: return from == kGatewayIp;
        case BankRole::kIssuer: return from == kIssuerIp;
        case BankRole::kAcquirer: return from == kAcquirerIp;
      }
      return false;
    };
    return c;
  }
  void Run(BankRole at, const std::string& packet, const std::string& from) {
    switch (at) {
      case BankRole::kIssuer: {
        IssuerContext c{Checked(), *accounts_, wallets};
        ProcessIssuerMessage(c, packet, from);
        break;
      }
      case BankRole::kAcquirer: {
        AcquirerContext c{Checked(), *accounts_, shops};
        ProcessAcquirerMessage(c, packet, from);
        break;
      }
      case BankRole::kGateway: {
        WithPurchase([&] {
          GatewayContext c{GatewayOf(Checked())};
          ProcessGatewayMessage(c, packet, from);
        });
        break;
      }
    }
  }
};

TEST_F(PartnerTest, StrangersAreRefusedWithTheirAddressAndNothingChanges) {
  struct Case {
    BankRole at;
    int id;
    const char* partner;
  } cases[] = {
      {BankRole::kIssuer, 95, kGatewayIp},   {BankRole::kIssuer, 87, kGatewayIp},
      {BankRole::kIssuer, 5, kGatewayIp},    {BankRole::kIssuer, 8, kGatewayIp},
      {BankRole::kIssuer, 6, kGatewayIp},    {BankRole::kIssuer, 20, kGatewayIp},
      {BankRole::kIssuer, 25, kGatewayIp},   {BankRole::kAcquirer, 95, kGatewayIp},
      {BankRole::kAcquirer, 87, kGatewayIp}, {BankRole::kAcquirer, 4, kGatewayIp},
      {BankRole::kAcquirer, 8, kGatewayIp},  {BankRole::kAcquirer, 20, kGatewayIp},
      {BankRole::kAcquirer, 25, kGatewayIp}, {BankRole::kGateway, 98, kIssuerIp},
      {BankRole::kGateway, 7, kIssuerIp},    {BankRole::kGateway, 11, kIssuerIp},
      {BankRole::kGateway, 23, kIssuerIp},   {BankRole::kGateway, 97, kAcquirerIp},
      {BankRole::kGateway, 6, kAcquirerIp},  {BankRole::kGateway, 24, kAcquirerIp},
  };
  for (const Case& c : cases) {
    pane.Clear();
    // The packet would raise if it were opened: refusing comes first.
    Run(c.at, FormatHexField(c.id, 2) + "0004zzzz", "127.0.0.66");
    // ElementsAre wants exactly these two lines, so a refused message may log nothing beyond its
    // id and the refusal.
    EXPECT_THAT(Lines(), ::testing::ElementsAre("   ID zprávy: " + std::to_string(c.id),
                                                "   Zpráva odmítnuta: odesílatel 127.0.0.66 není adresa partnerské role."))
        << c.id;
    // From the partner it is handled (here it fails to open, or finds no purchase).
    pane.Clear();
    // The packet may throw once it is accepted; the lines logged before the throw stay in the pane
    // for the check below.
    try {
      Run(c.at, FormatHexField(c.id, 2) + "0004zzzz", c.partner);
    } catch (const std::exception&) {
    }
    EXPECT_EQ(Lines().back().find("odmítnuta"), std::string::npos) << c.id;
  }
  // The sender is not cleared between cases, so this covers both runs of every row.
  EXPECT_TRUE(sender.sent.empty());
}

// None of these three public keys needs a partner's address; three messages in must give three
// sent in total.
TEST_F(PartnerTest, WalletAndShopMessagesComeFromAnywhere) {
  Run(BankRole::kIssuer, Plain(kMsgCustomerPublicKey, WalletKeys().pub), "127.0.0.66");
  Run(BankRole::kAcquirer, Plain(kMsgMerchantPublicKey, ShopKeys().pub), "127.0.0.67");
  Run(BankRole::kGateway, Plain(kMsgCustomerPublicKey, WalletKeys().pub), "127.0.0.68");
  EXPECT_EQ(sender.sent.size(), 3u);
}


// With the partners' keys set, a key packet carrying another key is refused and changes
// nothing: not the key the bank seals for the gateway with, not what the gateway seals with.
TEST_F(PartnerTest, KeyPacketsWithAnotherKeyThanTheSettingsAreRefused) {
  purchase = NewPurchase(250, "3", 1);  // a purchase under way, so the banks' keys are taken
  GatewayShop().customer_hash = std::string(40, 'C');
  struct Case {
    BankRole at;
    int id;
    const char* from;
    Tracked<std::string>* kept;
    std::string pinned;
  } cases[] = {
      {BankRole::kIssuer, kMsgGatewayPublicKey, kGatewayIp, &s.GatewayKeyAtIssuer, GatewayKeys().pub},
      {BankRole::kAcquirer, kMsgGatewayPublicKey, kGatewayIp, &s.GatewayKeyAtAcquirer, GatewayKeys().pub},
      {BankRole::kGateway, kMsgIssuerPublicKey, kIssuerIp, &s.IssuerKeyAtGateway, IssuerKeys().pub},
      {BankRole::kGateway, kMsgAcquirerPublicKey, kAcquirerIp, &s.AcquirerKeyAtGateway, AcquirerKeys().pub},
  };
  pinned_ = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    pane.Clear();
    sender.sent.clear();
    Run(c.at, Plain(c.id, WalletKeys().pub), c.from);
    EXPECT_EQ(Lines().back(), "   Klíč odmítnut: není to klíč partnerské role z nastavení.");
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_TRUE(*c.kept == c.pinned);
  }
  // The own roles' keys, which the gateway announces, were never touched.
  EXPECT_TRUE(s.GatewayPublicKey == GatewayKeys().pub);
  EXPECT_TRUE(s.IssuerPublicKey == IssuerKeys().pub);
  // A partner that follows the document and has no key set is known by what it sends.
  pinned_ = false;
  Run(BankRole::kIssuer, Plain(kMsgGatewayPublicKey, WalletKeys().pub), kGatewayIp);
  EXPECT_TRUE(s.GatewayKeyAtIssuer == WalletKeys().pub);
  EXPECT_TRUE(s.GatewayPublicKey == GatewayKeys().pub) << "the gateway of this process announces its own";
}

// A bank whose gateway runs in another process takes a session key only with the gateway's
// proof: fresh, for this bank, signed by the gateway's key from the settings, and new.
class BankKeyProofTest : public PartnerTest {
 protected:
  void Key(BankRole at, int id, std::string_view key) {
    const std::string& bank = at == BankRole::kIssuer ? IssuerKeys().pub : AcquirerKeys().pub;
    Run(at, Wrapped(id, key, bank), kGatewayIp);
  }
  std::string Proof(BankRole at, std::string_view key, char recipient, KeyUse use, std::int64_t ms,
                    const KeyPair& signer = GatewayKeys()) {
    const std::string& bank = at == BankRole::kIssuer ? IssuerKeys().pub : AcquirerKeys().pub;
    return Sealed(kMsgKeyProof, MakeKeyProofText(key, recipient, ms, use, signer.pub, signer.priv), bank, key);
  }
};

TEST_F(BankKeyProofTest, KeyWithoutAGoodProofIsNotTaken) {
  const std::int64_t now = kWallNow;
  struct Case {
    const char* what;
    char recipient;
    std::int64_t ms;
    const KeyPair* signer;
  } cases[] = {
      {"stale", 'I', now - 301000, &GatewayKeys()},
      {"from the future", 'I', now + 301000, &GatewayKeys()},
      {"for the other bank", 'A', now, &GatewayKeys()},
      {"signed by another key", 'I', now, &WalletKeys()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string key(MakeSessionKey(24).view());
    Key(BankRole::kIssuer, kMsgBankSessionKey, key);
    EXPECT_EQ(s.IssuerKeyring.FindLive(key), nullptr) << "taken before its proof";
    Run(BankRole::kIssuer, Proof(BankRole::kIssuer, key, c.recipient, KeyUse::kConversation, c.ms, *c.signer),
        kGatewayIp);
    EXPECT_EQ(Lines().back(), "   Symetrický klíč odmítnut: chybí platný a čerstvý podpis platební brány.");
    EXPECT_EQ(s.IssuerKeyring.FindLive(key), nullptr);
  }
  // A good one is taken; the same proof again (a recording) is not, even with its key.
  const std::string key(MakeSessionKey(24).view());
  const std::string proof = Proof(BankRole::kIssuer, key, 'I', KeyUse::kConversation, now);
  Key(BankRole::kIssuer, kMsgBankSessionKey, key);
  Run(BankRole::kIssuer, proof, kGatewayIp);
  EXPECT_EQ(Lines().back(), "   Symetrický klíč platební brány ověřen podpisem brány.");
  EXPECT_EQ(LiveKey(s.IssuerKeyring), key);
  BankHolds(s.IssuerKeyring, std::string(MakeSessionKey(24).view()));  // a later conversation's
  Key(BankRole::kIssuer, kMsgBankSessionKey, key);
  Run(BankRole::kIssuer, proof, kGatewayIp);
  EXPECT_EQ(Lines().back(), "   Symetrický klíč odmítnut: chybí platný a čerstvý podpis platební brány.");
  EXPECT_EQ(s.IssuerKeyring.FindLive(key), nullptr);
  EXPECT_TRUE(sender.sent.empty());
}

TEST_F(BankKeyProofTest, SettlementKeyNeverReplacesTheConversationsKey) {
  const std::string current(MakeSessionKey(24).view());
  BankHolds(s.AcquirerKeyring, current);
  const std::string settled(MakeSessionKey(24).view());
  Key(BankRole::kAcquirer, kMsgSettlementKey, settled);
  Run(BankRole::kAcquirer, Proof(BankRole::kAcquirer, settled, 'A', KeyUse::kSettlement, kWallNow), kGatewayIp);
  EXPECT_EQ(Lines().back(), "   Klíč vyrovnávaného nákupu ověřen podpisem brány.");
  EXPECT_EQ(LiveKey(s.AcquirerKeyring), current);
  EXPECT_EQ(s.AcquirerKeyring.Live().size(), 1u);
  ASSERT_EQ(s.AcquirerKeyring.Settlement().size(), 1u);
  EXPECT_EQ(s.AcquirerKeyring.Settlement().front(), settled);
}
}  // namespace
}  // namespace ostrel::testing

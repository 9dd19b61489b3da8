// Purchases side by side at the gateway: several wallets and shops at their own addresses,
// the three roles of one process, and the banks' answers delivered in crossed orders. Each
// purchase debits its own customer, credits its own merchant, and tells each party under its
// own keys.
#include <array>
#include <deque>
#include <map>
#include <set>

#include "role_fixture.h"

namespace ostrel::testing {
namespace {

using ::testing::ElementsAre;

struct Peer {
  std::string ip;
  std::string session;
};

class SideBySideTest : public RoleFixture {
 protected:
  void SetUp() override { sync_purchase = false; }

  // A datagram one of the three roles sent another, with the strand it went on.
  struct Pending {
    BankRole from;
    int port;
    std::string packet;
    std::string strand;
  };

  static const char* IpOf(BankRole role) {
    return role == BankRole::kIssuer ? kIssuerIp : role == BankRole::kAcquirer ? kAcquirerIp : kGatewayIp;
  }

  // Packet from From at Role, on Strand: what it sends a wallet or a shop lands in that
  // peer's inbox, what it sends the other roles waits in the queue.
  void At(BankRole role, const std::string& packet, const std::string& from, const std::string& strand = {}) {
    const std::size_t before = sender.sent.size();
    sender.strand = strand;
    try {
      Run(role, packet, from);
    } catch (const std::exception&) {
      // As the engine does, a handling that raises ends there. The gateway's never may here;
      // a bank may fail to open a refusal the gateway passes on under no key of a purchase it
      // never heard of (its 25 after a refused debit, before the Acquirer's conversation began).
      if (role == BankRole::kGateway || ReadMessageID(packet) != kMsgGatewayError) {
        ADD_FAILURE() << "message " << ReadMessageID(packet) << " from " << from << " at role "
                      << static_cast<int>(role) << " raised";
      }
    }
    for (std::size_t i = before; i < sender.sent.size(); ++i) {
      const CapturingSender::Sent& d = sender.sent[i];
      if (d.port == 2000 || d.port == 2004) {
        inbox[d.host].push_back(d.packet);
      } else {
        queue.push_back({role, d.port, d.packet, d.strand});
      }
    }
  }

  // Delivers the queued datagrams among the roles until none is left: a strand's in the
  // order sent; Crossed takes the strand of the newest datagram first each time, so the
  // purchases' conversations overtake one another.
  void Deliver(bool crossed) {
    while (!queue.empty()) {
      auto next = queue.begin();
      if (crossed) {
        const std::string& strand = queue.back().strand;
        next = std::find_if(queue.begin(), queue.end(), [&](const Pending& p) { return p.strand == strand; });
      }
      Pending p = *next;
      queue.erase(next);
      const BankRole to = p.port == 2001 ? BankRole::kIssuer : p.port == 2002 ? BankRole::kAcquirer : BankRole::kGateway;
      At(to, p.packet, IpOf(p.from), p.strand);
    }
  }

  void KeysFrom(const Peer& wallet) {
    At(BankRole::kGateway, Plain(kMsgCustomerPublicKey, WalletKeys().pub), wallet.ip);
    At(BankRole::kGateway, Wrapped(kMsgCustomerSessionKey, wallet.session, GatewayKeys().pub), wallet.ip);
  }
  void ShopKeysFrom(const Peer& shop) {
    At(BankRole::kGateway, Plain(kMsgMerchantPublicKey, ShopKeys().pub), shop.ip);
    At(BankRole::kGateway, Wrapped(kMsgMerchantSessionKey, shop.session, GatewayKeys().pub), shop.ip);
  }
  static std::string Request(const std::string& customer_hash, const Peer& wallet, const std::string& merchant_hash,
                             const Peer& shop) {
    std::string p1 = Sealed(1, customer_hash, GatewayKeys().pub, wallet.session);
    std::string p2 = Sealed(1, merchant_hash, GatewayKeys().pub, shop.session);
    return "4F" + p1.substr(2) + p2.substr(2);
  }
  static std::string Amount(const std::string& amount, const Peer& shop) {
    return Sealed(kMsgAmount, amount, GatewayKeys().pub, shop.session);
  }

  // What Peer received, by ID, opened under its own keys (a datagram that does not open
  // under them counts as the mismatch text).
  std::multimap<int, std::string> Received(const Peer& peer, const KeyPair& keys) {
    std::multimap<int, std::string> out;
    for (const std::string& packet : inbox[peer.ip]) {
      std::string text;
      try {
        text = OpenSealedPacket(packet, peer.session, keys.pub, keys.priv);
      } catch (const std::exception&) {
        text = DigestMismatchText();
      }
      out.emplace(ReadMessageID(packet), text);
    }
    return out;
  }

  GatewayPurchase* PurchaseOf(const Peer& shop) {
    for (GatewayPurchase& p : purchases) {
      if (p.shop_address == shop.ip) return &p;
    }
    return nullptr;
  }

  std::deque<Pending> queue;
  std::map<std::string, std::vector<std::string>> inbox;  // by the peer's host
  const Peer wallet_a{"127.0.0.20", std::string(24, 'a')}, wallet_b{"127.0.0.21", std::string(24, 'b')};
  const Peer shop_a{"127.0.0.22", std::string(24, 'A')}, shop_b{"127.0.0.23", std::string(24, 'B')};
  // The four peers at their addresses with session keys of their own for one run of a case.
  std::array<Peer, 4> PeersOfRun(bool second) const {
    return {Peer{wallet_a.ip, std::string(24, second ? 'c' : 'a')}, Peer{wallet_b.ip, std::string(24, second ? 'd' : 'b')},
            Peer{shop_a.ip, std::string(24, second ? 'C' : 'A')}, Peer{shop_b.ip, std::string(24, second ? 'D' : 'B')}};
  }
};

TEST_F(SideBySideTest, EachPurchaseMovesItsOwnMoneyAndTellsItsOwnParties) {
  for (bool crossed : {false, true}) {
    SCOPED_TRACE(crossed ? "answers crossed" : "answers in order");
    const std::string suffix = crossed ? "x" : "";
    // Fresh session keys for each run: the same section sealed again would be a spent one.
    const auto [wallet_a, wallet_b, shop_a, shop_b] = PeersOfRun(crossed);
    const std::string customer_a = AddCustomer("Anna" + suffix, "A", "100-1" + suffix, 1000);
    const std::string customer_b = AddCustomer("Bára" + suffix, "B", "100-2" + suffix, 1000);
    const std::string merchant_a = AddMerchant("Alfa" + suffix, "200-1" + suffix, 0);
    const std::string merchant_b = AddMerchant("Beta" + suffix, "200-2" + suffix, 0);
    inbox.clear();
    // The four introduce themselves interleaved; wallet A pays at shop B, wallet B at shop A.
    At(BankRole::kGateway, Plain(kMsgCustomerPublicKey, WalletKeys().pub), wallet_a.ip);
    At(BankRole::kGateway, Plain(kMsgMerchantPublicKey, ShopKeys().pub), shop_a.ip);
    At(BankRole::kGateway, Plain(kMsgCustomerPublicKey, WalletKeys().pub), wallet_b.ip);
    At(BankRole::kGateway, Plain(kMsgMerchantPublicKey, ShopKeys().pub), shop_b.ip);
    At(BankRole::kGateway, Wrapped(kMsgCustomerSessionKey, wallet_b.session, GatewayKeys().pub), wallet_b.ip);
    At(BankRole::kGateway, Wrapped(kMsgMerchantSessionKey, shop_b.session, GatewayKeys().pub), shop_b.ip);
    At(BankRole::kGateway, Wrapped(kMsgCustomerSessionKey, wallet_a.session, GatewayKeys().pub), wallet_a.ip);
    At(BankRole::kGateway, Wrapped(kMsgMerchantSessionKey, shop_a.session, GatewayKeys().pub), shop_a.ip);
    for (const Peer* p : {&wallet_a, &wallet_b, &shop_a, &shop_b}) inbox[p->ip].clear();  // the key answers
    At(BankRole::kGateway, Request(customer_b, wallet_b, merchant_a, shop_a), shop_a.ip);
    At(BankRole::kGateway, Request(customer_a, wallet_a, merchant_b, shop_b), shop_b.ip);
    At(BankRole::kGateway, Amount("250", shop_a), shop_a.ip);
    ASSERT_NE(PurchaseOf(shop_a), nullptr);
    const GatewayPurchase before = *PurchaseOf(shop_a);
    At(BankRole::kGateway, Amount("100", shop_b), shop_b.ip);
    // Shop B's 3 opened its own purchase and left shop A's as it was.
    ASSERT_NE(PurchaseOf(shop_b), nullptr);
    EXPECT_EQ(PurchaseOf(shop_a)->id, before.id);
    EXPECT_EQ(PurchaseOf(shop_a)->stage, PurchaseStage::kOpened);
    EXPECT_EQ(PurchaseOf(shop_a)->amount, 250);
    EXPECT_NE(PurchaseOf(shop_b)->id, before.id);
    EXPECT_EQ(PurchaseOf(shop_b)->amount, 100);
    Deliver(crossed);

    EXPECT_EQ(CustomerBalance("100-1" + suffix), 900);   // wallet A paid 100 at shop B
    EXPECT_EQ(CustomerBalance("100-2" + suffix), 750);   // wallet B paid 250 at shop A
    EXPECT_EQ(MerchantBalance("200-1" + suffix), 250);
    EXPECT_EQ(MerchantBalance("200-2" + suffix), 100);
    const std::string done = txt::PurchaseDone();
    using Got = std::multimap<int, std::string>;
    EXPECT_EQ(Received(wallet_a, WalletKeys()), (Got{{kMsgCustomerNotice, "100"}, {kMsgPurchaseDone, done}}));
    EXPECT_EQ(Received(wallet_b, WalletKeys()), (Got{{kMsgCustomerNotice, "250"}, {kMsgPurchaseDone, done}}));
    EXPECT_EQ(Received(shop_a, ShopKeys()), (Got{{kMsgMerchantNotice, "250"}, {kMsgPurchaseDone, done}}));
    EXPECT_EQ(Received(shop_b, ShopKeys()), (Got{{kMsgMerchantNotice, "100"}, {kMsgPurchaseDone, done}}));
    // Each purchase's sends went on its own strand: its pauses hold up no other purchase.
    const std::string strand_a = "purchase " + std::to_string(PurchaseOf(shop_a)->id);
    const std::string strand_b = "purchase " + std::to_string(PurchaseOf(shop_b)->id);
    for (const auto& d : sender.sent) {
      if (d.Id() == kMsgGatewayPublicKey) continue;  // the answers to the key packets, before any purchase
      if (d.host == shop_a.ip || d.host == wallet_b.ip) EXPECT_EQ(d.strand, strand_a) << d.Id() << "@" << d.host;
      if (d.host == shop_b.ip || d.host == wallet_a.ip) EXPECT_EQ(d.strand, strand_b) << d.Id() << "@" << d.host;
    }
    sender.sent.clear();
  }
}

// One customer pays at two shops at once from two wallets, more than the balance holds
// together: the Issuer checks each debit within the transaction that applies it, so one
// purchase goes through, the other is refused, and the balance never goes below zero.
TEST_F(SideBySideTest, TwoPurchasesOfOneCustomerNeverOverdrawTheAccount) {
  for (bool crossed : {false, true}) {
    SCOPED_TRACE(crossed ? "answers crossed" : "answers in order");
    const std::string suffix = crossed ? "x" : "";
    const auto [wallet_a, wallet_b, shop_a, shop_b] = PeersOfRun(crossed);
    const std::string customer = AddCustomer("Cyril" + suffix, "C", "100-9" + suffix, 1000);
    const std::string merchant_a = AddMerchant("Alfa" + suffix, "200-1" + suffix, 0);
    const std::string merchant_b = AddMerchant("Beta" + suffix, "200-2" + suffix, 0);
    for (const Peer* w : {&wallet_a, &wallet_b}) KeysFrom(*w);
    for (const Peer* s : {&shop_a, &shop_b}) ShopKeysFrom(*s);
    inbox.clear();
    At(BankRole::kGateway, Request(customer, wallet_a, merchant_a, shop_a), shop_a.ip);
    At(BankRole::kGateway, Request(customer, wallet_b, merchant_b, shop_b), shop_b.ip);
    At(BankRole::kGateway, Amount("600", shop_a), shop_a.ip);
    At(BankRole::kGateway, Amount("600", shop_b), shop_b.ip);
    Deliver(crossed);
    EXPECT_EQ(CustomerBalance("100-9" + suffix), 400);
    EXPECT_EQ(MerchantBalance("200-1" + suffix) + MerchantBalance("200-2" + suffix), 600);
    std::multiset<int> outcomes;
    for (const Peer* shop : {&shop_a, &shop_b}) {
      for (const auto& [id, text] : Received(*shop, ShopKeys())) {
        if (id == kMsgPurchaseDone || id == kMsgGatewayError) outcomes.insert(id);
      }
    }
    EXPECT_EQ(outcomes, (std::multiset<int>{kMsgPurchaseDone, kMsgGatewayError}));
    sender.sent.clear();
  }
}

// A bank's word on a purchase refused meanwhile (the Acquirer's merchant account after the
// Issuer found the balance too low) is that purchase's late word: it ends no other purchase
// under way, which goes on to its debit and credit.
TEST_F(SideBySideTest, ALateWordOfARefusedPurchaseEndsNoOtherOne) {
  const std::string poor = AddCustomer("Pavel", "P", "100-5", 50);
  const std::string rich = AddCustomer("Richard", "R", "100-6", 1000);
  const std::string merchant_a = AddMerchant("Alfa", "200-1", 0);
  const std::string merchant_b = AddMerchant("Beta", "200-2", 0);
  for (const Peer* w : {&wallet_a, &wallet_b}) KeysFrom(*w);
  for (const Peer* shop : {&shop_a, &shop_b}) ShopKeysFrom(*shop);
  inbox.clear();
  At(BankRole::kGateway, Request(poor, wallet_a, merchant_a, shop_a), shop_a.ip);
  At(BankRole::kGateway, Request(rich, wallet_b, merchant_b, shop_b), shop_b.ip);
  At(BankRole::kGateway, Amount("100", shop_a), shop_a.ip);
  At(BankRole::kGateway, Amount("100", shop_b), shop_b.ip);
  // The Acquirer's merchant accounts wait, and so does the Issuer's word that the poor
  // customer's balance is too low, until the rest has gone: both purchases are at their
  // debits, with their merchants' lookups under way.
  const std::string strand_a = "purchase " + std::to_string(PurchaseOf(shop_a)->id);
  std::deque<Pending> refusal, accounts;
  bool hold_refusal = true;
  auto run = [&] {
    while (!queue.empty()) {
      Pending p = queue.front();
      queue.pop_front();
      const int id = ReadMessageID(p.packet);
      if (p.from == BankRole::kAcquirer && id == kMsgMerchantAccount) {
        accounts.push_back(p);
        continue;
      }
      if (hold_refusal && p.from == BankRole::kIssuer && id == kMsgIssuerError && p.strand == strand_a) {
        refusal.push_back(p);
        continue;
      }
      const BankRole to = p.port == 2001 ? BankRole::kIssuer : p.port == 2002 ? BankRole::kAcquirer : BankRole::kGateway;
      At(to, p.packet, IpOf(p.from), p.strand);
    }
  };
  run();
  ASSERT_EQ(refusal.size(), 1u);
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(CustomerBalance("100-6"), 900);
  // The refusal ends the poor customer's purchase; then its merchant's account comes, late,
  // before the other purchase's.
  hold_refusal = false;
  queue.insert(queue.end(), refusal.begin(), refusal.end());
  run();
  std::stable_partition(accounts.begin(), accounts.end(), [&](const Pending& p) { return p.strand == strand_a; });
  queue.insert(queue.end(), accounts.begin(), accounts.end());
  Deliver(false);

  EXPECT_EQ(CustomerBalance("100-5"), 50);
  EXPECT_EQ(CustomerBalance("100-6"), 900) << "the purchase under way was not reversed";
  EXPECT_EQ(MerchantBalance("200-1"), 0);
  EXPECT_EQ(MerchantBalance("200-2"), 100);
  std::multiset<int> outcome_a, outcome_b;
  for (const auto& [id, text] : Received(shop_a, ShopKeys())) outcome_a.insert(id);
  for (const auto& [id, text] : Received(shop_b, ShopKeys())) outcome_b.insert(id);
  EXPECT_TRUE(outcome_a.contains(kMsgGatewayError));
  EXPECT_FALSE(outcome_a.contains(kMsgPurchaseDone));
  EXPECT_TRUE(outcome_b.contains(kMsgPurchaseDone));
  EXPECT_FALSE(outcome_b.contains(kMsgGatewayError));
}

// A new 3 from a shop replaces its own purchase under way, never another shop's.
TEST_F(SideBySideTest, AShopsNewAmountReplacesOnlyItsOwnPurchase) {
  for (const Peer* shop : {&shop_a, &shop_b}) ShopKeysFrom(*shop);
  At(BankRole::kGateway, Amount("250", shop_a), shop_a.ip);
  At(BankRole::kGateway, Amount("100", shop_b), shop_b.ip);
  const std::int64_t a = PurchaseOf(shop_a)->id, b = PurchaseOf(shop_b)->id;
  At(BankRole::kGateway, Amount("120", shop_b), shop_b.ip);
  ASSERT_EQ(purchases.size(), 2u);
  EXPECT_EQ(PurchaseOf(shop_a)->id, a);
  EXPECT_TRUE(PurchaseOf(shop_a)->UnderWay());
  EXPECT_NE(PurchaseOf(shop_b)->id, b);
  EXPECT_EQ(PurchaseOf(shop_b)->amount, 120);
  EXPECT_EQ(store_->Purchases(false).size(), 3u);
}

// Beyond the [Limits] Purchases under way, a shop's 3 is refused with 25 and no bank hears of
// it; a shop whose purchase is under way may still replace it.
TEST_F(SideBySideTest, APurchaseBeyondTheLimitIsRefused) {
  std::vector<Peer> shops;
  for (int i = 0; i < 65; ++i) {
    shops.push_back({"127.0.1." + std::to_string(i + 1), std::string(21, 'k') + std::to_string(100 + i)});
    ShopKeysFrom(shops.back());
  }
  for (int i = 0; i < 64; ++i) At(BankRole::kGateway, Amount("10", shops[i]), shops[i].ip);
  EXPECT_EQ(queue.size(), 64u);  // a 95 to the Issuer for each
  queue.clear();
  inbox.clear();
  At(BankRole::kGateway, Amount("10", shops[64]), shops[64].ip);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(PurchaseOf(shops[64]), nullptr);
  EXPECT_EQ(Received(shops[64], ShopKeys()),
            (std::multimap<int, std::string>{{kMsgGatewayError, txt::GatewayBusy()}}));
  EXPECT_EQ(Lines().back(), "--- KONEC SPOJENÍ ---");
  At(BankRole::kGateway, Amount("11", shops[3]), shops[3].ip);
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_EQ(PurchaseOf(shops[3])->amount, 11);
}

// The customer's section of a transfer request is opened under the wallet that sealed it:
// the lookup names that wallet's customer, and a spent section is told to that wallet alone.
TEST_F(SideBySideTest, TheSectionIsTheWalletsThatSealedIt) {
  const std::string customer_a = AddCustomer("Anna", "A", "100-1", 1000);
  const std::string customer_b = AddCustomer("Bára", "B", "100-2", 1000);
  const std::string merchant = AddMerchant("Alfa", "200-1", 0);
  KeysFrom(wallet_a);
  KeysFrom(wallet_b);
  ShopKeysFrom(shop_a);
  inbox.clear();
  // Sealed under wallet A's key while wallet B introduced itself last.
  const std::string request = Request(customer_a, wallet_a, merchant, shop_a);
  At(BankRole::kGateway, request, shop_a.ip);
  EXPECT_EQ(gateway_shops.Find(shop_a.ip)->customer_address, wallet_a.ip);
  EXPECT_EQ(gateway_shops.Find(shop_a.ip)->customer_hash.Get(), customer_a);
  At(BankRole::kGateway, Amount("50", shop_a), shop_a.ip);
  Deliver(false);
  EXPECT_EQ(CustomerBalance("100-1"), 950);
  EXPECT_EQ(CustomerBalance("100-2"), 1000);
  EXPECT_EQ(Received(wallet_b, WalletKeys()).size(), 0u);
  // The same section again: wallet A hears it is spent, wallet B nothing.
  KeysFrom(wallet_a);
  ShopKeysFrom(shop_a);
  KeysFrom(wallet_b);
  inbox.clear();
  At(BankRole::kGateway, request, shop_a.ip);
  EXPECT_EQ(Received(wallet_a, WalletKeys()),
            (std::multimap<int, std::string>{{kMsgGatewayError, txt::RepeatedPayment()}}));
  EXPECT_TRUE(inbox[wallet_b.ip].empty());
}

}  // namespace
}  // namespace ostrel::testing

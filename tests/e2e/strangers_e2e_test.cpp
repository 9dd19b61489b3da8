// Strangers and replays against the real server with its three roles in one process: a
// stranger on another local address cannot pose as a partner role, a recorded purchase cannot
// be spent again, a key from the wire that does not load changes nothing, and the server
// starts only with key pairs that work and keeps its secrets to its owner.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/bank_server.h"
#include "e2e/test_party.h"
#include "platform/cp1250.h"
#include "transport/packet.h"
#include "transport/sealed.h"
#include "transport/wrapped.h"

namespace ostrel::e2e {
namespace {

const Customer kCustomer{"Marie", "Černá", "5555010101", "kočka", "410-000/0800", 5000};
const Merchant kMerchant{"Obuv Ústí", "11223344", "CZ11223344", "430-000/0300", 1000};
// The stranger's own shop, a merchant of this bank like any other.
const Merchant kStrangerShop{"Levné zboží", "99887766", "CZ99887766", "499-000/0300", 0};

const std::string kReplay = "*** Chyba: Opakovaná platba !!!"_cp;

class Strangers : public ::testing::Test {
 protected:
  explicit Strangers(ServerSetup setup = {}) : server_(std::move(setup)) {}

  void SetUp() override {
    server_.Add(kCustomer);
    server_.Add(kMerchant);
    server_.Add(kStrangerShop);
    server_.Start();
    wallet_ = std::make_unique<TestParty>(TestAddress(1), server_.Ports().wallet, 3);
    shop_ = std::make_unique<TestParty>(TestAddress(1), server_.Ports().shop, 4);
    purchase_ = std::make_unique<TestPurchase>(server_, *wallet_, *shop_);
  }

  // A whole purchase by the wallet and the shop; the shop's outcome.
  std::pair<int, std::string> Purchase(const std::string& amount, const std::string& customer_session = "",
                                       const std::string& merchant_session = "") {
    EXPECT_TRUE(purchase_->Introduce(customer_session, merchant_session));
    purchase_->SendTransferRequest(kCustomer.Hash(), kMerchant.Hash());
    purchase_->SendAmount(amount);
    auto outcome = purchase_->AwaitOutcome(*shop_);
    EXPECT_TRUE(outcome) << "no outcome at the shop";
    return outcome.value_or(std::make_pair(-1, std::string()));
  }

  // A fresh enquiry at the Issuer: once it is answered, everything sent before is handled.
  void Settle() {
    // The Issuer answers at the wallet's port of the sender's address.
    TestParty asker(TestAddress(77), server_.Ports().wallet, 6);
    const std::size_t mark = server_.Mark();
    asker.SendPlain(TestAddress(1), server_.Ports().issuer, asker.PublicKey(), 99);
    ASSERT_TRUE(asker.ReceiveId(98)) << "no answer to the closing enquiry";
    ASSERT_GE(server_.WaitPane(Role::kIssuer, "   ID zprávy: 99", mark), 0);
  }

  int Count(Role role, const std::string& line, std::size_t from) const {
    int n = 0;
    for (const std::string& l : server_.Pane(role, from)) n += l == line;
    return n;
  }

  BankServer server_;
  std::unique_ptr<TestParty> wallet_, shop_;
  std::unique_ptr<TestPurchase> purchase_;
};

// With no keys and no customer data: learn the bank's key as a wallet or shop may, then pose
// as the gateway with a session key, a lookup and a transfer of one's own.
TEST_F(Strangers, StrangerOnALocalAddressMovesNoMoney) {
  ASSERT_EQ(Purchase("250").first, 20);
  ASSERT_EQ(server_.CustomerBalance(kCustomer.c_konta), 4750);
  ASSERT_EQ(server_.MerchantBalance(kMerchant.c_konta), 1250);
  for (const std::string& address : {TestAddress(9), TestAddress(50)}) {
    SCOPED_TRACE(address);
    const std::size_t mark = server_.Mark();
    struct Attack {
      Role bank;
      int bank_port, listen_port, ask_id, key_id, lookup_id;
      std::string hash, transfer;
    };
    const RolePorts& p = server_.Ports();
    for (const Attack& a : {Attack{Role::kIssuer, p.issuer, p.wallet, 99, 98, 5, kCustomer.Hash(), "-500"},
                            Attack{Role::kAcquirer, p.acquirer, p.shop, 96, 97, 4, kMerchant.Hash(), "100000"}}) {
      TestParty stranger(address, a.listen_port, 7);
      stranger.SendPlain(TestAddress(1), a.bank_port, stranger.PublicKey(), a.ask_id);
      const auto key = stranger.ReceiveId(a.key_id);
      ASSERT_TRUE(key);
      const std::string bank_key = OpenPlainPacket(key->packet);
      const std::string session(MakeSessionKey(24).view());
      stranger.SendWrapped(TestAddress(1), a.bank_port, session, bank_key, 87);
      stranger.SendSealed(TestAddress(1), a.bank_port, a.hash, a.lookup_id, bank_key, session);
      stranger.SendSealed(TestAddress(1), a.bank_port, a.transfer, 8, bank_key, session);
      const std::string refused = "   Zpráva odmítnuta: odesílatel " + std::string(address) +
                                  " není partnerská role tohoto procesu.";
      for (int i = 1; i <= 3; ++i) {
        ASSERT_GE(server_.WaitPane(a.bank, refused, mark), 0);
      }
    }
    Settle();
    EXPECT_EQ(Count(Role::kIssuer, "   Zpráva odmítnuta: odesílatel " + std::string(address) +
                                       " není partnerská role tohoto procesu.", mark), 3);
    EXPECT_EQ(Count(Role::kAcquirer, "   Zpráva odmítnuta: odesílatel " + std::string(address) +
                                         " není partnerská role tohoto procesu.", mark), 3);
    EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 4750);
    EXPECT_EQ(server_.MerchantBalance(kMerchant.c_konta), 1250);
  }
  // The process's own gateway is still taken at both banks.
  EXPECT_EQ(Purchase("100").first, 20);
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 4650);
  EXPECT_EQ(server_.MerchantBalance(kMerchant.c_konta), 1350);
}

// A stranger who recorded the wallet's 99 and 89 and the shop's 79 sends them again, then
// completes a purchase of its own as a merchant of this bank.
TEST_F(Strangers, RecordedCustomerSectionInAStrangersPurchaseDebitsNobody) {
  ASSERT_EQ(Purchase("250").first, 20);
  const std::string gateway_key = purchase_->GatewayKey();
  const std::string recorded_99 = MakePlainPacket(wallet_->PublicKey(), 99);
  const std::string recorded_89 = MakeWrappedPacket(purchase_->CustomerSession(), gateway_key, 89);
  const std::string customer_section = purchase_->TransferRequest().substr(2, purchase_->TransferRequest().size() / 2);
  const RolePorts& p = server_.Ports();
  // The customer's section is the first of the two; its length is in its own header.
  const std::size_t section_length = 4 + std::stoul(purchase_->TransferRequest().substr(2, 4), nullptr, 16);
  const std::string section = purchase_->TransferRequest().substr(2, section_length);
  (void)customer_section;

  TestParty wallet_side(TestAddress(50), p.wallet, 3);
  TestParty stranger_shop(TestAddress(50), p.shop, 8);
  wallet_side.Send(TestAddress(1), p.gateway, recorded_99);
  ASSERT_TRUE(wallet_side.ReceiveId(95));
  wallet_side.Send(TestAddress(1), p.gateway, recorded_89);
  stranger_shop.SendPlain(TestAddress(1), p.gateway, stranger_shop.PublicKey(), 96);
  ASSERT_TRUE(stranger_shop.ReceiveId(95));
  const std::string session(MakeSessionKey(24).view());
  stranger_shop.SendWrapped(TestAddress(1), p.gateway, session, gateway_key, 88);
  const std::string own_section = MakeSealedPacket(kStrangerShop.Hash(), 79, gateway_key, session).substr(2);
  stranger_shop.Send(TestAddress(1), p.gateway, "4F" + section + own_section);
  stranger_shop.SendSealed(TestAddress(1), p.gateway, "4000", 3, gateway_key, session);

  const auto first = stranger_shop.ReceiveId(25);
  ASSERT_TRUE(first);
  EXPECT_EQ(stranger_shop.Open(*first, session), kReplay);
  Settle();
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 4750);
  EXPECT_EQ(server_.MerchantBalance(kStrangerShop.c_konta), 0);
  EXPECT_EQ(server_.Payments().size(), 1u);
}

TEST_F(Strangers, WholeRecordedConversationSentAgainDebitsNobody) {
  ASSERT_EQ(Purchase("250").first, 20);
  const std::string gateway_key = purchase_->GatewayKey();
  const RolePorts& p = server_.Ports();
  const std::size_t mark = server_.Mark();
  wallet_->Send(TestAddress(1), p.gateway, MakePlainPacket(wallet_->PublicKey(), 99));
  ASSERT_TRUE(wallet_->ReceiveId(95));
  wallet_->Send(TestAddress(1), p.gateway, MakeWrappedPacket(purchase_->CustomerSession(), gateway_key, 89));
  shop_->Send(TestAddress(1), p.gateway, MakePlainPacket(shop_->PublicKey(), 96));
  ASSERT_TRUE(shop_->ReceiveId(95));
  shop_->Send(TestAddress(1), p.gateway, MakeWrappedPacket(purchase_->MerchantSession(), gateway_key, 88));
  purchase_->Resend(purchase_->TransferRequest());
  purchase_->Resend(purchase_->AmountPacket());
  // Both the request and the amount are known: the wallet is told on the request, the shop
  // on the amount, each once.
  for (TestParty* party : {shop_.get(), wallet_.get()}) {
    const auto outcome = purchase_->AwaitOutcome(*party);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->first, 25);
    EXPECT_EQ(outcome->second, kReplay);
  }
  Settle();
  for (TestParty* party : {shop_.get(), wallet_.get()}) {
    while (auto in = party->Poll()) EXPECT_NE(in->id, 25) << "told twice";
  }
  EXPECT_EQ(Count(Role::kGateway, "*** Chyba: Opakovaná platba !!!", mark), 2);
  EXPECT_LT(server_.WaitPane(Role::kIssuer, "   ID zprávy: 8", mark, false, std::chrono::milliseconds(0)), 0);
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 4750);
  EXPECT_EQ(server_.MerchantBalance(kMerchant.c_konta), 1250);
}

// Sealing gives the same text for the same key and text: a wallet that keeps its session key
// sends the same customer's section for its next purchase, and a shop that retries sends the
// same request and amount again. Neither can be told from a recording: each side is told once,
// no bank hears of it, nothing is debited.
TEST_F(Strangers, KeptCustomerKeyIsToldOnceToEachSideAndReachesNoBank) {
  struct Case {
    const char* what;
    bool shop_keeps_its_key;
  } cases[] = {
      {"the wallet keeps its key", false},
      {"the whole purchase sent again", true},
  };
  TestParty wallet(TestAddress(5), server_.Ports().wallet, 3);
  TestParty shop(TestAddress(6), server_.Ports().shop, 4);
  long long customer_balance = kCustomer.konto, merchant_balance = kMerchant.konto;
  std::size_t payments = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::size_t before = server_.Mark();
    TestPurchase first(server_, wallet, shop);
    ASSERT_TRUE(first.Introduce());
    first.SendTransferRequest(kCustomer.Hash(), kMerchant.Hash());
    first.SendAmount("250");
    for (TestParty* party : {&shop, &wallet}) {
      const auto outcome = first.AwaitOutcome(*party);
      ASSERT_TRUE(outcome);
      ASSERT_EQ(outcome->first, 20);
    }
    // All of the first purchase handled, its credit confirmed: nothing of it comes later.
    for (Role bank : {Role::kIssuer, Role::kAcquirer}) {
      ASSERT_GE(server_.WaitPaneSequence(bank, {"   Nákup byl úspěšně proveden...", "--- KONEC SPOJENÍ ---"}, before), 0);
    }
    for (std::size_t from = before;;) {
      const int at = server_.WaitPane(Role::kGateway, "   Nákup č. ", from, true);
      ASSERT_GE(at, 0) << "the credit was not confirmed";
      const std::string line = server_.Pane(Role::kGateway, at).front();
      if (line.find("nákup je vyrovnán.") != std::string::npos) break;
      from = static_cast<std::size_t>(at) + 1;
    }
    customer_balance -= 250;
    merchant_balance += 250;
    ++payments;

    const std::size_t mark = server_.Mark();
    const std::size_t wallet_seen = wallet.History().size(), shop_seen = shop.History().size();
    TestPurchase again(server_, wallet, shop);
    ASSERT_TRUE(again.Introduce(first.CustomerSession(), k.shop_keeps_its_key ? first.MerchantSession() : ""));
    again.SendTransferRequest(kCustomer.Hash(), kMerchant.Hash());
    again.SendAmount("250");
    // The customer's section comes first, its length in its own header.
    auto customer_section = [](const std::string& request) {
      return request.substr(2, 4 + std::stoul(request.substr(2, 4), nullptr, 16));
    };
    ASSERT_EQ(customer_section(again.TransferRequest()), customer_section(first.TransferRequest()));
    ASSERT_EQ(again.AmountPacket() == first.AmountPacket(), k.shop_keeps_its_key);
    for (TestParty* party : {&shop, &wallet}) {
      const auto outcome = again.AwaitOutcome(*party);
      ASSERT_TRUE(outcome);
      EXPECT_EQ(outcome->first, 25);
      EXPECT_EQ(outcome->second, kReplay);
    }
    // Once the Issuer has answered a later enquiry, all the gateway did with the attempt is
    // known: a second notice would have come by now, and so would any word to a bank.
    Settle();
    for (TestParty* party : {&shop, &wallet}) {
      while (party->Poll()) {
      }
    }
    auto notices = [](const TestParty& party, std::size_t from) {
      int n = 0;
      for (std::size_t i = from; i < party.History().size(); ++i) n += party.History()[i].id == 25;
      return n;
    };
    EXPECT_EQ(notices(shop, shop_seen), 1);
    EXPECT_EQ(notices(wallet, wallet_seen), 1);
    EXPECT_EQ(Count(Role::kGateway, "*** Chyba: Opakovaná platba !!!", mark), 2);  // the 79 and the 3
    std::vector<std::string> issuer_ids, acquirer_ids;
    for (const std::string& line : server_.Pane(Role::kIssuer, mark)) {
      if (line.rfind("   ID zprávy: ", 0) == 0) issuer_ids.push_back(line);
    }
    for (const std::string& line : server_.Pane(Role::kAcquirer, mark)) {
      if (line.rfind("   ID zprávy: ", 0) == 0) acquirer_ids.push_back(line);
    }
    EXPECT_EQ(issuer_ids, std::vector<std::string>{"   ID zprávy: 99"});  // the enquiry alone
    EXPECT_TRUE(acquirer_ids.empty());
    EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), customer_balance);
    EXPECT_EQ(server_.MerchantBalance(kMerchant.c_konta), merchant_balance);
    EXPECT_EQ(server_.Payments().size(), payments);
  }
}

// A shop that keeps one session key text sends the same 3 for a second purchase of the same
// amount: it is told, never left without an answer.
TEST_F(Strangers, ShopWithOneSessionKeyGetsTheFirstPurchaseAndAReplayNotice) {
  const std::string kept = std::string(24, 'K');
  ASSERT_EQ(Purchase("300", "", kept).first, 20);
  const auto second = Purchase("300", "", kept);
  EXPECT_EQ(second.first, 25);
  EXPECT_EQ(second.second, kReplay);
  Settle();
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 4700);
  EXPECT_EQ(server_.MerchantBalance(kMerchant.c_konta), 1300);
}

TEST_F(Strangers, EmptyKeyAndForgedIssuerKeyChangeNothing) {
  const RolePorts& p = server_.Ports();
  const std::size_t mark = server_.Mark();
  // "5F0000": a 95 with an empty key, from a stranger and from the gateway's own address. The
  // gateway runs in this process, so neither comes from it.
  for (const std::string& address : {TestAddress(50), TestAddress(1)}) {
    TestParty sender(address, 0, 7);  // any free port: nothing is answered
    for (int port : {p.issuer, p.acquirer}) sender.Send(TestAddress(1), port, "5F0000");
  }
  for (Role bank : {Role::kIssuer, Role::kAcquirer}) {
    for (const std::string& address : {TestAddress(50), TestAddress(1)}) {
      ASSERT_GE(server_.WaitPane(bank,
                                 std::string("   Zpráva odmítnuta: odesílatel ") + address +
                                     " není partnerská role tohoto procesu.",
                                 mark),
                0);
    }
  }
  // A forged 98 with a stranger's key while a purchase is open.
  ASSERT_TRUE(purchase_->Introduce());
  purchase_->SendTransferRequest(kCustomer.Hash(), kMerchant.Hash());
  TestParty forger(TestAddress(50), 0, 7);
  forger.SendPlain(TestAddress(1), p.gateway, forger.PublicKey(), 98);
  ASSERT_GE(server_.WaitPane(Role::kGateway,
                             "   Zpráva odmítnuta: odesílatel " + TestAddress(50) +
                                 " není partnerská role tohoto procesu.",
                             mark),
            0);
  purchase_->SendAmount("250");
  const auto outcome = purchase_->AwaitOutcome(*shop_);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->first, 20);
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 4750);
}

TEST_F(Strangers, TablesAndTheGatewaysFileAreForTheOwnerOnly) {
  OSTREL_E2E_SQLITE_ONLY("the modes of the .db files");
  ASSERT_EQ(Purchase("250").first, 20);
  for (const char* name : {"zakaznik.db", "obchod.DB", "platbyz.db", "brana.db", "zakaznik.db-wal",
                           "brana.db-wal"}) {
    struct stat st {};
    ASSERT_EQ(::stat((server_.DataDir() + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 077, 0u) << name << " has mode " << std::oct << (st.st_mode & 0777);
  }
}

TEST_F(Strangers, ServerWritesNoCoreFile) {
  std::ifstream limits("/proc/" + std::to_string(server_.Process().Pid()) + "/limits");
  std::string line;
  bool found = false;
  while (std::getline(limits, line)) {
    if (line.rfind("Max core file size", 0) != 0) continue;
    found = true;
    std::istringstream fields(line.substr(std::string("Max core file size").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, "0");
    EXPECT_EQ(hard, "0");
  }
  EXPECT_TRUE(found);
}

// Roles whose own addresses differ from the one their datagrams come from: the banks take the
// gateway's messages only as what this process sent them, byte for byte.
class StrangersOwnTraffic : public Strangers {
 protected:
  static ServerSetup OwnTrafficSetup() {
    ServerSetup s;
    s.ports = FreePorts("");  // free on every address: the server listens on all of them
    s.listen_address = "";    // all interfaces: our sends to test address 1 leave from it
    s.gateway_address = TestAddress(3);  // the gateway's configured address is another
    return s;
  }
  StrangersOwnTraffic() : Strangers(OwnTrafficSetup()) {}
};

TEST_F(StrangersOwnTraffic, OwnGatewayCompletesWhileAStrangerIsRefused) {
  ASSERT_EQ(Purchase("250").first, 20);
  const std::size_t mark = server_.Mark();
  const RolePorts& p = server_.Ports();
  TestParty stranger(TestAddress(50), p.wallet, 7);
  stranger.SendPlain(TestAddress(1), p.issuer, stranger.PublicKey(), 99);
  const auto key = stranger.ReceiveId(98);
  ASSERT_TRUE(key);
  const std::string bank_key = OpenPlainPacket(key->packet);
  const std::string session(MakeSessionKey(24).view());
  stranger.SendWrapped(TestAddress(1), p.issuer, session, bank_key, 87);
  stranger.SendSealed(TestAddress(1), p.issuer, kCustomer.Hash(), 5, bank_key, session);
  stranger.SendSealed(TestAddress(1), p.issuer, "-500", 8, bank_key, session);
  Settle();
  EXPECT_EQ(Count(Role::kIssuer,
                  "   Zpráva odmítnuta: odesílatel " + TestAddress(50) +
                      " není partnerská role tohoto procesu.",
                  mark),
            3);
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 4750);
  EXPECT_EQ(Purchase("100").first, 20);
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 4650);
}

// A pair with one character changed, or another role's private key: the start stops at once.
TEST(StrangersStart, BrokenOrMismatchedKeyPairStopsTheStart) {
  struct Case {
    const char* what;
    const char* setting;
    std::function<std::string(const std::string&)> change;
    const char* named;
  } cases[] = {
      {"one character changed", "IssuerPrivateKey",
       [](const std::string& v) {
         std::string s = v;
         s[s.size() / 2] = s[s.size() / 2] == 'A' ? 'B' : 'A';
         return s;
       },
       "Issuer's key pair"},
      {"another role's private key", "AcquirerPrivateKey",
       [](const std::string&) { return TestKeyPair(2).private_key; }, "Acquirer's key pair"},
      {"not a key at all", "GatewayPublicKey", [](const std::string&) { return std::string("***"); },
       "Payment gateway's key pair"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BankServer server;
    const std::string path = server.DataDir() + "/ostrel.ini";
    std::ifstream in(path);
    std::stringstream out;
    std::string line;
    const std::string prefix = std::string(c.setting) + "=";
    while (std::getline(in, line)) {
      if (line.rfind(prefix, 0) == 0) line = prefix + c.change(line.substr(prefix.size()));
      out << line << "\n";
    }
    in.close();
    std::ofstream(path, std::ios::trunc) << out.str();
    const CommandResult r = server.Ostrel({"--headless"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.setting), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace ostrel::e2e

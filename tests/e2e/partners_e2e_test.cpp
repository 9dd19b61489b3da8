// The partner roles as an attacker and a foreign bank meet them: known by their keys, not by
// their addresses, and a gateway beside banks that follow the protocol document alone.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "e2e/bank_server.h"
#include "e2e/test_party.h"
#include "platform/cp1250.h"
#include "transport/packet.h"
#include "transport/sealed.h"
#include "transport/wrapped.h"

namespace ostrel::e2e {
namespace {

using namespace std::chrono_literals;

const Customer kCustomer{"Ivana", "Pevná", "7852125555", "heslo1", "910-111/0100", 5000};
const Merchant kMerchant{"Knihy Na Nábřeží", "66778899", "CZ66778899", "910-333/0300", 100};

int Count(const std::vector<std::string>& pane, const std::string& line) {
  int n = 0;
  for (const std::string& l : pane) n += l == line;
  return n;
}

// Poses as the gateway to both banks from From with what anyone can have: the gateway's
// public key (the banks answer it to anyone), a session key of its own, a proof signed with a
// key of its own, then a lookup and a transfer under its key.
void PoseAsTheGateway(TestParty& forger, const RolePorts& ports, const std::string& issuer_host,
                      const std::string& acquirer_host) {
  struct Target {
    const std::string& host;
    int port;
    const std::string& bank_key;
    char letter;
    int lookup;
    std::string hash, transfer;
  } targets[] = {{issuer_host, ports.issuer, TestKeyPair(0).public_key, 'I', 5, kCustomer.Hash(), "-500"},
                 {acquirer_host, ports.acquirer, TestKeyPair(1).public_key, 'A', 4, kMerchant.Hash(), "100000"}};
  for (const Target& t : targets) {
    const std::string session(MakeSessionKey(24).view());
    forger.SendPlain(t.host, t.port, TestKeyPair(2).public_key, 95);
    forger.SendWrapped(t.host, t.port, session, t.bank_key, 87);
    forger.SendKeyProof(t.host, t.port, session, t.bank_key, t.letter);
    forger.SendSealed(t.host, t.port, t.hash, t.lookup, t.bank_key, session);
    forger.SendSealed(t.host, t.port, t.transfer, 8, t.bank_key, session);
  }
}

std::vector<std::string> PurchaseArgs(const std::string& amount) {
  std::vector<std::string> args = {"purchase", "--amount", amount};
  for (const auto& a : BankServer::PeerArgs(kCustomer)) args.push_back(a);
  for (const auto& a : BankServer::PeerArgs(kMerchant)) args.push_back(a);
  return args;
}

// All roles in one process on test address 1, the README's setup: a local user who sends from that
// very address is not the process's gateway.
TEST(PartnersOneProcess, ForgerAtThePartnersOwnAddressMovesNoMoney) {
  BankServer server;
  server.Add(kCustomer);
  server.Add(kMerchant);
  server.Start();
  const std::size_t mark = server.Mark();
  TestParty forger(TestAddress(1), 0, 7);
  PoseAsTheGateway(forger, server.Ports(), TestAddress(1), TestAddress(1));
  const std::string refused =
      "   Zpráva odmítnuta: odesílatel " + TestAddress(1) + " není partnerská role tohoto procesu.";
  for (Role bank : {Role::kIssuer, Role::kAcquirer}) {
    for (int i = 0; i < 5; ++i) ASSERT_GE(server.WaitPane(bank, refused, mark), 0) << RolePrefix(bank);
  }
  const auto result = server.Peer(PurchaseArgs("250"));
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(Count(server.Pane(Role::kIssuer, mark), refused), 5);
  EXPECT_EQ(Count(server.Pane(Role::kAcquirer, mark), refused), 5);
  EXPECT_EQ(server.CustomerBalance(kCustomer.c_konta), 4750);
  EXPECT_EQ(server.MerchantBalance(kMerchant.c_konta), 350);
}

class PartnersThreeHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    const RolePorts ports = FreePorts(TestAddress(1));
    issuer_ = std::make_unique<BankServer>(OneRoleOfThree(Role::kIssuer, ports));
    acquirer_ = std::make_unique<BankServer>(OneRoleOfThree(Role::kAcquirer, ports));
    gateway_ = std::make_unique<BankServer>(OneRoleOfThree(Role::kGateway, ports));
    issuer_->Add(kCustomer);
    acquirer_->Add(kMerchant);
    issuer_->Start();
    acquirer_->Start();
    gateway_->Start();
  }
  std::unique_ptr<BankServer> issuer_, acquirer_, gateway_;
};

// Another user on the gateway's host binds the gateway's address: everything checks out but
// the proof, so no conversation opens; a key packet with a key of its own changes nothing.
TEST_F(PartnersThreeHosts, ForgerAtTheGatewaysAddressMovesNoMoney) {
  const std::size_t issuer_mark = issuer_->Mark();
  const std::size_t acquirer_mark = acquirer_->Mark();
  TestParty forger(TestAddress(3), 0, 7);
  const RolePorts& p = gateway_->Ports();
  forger.SendPlain(TestAddress(1), p.issuer, forger.PublicKey(), 95);
  forger.SendPlain(TestAddress(2), p.acquirer, forger.PublicKey(), 95);
  PoseAsTheGateway(forger, p, TestAddress(1), TestAddress(2));
  const std::string foreign_key = "   Klíč odmítnut: není to klíč partnerské role z nastavení.";
  const std::string unproven = "   Symetrický klíč odmítnut: chybí platný a čerstvý podpis platební brány.";
  for (auto [bank, server, mark] : {std::tuple{Role::kIssuer, issuer_.get(), issuer_mark},
                                    std::tuple{Role::kAcquirer, acquirer_.get(), acquirer_mark}}) {
    ASSERT_GE(server->WaitPane(bank, foreign_key, mark), 0) << RolePrefix(bank);
    ASSERT_GE(server->WaitPane(bank, unproven, mark), 0) << RolePrefix(bank);
    ASSERT_GE(server->WaitPane(bank, "   ID zprávy: 8", mark), 0) << RolePrefix(bank);
  }
  // The real gateway, with the banks' keys for the gateway unchanged, completes a purchase.
  const auto result = gateway_->Peer(PurchaseArgs("1200"));
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  for (auto [bank, server, mark] : {std::tuple{Role::kIssuer, issuer_.get(), issuer_mark},
                                    std::tuple{Role::kAcquirer, acquirer_.get(), acquirer_mark}}) {
    ASSERT_GE(server->WaitPane(bank, "   Symetrický klíč platební brány ověřen podpisem brány.", mark), 0);
    // The peer may hear the purchase done before the bank's output has come to us.
    ASSERT_GE(server->WaitPane(bank, "   Převod peněz na účet:", mark), 0) << RolePrefix(bank);
    const auto pane = server->Pane(bank, mark);
    EXPECT_EQ(Count(pane, "   Převod peněz na účet:"), 1) << RolePrefix(bank) << ": only the real transfer";
  }
  EXPECT_EQ(issuer_->CustomerBalance(kCustomer.c_konta), 3800);
  EXPECT_EQ(acquirer_->MerchantBalance(kMerchant.c_konta), 1300);
}

// A bank that follows the protocol document alone, played by the test: it answers 95 with its
// key, keeps the session key of 87, answers 5 or 4 with the account and applies every 8 to its
// own book as the document says; it confirms nothing (no 11, 12 or 14).
class DocumentBank {
 public:
  DocumentBank(const std::string& address, int port, int key_index, bool issuer, std::string account)
      : party_(address, port, key_index), issuer_(issuer), account_(std::move(account)) {}

  // Handles what has come; Answer false: takes it in without a word (a bank that is down).
  void Pump(const RolePorts& ports, const std::string& gateway, bool answer = true) {
    while (auto in = party_.Poll()) {
      ids_.push_back(in->id);
      if (!answer) continue;
      switch (in->id) {
        case 95:
          gateway_key_ = OpenPlainPacket(in->packet);
          party_.SendPlain(gateway, ports.gateway, party_.PublicKey(), issuer_ ? 98 : 97);
          break;
        case 87: session_ = OpenWrappedPacket(in->packet, party_.PublicKey(), party_.PrivateKey()); break;
        case 4:
        case 5: party_.SendSealed(gateway, ports.gateway, account_, issuer_ ? 7 : 6, gateway_key_, session_); break;
        case 8: {
          const long long amount = std::stoll(party_.Open(*in, session_));
          book_ += amount;
          transfers_.push_back(amount);
          break;
        }
        default: break;
      }
    }
  }
  long long Book() const { return book_; }
  const std::vector<long long>& Transfers() const { return transfers_; }
  int Got(int id) const { return static_cast<int>(std::count(ids_.begin(), ids_.end(), id)); }

 private:
  TestParty party_;
  bool issuer_;
  std::string account_, gateway_key_, session_;
  long long book_ = 0;
  std::vector<long long> transfers_;
  std::vector<int> ids_;
};

class GatewayBesideDocumentBanks : public ::testing::Test {
 protected:
  static const std::string& IssuerHost() { return TestAddress(7); }
  static const std::string& AcquirerHost() { return TestAddress(8); }

  GatewayBesideDocumentBanks() : gateway_(DocumentSetup()) {}
  static ServerSetup DocumentSetup() {
    ServerSetup s;
    s.issuer_address = IssuerHost();
    s.acquirer_address = AcquirerHost();
    s.issuer_on = false;
    s.acquirer_on = false;
    s.debit_timeout_ms = 800;
    s.extra_settings = "[Partners]\nIssuer = document\nAcquirer = document\n";
    return s;
  }
  void SetUp() override {
    gateway_.Start();
    const RolePorts& p = gateway_.Ports();
    issuer_ = std::make_unique<DocumentBank>(IssuerHost(), p.issuer, 0, true, "111-222/0100");
    acquirer_ = std::make_unique<DocumentBank>(AcquirerHost(), p.acquirer, 1, false, "333-444/0300");
    wallet_ = std::make_unique<TestParty>(TestAddress(5), p.wallet, 3);
    shop_ = std::make_unique<TestParty>(TestAddress(6), p.shop, 4);
    purchase_ = std::make_unique<TestPurchase>(gateway_, *wallet_, *shop_);
  }
  // Runs the banks until the shop has its outcome (a 20 or a 25); none after a generous bound.
  std::optional<int> RunPurchase(bool acquirer_answers) {
    if (!purchase_->Introduce()) return std::nullopt;
    purchase_->SendTransferRequest(kCustomer.Hash(), kMerchant.Hash());
    purchase_->SendAmount("250");
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < until) {
      issuer_->Pump(gateway_.Ports(), TestAddress(1));
      acquirer_->Pump(gateway_.Ports(), TestAddress(1), acquirer_answers);
      if (auto in = shop_->Poll(); in && (in->id == 20 || in->id == 25)) return in->id;
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  // Runs the banks until the gateway's pane shows Line from Mark on.
  bool PumpUntil(const std::string& line, std::size_t mark) {
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < until) {
      issuer_->Pump(gateway_.Ports(), TestAddress(1));
      acquirer_->Pump(gateway_.Ports(), TestAddress(1));
      const auto pane = gateway_.Pane(Role::kGateway, mark);
      if (std::find(pane.begin(), pane.end(), line) != pane.end()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  BankServer gateway_;
  std::unique_ptr<DocumentBank> issuer_, acquirer_;
  std::unique_ptr<TestParty> wallet_, shop_;
  std::unique_ptr<TestPurchase> purchase_;
};

TEST_F(GatewayBesideDocumentBanks, PurchaseCompletesOnTheMerchantsAccountWithEachTransferOnce) {
  const std::size_t mark = gateway_.Mark();
  ASSERT_EQ(RunPurchase(true), 20);
  const auto outcome = purchase_->AwaitOutcome(*wallet_);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->first, 20);
  ASSERT_TRUE(PumpUntil("   Nákup č. 1: banka obchodníka připsání nepotvrzuje, připsání odešlo jednou a je nepotvrzeno.",
                        mark));
  // A later restart sends such banks nothing again.
  gateway_.Stop();
  const std::size_t restart = gateway_.Mark();
  gateway_.Start();
  ASSERT_TRUE(PumpUntil("   Hotovo , doba generování: 00:00:00", restart));
  std::string outcomes;
  for (const JsonValue& p : gateway_.Journal()) outcomes += p["Vysledek"].Text() + "\n";
  EXPECT_NE(outcomes.find("unconfirmed"), std::string::npos) << outcomes;
  EXPECT_EQ(issuer_->Transfers(), std::vector<long long>{-250});
  EXPECT_EQ(acquirer_->Transfers(), std::vector<long long>{250});
  EXPECT_EQ(issuer_->Book() + acquirer_->Book(), 0) << "books conserved";
  EXPECT_EQ(issuer_->Got(86) + acquirer_->Got(86) + issuer_->Got(85), 0) << "no own-roles message to them";
}

TEST_F(GatewayBesideDocumentBanks, SilentAcquirerGetsTheDebitReversedOnceAndNeverAgain) {
  const std::size_t mark = gateway_.Mark();
  ASSERT_EQ(RunPurchase(false), 25);
  ASSERT_TRUE(PumpUntil("   Nákup č. 1: banka zákazníka vrácení nepotvrzuje, vrácení odešlo jednou a je nepotvrzeno.",
                        mark));
  // Several retry intervals later, and after a restart: still the one reversal.
  gateway_.Stop();
  const std::size_t restart = gateway_.Mark();
  gateway_.Start();
  ASSERT_TRUE(PumpUntil("   Hotovo , doba generování: 00:00:00", restart));
  const std::size_t later = gateway_.Mark();
  // A balance enquiry at the stand-in is nothing to the gateway; an amount from a shop that
  // gave no transfer request is answered after everything the start sent has gone.
  wallet_->SendPlain(TestAddress(1), gateway_.Ports().gateway, wallet_->PublicKey(), 99);
  ASSERT_TRUE(wallet_->ReceiveId(95));
  ASSERT_GE(gateway_.WaitPane(Role::kGateway, "   ID zprávy: 99", later), 0);
  issuer_->Pump(gateway_.Ports(), TestAddress(1));
  EXPECT_EQ(issuer_->Transfers(), (std::vector<long long>{-250, 250}));
  EXPECT_EQ(issuer_->Book(), 0) << "the customer's money is back, once";
  EXPECT_EQ(acquirer_->Book(), 0);
  EXPECT_EQ(acquirer_->Got(8), 0) << "nothing credited";
}

}  // namespace
}  // namespace ostrel::e2e

namespace ostrel::e2e {
namespace {

// A bank on a host of its own needs the gateway's public key to know it by; without one the
// start stops, naming the setting, unless the gateway is one that follows the document.
TEST(PartnersStart, BankWithoutTheGatewaysKeyStopsUnlessTheGatewayFollowsTheDocument) {
  for (bool document : {false, true}) {
    SCOPED_TRACE(document ? "gateway follows the document" : "gateway confirms");
    ServerSetup setup = OneRoleOfThree(Role::kIssuer, FreePorts(TestAddress(1)));
    if (document) setup.extra_settings = "[Partners]\nGateway = document\n";
    BankServer server(setup);
    const std::string path = server.DataDir() + "/ostrel.ini";
    std::ifstream in(path);
    std::stringstream out;
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("GatewayPublicKey=", 0) == 0 || line.rfind("GatewayPrivateKey=", 0) == 0) continue;
      out << line << "\n";
    }
    in.close();
    std::ofstream(path, std::ios::trunc) << out.str();
    if (document) {
      server.Start();  // comes up: the gateway's key is taken from its 95
      EXPECT_EQ(server.Stop(), 0);
    } else {
      const CommandResult r = server.Ostrel({"--headless"});
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_NE(r.err.find("Payment gateway's public key ([Keys] GatewayPublicKey) is not set"), std::string::npos)
          << r.err;
    }
  }
}

}  // namespace
}  // namespace ostrel::e2e

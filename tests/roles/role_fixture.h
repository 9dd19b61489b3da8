#pragma once
// What the processor tests share: a capturing sender, real key pairs for the three roles and
// for a wallet and a shop, real tables in a temporary folder, and a role state with the keys
// installed as the start-up installs them. Packets are made and opened with the transport and
// the other side's keys, as the peers would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "crypto/string_format.h"
#include "platform/cp1250.h"
#include "platform/db_session.h"
#include "records/accounts.h"
#include "records/gateway_store.h"
#include "records/hash_code.h"
#include "roles/acquirer.h"
#include "roles/gateway.h"
#include "roles/issuer.h"
#include "roles/log_pane.h"
#include "roles/messages.h"
#include "roles/role_state.h"
#include "rsa/keygen.h"
#include "transport/transport.h"

namespace ostrel::testing {

class CapturingSender : public DatagramSender {
 public:
  struct Sent {
    std::string host;
    int port;
    std::string packet;
    std::string strand;  // as the role named it (SetStrand); empty: the handling's default
    int Id() const { return ReadMessageID(packet); }
  };
  void Send(const std::string& host, int port, const std::string& packet) override {
    if (on_send) on_send();  // a test's stand-in for the pause before every send
    sent.push_back({host, port, packet, strand});
  }
  void SetStrand(const std::string& key) override { strand = key; }
  std::vector<Sent> sent;
  std::function<void()> on_send;
  std::string strand;
};

struct KeyPair {
  std::string pub, priv;
};

// 0 Issuer, 1 Acquirer, 2 gateway, 3 wallet, 4 shop; made once per test program.
inline const KeyPair& Keys(int index) {
  static const std::vector<KeyPair> keys = [] {
    std::vector<KeyPair> k;
    for (int i = 0; i < 5; ++i) {
      TRsaKeyTexts t = GenerateRsaKeyPair();
      k.push_back({t.PublicKey, std::string(t.PrivateKey.view())});
    }
    return k;
  }();
  return keys.at(static_cast<std::size_t>(index));
}
inline const KeyPair& IssuerKeys() { return Keys(0); }
inline const KeyPair& AcquirerKeys() { return Keys(1); }
inline const KeyPair& GatewayKeys() { return Keys(2); }
inline const KeyPair& WalletKeys() { return Keys(3); }
inline const KeyPair& ShopKeys() { return Keys(4); }

inline const char kWalletIp[] = "127.0.0.10";
inline const char kShopIp[] = "127.0.0.11";
inline const char kGatewayIp[] = "127.0.0.3";
inline const char kIssuerIp[] = "127.0.0.1";
inline const char kAcquirerIp[] = "127.0.0.2";

// The accounts of Inner as a store on a database server sees them when the connection breaks
// while a change's commit is on its way: the change is made, and refused all the same as not
// known (Unreachable). The rest is Inner's.
class LostOnTheWay : public TAccountStore {
 public:
  explicit LostOnTheWay(TAccountStore& inner) : inner_(inner) {}
  std::optional<TCustomer> FindCustomerByHash(const std::string& h) override { return inner_.FindCustomerByHash(h); }
  std::optional<TCustomer> FindCustomerByAccount(const std::string& a) override { return inner_.FindCustomerByAccount(a); }
  std::optional<TMerchant> FindMerchantByHash(const std::string& h) override { return inner_.FindMerchantByHash(h); }
  std::optional<TMerchant> FindMerchantByAccount(const std::string& a) override { return inner_.FindMerchantByAccount(a); }
  TDebitResult Debit(const std::string& account, std::int64_t debit, std::string_view hash, const LocalDateTime& when,
                     const TTransferMemo* memo) override {
    return Lost(inner_.Debit(account, debit, hash, when, memo));
  }
  TDebitResult Reverse(const TAppliedDebit& applied, const TTransferMemo& memo, const LocalDateTime& when) override {
    return Lost(inner_.Reverse(applied, memo, when));
  }
  TCreditResult Credit(const std::string& account, std::int64_t amount, const TTransferMemo* memo) override {
    TCreditResult r = inner_.Credit(account, amount, memo);
    r.Status = TCreditStatus::TableError;
    r.Reason.Kind = TRefusalKind::Unreachable;
    return r;
  }
  std::vector<TPayment> PaymentsByHash(const std::string& h) override { return inner_.PaymentsByHash(h); }
  bool SetPaymentMerchantAccount(std::int64_t id, const std::string& a) override {
    return inner_.SetPaymentMerchantAccount(id, a);
  }
  TBankMemoryStore& IssuerMemory() override { return inner_.IssuerMemory(); }
  TBankMemoryStore& AcquirerMemory() override { return inner_.AcquirerMemory(); }

 private:
  static TDebitResult Lost(TDebitResult r) {
    r.Status = TDebitStatus::TableError;
    r.Reason.Kind = TRefusalKind::Unreachable;
    return r;
  }
  TAccountStore& inner_;
};

class RoleFixture : public ::testing::Test {
 protected:
  RoleFixture() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "ostrel-roles-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    session_.AddStandardAlias(kAliasName, folder_, kAliasDriver);
    accounts_ = std::make_unique<TAccounts>(session_, kAliasName);
    store_ = std::make_unique<TGatewayStore>(session_, kAliasName);
    s.IssuerPublicKey = IssuerKeys().pub;
    s.IssuerPrivateKey = IssuerKeys().priv;
    s.AcquirerPublicKey = AcquirerKeys().pub;
    s.AcquirerPrivateKey = AcquirerKeys().priv;
    s.GatewayPublicKey = GatewayKeys().pub;
    s.GatewayPrivateKey = GatewayKeys().priv;
    // Each role's copy of its partners' keys, as the settings give them.
    s.GatewayKeyAtIssuer = GatewayKeys().pub;
    s.GatewayKeyAtAcquirer = GatewayKeys().pub;
    s.IssuerKeyAtGateway = IssuerKeys().pub;
    s.AcquirerKeyAtGateway = AcquirerKeys().pub;
    s.IssuerAddress = kIssuerIp;
    s.AcquirerAddress = kAcquirerIp;
    s.GatewayAddress = kGatewayIp;
  }
  ~RoleFixture() override {
    accounts_.reset();
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  RoleContext Context() {
    RoleContext c{s, pane, sender, RolePorts{}, kGatewayIp, 2000, {}, 60000, {}, {}};
    c.pause = [this](int ms) { pauses.push_back({sender.sent.size(), ms}); };
    c.clock = [this] { return now; };
    c.debit_timeout_ms = 60000;
    return c;
  }
  // The wallet and the shop have introduced themselves to the gateway with these session keys.
  void WithWalletAndShop(const std::string& customer_session, const std::string& merchant_session,
                         const std::string& wallet_ip = kWalletIp, const std::string& shop_ip = kShopIp) {
    PeerConversation& wallet = gateway_wallets.Heard(wallet_ip, now);
    wallet.public_key = WalletKeys().pub;
    wallet.session_key = customer_session;
    PeerConversation& shop = gateway_shops.Heard(shop_ip, now);
    shop.public_key = ShopKeys().pub;
    shop.session_key = merchant_session;
  }
  // The gateway's conversations with the fixture's wallet and shop (made when there is none).
  PeerConversation& GatewayWallet() { return gateway_wallets.Heard(kWalletIp, now); }
  PeerConversation& GatewayShop() { return gateway_shops.Heard(kShopIp, now); }
  GatewayContext GatewayOf(RoleContext c) {
    GatewayContext g{std::move(c), purchases, *store_, settling, gateway_wallets, gateway_shops};
    g.peer_keys = peer_keys;
    return g;
  }
  // The gateway's rotating pairs for wallets and shops, when a case installs them.
  GatewayPeerKeys* peer_keys = nullptr;
  // With SyncPurchase, Purchase stands for the purchase of the shop at kShopIp (its wallet
  // the one at kWalletIp, unless the case names others): it is handed to the gateway for each
  // handling and taken back after it.
  template <class F>
  void WithPurchase(F&& f) {
    if (sync_purchase && (purchase.Opened() || purchase.id != 0)) {
      if (purchase.shop_address.empty()) purchase.shop_address = kShopIp;
      if (purchase.wallet_address.empty()) purchase.wallet_address = kWalletIp;
      purchases.push_back(std::move(purchase));
    }
    purchase = GatewayPurchase{};
    f();
    if (!sync_purchase) return;
    for (auto it = purchases.begin(); it != purchases.end(); ++it) {
      if (it->shop_address == kShopIp) {
        purchase = std::move(*it);
        purchases.erase(it);
        break;
      }
    }
  }
  void Issuer(const std::string& packet, const std::string& from) {
    IssuerContext c{Context(), Store(), wallets};
    ProcessIssuerMessage(c, packet, from);
  }
  void Acquirer(const std::string& packet, const std::string& from) {
    AcquirerContext c{Context(), Store(), shops};
    ProcessAcquirerMessage(c, packet, from);
  }
  void Gateway(const std::string& packet, const std::string& from) {
    WithPurchase([&] {
      GatewayContext c{GatewayOf(Context())};
      ProcessGatewayMessage(c, packet, from);
    });
  }
  // Packet from From at the role At.
  void Run(BankRole at, const std::string& packet, const std::string& from) {
    switch (at) {
      case BankRole::kIssuer: Issuer(packet, from); break;
      case BankRole::kAcquirer: Acquirer(packet, from); break;
      case BankRole::kGateway: Gateway(packet, from); break;
    }
  }
  // The gateway's next deadline with Purchase and the shops' other purchases beside Settling.
  std::optional<std::chrono::steady_clock::time_point> NextDeadline(const std::vector<GatewayPurchase>& also) {
    std::list<GatewayPurchase> all(purchases.begin(), purchases.end());
    all.push_back(purchase);
    return NextGatewayDeadline(all, also, 60000);
  }
  void GatewayClock() {
    WithPurchase([&] {
      GatewayContext c{GatewayOf(Context())};
      GatewayTimer(c);
    });
  }

  // The bank's one conversation with the gateway is under Key (as after its 87 and no other).
  static void BankHolds(BankKeyring& ring, const std::string& key) {
    ring.ClearLive();
    if (!key.empty()) ring.AddLive(Secret(key));
  }
  // The key of the bank's newest conversation with the gateway; empty when it has none.
  static std::string LiveKey(const BankKeyring& ring) {
    return ring.Live().empty() ? std::string() : std::string(ring.Live().front()->key.view());
  }

  // The server started anew on the same folder: the tables reopened, and nothing the roles
  // held in memory kept, the purchase's keys included.
  void Restart() {
    accounts_.reset();
    accounts_ = std::make_unique<TAccounts>(session_, kAliasName);
    s.IssuerKeyring.Clear();
    s.AcquirerKeyring.Clear();
    s.CustomerAccountNumber = std::string();
    s.MerchantAccountNumber = std::string();
  }

  // A fault of the tables that a case sets up and takes away again, and the pane line that
  // the refusal it causes must bring.
  struct TableFault {
    const char* name;
    std::function<void()> set_up, tear_down;
    std::string line;
  };
  // Every insert into Table of File fails from now on, as on a full disk.
  static void RefuseInserts(TDbFile& file, const std::string& table) {
    file.Exec("CREATE TRIGGER refuse BEFORE INSERT ON " + table + " BEGIN SELECT RAISE(ABORT, 'full'); END;");
  }

  // Accounts, fields in UTF-8 as an operator types them.
  std::string AddCustomer(const std::string& jmeno, const std::string& prijmeni,
                          const std::string& c_konta, int konto) {
    std::string hash = CustomerHashCode(Utf8ToCp1250(jmeno), Utf8ToCp1250(prijmeni), "1", "");
    TTable& t = accounts_->Customers();
    t.Insert();
    t.SetFieldAsString("Jmeno", jmeno);
    t.SetFieldAsString("Prijmeni", prijmeni);
    t.SetFieldAsString("RC", "1");
    t.SetFieldAsString("C_Konta", c_konta);
    t.SetFieldAsInteger("Konto", konto);
    t.SetFieldAsString("HASH", hash);
    t.Post();
    return hash;
  }
  std::string AddMerchant(const std::string& nazev, const std::string& c_konta, int konto) {
    std::string hash = MerchantHashCode(Utf8ToCp1250(nazev), "111", "CZ111");
    TTable& t = accounts_->Merchants();
    t.Insert();
    t.SetFieldAsString("Nazev", nazev);
    t.SetFieldAsString("ICO", "111");
    t.SetFieldAsString("DIC", "CZ111");
    t.SetFieldAsString("C_Konta", c_konta);
    t.SetFieldAsInteger("Konto", konto);
    t.SetFieldAsString("HASH", hash);
    t.Post();
    return hash;
  }
  int CustomerBalance(const std::string& c_konta) {
    return accounts_->FindCustomerByAccount(c_konta).value().Konto;
  }
  int MerchantBalance(const std::string& c_konta) {
    return accounts_->FindMerchantByAccount(c_konta).value().Konto;
  }

  // Packets as the other side makes them.
  static std::string Sealed(int id, const std::string& text, const std::string& recipient_pub,
                            std::string_view session) {
    return MakeSealedPacket(text, id, recipient_pub, session);
  }
  static std::string Wrapped(int id, std::string_view text, const std::string& recipient_pub) {
    return MakeWrappedPacket(text, recipient_pub, id);
  }
  static std::string Plain(int id, const std::string& text) { return MakePlainPacket(text, id); }

  // Opens what a role sent, with the recipient's keys.
  static std::string OpenSent(const CapturingSender::Sent& sent, std::string_view session,
                              const KeyPair& recipient) {
    return OpenSealedPacket(sent.packet, session, recipient.pub, recipient.priv);
  }

  // The pane's lines from Index on, as UTF-8.
  std::vector<std::string> Lines(std::size_t from = 0) const {
    std::vector<std::string> out;
    for (std::size_t i = from; i < pane.Lines().size(); ++i) out.push_back(Cp1250ToUtf8(pane.Lines()[i]));
    return out;
  }

  RoleState s;
  // The purchase of the shop at kShopIp while SyncPurchase; the other shops' in Purchases.
  GatewayPurchase purchase;
  bool sync_purchase = true;
  std::list<GatewayPurchase> purchases;
  std::vector<GatewayPurchase> settling;
  ConversationTable gateway_wallets;  // the gateway's conversations with the wallets
  ConversationTable gateway_shops;    // the gateway's conversations with the shops
  ConversationTable wallets;  // the Issuer's conversations with the wallets
  ConversationTable shops;    // the Acquirer's conversations with the shops
  std::chrono::steady_clock::time_point now{};
  LogPane pane;
  CapturingSender sender;
  struct PauseAt {
    std::size_t after_sends;
    int ms;
  };
  std::vector<PauseAt> pauses;
  std::string folder_;
  TSession session_{kSessionName};
  std::unique_ptr<TAccounts> accounts_;
  std::unique_ptr<TGatewayStore> store_;
  // The accounts the banks' handlings use: accounts_, unless a test puts another store in front.
  TAccountStore* accounts_in_front_ = nullptr;
  TAccountStore& Store() { return accounts_in_front_ != nullptr ? *accounts_in_front_ : *accounts_; }
};

}  // namespace ostrel::testing

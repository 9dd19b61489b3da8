#include "app_fixture.h"
#include "app/demo.h"
#include "pg_server.h"
#include "records/column_seal.h"
#include "records/gateway_store.h"
#include "records/hash_code.h"
#include "records/records_error.h"
#include "roles/messages.h"

namespace ostrel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

class FormTest : public ::testing::Test {
 protected:
  explicit FormTest(Settings settings = TestSettings())
      : form(std::move(settings), dir.Path(), sender) {}
  // The order of these members matters: the form is built from the directory's path and the
  // sender, so both must be constructed before it and destroyed after it.
  TempDir dir;
  KeepingSender sender;
  TForm1 form;
};

TEST_F(FormTest, StartUpAnnouncesEachRolesPublicKeyOnly) {
  form.FormCreate();
  EXPECT_EQ(form.Edit1, "127.0.0.1");
  struct Case {
    LogPane& pane;
    const TRsaKeyTexts& keys;
  } cases[] = {{form.Memo1, AppKeys(0)}, {form.Memo2, AppKeys(1)}, {form.Memo3, AppKeys(2)}};
  for (const Case& c : cases) {
    std::vector<std::string> lines = Utf8Lines(c.pane);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "");
    EXPECT_THAT(lines[1], MatchesRegex("[0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
    EXPECT_EQ(lines[2], "Generuji veřejný a privátní klíč ...");
    EXPECT_EQ(lines[3], "   Veřejný klíč:");
    EXPECT_EQ(lines[4], "   " + BinaryToFormat(c.keys.PublicKey, 16));
    EXPECT_EQ(lines[5], "   Hotovo , doba generování: 00:00:00");
    // The private text begins with the modulus, which the public key shows too.
    std::string exponent(c.keys.PrivateKey.substr(c.keys.PrivateKey.find(':') + 1).view());
    for (const std::string& line : lines) {
      EXPECT_THAT(line, Not(HasSubstr(BinaryToFormat(exponent, 16).substr(0, 40))));
    }
  }
  EXPECT_EQ(form.State().IssuerPrivateKey.Get(), AppKeys(0).PrivateKey);
  // The form's copy of the settings' key texts is wiped once they are installed.
  for (const KeyName& key : kKeyNames) EXPECT_TRUE(key.Text(form.Config().keys).empty()) << key.name;
  form.FormDestroy();
}

TEST_F(FormTest, ClearingThePanesShowsTheKeysInTheRoleStateAgain) {
  form.FormCreate();
  // Set after FormCreate, which installs the configured keys. Memo3 showing this value below
  // proves that the pane is refilled from the role state and not from the settings.
  form.State().GatewayPublicKey = "received";
  form.ClearMemos1Click();
  EXPECT_THAT(Utf8Lines(form.Memo1),
              ElementsAre("   Veřejný klíč:", "   " + BinaryToFormat(AppKeys(0).PublicKey, 16)));
  EXPECT_THAT(Utf8Lines(form.Memo3), ElementsAre("   Veřejný klíč:", "   " + BinaryToFormat("received", 16)));
  // The refilled lines begin with spaces, so they are not taken for the "---" that ends a
  // conversation.
  EXPECT_FALSE(form.State().IssuerDone || form.State().AcquirerDone || form.State().GatewayDone);
}

// The gateway's conversation with a peer whose purchase has ended (or whose conversation ended
// outside any purchase).
PeerConversation& EndedPeer(ConversationTable& table, const std::string& address) {
  PeerConversation& peer = table.Heard(address, std::chrono::steady_clock::now());
  peer.ended = true;
  return peer;
}

TEST_F(FormTest, PurchaseItemsAreClearedOnlyWhenAllThreeRolesHaveEnded) {
  RoleState& s = form.State();
  PeerConversation& wallet = EndedPeer(form.GatewayWallets(), "127.0.0.10");
  PeerConversation& shop = EndedPeer(form.GatewayShops(), "127.0.0.11");
  wallet.session_key = "k";
  shop.customer_hash = "h";
  s.PaymentAmount = 5;
  s.CustomerAccountNumber = "1";
  form.Memo1.Add("--- KONEC SPOJENÍ ---");
  EXPECT_TRUE(s.IssuerDone);
  EXPECT_EQ(wallet.session_key.Get(), "k");
  form.Memo2.Add("  --- not at the start");
  EXPECT_FALSE(s.AcquirerDone);
  form.Memo2.Add("---");
  form.Memo1.Add("--- again");
  EXPECT_EQ(shop.customer_hash.Get(), "h");
  form.Memo3.Add("--- KONEC SPOJENÍ ---");
  // The condition is met; the clearing comes once the handling is over.
  EXPECT_FALSE(s.IssuerDone || s.AcquirerDone || s.GatewayDone);
  EXPECT_TRUE(form.ClearingPending());
  EXPECT_EQ(wallet.session_key.Get(), "k");
  form.CarryOutClearing();
  EXPECT_EQ(wallet.session_key.Get(), "");
  EXPECT_EQ(shop.customer_hash.Get(), "");
  EXPECT_EQ(s.PaymentAmount.Get(), 5);
  EXPECT_EQ(s.CustomerAccountNumber.Get(), "1");
  EXPECT_FALSE(s.IssuerDone || s.AcquirerDone || s.GatewayDone);
}

TEST_F(FormTest, ClearingSparesWhatWasWrittenSinceTheConditionWasMet) {
  PeerConversation& wallet = EndedPeer(form.GatewayWallets(), "127.0.0.10");
  PeerConversation& other = EndedPeer(form.GatewayWallets(), "127.0.0.12");
  PeerConversation& shop = EndedPeer(form.GatewayShops(), "127.0.0.11");
  wallet.session_key = "old customer";
  other.session_key = "old other";
  shop.hash = "old merchant";
  form.Memo1.Add("---");
  form.Memo2.Add("---");
  form.Memo3.Add("---");
  wallet.session_key = "new customer";  // a conversation begun meanwhile
  shop.hash = "old merchant";           // written again, even with the same value
  form.CarryOutClearing();
  EXPECT_EQ(wallet.session_key.Get(), "new customer");
  EXPECT_EQ(shop.hash.Get(), "old merchant");
  EXPECT_EQ(other.session_key.Get(), "");
  EXPECT_FALSE(form.ClearingPending());
}

// The clearing takes the conversations of the purchases that ended, never those of a purchase
// still under way, nor that of a peer in none whose conversation did not end.
TEST_F(FormTest, ClearingSparesTheConversationsOfAPurchaseUnderWay) {
  const auto now = std::chrono::steady_clock::now();
  GatewayPurchase& running = form.Purchases().emplace_back();
  running.id = 7;
  running.stage = PurchaseStage::kDebitSent;
  GatewayPurchase& done = form.Purchases().emplace_back();
  done.id = 8;
  done.stage = PurchaseStage::kCompleted;
  struct Case {
    const char* address;
    std::int64_t purchase;
    bool ended;  // its own handling wrote an end line once
    bool cleared;
    bool keys_again = false;  // it exchanged keys again after its purchase took them
  } cases[] = {{"127.0.0.20", 7, false, false}, {"127.0.0.21", 8, false, true}, {"127.0.0.22", 9, false, true},
               {"127.0.0.23", 0, false, false}, {"127.0.0.24", 7, true, false}, {"127.0.0.25", 0, true, true},
               // Its purchase ended after its peer began the next one: the new keys stay.
               {"127.0.0.26", 8, false, false, true}};
  for (const Case& c : cases) {
    PeerConversation& wallet = form.GatewayWallets().Heard(c.address, now);
    wallet.session_key = c.keys_again ? "old" : "k";
    wallet.public_key = c.keys_again ? "old" : "p";
    wallet.TakePart(c.purchase);
    if (c.keys_again) {
      wallet.public_key = "p";
      wallet.session_key = "k";
    }
    wallet.ended = c.ended;
  }
  form.Memo1.Add("---");
  form.Memo2.Add("---");
  form.Memo3.Add("---");
  form.CarryOutClearing();
  for (const Case& c : cases) {
    const PeerConversation* wallet = form.GatewayWallets().Find(c.address);
    ASSERT_NE(wallet, nullptr);
    EXPECT_EQ(wallet->session_key.Get(), c.cleared ? "" : "k") << c.address;
    EXPECT_EQ(wallet->public_key.Get(), c.cleared ? "" : "p") << c.address;
  }
}

TEST_F(FormTest, SwitchedOffRolesCountAsDone) {
  form.SetRoleOn(Role::kAcquirer, false);
  form.SetRoleOn(Role::kGateway, false);
  EXPECT_FALSE(form.Memo2.Enabled());
  PeerConversation& shop = EndedPeer(form.GatewayShops(), "127.0.0.11");
  shop.hash = "m";
  form.Memo1.Add("--- KONEC SPOJENÍ ---");
  form.CarryOutClearing();
  EXPECT_EQ(shop.hash.Get(), "");
  EXPECT_FALSE(form.State().IssuerDone || form.State().AcquirerDone || form.State().GatewayDone);
}

TEST_F(FormTest, ListenerLogsTheArrivalAndRefreshesTheAddresses) {
  form.FormCreate();
  form.Edit1 = "127.0.0.3";
  form.Memo1.Clear();
  form.Memo3.Clear();
  // Six digits and thirty zeros give the 36 characters passed as the length. The leading FF is
  // logged as ID 255.
  std::string packet = "FF0000" + std::string(30, '0');
  form.NMUDP1DataReceived(packet, 36, "127.0.0.9");
  // Edit1 was changed after FormCreate, so the new address can only have reached the state through
  // the arrival of the datagram.
  EXPECT_EQ(form.State().GatewayAddress.Get(), "127.0.0.3");
  std::vector<std::string> lines = Utf8Lines(form.Memo1);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[2], "Přijata data od 127.0.0.9, Délka: 36 bajtů");
  EXPECT_EQ(lines[3], "   ID zprávy: 255");
  form.NMUDP3DataReceived(packet, 36, "127.0.0.9");
  // The trailing space belongs to this pane's text; the same line in Memo1 has none, so sharing
  // one string between the two handlers would fail here.
  EXPECT_EQ(Utf8Lines(form.Memo3).at(2), "Přijata data od 127.0.0.9, Délka: 36 bajtů ");
}

TEST_F(FormTest, SwitchedOffRoleLogsNothingButTheAddressesAreRefreshed) {
  form.FormCreate();
  form.CheckBox3Click(false);
  // Counted after the switch, so that lines logged by switching off would not disturb the
  // comparison.
  std::size_t before = form.Memo3.Lines().size();
  form.Edit2 = "127.0.0.5";
  form.NMUDP3DataReceived(MakePlainPacket("key", 99), 12, "127.0.0.9");
  EXPECT_EQ(form.Memo3.Lines().size(), before);
  EXPECT_EQ(form.State().IssuerAddress.Get(), "127.0.0.5");
  EXPECT_TRUE(sender.sent.empty());
}

TEST_F(FormTest, MalformedPacketRaisesAfterTheArrivalLines) {
  form.FormCreate();
  form.Memo2.Clear();
  // The arrival is logged before the packet is parsed, so the exception leaves that line as the
  // last one in the pane.
  EXPECT_ANY_THROW(form.NMUDP2DataReceived("", 0, "127.0.0.9"));
  EXPECT_EQ(Utf8Lines(form.Memo2).back(), "Přijata data od 127.0.0.9, Délka: 0 bajtů");
}

}  // namespace
}  // namespace ostrel::testing

namespace ostrel::testing {
namespace {

TEST_F(FormTest, PartnerMessagesAreTakenFromThePartnersAddressOrFromThisHostWhenItRunsHere) {
  form.FormCreate();
  std::string packet = MakePlainPacket(AppKeys(2).PublicKey, 95);
  // The gateway runs here: any address of this host is one of its own.
  form.NMUDP1DataReceived(packet, 12, "127.0.0.1");
  // The counts in this test add up: 1 after this message, still 1 after the refusal, 2 for the
  // configured address, 3 for the resolved name and still 3 for the unresolvable one.
  EXPECT_EQ(sender.sent.size(), 1u);
  // Switched off here, it is reached at its setting only (a host name is resolved).
  form.CheckBox3Click(false);
  form.Edit1 = "127.0.0.3";
  form.NMUDP1DataReceived(packet, 12, "127.0.0.1");
  EXPECT_EQ(Utf8Lines(form.Memo1).back(),
            "   Zpráva odmítnuta: odesílatel 127.0.0.1 není adresa partnerské role.");
  EXPECT_EQ(sender.sent.size(), 1u);
  form.NMUDP1DataReceived(packet, 12, "127.0.0.3");
  EXPECT_EQ(sender.sent.size(), 2u);
  form.Edit1 = "localhost";
  form.NMUDP1DataReceived(packet, 12, "127.0.0.1");
  EXPECT_EQ(sender.sent.size(), 3u);
  // Names under .invalid are reserved and do not resolve. The failed lookup counts as no match, so
  // the message goes unanswered and no exception leaves the handler.
  form.Edit1 = "no-such-host.invalid";
  form.NMUDP1DataReceived(packet, 12, "127.0.0.1");
  EXPECT_EQ(sender.sent.size(), 3u);
}

}  // namespace
}  // namespace ostrel::testing

namespace ostrel::testing {
namespace {

// The demo's two accounts are found by the HASH codes of the fields the guide tells the user
// to type, with their balances.
TEST_F(FormTest, DemoAccountsAreFoundByTheHashCodesOfTheirFields) {
  form.FormCreate();
  DemoAccounts d = AddDemoAccounts(form.Accounts());
  // The hash is taken over CP1250 bytes, so the UTF-8 field texts must be converted first;
  // accented letters would otherwise give another code and the account would not be found.
  std::optional<TCustomer> customer = form.Accounts().FindCustomerByHash(CustomerHashCode(
      Utf8ToCp1250(d.jmeno), Utf8ToCp1250(d.prijmeni), Utf8ToCp1250(d.rc), Utf8ToCp1250(d.heslo)));
  ASSERT_TRUE(customer);
  EXPECT_EQ(customer->Konto, d.customer_balance);
  EXPECT_EQ(customer->C_Konta, "1234567890/0100");
  std::optional<TMerchant> merchant = form.Accounts().FindMerchantByHash(
      MerchantHashCode(Utf8ToCp1250(d.nazev), Utf8ToCp1250(d.ico), Utf8ToCp1250(d.dic)));
  ASSERT_TRUE(merchant);
  EXPECT_EQ(merchant->Konto, d.merchant_balance);
  EXPECT_EQ(merchant->Nazev, Utf8ToCp1250(d.nazev));
  form.FormDestroy();
}

}  // namespace
}  // namespace ostrel::testing

namespace ostrel::testing {
namespace {

// The gateway's pairs for its peers at start: the first is made, kept in the journal's file
// and noted; a start whose new pair cannot be kept still serves, with the pair it holds.
TEST_F(FormTest, TheFirstPairForPeersIsMadeAtStartAndAFileThatRefusesItStopsNothing) {
  std::vector<std::string> notes;
  form.SetKeyNote([&](const std::string& line) { notes.push_back(line); });
  form.FormCreate();
  ASSERT_NE(form.PeerKeys().Current(), nullptr);
  EXPECT_NE(form.PeerKeys().Current()->public_key, AppKeys(2).PublicKey);
  EXPECT_EQ(form.GatewayRecords().PeerKeys().size(), 1u);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_THAT(notes[0], HasSubstr("new key pair no. 1 for wallets and shops (the first)"));
}

class RefusedPeerKeyTest : public FormTest {};

TEST_F(RefusedPeerKeyTest, AStartWhosePairCannotBeKeptStillServes) {
  {
    // The journal's file as a full disk or a broken table leaves it: no pair can be written.
    TSession session("refuse");
    session.AddStandardAlias(kAliasName, dir.Path(), kAliasDriver);
    TGatewayStore store(session, kAliasName);
    store.File().Exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON ostrel_peer_key BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  EXPECT_NO_THROW(form.FormCreate());
  EXPECT_EQ(form.PeerKeys().Current(), nullptr);  // the gateway's own pair serves the peers
  EXPECT_THAT(Utf8Lines(form.Memo3).back(), HasSubstr("refused"));
}

}  // namespace
}  // namespace ostrel::testing

namespace ostrel::testing {
namespace {

Settings OnPostgresql(const std::string& database, const std::string& instance) {
  Settings s = TestSettings();
  s.store.engine = StoreEngine::kPostgresql;
  s.store.connection = database;
  s.store.instance = instance;
  return s;
}

// With [Store] Engine = postgresql the roles' stores are the database's: no table file is made
// in the folder, the seal key is, and the window's tables (the SQLite ones) are refused with a
// reason instead. A second form of the same instance on the database is refused at start, one
// of another instance starts beside it; a take-over is refused on SQLite.
TEST(FormStores, OnPostgresqlTheRolesUseTheDatabaseAndAnInstanceStartsOnce) {
  OSTREL_PG_SERVER_OR_SKIP(server);
  const std::string database = server->NewDatabase();
  TempDir dir, second_dir, other_dir;
  KeepingSender sender;
  TForm1 form(OnPostgresql(database, "east"), dir.Path(), sender);
  form.FormCreate();
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/" + kGatewayFile));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/zakaznik.db"));
  EXPECT_TRUE(std::filesystem::exists(dir.Path() + "/" + kSealKeyFile));
  EXPECT_FALSE(form.AccountStore().FindCustomerByHash("none"));
  EXPECT_EQ(form.GatewayRecords().PeerKeys().size(), 1u);
  try {
    form.Accounts();
    ADD_FAILURE() << "the window's tables opened on PostgreSQL";
  } catch (const ETablesOnServer& e) {
    EXPECT_THAT(e.Message(), HasSubstr("kept on the database server"));
  }
  for (const std::string& folder : {second_dir.Path(), other_dir.Path()}) {
    std::filesystem::copy_file(dir.Path() + "/" + kSealKeyFile, folder + "/" + kSealKeyFile);
    std::filesystem::permissions(folder + "/" + kSealKeyFile,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  TForm1 second(OnPostgresql(database, "east"), second_dir.Path(), sender);
  try {
    second.FormCreate();
    ADD_FAILURE() << "a second form of the instance east started";
  } catch (const ERecordsError& e) {
    EXPECT_THAT(e.Message(), HasSubstr("another server runs the gateway instance east"));
  }
  TForm1 other(OnPostgresql(database, "west"), other_dir.Path(), sender);
  EXPECT_NO_THROW(other.FormCreate());
  other.FormDestroy();
  // A server of the instance started without its gateway takes the lock when the operator
  // switches the gateway on, and stays off while the other server holds it.
  TempDir banks_dir;
  std::filesystem::copy_file(dir.Path() + "/" + kSealKeyFile, banks_dir.Path() + "/" + kSealKeyFile);
  std::filesystem::permissions(banks_dir.Path() + "/" + kSealKeyFile,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  Settings banks_only = OnPostgresql(database, "east");
  banks_only.gateway_on = false;
  TForm1 banks(banks_only, banks_dir.Path(), sender);
  ASSERT_NO_THROW(banks.FormCreate());
  banks.CheckBox3Click(true);
  EXPECT_FALSE(banks.RoleOn(Role::kGateway)) << "a second gateway of the instance east was switched on";
  form.FormDestroy();
  banks.CheckBox3Click(true);
  EXPECT_TRUE(banks.RoleOn(Role::kGateway)) << "the instance's lock is free once its server stopped";
  banks.FormDestroy();

  TempDir sqlite_dir;
  TForm1 on_sqlite(TestSettings(), sqlite_dir.Path(), sender);
  on_sqlite.SetTakeOver({"east"});
  EXPECT_THROW(on_sqlite.FormCreate(), ERecordsError);
}

}  // namespace
}  // namespace ostrel::testing

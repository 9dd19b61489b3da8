// A data folder over time: one server per folder, no table silently begun afresh, and the
// traffic log and the audit trail that keep every pane line and every change by hand across restarts, with no
// whole HASH code and no key in it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "app/ini_file.h"
#include "e2e/bank_server.h"
#include "platform/db_file.h"
#include "e2e/test_party.h"

namespace ostrel::e2e {
namespace {

using ::testing::HasSubstr;

const Customer kCustomer{"Alena", "Horká", "7555123333", "s3cret", "900-111/0100", 8000};
const Merchant kMerchant{"Železářství", "44556677", "CZ44556677", "900-333/0300", 200};

std::string Hex(const std::string& bytes, const char* digits) {
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Add(kCustomer);
    server_.Add(kMerchant);
  }
  std::string File(const std::string& name) const { return server_.DataDir() + "/" + name; }
  CommandResult Purchase(const std::string& amount) {
    std::vector<std::string> args = {"purchase", "--amount", amount};
    for (const auto& a : BankServer::PeerArgs(kCustomer)) args.push_back(a);
    for (const auto& a : BankServer::PeerArgs(kMerchant)) args.push_back(a);
    return server_.Peer(args);
  }

  BankServer server_;
};

// The second server comes to the lock before the tables and the ports, and names the first.
TEST_F(DataFolder, SecondServerOnTheFolderExitsWith2NamingTheFirst) {
  server_.Start();
  const std::string holder = ReadFile(File("ostrel.lock"));
  ASSERT_FALSE(holder.empty());
  const auto second = server_.Ostrel({"--headless"});
  EXPECT_EQ(second.status, 2) << second.out << second.err;
  EXPECT_THAT(second.err, HasSubstr("in use by another server (process " + holder.substr(0, holder.size() - 1) + ")"));
  // The account commands still work beside it, and the first server still answers.
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 8000);
  const auto balance = server_.Peer({"balance", "--jmeno", kCustomer.jmeno, "--prijmeni", kCustomer.prijmeni,
                                     "--rc", kCustomer.rc, "--heslo", kCustomer.heslo});
  EXPECT_EQ(balance.status, 0) << balance.out << balance.err;
  // Once it has ended the folder is free again.
  EXPECT_EQ(server_.Stop(), 0);
  server_.Start();
}

struct LostTable {
  const char* name;
  bool remove;  // else emptied
};

class DataFolderLostTable : public DataFolder, public ::testing::WithParamInterface<LostTable> {};

TEST_P(DataFolderLostTable, IsNamedAtStartUnlessCreateMissingIsGiven) {
  OSTREL_E2E_SQLITE_ONLY("the table files of the data folder");
  const std::string path = File(GetParam().name);
  if (GetParam().remove) {
    ASSERT_TRUE(std::filesystem::remove(path));
  } else {
    std::filesystem::resize_file(path, 0);
  }
  const auto refused = server_.Ostrel({"--headless"});
  EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
  EXPECT_THAT(refused.err, HasSubstr(std::string("but ") + GetParam().name + " is missing or empty"));
  EXPECT_THAT(refused.err, HasSubstr("--create-missing"));
  EXPECT_EQ(refused.out, "") << "no pane line before the check";
  server_.Start({"--create-missing"});
}

INSTANTIATE_TEST_SUITE_P(EachTable, DataFolderLostTable,
                         ::testing::Values(LostTable{"zakaznik.db", true}, LostTable{"obchod.DB", false},
                                           LostTable{"platbyz.db", true}, LostTable{"zakaznik.db", false}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           name = name.substr(0, name.find('.'));
                           return name + (info.param.remove ? "Removed" : "Emptied");
                         });

// Each of these started a server that then ran without a word: with no customers, with no
// traffic log or audit trail, with one of two values for a setting, or sending a role's datagrams nowhere. Each
// is refused before a pane line, with one line naming it.
struct StartRefusal {
  const char* name;
  std::function<void(const std::string& dir)> spoil;
  std::vector<std::string> named;  // parts of the one line on standard error
};

void PrintTo(const StartRefusal& refusal, std::ostream* os) { *os << refusal.name; }

class DataFolderStartRefusal : public DataFolder, public ::testing::WithParamInterface<StartRefusal> {};

TEST_P(DataFolderStartRefusal, ExitsWith2AndOneLineNamingIt) {
  if (std::string(GetParam().name) == "CustomersTableDroppedInsideItsFile") {
    OSTREL_E2E_SQLITE_ONLY("a table dropped inside its .db file");
  }
  GetParam().spoil(server_.DataDir());
  const auto refused = server_.Ostrel({"--headless"});
  EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
  EXPECT_EQ(refused.out, "") << "no pane line before the check";
  std::vector<std::string> lines;
  std::istringstream err(refused.err);
  for (std::string line; std::getline(err, line);) {
    if (line.rfind("ostrel: data folder ", 0) != 0) lines.push_back(line);  // the folder's own note
  }
  ASSERT_EQ(lines.size(), 1u) << refused.err;
  for (const std::string& part : GetParam().named) EXPECT_THAT(lines[0], HasSubstr(part));
}

void AppendToSettings(const std::string& dir, const std::string& text) {
  std::ofstream(dir + "/ostrel.ini", std::ios::app) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Each, DataFolderStartRefusal,
    ::testing::Values(
        StartRefusal{"CustomersTableDroppedInsideItsFile",
                     [](const std::string& dir) { TDbFile(dir + "/zakaznik.db").Exec("DROP TABLE zakaznik"); },
                     {"zakaznik.db has no table zakaznik in it", "--create-missing"}},
        StartRefusal{"LogOnAFullDevice",
                     [](const std::string& dir) {
                       std::filesystem::remove(dir + "/ostrel.log");
                       std::filesystem::create_symlink("/dev/full", dir + "/ostrel.log");
                     },
                     {"ostrel.log", "not a regular file"}},
        StartRefusal{"LogAFolder",
                     [](const std::string& dir) {
                       std::filesystem::remove(dir + "/ostrel.log");
                       std::filesystem::create_directory(dir + "/ostrel.log");
                     },
                     {"ostrel.log", "Is a directory"}},
        StartRefusal{"AuditTrailOnADevice",
                     [](const std::string& dir) {
                       std::filesystem::remove(dir + "/audit.log");
                       std::filesystem::create_symlink("/dev/null", dir + "/audit.log");
                     },
                     {"audit trail", "audit.log", "not a regular file"}},
        StartRefusal{"AuditTrailAFolder",
                     [](const std::string& dir) {
                       std::filesystem::remove(dir + "/audit.log");
                       std::filesystem::create_directory(dir + "/audit.log");
                     },
                     {"audit trail", "audit.log", "Is a directory"}},
        StartRefusal{"SettingGivenTwice",
                     [](const std::string& dir) { AppendToSettings(dir, "[pauses]\nAfterSessionKeyMs=2000\n"); },
                     {"[Pauses] AfterSessionKeyMs is given twice in ostrel.ini"}},
        StartRefusal{"GatewayAddressThatDoesNotResolve",
                     [](const std::string& dir) {
                       IniFile ini = IniFile::Load(dir + "/ostrel.ini");
                       ini.Set("Addresses", "Gateway", "no-such-host.invalid");
                       ini.Save(dir + "/ostrel.ini");
                     },
                     {"[Addresses] Gateway = no-such-host.invalid", "does not resolve"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataFolderFirstRun, AnEmptyFolderStartsWithAllThreeTables) {
  OSTREL_E2E_SQLITE_ONLY("the table files a first run makes");
  BankServer server;
  server.Start();
  for (const char* name : {"zakaznik.db", "obchod.DB", "platbyz.db"}) {
    EXPECT_TRUE(std::filesystem::exists(server.DataDir() + "/" + name)) << name;
  }
}

// A purchase whose completion the journal cannot take (a full disk, played by a trigger that
// refuses the row of a completed purchase) goes on as soon as the journal takes rows again:
// credited and settled by the running server, with no restart.
TEST_F(DataFolder, PurchaseCutShortByAFullDiskSettlesOnceThereIsRoomAgain) {
  OSTREL_E2E_SQLITE_ONLY("a full disk is played by a trigger in brana.db");
  server_.Start();
  // The journal is there once the server runs; a second connection beside the server's.
  TDbFile journal(File("brana.db"));
  journal.Exec("CREATE TRIGGER refuse BEFORE UPDATE ON ostrel_purchase WHEN NEW.Stage = 4 "
               "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  CommandResult purchase;
  std::thread peer([&] { purchase = Purchase("1"); });
  const int held = server_.WaitPane(Role::kGateway, "   Nákup č. 1: krok nákupu nelze zapsat do deníku", 0, true);
  EXPECT_GE(held, 0);
  EXPECT_EQ(server_.MerchantBalance(kMerchant.c_konta), 200) << "credited before its row";
  journal.Exec("DROP TRIGGER refuse");
  EXPECT_GE(server_.WaitPane(Role::kGateway, "   Nákup č. 1: krok nákupu je zapsán do deníku, nákup pokračuje.", 0), 0);
  EXPECT_GE(server_.WaitPane(Role::kGateway, "   Nákup č. 1: připsání peněz obchodníkovi potvrzeno, nákup je vyrovnán.", 0), 0);
  peer.join();
  EXPECT_EQ(purchase.status, 0) << purchase.out << purchase.err;
  EXPECT_EQ(server_.CustomerBalance(kCustomer.c_konta), 7999);
  EXPECT_EQ(server_.MerchantBalance(kMerchant.c_konta), 201);
  const auto open = server_.Ostrel({"purchase", "list", "--open", "--json"});
  EXPECT_EQ(open.out, "[]\n") << open.err;
}

// The commands that only read work on a folder that cannot be written (a read-only file
// system, where the server refuses to start), and leave nothing in it. The folder is mounted
// read-only in a mount namespace of the command's own; skipped where the system gives none.
TEST_F(DataFolder, ReadOnlyCommandsWorkOnAReadOnlyFolder) {
  OSTREL_E2E_SQLITE_ONLY("the commands that read the SQLite files of a read-only folder");
  server_.Start();
  const auto purchase = Purchase("1200");
  ASSERT_EQ(purchase.status, 0) << purchase.out << purchase.err;
  ASSERT_GE(server_.WaitPane(Role::kGateway, "--- KONEC SPOJENÍ ---", 0), 0);
  ASSERT_EQ(server_.Stop(), 0);
  const std::string dir = server_.DataDir();
  auto read_only = [&](std::vector<std::string> command) {
    std::vector<std::string> args = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"", dir};
    args.insert(args.end(), command.begin(), command.end());
    return RunCommand(args, kWait);
  };
  const auto probe = read_only({"/bin/sh", "-c", "! touch \"$0\"/probe 2>/dev/null", dir});
  if (probe.status != 0) GTEST_SKIP() << "no read-only mount in a namespace of our own here: " << probe.err;
  auto files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = files();
  const struct {
    std::vector<std::string> command;
    std::string shows;
  } cases[] = {
      {{"customer", "list"}, kCustomer.c_konta},
      {{"merchant", "list", "--json"}, "\"Konto\": 1400"},
      {{"payment", "list"}, "1200"},
      {{"purchase", "list"}, "settled"},
      {{"status"}, "customers: 1, balances 6800 Kč in all"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> command = {BuiltProgram("ostrel")};
    command.insert(command.end(), c.command.begin(), c.command.end());
    command.insert(command.end(), {"--data-dir", dir});
    const auto r = read_only(command);
    EXPECT_EQ(r.status, 0) << c.command[0] << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.command[0];
    EXPECT_THAT(r.out, HasSubstr(c.shows)) << c.command[0];
  }
  EXPECT_EQ(files(), before);
}

// A purchase, a balance set by hand and a restart: the traffic log holds both runs' pane
// lines, the audit trail both starts and stops and the old and new balance with the user who
// set it; neither holds a private key.
TEST_F(DataFolder, AuditLogKeepsBothRunsAndTheBalanceSetByHand) {
  server_.Start();
  const auto purchase = Purchase("1200");
  ASSERT_EQ(purchase.status, 0) << purchase.out << purchase.err;
  ASSERT_GE(server_.WaitPane(Role::kGateway, "--- KONEC SPOJENÍ ---", 0), 0);
  const auto set = server_.Ostrel({"customer", "set", "--c-konta", kCustomer.c_konta, "--konto", "100"});
  ASSERT_EQ(set.status, 0) << set.err;
  ASSERT_EQ(server_.Stop(), 0);
  server_.Start();
  ASSERT_EQ(server_.Stop(), 0);

  auto lines_of = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  auto count = [](const std::vector<std::string>& lines, const std::string& part) {
    return std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.find(part) != std::string::npos; });
  };
  const std::string log = ReadFile(File("ostrel.log")), trail = ReadFile(File("audit.log"));
  for (const char* name : {"ostrel.log", "audit.log"}) {
    struct stat st {};
    ASSERT_EQ(::stat(File(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  const std::vector<std::string> traffic = lines_of(log), audited = lines_of(trail);
  EXPECT_EQ(count(traffic, "[Server] start, process"), 2);
  EXPECT_EQ(count(traffic, "[Gateway]    Hotovo , doba generování: "), 2) << "both runs' key announcements";
  EXPECT_EQ(count(traffic, "[Gateway]    Nákup byl úspěšně proveden..."), 1);
  EXPECT_EQ(count(traffic, "[Accounts]"), 0) << "account changes are the audit trail's";
  EXPECT_EQ(count(audited, "[Server] start, process"), 2) << trail;
  EXPECT_EQ(count(audited, "[Server] stop, process"), 2) << trail;
  EXPECT_EQ(count(audited, "[Accounts] user "), 3) << "the two adds and the set";
  EXPECT_EQ(count(audited, ": customer set " + kCustomer.c_konta + ": Konto '6800' -> '100'"), 1) << trail;
  EXPECT_EQ(count(audited, "[Gateway]"), 0) << "no pane line but the start's settling: " << trail;
  for (const auto& text : {log, trail}) {
    const std::vector<std::string> lines = lines_of(text);
    EXPECT_EQ(count(lines, "HASH '"), 0) << "a HASH code is what a wallet pays with";
    // Every line begins with its date and time.
    for (const auto& line : lines) {
      EXPECT_TRUE(line.size() > 20 && line[4] == '-' && line[10] == ' ' && line[13] == ':') << line;
    }
    for (int i = 0; i < 3; ++i) {
      const std::string& key = TestKeyPair(i).private_key;
      EXPECT_EQ(text.find(key.substr(key.find(':') + 1)), std::string::npos) << "a private exponent in a log";
    }
    EXPECT_EQ(text.find(kCustomer.heslo), std::string::npos);
  }
}

// After enquiries and purchases by the peer and by a wallet and shop whose session keys the
// test chose, no text file the server wrote in its data folder (the audit log rotated many
// times over, the settings, the lock) and none of its output holds a HASH code whole or one
// of those keys in any form; the console and the log show each code shortened. The private
// keys are in ostrel.ini alone.
TEST(DataFolderSecrets, HashCodesShortenedAndKeysAbsentInEveryFileAndTheOutput) {
  ServerSetup setup;
  setup.extra_settings = "[Limits]\nLogFileBytes = 4096\nLogFiles = 100\n";
  BankServer server(setup);
  server.Add(kCustomer);
  server.Add(kMerchant);
  server.Start();
  const RolePorts& p = server.Ports();
  std::vector<std::string> customer_args = BankServer::PeerArgs(kCustomer);
  std::vector<std::string> balance = {"balance"};
  balance.insert(balance.end(), customer_args.begin(), customer_args.end());
  const auto enquiry = server.Peer(balance);
  ASSERT_EQ(enquiry.status, 0) << enquiry.out << enquiry.err;
  std::vector<std::string> purchase_args = {"purchase", "--amount", "150"};
  purchase_args.insert(purchase_args.end(), customer_args.begin(), customer_args.end());
  for (const auto& a : BankServer::PeerArgs(kMerchant)) purchase_args.push_back(a);
  const auto bought = server.Peer(purchase_args);
  ASSERT_EQ(bought.status, 0) << bought.out << bought.err;

  // Printable keys, so a key written in any form (bytes, UTF-8, hex) is found.
  const std::vector<std::string> sessions = {"WalletSessionKey-e2e-001", "ShopSessionKey-e2e-00002",
                                             "EnquirySessionKey-e2e-03"};
  {
    TestParty wallet(TestAddress(1), p.wallet, 3);
    TestParty shop(TestAddress(1), p.shop, 4);
    TestPurchase purchase(server, wallet, shop);
    ASSERT_TRUE(purchase.Introduce(sessions[0], sessions[1]));
    ASSERT_EQ(purchase.CustomerSession(), sessions[0]);
    purchase.SendTransferRequest(kCustomer.Hash(), kMerchant.Hash());
    purchase.SendAmount("300");
    const auto outcome = purchase.AwaitOutcome(shop);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->first, 20) << outcome->second;

    wallet.SendPlain(TestAddress(1), p.issuer, wallet.PublicKey(), 99);
    wallet.SendWrapped(TestAddress(1), p.issuer, sessions[2], TestKeyPair(0).public_key, 89);
    wallet.SendSealed(TestAddress(1), p.issuer, kCustomer.Hash(), 1, TestKeyPair(0).public_key, sessions[2]);
    const auto answer = wallet.ReceiveId(2);
    ASSERT_TRUE(answer) << "no balance for the enquiry under the test's key";
    EXPECT_EQ(wallet.Open(*answer, sessions[2]), "7550");
  }
  ASSERT_EQ(server.Stop(), 0);

  std::string output;
  for (const auto& line : server.Process().Lines()) output += line + "\n";
  output += server.Process().Err();
  std::map<std::string, std::string> texts = {{"standard output and error", output}};
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(server.DataDir())) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    const std::string text = ReadFile(entry.path().string());
    if (text.find('\0') != std::string::npos) continue;  // a table or its journal: binary
    texts[name] = text;
    if (name.rfind("ostrel.log", 0) == 0) log += text;
  }
  ASSERT_TRUE(texts.contains("ostrel.log") && texts.contains("ostrel.log.1") && texts.contains("ostrel.ini"))
      << texts.size() << " text files";

  const std::string lower = "0123456789abcdef", upper = "0123456789ABCDEF";
  for (const auto& [name, text] : texts) {
    for (const std::string& hash : {kCustomer.Hash(), kMerchant.Hash()}) {
      std::string lower_hash = hash;
      for (char& c : lower_hash) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(text.find(hash), std::string::npos) << name << " holds the HASH code " << hash;
      EXPECT_EQ(text.find(lower_hash), std::string::npos) << name << " holds the HASH code " << hash;
    }
    for (const std::string& key : sessions) {
      for (const std::string& form : {key, Hex(key, upper.c_str()), Hex(key, lower.c_str())}) {
        EXPECT_EQ(text.find(form), std::string::npos) << name << " holds the session key " << key;
      }
    }
    if (name == "ostrel.ini") continue;
    for (int i = 0; i < 3; ++i) {
      const std::string exponent = TestKeyPair(i).private_key.substr(TestKeyPair(i).private_key.find(':') + 1);
      for (const std::string& form : {exponent, Hex(exponent, upper.c_str())}) {
        EXPECT_EQ(text.find(form), std::string::npos) << name << " holds a private key";
      }
    }
  }
  for (const std::string& shown : {"[Issuer]    " + ShownHash(kCustomer.Hash()),
                                   "[Acquirer]    " + ShownHash(kMerchant.Hash()),
                                   "[Gateway]    " + ShownHash(kCustomer.Hash()),
                                   "[Gateway]    " + ShownHash(kMerchant.Hash())}) {
    EXPECT_THAT(output, HasSubstr(shown + "\n"));
    EXPECT_THAT(log, HasSubstr(shown + "\n"));
  }
}

}  // namespace
}  // namespace ostrel::e2e

// A data folder over time: one server per folder, no table silently begun afresh, and the
// audit log that keeps every pane line and every change by hand across restarts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/bank_server.h"

namespace ostrel::e2e {
namespace {

using ::testing::HasSubstr;

const Customer kCustomer{"Alena", "Horká", "7555123333", "s3cret", "900-111/0100", 8000};
const Merchant kMerchant{"Železářství", "44556677", "CZ44556677", "900-333/0300", 200};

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

TEST(DataFolderFirstRun, AnEmptyFolderStartsWithAllThreeTables) {
  BankServer server;
  server.Start();
  for (const char* name : {"zakaznik.db", "obchod.DB", "platbyz.db"}) {
    EXPECT_TRUE(std::filesystem::exists(server.DataDir() + "/" + name)) << name;
  }
}

// A purchase, a balance set by hand and a restart: the log holds both runs' pane lines, the
// old and new balance with the user who set it, and no private key.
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

  const std::string log = ReadFile(File("ostrel.log"));
  struct stat st {};
  ASSERT_EQ(::stat(File("ostrel.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  auto count = [&](const std::string& part) {
    return std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.find(part) != std::string::npos; });
  };
  EXPECT_EQ(count("[Server] start, process"), 2);
  EXPECT_EQ(count("[Gateway]    Hotovo , doba generování: "), 2) << "both runs' key announcements";
  EXPECT_EQ(count("[Gateway]    Nákup byl úspěšně proveden..."), 1);
  EXPECT_EQ(count("[Accounts] user "), 3) << "the two adds and the set";
  EXPECT_EQ(count(": customer set " + kCustomer.c_konta + ": Konto '6800' -> '100'"), 1) << log;
  EXPECT_EQ(count("HASH '"), 0) << "a HASH code is what a wallet pays with";
  // Every line begins with its date and time.
  for (const auto& line : lines) {
    EXPECT_TRUE(line.size() > 20 && line[4] == '-' && line[10] == ' ' && line[13] == ':') << line;
  }
  for (int i = 0; i < 3; ++i) {
    const std::string& key = TestKeyPair(i).private_key;
    EXPECT_EQ(log.find(key.substr(key.find(':') + 1)), std::string::npos) << "a private exponent in the log";
  }
  EXPECT_EQ(log.find(kCustomer.heslo), std::string::npos);
}

}  // namespace
}  // namespace ostrel::e2e

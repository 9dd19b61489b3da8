// The gateway's key pairs for its wallets and shops, rotated on a short schedule: a purchase
// begun under the pair that was replaced completes within its grace; once that pair has gone,
// a recording of a whole purchase made under it moves no money, and the records that kept its
// packets from being used twice go with it. Each rotation is in the audit trail.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "e2e/bank_server.h"
#include "e2e/test_network.h"
#include "e2e/test_party.h"
#include "platform/cp1250.h"
#include "platform/db_session.h"
#include "records/accounts.h"
#include "records/gateway_store.h"
#include "transport/packet.h"
#include "transport/wrapped.h"

namespace ostrel::e2e {
namespace {

const Customer kCustomer{"Eva", "Dvořáková", "6051011111", "heslo", "700-100/0100", 3000};
const Merchant kMerchant{"Pekárna Vlčí", "87654321", "CZ87654321", "800-200/0300", 0};

// Whether the server's audit trail came to hold Text within the bound (it is read again and
// again: the server writes it as it goes).
bool AuditHas(const BankServer& server, const std::string& text, std::chrono::seconds bound = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(server.DataDir() + "/audit.log");
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    if (all.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling the file, bounded
  }
  return false;
}

BankServer Server(int rotate_seconds, int grace_seconds) {
  ServerSetup setup;
  setup.extra_settings = "\n[PeerKeys]\nRotateSeconds = " + std::to_string(rotate_seconds) +
                         "\nGraceSeconds = " + std::to_string(grace_seconds) + "\n";
  return BankServer(setup);
}

TEST(PeerKeys, APurchaseBegunUnderThePairReplacedCompletesInItsGrace) {
  BankServer server = Server(2, 120);
  server.Add(kCustomer);
  server.Add(kMerchant);
  server.Start();
  TestParty wallet(TestAddress(31), server.Ports().wallet, 3);
  TestParty shop(TestAddress(32), server.Ports().shop, 4);
  TestPurchase purchase(server, wallet, shop);
  ASSERT_TRUE(purchase.Introduce());
  ASSERT_TRUE(AuditHas(server, "new key pair no. 2 for wallets and shops")) << "no rotation";
  purchase.SendTransferRequest(kCustomer.Hash(), kMerchant.Hash());
  purchase.SendAmount("500");
  const auto merchant = purchase.AwaitOutcome(shop);
  ASSERT_TRUE(merchant);
  EXPECT_EQ(merchant->first, 20);
  EXPECT_EQ(server.CustomerBalance(kCustomer.c_konta), 2500);
  EXPECT_EQ(server.MerchantBalance(kMerchant.c_konta), 500);
}

TEST(PeerKeys, ARecordingUnderAPairThatWentMovesNoMoney) {
  BankServer server = Server(2, 1);
  server.Add(kCustomer);
  server.Add(kMerchant);
  server.Start();
  TestParty wallet(TestAddress(33), server.Ports().wallet, 3);
  TestParty shop(TestAddress(34), server.Ports().shop, 4);
  TestPurchase purchase(server, wallet, shop);
  ASSERT_TRUE(purchase.Introduce());
  purchase.SendTransferRequest(kCustomer.Hash(), kMerchant.Hash());
  purchase.SendAmount("500");
  const auto done = purchase.AwaitOutcome(shop);
  ASSERT_TRUE(done);
  ASSERT_EQ(done->first, 20);
  ASSERT_EQ(server.CustomerBalance(kCustomer.c_konta), 2500);
  // The datagrams of the wallet and the shop as a recording holds them.
  const std::string gateway_key = purchase.GatewayKey();
  const std::string recorded_99 = MakePlainPacket(wallet.PublicKey(), 99);
  const std::string recorded_89 = MakeWrappedPacket(purchase.CustomerSession(), gateway_key, 89);
  const std::string recorded_96 = MakePlainPacket(shop.PublicKey(), 96);
  const std::string recorded_88 = MakeWrappedPacket(purchase.MerchantSession(), gateway_key, 88);
  const std::string recorded_79 = purchase.TransferRequest();
  const std::string recorded_3 = purchase.AmountPacket();
  // Two rotations later the pair of the recording has gone, and with it the records that
  // kept its packets from being used twice.
  ASSERT_TRUE(AuditHas(server, "new key pair no. 3 for wallets and shops")) << "no second rotation";
  TSession session("peer keys e2e");
  session.AddStandardAlias(kAliasName, server.DataDir(), kAliasDriver);
  TGatewayStore store(session, kAliasName);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (store.SingleUseOf(1) > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling the file, bounded
  }
  ASSERT_EQ(store.SingleUseOf(1), 0u);
  ASSERT_FALSE(store.WasUsed(SingleUseDigest(recorded_3)));
  // The recording, sent again: wrapped and sealed for the pair that went, nothing of it opens
  // and nothing moves, though nothing remembers its amount packet any more.
  const std::size_t mark = server.Mark();
  const int gateway = server.Ports().gateway;
  for (const std::string* packet : {&recorded_99, &recorded_89}) wallet.Send(TestAddress(1), gateway, *packet);
  for (const std::string* packet : {&recorded_96, &recorded_88, &recorded_79, &recorded_3}) {
    shop.Send(TestAddress(1), gateway, *packet);
  }
  // A key packet behind them: once it is handled, so is all of the recording.
  shop.SendPlain(TestAddress(1), gateway, shop.PublicKey(), 96);
  ASSERT_TRUE(shop.ReceiveId(95));
  ASSERT_GE(server.WaitPaneSequence(Role::kGateway, {"   ID zprávy: 3"}, mark), 0);
  EXPECT_EQ(server.CustomerBalance(kCustomer.c_konta), 2500);
  EXPECT_EQ(server.MerchantBalance(kMerchant.c_konta), 500);
  EXPECT_EQ(server.Payments().size(), 1u);
}

// A backup restored with `ostrel restore`: a purchase made after the backup, recorded, and
// sent again after the restore from the wallet's and the shop's addresses, moves no money,
// though the restored journal has no memory of it.
TEST(PeerKeys, ARestoredBackupRefusesWhatWasRecordedBeforeTheRestore) {
  OSTREL_E2E_SQLITE_ONLY("backup and restore copy the .db files; a database server has its own");
  BankServer server;
  server.Add(kCustomer);
  server.Add(kMerchant);
  server.Start();
  const std::string backup = server.DataDir() + "-backup";
  ASSERT_EQ(server.Ostrel({"backup", "--to", backup}).status, 0);
  TestParty wallet(TestAddress(35), server.Ports().wallet, 3);
  TestParty shop(TestAddress(36), server.Ports().shop, 4);
  TestPurchase purchase(server, wallet, shop);
  ASSERT_TRUE(purchase.Introduce());
  purchase.SendTransferRequest(kCustomer.Hash(), kMerchant.Hash());
  purchase.SendAmount("2345");
  const auto done = purchase.AwaitOutcome(shop);
  ASSERT_TRUE(done);
  ASSERT_EQ(done->first, 20) << Cp1250ToUtf8(done->second);
  const std::string gateway_key = purchase.GatewayKey();
  const std::vector<std::pair<TestParty*, std::string>> recording = {
      {&wallet, MakePlainPacket(wallet.PublicKey(), 99)},
      {&wallet, MakeWrappedPacket(purchase.CustomerSession(), gateway_key, 89)},
      {&shop, MakePlainPacket(shop.PublicKey(), 96)},
      {&shop, MakeWrappedPacket(purchase.MerchantSession(), gateway_key, 88)},
      {&shop, purchase.TransferRequest()},
      {&shop, purchase.AmountPacket()},
  };
  // Not while the server runs.
  EXPECT_NE(server.Ostrel({"restore", "--from", backup}).status, 0);
  EXPECT_EQ(server.CustomerBalance(kCustomer.c_konta), 3000 - 2345);
  ASSERT_EQ(server.Stop(), 0);
  const CommandResult restored = server.Ostrel({"restore", "--from", backup});
  ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
  ASSERT_TRUE(AuditHas(server, "restored from " + backup));
  ASSERT_EQ(server.CustomerBalance(kCustomer.c_konta), 3000) << "the backup's balance";
  server.Start();
  const std::size_t mark = server.Mark();
  for (const auto& [party, packet] : recording) party->Send(TestAddress(1), server.Ports().gateway, packet);
  // A key packet behind them: once it is handled, so is all of the recording.
  shop.SendPlain(TestAddress(1), server.Ports().gateway, shop.PublicKey(), 96);
  ASSERT_TRUE(shop.ReceiveId(95));
  ASSERT_GE(server.WaitPaneSequence(Role::kGateway, {"   ID zprávy: 3"}, mark), 0);
  EXPECT_EQ(server.CustomerBalance(kCustomer.c_konta), 3000);
  EXPECT_EQ(server.MerchantBalance(kMerchant.c_konta), 0);
  EXPECT_TRUE(server.Payments().empty());
  std::error_code ignored;
  std::filesystem::remove_all(backup, ignored);
}

}  // namespace
}  // namespace ostrel::e2e

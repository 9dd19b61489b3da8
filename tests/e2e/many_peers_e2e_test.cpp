// Several wallets and shops at once, each at its own address: each has its own conversation
// at each bank, so none is answered under another's keys, whatever the order in which they
// speak.
#include <gtest/gtest.h>

#include "e2e/bank_server.h"
#include "e2e/test_network.h"
#include "e2e/test_party.h"
#include "transport/packet.h"
#include "transport/sealed.h"

namespace ostrel::e2e {
namespace {

const Customer kFirst{"Eva", "Dvořáková", "6051011111", "heslo", "700-100/0100", 3000};
const Customer kSecond{"Petr", "Malý", "7001012222", "heslo2", "700-200/0100", 150};

TEST(ManyPeers, TwoWalletsInterleavedEachGetTheirOwnBalance) {
  BankServer server;
  server.Add(kFirst);
  server.Add(kSecond);
  server.Start();
  TestParty first(TestAddress(1), server.Ports().wallet, 3);
  TestParty second(TestAddress(2), server.Ports().wallet, 4);
  const int issuer = server.Ports().issuer;
  // Both introduce themselves before either has its answer.
  first.SendPlain(TestAddress(1), issuer, first.PublicKey(), 99);
  second.SendPlain(TestAddress(1), issuer, second.PublicKey(), 99);
  const auto key_first = first.ReceiveId(98);
  const auto key_second = second.ReceiveId(98);
  ASSERT_TRUE(key_first && key_second);
  const std::string issuer_key = OpenPlainPacket(key_first->packet);
  const std::string session_first(MakeSessionKey(24).view()), session_second(MakeSessionKey(24).view());
  first.SendWrapped(TestAddress(1), issuer, session_first, issuer_key, 89);
  second.SendWrapped(TestAddress(1), issuer, session_second, issuer_key, 89);
  // Both ask, the second first, before either answer is read.
  second.SendSealed(TestAddress(1), issuer, kSecond.Hash(), 1, issuer_key, session_second);
  first.SendSealed(TestAddress(1), issuer, kFirst.Hash(), 1, issuer_key, session_first);
  const auto balance_first = first.ReceiveId(2);
  const auto balance_second = second.ReceiveId(2);
  ASSERT_TRUE(balance_first && balance_second);
  EXPECT_EQ(first.Open(*balance_first, session_first), "3000");
  EXPECT_EQ(second.Open(*balance_second, session_second), "150");
  // Nothing else came: no answer sealed for the other wallet, no error.
  EXPECT_FALSE(first.Poll());
  EXPECT_FALSE(second.Poll());
}

}  // namespace
}  // namespace ostrel::e2e

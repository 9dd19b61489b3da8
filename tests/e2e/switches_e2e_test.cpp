// A switched-off role neither logs nor answers; the other roles go on as usual.
#include <gtest/gtest.h>

#include "e2e/bank_server.h"
#include "e2e/test_party.h"

namespace ostrel::e2e {
namespace {

struct Switch {
  const char* name;
  bool issuer_on, acquirer_on, gateway_on;
  Role off;
  int off_port_index;  // 0 Issuer, 1 Acquirer, 2 Gateway
  int probe_id;        // what the switched-off role is sent
};

void PrintTo(const Switch& s, std::ostream* os) { *os << s.name; }

class SwitchedOff : public ::testing::TestWithParam<Switch> {};

TEST_P(SwitchedOff, RoleLogsNothingAndAnswersNothing) {
  const Switch& s = GetParam();
  ServerSetup setup;
  setup.issuer_on = s.issuer_on;
  setup.acquirer_on = s.acquirer_on;
  setup.gateway_on = s.gateway_on;
  BankServer server(setup);
  server.Start();
  const auto& p = server.Ports();
  TestParty wallet(TestAddress(1), p.wallet, 3);
  TestParty shop(TestAddress(1), p.shop, 4);
  const int ports[] = {p.issuer, p.acquirer, p.gateway};
  const std::size_t mark = server.Mark();

  TestParty& sender = s.probe_id == 96 ? shop : wallet;
  sender.SendPlain(TestAddress(1), ports[s.off_port_index], sender.PublicKey(), s.probe_id);
  // A role that is on, asked right after: once it has answered, the switched-off role has
  // had its datagram, since the engine takes them in order of arrival.
  if (s.issuer_on) {
    wallet.SendPlain(TestAddress(1), p.issuer, wallet.PublicKey(), 99);
    ASSERT_TRUE(wallet.ReceiveId(98));
    ASSERT_GE(server.WaitPane(Role::kIssuer, "   ID zprávy: 99", mark), 0);
  } else {
    shop.SendPlain(TestAddress(1), p.acquirer, shop.PublicKey(), 96);
    ASSERT_TRUE(shop.ReceiveId(97));
    ASSERT_GE(server.WaitPane(Role::kAcquirer, "   ID zprávy: 96", mark), 0);
  }
  EXPECT_TRUE(server.Pane(s.off, mark).empty()) << ::testing::PrintToString(server.Pane(s.off, mark));
  EXPECT_FALSE(wallet.Poll());
  EXPECT_FALSE(shop.Poll());
}

INSTANTIATE_TEST_SUITE_P(, SwitchedOff,
                         ::testing::Values(Switch{"Issuer", false, true, true, Role::kIssuer, 0, 99},
                                           Switch{"Acquirer", true, false, true, Role::kAcquirer, 1, 96},
                                           Switch{"Gateway", true, true, false, Role::kGateway, 2, 99}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrel::e2e

// The server under the service unit's seccomp settings (address families, the calls taken
// out of @system-service), applied by ostrel-unit-sandbox as systemd would apply them: it
// starts, serves a purchase and stops on SIGTERM as it does outside.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/bank_server.h"

namespace ostrel::e2e {
namespace {

const Customer kCustomer{"Jana", "Nováková", "8255121234", "tajné heslo", "111-222/0800", 5000};
const Merchant kMerchant{"Knihy Říčany s.r.o.", "12345678", "CZ12345678", "555-666/0300", 1000};

std::string Sandbox() { return BuiltProgram("tests/ostrel-unit-sandbox"); }

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(UnitSandbox, RefusesWhatTheUnitRefuses) {
  const auto probe = RunCommand({Sandbox(), "--probe"}, kWait);
  ASSERT_EQ(probe.status, 0) << probe.err;
  EXPECT_EQ(probe.out, "netlink refused\ninet allowed\nsetuid refused\n");
}

TEST(UnitSandbox, TheServerServesAPurchaseAndStopsCleanly) {
  ServerSetup setup;
  setup.launcher = {Sandbox()};
  BankServer server(setup);
  server.Add(kCustomer);
  server.Add(kMerchant);
  server.Start();
  const auto purchase = server.Peer(Concat(Concat({"purchase", "--amount", "250"}, BankServer::PeerArgs(kCustomer)),
                                           BankServer::PeerArgs(kMerchant)));
  EXPECT_EQ(purchase.status, 0) << purchase.out << purchase.err;
  ASSERT_GE(server.WaitPane(Role::kIssuer, "--- KONEC SPOJENÍ ---", 0), 0);
  ASSERT_GE(server.WaitPane(Role::kAcquirer, "--- KONEC SPOJENÍ ---", 0), 0);
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(server.CustomerBalance(kCustomer.c_konta), 4750);
  EXPECT_EQ(server.MerchantBalance(kMerchant.c_konta), 1250);
}

}  // namespace
}  // namespace ostrel::e2e

// The server as a Type=notify service: readiness told to the service manager once the
// listeners are bound and the tables open, never by a server that could not start; the stop
// told on SIGTERM.
#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e/bank_server.h"
#include "e2e/test_party.h"
#include "notify_socket.h"

namespace ostrel::e2e {
namespace {

class ServiceManagerSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager_.Bound());
    ::setenv("NOTIFY_SOCKET", manager_.Path().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("NOTIFY_SOCKET"); }
  NotifySocket manager_{"e2e"};
};

TEST_F(ServiceManagerSocket, ReadyOnceServingAndStoppingOnSigterm) {
  BankServer server;
  server.Start();
  const std::string ready = manager_.Receive();
  const auto& p = server.Ports();
  EXPECT_EQ(ready, "READY=1\nSTATUS=listening on " + TestAddress(1) + ": Issuer " +
                       std::to_string(p.issuer) + ", Acquirer " + std::to_string(p.acquirer) +
                       ", Gateway " + std::to_string(p.gateway) + "; data folder " +
                       server.DataDir());
  // Ready means served: the Issuer answers at once.
  TestParty wallet(TestAddress(1), p.wallet, 3);
  wallet.SendPlain(TestAddress(1), p.issuer, wallet.PublicKey(), 99);
  EXPECT_TRUE(wallet.ReceiveId(98));

  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(manager_.Receive(), "STOPPING=1\nSTATUS=stopping");
}

TEST_F(ServiceManagerSocket, NoReadinessFromAServerThatCannotStart) {
  BankServer holder;
  holder.Start();
  ASSERT_FALSE(manager_.Receive().empty());
  // A second server on the same ports cannot bind its listeners.
  ServerSetup setup;
  setup.ports = holder.Ports();
  BankServer second(setup);
  const auto result = RunCommand({BuiltProgram("ostrel"), "--headless", "--data-dir", second.DataDir()}, kWait);
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_EQ(manager_.Receive(std::chrono::milliseconds(300)), "");
}

// JOURNAL_STREAM names the stream systemd connected; a server whose output goes elsewhere
// (here a pipe) keeps printing its pane lines.
TEST(JournalStream, PaneLinesStayOnTheConsoleWhenItIsNotTheJournal) {
  ::setenv("JOURNAL_STREAM", "1:1", 1);
  BankServer server;
  server.Start();  // waits for the gateway's key announcement on standard output
  ::unsetenv("JOURNAL_STREAM");
  EXPECT_FALSE(server.Pane(Role::kIssuer).empty());
}

}  // namespace
}  // namespace ostrel::e2e

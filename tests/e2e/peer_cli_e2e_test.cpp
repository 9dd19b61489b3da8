// ostrel-peer's command line and exit statuses: 0 done, 1 refused or no answer in time, 2 bad
// usage or cannot start (a port taken).
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/bank_server.h"
#include "platform/udp_socket.h"

namespace ostrel::e2e {
namespace {

// Runs the built ostrel-peer to its end and hands back its exit status and both outputs. The
// program's path goes in front because RunCommand takes the whole command line; args is a copy, so
// the caller's list stays as it was.
CommandResult Peer(std::vector<std::string> args, std::chrono::milliseconds timeout = kWait) {
  args.insert(args.begin(), BuiltProgram("ostrel-peer"));
  return RunCommand(args, timeout);
}

// The texts are looked for as substrings, so the help around them may change freely. The last
// entry of the first list is no command but the start of the exit status line.
TEST(PeerCommandLine, HelpNamesEveryCommand) {
  const auto help = Peer({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"balance", "payments", "gateway-address", "purchase", "Exit status: 0 done"}) {
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
  }
  const auto purchase = Peer({"purchase", "--help"});
  EXPECT_EQ(purchase.status, 0);
  for (const char* option : {"--amount N", "the amount in whole crowns", "--gateway-port N", "--heslo PASSWORD|-"}) {
    EXPECT_NE(purchase.out.find(option), std::string::npos) << option << "\n" << purchase.out;
  }
}

// says is the beginning of the message after "ostrel-peer: ". It may stop in mid-sentence, or run
// over the line break to pin the hint as well.
struct BadUsage {
  std::vector<std::string> args;
  const char* says;
};

// Each bad command line: its one-line GNU-style error, the hint, status 2, nothing sent.
TEST(PeerCommandLine, BadUsageIsRefusedWithStatus2) {
  // An option of another command counts as unknown: --amount belongs to purchase, so balance
  // refuses it. A word that is itself an option is not taken as a value, so --jmeno followed by
  // --prijmeni lacks one.
  const BadUsage cases[] = {
      {{}, "a command is needed: balance, payments, gateway-address, purchase\nTry 'ostrel-peer --help'."},
      {{"transfer"}, "unknown command 'transfer'"},
      {{"balance", "--colour"}, "unrecognized option '--colour'\nTry 'ostrel-peer balance --help'."},
      {{"balance", "--issuer-port"}, "option '--issuer-port' needs a value\nTry 'ostrel-peer balance --help'."},
      {{"balance", "--jmeno", "--prijmeni", "Ne"}, "option '--jmeno' needs a value"},
      {{"balance", "--issuer-port", "70000"}, "option '--issuer-port' wants a port from 1 to 65535, not '70000'"},
      {{"balance", "--wallet-port=12a"}, "option '--wallet-port' wants a port"},
      {{"balance", "--timeout", "0"}, "option '--timeout' wants a number of seconds above 0"},
      {{"purchase"}, "option '--amount' is required\nTry 'ostrel-peer purchase --help'."},
      {{"balance", "--amount", "5"}, "unrecognized option '--amount'"},
      {{"gateway-address", "--as", "bank"}, "option '--as' wants customer or merchant, not 'bank'"},
      {{"balance", "--as", "merchant"}, "unrecognized option '--as'"},
  };
  for (const auto& c : cases) {
    // The checks below do not stop the loop, so the trace tells which command line failed.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = Peer(c.args);
    EXPECT_EQ(result.status, 2);
    // rfind with position 0 can match only at the very start, which makes this a "starts with"
    // test.
    EXPECT_EQ(result.err.rfind(std::string("ostrel-peer: ") + c.says, 0), 0u) << result.err;
    // Two line ends: the error and its hint. A full usage text printed after them would fail here.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
}

TEST(PeerCommandLine, NoAnswerInTimeIsStatus1) {
  const RolePorts ports = FreePorts();  // nothing listens there
  // An option given again replaces the value (scripts add their own after common ones).
  const auto result = Peer({"balance", "--issuer-port", std::to_string(ports.issuer), "--wallet-port",
                            std::to_string(ports.wallet), "--timeout", "50", "--timeout", "0.3"});
  // The later 0.3 must win over 50 for the run to give up after a fraction of a second.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "no answer in time: wallet was waiting for the Issuer's public key (98) from 127.0.0.1:" +
                            std::to_string(ports.issuer) + "\n");
}

TEST(PeerCommandLine, TakenWalletPortIsAClearLocalFailure) {
  // Port 0 lets the system pick a free port. The socket has to stay open until Peer returns, or
  // the program could bind the port itself.
  UdpSocket taken = UdpSocket::Bind("127.0.0.1", 0);
  const auto result = Peer({"balance", "--wallet-port", std::to_string(taken.LocalPort()), "--timeout", "0.3"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find(std::to_string(taken.LocalPort())), std::string::npos) << result.err;
}

TEST(PeerCommandLine, FieldOutsideCodePage1250IsRefused) {
  const RolePorts ports = FreePorts();
  // Were the name accepted, nobody would answer on the free port and the run would end with 1
  // after 0.3 seconds, so status 2 shows that the field itself was refused.
  const auto result = Peer({"balance", "--jmeno", "Jan 😀", "--issuer-port", std::to_string(ports.issuer),
                            "--wallet-port", std::to_string(ports.wallet), "--timeout", "0.3"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("option '--jmeno' holds a character that code page 1250 cannot hold"), std::string::npos)
      << result.err;
}

// On a terminal the purchase tells which step it waits for, on one line that each step
// overwrites; the line is gone before the results are printed. Off a terminal: nothing.
TEST(PeerCommandLine, PurchaseTellsItsStepsOnATerminal) {
  // The balance must cover both runs below, each a purchase of its own: 1000 - 250 - 250 leaves
  // 500.
  const Customer customer{"Eva", "Malá", "9051011234", "heslo", "300-400/0500", 1000};
  const Merchant merchant{"Pekárna", "87654321", "CZ87654321", "600-700/0800", 0};
  BankServer server;
  server.Add(customer);
  server.Add(merchant);
  server.Start();
  std::vector<std::string> args = {"purchase", "--amount", "250"};
  for (const auto& more : {BankServer::PeerArgs(customer), BankServer::PeerArgs(merchant)}) {
    args.insert(args.end(), more.begin(), more.end());
  }
  const CommandResult shown = server.PeerOnTerminal(args);
  ASSERT_EQ(shown.status, 0) << shown.out;
  // Back to the start of the line, then erase to its end, so a shorter step leaves no tail of a
  // longer one.
  const std::string clear = "\r\033[K";
  // The last entry is a result, not a step: the clearing right before it proves that the progress
  // line was gone by then.
  for (const std::string& step : {clear + "[1/4] waiting for the gateway's public key for the wallet (95)",
                                  clear + "[2/4] waiting for the gateway's public key for the shop (95)",
                                  clear + "[3/4] waiting for the customer's bank to debit 250 Kč",
                                  clear + "merchant notified: "}) {
    EXPECT_NE(shown.out.find(step), std::string::npos) << step << "\n" << shown.out;
  }
  EXPECT_NE(shown.out.find("purchase done: 250 Kč"), std::string::npos) << shown.out;

  // The same arguments with the output captured instead of shown on a terminal. Both streams are
  // checked, since the steps must not move to the other one.
  const CommandResult piped = server.Peer(args);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out.find("waiting for"), std::string::npos) << piped.out;
}

}  // namespace
}  // namespace ostrel::e2e

// ostrel-peer's command line and exit statuses: 0 done, 1 refused or no answer in time, 2 bad
// usage or cannot start (a port taken).
#include <gtest/gtest.h>

#include <signal.h>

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

// The same for a peer that binds and sends: the roles, the wallet and the shop on test address 1.
CommandResult PeerOnTestAddress(std::vector<std::string> args) {
  for (const char* option : {"--server", "--wallet-address", "--shop-address"}) {
    args.insert(args.end(), {option, TestAddress(1)});
  }
  return Peer(std::move(args));
}

// The customer and merchant of the purchase tests, and the peer's purchase of 250 Kč between
// them; a server set up with Setup and both accounts, started.
const Customer kEva{"Eva", "Malá", "9051011234", "heslo", "300-400/0500", 1000};
const Merchant kPekarna{"Pekárna", "87654321", "CZ87654321", "600-700/0800", 0};

std::vector<std::string> PurchaseOf250() {
  std::vector<std::string> args = {"purchase", "--amount", "250"};
  for (const auto& more : {BankServer::PeerArgs(kEva), BankServer::PeerArgs(kPekarna)}) {
    args.insert(args.end(), more.begin(), more.end());
  }
  return args;
}

void StartWithBothAccounts(BankServer& server) {
  server.Add(kEva);
  server.Add(kPekarna);
  server.Start();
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
      // Half a customer or merchant would make a HASH code that no account has.
      {{"balance", "--jmeno", "Jan", "--heslo", "x"},
       "the customer is not named whole: --prijmeni, --rc missing (or give the HASH code with --customer-hash)"},
      {{"payments", "--rc", "1", "--heslo", "x"}, "the customer is not named whole: --jmeno, --prijmeni missing"},
      {{"gateway-address"}, "the customer is not named whole: --jmeno, --prijmeni, --rc missing"},
      {{"balance", "--customer-hash", "AB12", "--jmeno", "Jan"},
       "option '--customer-hash' stands in place of --jmeno, --prijmeni, --rc and --heslo, not beside them"},
      {{"balance", "--customer-hash", "AB12", "--heslo", "x"}, "option '--customer-hash' stands in place of"},
      {{"purchase", "--amount", "5", "--customer-hash", "AB12", "--nazev", "Obchod"},
       "the merchant is not named whole: --ico, --dic missing (or give the HASH code with --merchant-hash)"},
      {{"purchase", "--amount", "5", "--customer-hash", "AB12"}, "the merchant is not named whole"},
      {{"purchase", "--amount", "5", "--customer-hash", "AB12", "--merchant-hash", "CD34", "--ico", "1"},
       "option '--merchant-hash' stands in place of --nazev, --ico and --dic, not beside them"},
      // Off a terminal there is no one to ask for the password.
      {{"balance", "--jmeno", "Jan", "--prijmeni", "Novák", "--rc", "1"},
       "option '--heslo' is required when standard input is no terminal ('--heslo -' reads it from there)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = Peer(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err.rfind(std::string("ostrel-peer: ") + c.says, 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
}

// An amount the gateway could not take is no reason to open a purchase.
TEST(PeerCommandLine, AmountOutsideOneTo2147483647IsBadUsage) {
  for (const char* amount : {"0", "-5", "12x", "2147483648", "99999999999", "+5", "", " 5", "5.0"}) {
    SCOPED_TRACE(std::string("amount '") + amount + "'");
    const auto result = Peer({"purchase", "--amount", amount, "--customer-hash", "AB12", "--merchant-hash", "CD34"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, std::string("ostrel-peer: option '--amount' wants whole crowns from 1 to 2147483647, not '") +
                              amount + "'\nTry 'ostrel-peer purchase --help'.\n");
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
}

TEST(PeerCommandLine, NoAnswerInTimeIsStatus1) {
  const RolePorts ports = FreePorts();  // nothing listens there
  // An option given again replaces the value (scripts add their own after common ones).
  const auto result = PeerOnTestAddress(
      {"balance", "--customer-hash", "AB12", "--issuer-port", std::to_string(ports.issuer),
       "--wallet-port", std::to_string(ports.wallet), "--timeout", "50", "--timeout", "0.3"});
  EXPECT_EQ(result.status, 1);
  // How long it waited: the whole 0.3 s, give or take the machine's load.
  const std::string waited = "no answer in time: wallet waited 0.";
  EXPECT_EQ(result.out.rfind(waited, 0), 0u) << result.out;
  EXPECT_EQ(result.out.substr(waited.size() + 1), " s for the Issuer's public key (98) from " + TestAddress(1) + ":" +
                                                      std::to_string(ports.issuer) + "\n");
}

TEST(PeerCommandLine, TakenWalletPortIsAClearLocalFailure) {
  UdpSocket taken = UdpSocket::Bind(TestAddress(1), 0);
  const auto result = PeerOnTestAddress({"balance", "--customer-hash", "AB12", "--wallet-port",
                                         std::to_string(taken.LocalPort()), "--timeout", "0.3"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find(std::to_string(taken.LocalPort())), std::string::npos) << result.err;
}

TEST(PeerCommandLine, FieldOutsideCodePage1250IsRefused) {
  const RolePorts ports = FreePorts();
  const auto result =
      PeerOnTestAddress({"balance", "--jmeno", "Jan 😀", "--prijmeni", "Novák", "--rc", "1",
                         "--heslo", "x", "--issuer-port", std::to_string(ports.issuer),
                         "--wallet-port", std::to_string(ports.wallet), "--timeout", "0.3"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("option '--jmeno' holds a character that code page 1250 cannot hold"), std::string::npos)
      << result.err;
}

// On a terminal the purchase tells which step it waits for, on one line that each step
// overwrites; the line is gone before the results are printed. Off a terminal: nothing.
TEST(PeerCommandLine, PurchaseTellsItsStepsOnATerminal) {
  BankServer server;
  StartWithBothAccounts(server);
  const std::vector<std::string> args = PurchaseOf250();
  const CommandResult shown = server.PeerOnTerminal(args);
  ASSERT_EQ(shown.status, 0) << shown.out;
  const std::string clear = "\r\033[K";
  for (const std::string& step : {clear + "[1/4] waiting for the gateway's public key for the wallet (95)",
                                  clear + "[2/4] waiting for the gateway's public key for the shop (95)",
                                  clear + "[3/4] waiting for the customer's bank to debit 250 Kč",
                                  clear + "merchant notified: "}) {
    EXPECT_NE(shown.out.find(step), std::string::npos) << step << "\n" << shown.out;
  }
  EXPECT_NE(shown.out.find("purchase done: 250 Kč"), std::string::npos) << shown.out;

  const CommandResult piped = server.Peer(args);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out.find("waiting for"), std::string::npos) << piped.out;
}

// Without --heslo on a terminal the password is asked for and not shown as it is typed.
TEST(PeerCommandLine, PasswordIsAskedForOnATerminalWithoutEcho) {
  const Customer customer{"Eva", "Malá", "9051011234", "tajné", "300-400/0500", 1000};
  BankServer server;
  server.Add(customer);
  server.Start();
  const struct {
    std::string typed;
    int status;
    const char* says;
  } cases[] = {
      {customer.heslo + "\n", 0, "balance: 1000 Kč"},
      {"\x04", 2, "ostrel-peer: no password typed (the terminal's input ended)"},  // Ctrl+D
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const CommandResult shown = server.PeerOnTerminal(
        {"balance", "--jmeno", customer.jmeno, "--prijmeni", customer.prijmeni, "--rc", customer.rc}, kWait,
        {"password of Eva Malá: ", c.typed});
    EXPECT_EQ(shown.status, c.status) << shown.out;
    EXPECT_NE(shown.out.find(c.says), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find(customer.heslo), std::string::npos) << "the password was echoed:\n" << shown.out;
  }
}

struct Interruption {
  const char* gateway_got;  // the gateway's pane line after which Ctrl+C comes
  const char* says;
};

// Ctrl+C during a purchase says which step it was at and what becomes of the money.
TEST(PeerCommandLine, CtrlCDuringAPurchaseSaysWhereItStood) {
  ServerSetup setup;
  setup.before_send_ms = 500;  // so that the purchase is still under way when the signal comes
  BankServer server(setup);
  StartWithBothAccounts(server);
  const std::vector<std::string> args = PurchaseOf250();
  const Interruption cases[] = {
      // Step 1 or 2, as the machine's load has it.
      {"   ID zprávy: 99", ", waiting for the gateway's public key for the "},
      {"   ID zprávy: 99", ": the purchase was not asked for yet, so no money moves\n"},
      {"   ID zprávy: 3",
       "ostrel-peer: interrupted at step 3/4, waiting for the customer's bank to debit 250 Kč (the notices 9 and 10): "
       "the bank may still complete the purchase or reverse it; 'ostrel purchase list' on the server shows how it "
       "ended\n"},
  };
  for (const Interruption& c : cases) {
    SCOPED_TRACE(c.gateway_got);
    const std::size_t mark = server.Mark();
    ChildProcess peer;
    peer.Start(server.PeerArgv(args, kWait));
    ASSERT_GE(server.WaitPane(Role::kGateway, c.gateway_got, mark), 0);
    ::kill(peer.Pid(), SIGINT);
    EXPECT_EQ(peer.WaitForLine([](const std::string&) { return false; }, kWait), -1);  // until its output ends
    EXPECT_EQ(peer.Stop(), 130);
    EXPECT_EQ(peer.Err().rfind("ostrel-peer: interrupted at step ", 0), 0u) << peer.Err();
    EXPECT_NE(peer.Err().find(c.says), std::string::npos) << peer.Err();
    if (c.gateway_got == std::string("   ID zprávy: 3")) {
      // What the peer left is the bank's to finish.
      ASSERT_GE(server.WaitPane(Role::kIssuer, "   Nákup byl úspěšně proveden...", mark), 0);
      EXPECT_EQ(server.CustomerBalance(kEva.c_konta), 750);
    }
  }
}

// A gateway that goes silent once it has the amount: the peer says for how long and for what.
TEST(PeerCommandLine, SilentGatewayMidPurchaseIsNamedWithTheWait) {
  ServerSetup setup;
  setup.issuer_on = false;  // the debit is never answered: the gateway waits on
  BankServer server(setup);
  StartWithBothAccounts(server);
  const std::vector<std::string> args = PurchaseOf250();
  const CommandResult result = server.Peer(args, std::chrono::seconds(5));
  EXPECT_EQ(result.status, 1);
  const std::string silent = "no answer in time: the gateway at " + TestAddress(1) + ":" +
                             std::to_string(server.Ports().gateway) + " was silent for ";
  EXPECT_EQ(result.out.rfind(silent, 0), 0u) << result.out;
  EXPECT_NE(result.out.find(" s (step 3/4, waiting for the customer's bank to debit 250 Kč (the notices 9 and 10)); "
                            "still awaited: the shop: the merchant's notice (9) and the purchase done (20); the "
                            "wallet: the customer's notice (10) and the purchase done (20); the bank may still "
                            "complete the purchase or reverse it; 'ostrel purchase list' on the server shows how it "
                            "ended\n"),
            std::string::npos)
      << result.out;
}

}  // namespace
}  // namespace ostrel::e2e

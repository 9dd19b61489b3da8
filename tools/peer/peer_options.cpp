/*
 * Turns the argument list into a PeerOptions: four subcommands share one set of options, which the
 * parser writes straight into the result or, where a text still needs checking or combining, into
 * Given. After parsing, the chosen command's rules run in a fixed order: amount and merchant,
 * timeout, then the customer, whose password may be read from standard input or asked for on the
 * terminal. Those checks throw EUsage, which ParsePeerOptions catches and turns into an exit
 * status. Host names are settled last, the common one first and the single ones over it.
 */
#include "peer_options.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "platform/command_line.h"

namespace ostrel::peer {
namespace {

const char kFooter[] =
    "The peer sends its datagrams to the server's roles and listens for the answers at the\n"
    "wallet's and the shop's ports. On a terminal, purchase tells on standard error which step\n"
    "it waits for.";

std::chrono::milliseconds ParseTimeout(const std::string& text) {
  double seconds = 0;
  std::size_t used = 0;
  try {
    seconds = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // The whole text must be the number: "5s" leaves used at 1 of 2 and is refused. An empty text
  // passes that test but leaves seconds at 0. Written as !(seconds > 0), the test catches NaN too,
  // and the cap of 86400 stops infinity before the cast.
  if (used != text.size() || !(seconds > 0) || seconds > 86400) {
    throw EUsage("option '--timeout' wants a number of seconds above 0, not '" + text + "'");
  }
  // Fractions count down to the millisecond: "2.5" gives 2500.
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

std::string ReadPasswordLine() {
  std::string line;
  std::getline(std::cin, line);
  // Input with CRLF line ends leaves a '\r' that would otherwise become part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The terminal as it was before the prompt turned echo off; put back also when Ctrl+C ends
// the prompt, so the user's shell does not go on typing blind.
termios g_terminal_before{};

// Runs inside a signal handler, so it keeps to async-signal-safe calls: write and _exit, not stdio
// and exit. The saved state has to be global because a handler gets no argument of ours.
void RestoreTerminalAndExit(int) {
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_terminal_before);
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, "\n", 1);
  ::_exit(130);
}

// Asks on the terminal for the password, without echo.
std::string PromptPassword(const CustomerFields& c) {
  std::fprintf(stderr, "password of %s %s: ", c.jmeno.c_str(), c.prijmeni.c_str());
  std::fflush(stderr);
  // The state is saved before the handlers are installed, since they put it back. When it cannot
  // be read, echo and handlers are left alone and the line is simply read.
  const bool quiet = ::tcgetattr(STDIN_FILENO, &g_terminal_before) == 0;
  struct sigaction restore {}, before_int {}, before_term {};
  if (quiet) {
    // Handlers go in before echo goes off; the other way round, a Ctrl+C in between would leave
    // the terminal silent.
    restore.sa_handler = RestoreTerminalAndExit;
    sigemptyset(&restore.sa_mask);
    ::sigaction(SIGINT, &restore, &before_int);
    ::sigaction(SIGTERM, &restore, &before_term);
    termios silent = g_terminal_before;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // With ECHO off, ECHONL still shows the Enter key's newline, so later output starts on its own
    // line.
    silent.c_lflag |= ECHONL;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
  }
  std::string line = ReadPasswordLine();
  // getline fails only when it got nothing at all before the end of input; an empty line ended by
  // Enter is not a failure and returns an empty password. The throw waits until the terminal and
  // the old handlers are back.
  const bool ended = !std::cin;
  if (quiet) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_terminal_before);
    ::sigaction(SIGINT, &before_int, nullptr);
    ::sigaction(SIGTERM, &before_term, nullptr);
  }
  // Ctrl+D is no password: an empty one would only be told after the whole conversation.
  if (ended) throw EUsage("no password typed (the terminal's input ended)");
  return line;
}

// An amount the gateway can take: whole crowns from 1 to 2147483647, digits only.
std::string CheckedAmount(const std::string& text) {
  // At most 10 digits keeps stoll from overflowing; any other text becomes 0 and falls to the
  // range test below.
  const bool digits = !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos;
  const long long value = digits ? std::stoll(text) : 0;
  if (value < 1 || value > 2147483647) {
    throw EUsage("option '--amount' wants whole crowns from 1 to 2147483647, not '" + text + "'");
  }
  // Written anew from the number, so leading zeros go: "007" becomes "7".
  return std::to_string(value);
}

// The names of Options not given on Command's line.
std::string Missing(const CLI::App& command, std::initializer_list<const char*> options) {
  // Names are joined in the order of the list, as in "--jmeno, --rc"; the callers compare this
  // text, so order and separator matter.
  std::string missing;
  for (const char* name : options) {
    if (command.count(name) > 0) continue;
    missing += (missing.empty() ? "" : ", ") + std::string(name);
  }
  return missing;
}

// A customer is named by the HASH code or by all its fields; the password may come from the
// terminal. Half an identity would make a HASH code no customer has.
void CheckCustomer(const CLI::App& command, CustomerFields& c) {
  const std::string missing = Missing(command, {"--jmeno", "--prijmeni", "--rc"});
  if (command.count("--customer-hash") > 0) {
    // Equal to the full list means that none of the three was given. A change to the list above or
    // to the separator in Missing must be made here too.
    if (missing != "--jmeno, --prijmeni, --rc" || command.count("--heslo") > 0) {
      throw EUsage("option '--customer-hash' stands in place of --jmeno, --prijmeni, --rc and --heslo, not beside them");
    }
    return;
  }
  if (!missing.empty()) {
    throw EUsage("the customer is not named whole: " + missing +
                 " missing (or give the HASH code with --customer-hash)");
  }
  // Counts the option, not its text, so an empty password given outright is accepted and a "-"
  // already replaced by its line does not prompt again.
  if (command.count("--heslo") > 0) return;
  if (::isatty(STDIN_FILENO) != 1) {
    throw EUsage("option '--heslo' is required when standard input is no terminal ('--heslo -' reads it from there)");
  }
  c.heslo = PromptPassword(c);
}

void CheckMerchant(const CLI::App& command) {
  const std::string missing = Missing(command, {"--nazev", "--ico", "--dic"});
  if (command.count("--merchant-hash") > 0) {
    if (missing != "--nazev, --ico, --dic") {
      throw EUsage("option '--merchant-hash' stands in place of --nazev, --ico and --dic, not beside them");
    }
    return;
  }
  if (!missing.empty()) {
    throw EUsage("the merchant is not named whole: " + missing +
                 " missing (or give the HASH code with --merchant-hash)");
  }
}

// The texts the options are read into before they are checked and combined.
struct Given {
  // An empty text means not given, and the defaults in PeerOptions then stand.
  std::string server, issuer, acquirer, gateway, side, timeout;
};

// The options every conversation takes.
void AddCommon(CLI::App& app, PeerOptions& o, Given& g) {
  // An option given again replaces its value, as scripts that add their own after common
  // arguments expect.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // Binds straight to the int in PeerOptions, so the default there stays when the option is
  // absent.
  auto port = [&](const char* name, int& into, const char* meaning) {
    app.add_option(name, into, meaning)->type_name("N")->check(Port());
  };
  app.add_option("--server", g.server, "address of all three roles (default 127.0.0.1)")->type_name("HOST");
  app.add_option("--issuer", g.issuer, "address of the Issuer, in place of --server")->type_name("HOST");
  app.add_option("--acquirer", g.acquirer, "address of the Acquirer, in place of --server")->type_name("HOST");
  app.add_option("--gateway", g.gateway, "address of the Payment gateway, in place of --server")->type_name("HOST");
  port("--issuer-port", o.issuer_port, "the Issuer's port (default 2001)");
  port("--acquirer-port", o.acquirer_port, "the Acquirer's port (default 2002)");
  port("--gateway-port", o.gateway_port, "the Payment gateway's port (default 2003)");
  app.add_option("--wallet-address", o.wallet_address, "where the customer's wallet listens (default 127.0.0.1)")
      ->type_name("ADDR");
  port("--wallet-port", o.wallet_port, "the wallet's port (default 2000)");
  app.add_option("--shop-address", o.shop_address, "where the merchant's shop listens (default 127.0.0.1)")
      ->type_name("ADDR");
  port("--shop-port", o.shop_port, "the shop's port (default 2004)");
  app.add_option("--jmeno", o.customer.jmeno, "the customer's first name (for the HASH code)")->type_name("TEXT");
  app.add_option("--prijmeni", o.customer.prijmeni, "the customer's surname")->type_name("TEXT");
  app.add_option("--rc", o.customer.rc, "the customer's birth number")->type_name("TEXT");
  app.add_option("--heslo", o.customer.heslo, "the customer's password; '-' reads it from standard input")
      ->type_name("PASSWORD|-");
  app.add_option("--customer-hash", o.customer.hash, "the customer's HASH code itself, in place of the four above")
      ->type_name("HASH");
  app.add_option("--nazev", o.merchant.nazev, "the merchant's name (for the HASH code)")->type_name("TEXT");
  app.add_option("--ico", o.merchant.ico, "the merchant's company number (IČO)")->type_name("TEXT");
  app.add_option("--dic", o.merchant.dic, "the merchant's tax number (DIČ)")->type_name("TEXT");
  app.add_option("--merchant-hash", o.merchant.hash, "the merchant's HASH code itself, in place of the three above")
      ->type_name("HASH");
  app.add_option("--timeout", g.timeout,
                 "how long to wait for the whole conversation (default 60; the server pauses about a second "
                 "before each of its sends)")
      ->type_name("SECONDS");
  app.add_flag("-v,--verbose", o.verbose, "tell each datagram sent and received on standard error");
}

}  // namespace

// ExitStatus is written only when the program is to end on help or a usage error; after a good
// parse, and for --version, it keeps the caller's value.
PeerOptions ParsePeerOptions(const std::vector<std::string>& args, int* exit_status) {
  PeerOptions options;
  Given given;
  CLI::App app("ostrel-peer: a demo customer's wallet and merchant's shop for the ostrel bank server.", "ostrel-peer");
  StyleCommandLine(app, std::string(kFooter) + "\n\nRun 'ostrel-peer COMMAND --help' for the options of a command.");
  bool version = false;
  app.add_flag("--version", version, "show the version and exit");
  app.require_subcommand(1);
  struct Named {
    CLI::App* app;
    Command command;
  };
  // The order counts: --as and --amount are added below by index, to commands[2] and commands[3].
  std::vector<Named> commands = {
      {AddCommand(app, "balance", "the customer asks the Issuer for the balance"), Command::kBalance},
      {AddCommand(app, "payments", "the customer asks the Issuer for the list of payments"), Command::kPayments},
      {AddCommand(app, "gateway-address",
                  "the customer asks the Issuer (or, with --as merchant, the merchant asks the Acquirer) for the "
                  "Payment gateway's address"),
       Command::kGatewayAddress},
      {AddCommand(app, "purchase", "the customer pays the merchant through the gateway", kFooter), Command::kPurchase},
  };
  // All four commands bind the same variables, which works because exactly one subcommand can be
  // parsed.
  for (Named& named : commands) AddCommon(*named.app, options, given);
  commands[2].app->add_option("--as", given.side, "who asks: customer (the default) or merchant")
      ->type_name("customer|merchant")
      ->check(CLI::Validator(
          [](std::string& v) -> std::string {
            // For a CLI11 validator an empty string means accepted; any other text is the error.
            return v == "customer" || v == "merchant" ? "" : "wants customer or merchant, not '" + v + "'";
          },
          ""));
  commands[3].app->add_option("--amount", options.amount, "the amount in whole crowns, 1 to 2147483647 (required)")
      ->type_name("N");

  // Version before the command that is otherwise required.
  if (args.size() == 1 && args[0] == "--version") {
    options.command = Command::kVersion;
    return options;
  }
  if (auto status = ParseCommandLine(app, args)) {
    *exit_status = *status;
    // Command is still kHelp here, as the chosen command is looked up only afterwards.
    return options;
  }
  const CLI::App* chosen = nullptr;
  for (const Named& named : commands) {
    if (named.app->parsed()) {
      options.command = named.command;
      chosen = named.app;
    }
  }
  if (given.side == "merchant") options.side = Side::kMerchant;
  // Everything that can fail without the password is checked before the customer, so a wrong
  // amount or timeout is told before the user is asked to type. Chosen cannot be null: a parse
  // without a subcommand has already returned.
  try {
    if (options.command == Command::kPurchase) {
      RequireOptions(*chosen, {"--amount"});
      options.amount = CheckedAmount(options.amount);
      CheckMerchant(*chosen);
    }
    if (!given.timeout.empty()) options.timeout = ParseTimeout(given.timeout);
    // Must come before CheckCustomer, which takes the password as given and does not look at its
    // text.
    if (options.customer.heslo == "-") options.customer.heslo = ReadPasswordLine();
    // The merchant asking for the gateway's address is named by its session alone.
    if (options.side == Side::kCustomer) CheckCustomer(*chosen, options.customer);
  } catch (const EUsage& e) {
    *exit_status = UsageFailure(*chosen, e.what());
    return options;
  }
  // With --server bank --issuer alpha, the Issuer is alpha and the other two roles are bank,
  // whatever their order on the command line.
  if (!given.server.empty()) options.issuer_host = options.acquirer_host = options.gateway_host = given.server;
  if (!given.issuer.empty()) options.issuer_host = given.issuer;
  if (!given.acquirer.empty()) options.acquirer_host = given.acquirer;
  if (!given.gateway.empty()) options.gateway_host = given.gateway;
  return options;
}

}  // namespace ostrel::peer

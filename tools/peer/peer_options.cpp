#include "peer_options.h"

#include <charconv>
#include <iostream>
#include <map>
#include <functional>

namespace ostrel::peer {

const char kPeerUsage[] =
    "Usage: ostrel-peer COMMAND [OPTIONS]\n"
    "\n"
    "A demo customer's wallet and merchant's shop for the ostrel bank server.\n"
    "\n"
    "Commands:\n"
    "  balance                  the customer asks the Issuer for the balance\n"
    "  payments                 the customer asks the Issuer for the list of payments\n"
    "  gateway-address          the customer asks the Issuer (or, with --as merchant, the\n"
    "                           merchant asks the Acquirer) for the Payment gateway's address\n"
    "  purchase --amount N      the customer pays the merchant N crowns through the gateway\n"
    "\n"
    "The server:\n"
    "  --server HOST            address of all three roles (default 127.0.0.1)\n"
    "  --issuer HOST, --acquirer HOST, --gateway HOST\n"
    "                           address of one role, in place of --server\n"
    "  --issuer-port N          (default 2001)\n"
    "  --acquirer-port N        (default 2002)\n"
    "  --gateway-port N         (default 2003)\n"
    "\n"
    "Where the peer listens (the server answers there):\n"
    "  --wallet-address ADDR    the customer's wallet (default 127.0.0.1)\n"
    "  --wallet-port N          (default 2000)\n"
    "  --shop-address ADDR      the merchant's shop (default 127.0.0.1)\n"
    "  --shop-port N            (default 2004)\n"
    "\n"
    "The customer (the HASH code is made from these as the bank makes it):\n"
    "  --jmeno X --prijmeni Y --rc Z --heslo P\n"
    "                           first name, surname, birth number and password; --heslo -\n"
    "                           reads the password from standard input\n"
    "  --customer-hash H        the customer's HASH code itself\n"
    "The merchant:\n"
    "  --nazev X --ico Y --dic Z\n"
    "                           name, company number and tax number\n"
    "  --merchant-hash H        the merchant's HASH code itself\n"
    "\n"
    "Other options:\n"
    "  --as customer|merchant   who asks, for gateway-address (default customer)\n"
    "  --amount N               the amount of a purchase in whole crowns, sent as written\n"
    "  --timeout SECONDS        how long to wait for the whole conversation (default 60;\n"
    "                           the server pauses about a second before each of its sends)\n"
    "  --verbose                tell each datagram sent and received on standard error\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 done, 1 refused (the bank's error text is shown), 2 no answer in time\n"
    "or a local failure, 3 bad usage.\n";

namespace {

int ParsePort(const std::string& option, const std::string& text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) {
    throw UsageError(option + " wants a port from 1 to 65535, not '" + text + "'");
  }
  return value;
}

std::chrono::milliseconds ParseTimeout(const std::string& text) {
  double seconds = 0;
  std::size_t used = 0;
  try {
    seconds = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || !(seconds > 0) || seconds > 86400) {
    throw UsageError("--timeout wants a number of seconds above 0, not '" + text + "'");
  }
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

std::string ReadPasswordLine() {
  std::string line;
  std::getline(std::cin, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

PeerOptions ParsePeerOptions(const std::vector<std::string>& args) {
  PeerOptions options;
  if (args.empty()) throw UsageError("no command given (try 'ostrel-peer --help')");

  const std::string& name = args[0];
  if (name == "--help" || name == "-h" || name == "help") return options;
  if (name == "--version") {
    options.command = Command::kVersion;
    return options;
  }
  static const std::map<std::string, Command> kCommands = {
      {"balance", Command::kBalance},
      {"payments", Command::kPayments},
      {"gateway-address", Command::kGatewayAddress},
      {"purchase", Command::kPurchase},
  };
  const auto found = kCommands.find(name);
  if (found == kCommands.end()) throw UsageError("unknown command '" + name + "' (try 'ostrel-peer --help')");
  options.command = found->second;

  bool amount_given = false;
  bool side_given = false;
  std::string server;
  std::string issuer, acquirer, gateway;
  const std::map<std::string, std::function<void(const std::string&)>> kValued = {
      {"--server", [&](const std::string& v) { server = v; }},
      {"--issuer", [&](const std::string& v) { issuer = v; }},
      {"--acquirer", [&](const std::string& v) { acquirer = v; }},
      {"--gateway", [&](const std::string& v) { gateway = v; }},
      {"--issuer-port", [&](const std::string& v) { options.issuer_port = ParsePort("--issuer-port", v); }},
      {"--acquirer-port", [&](const std::string& v) { options.acquirer_port = ParsePort("--acquirer-port", v); }},
      {"--gateway-port", [&](const std::string& v) { options.gateway_port = ParsePort("--gateway-port", v); }},
      {"--wallet-address", [&](const std::string& v) { options.wallet_address = v; }},
      {"--wallet-port", [&](const std::string& v) { options.wallet_port = ParsePort("--wallet-port", v); }},
      {"--shop-address", [&](const std::string& v) { options.shop_address = v; }},
      {"--shop-port", [&](const std::string& v) { options.shop_port = ParsePort("--shop-port", v); }},
      {"--jmeno", [&](const std::string& v) { options.customer.jmeno = v; }},
      {"--prijmeni", [&](const std::string& v) { options.customer.prijmeni = v; }},
      {"--rc", [&](const std::string& v) { options.customer.rc = v; }},
      {"--heslo", [&](const std::string& v) { options.customer.heslo = v == "-" ? ReadPasswordLine() : v; }},
      {"--customer-hash", [&](const std::string& v) { options.customer.hash = v; }},
      {"--nazev", [&](const std::string& v) { options.merchant.nazev = v; }},
      {"--ico", [&](const std::string& v) { options.merchant.ico = v; }},
      {"--dic", [&](const std::string& v) { options.merchant.dic = v; }},
      {"--merchant-hash", [&](const std::string& v) { options.merchant.hash = v; }},
      {"--amount",
       [&](const std::string& v) {
         options.amount = v;
         amount_given = true;
       }},
      {"--as",
       [&](const std::string& v) {
         if (v == "customer") {
           options.side = Side::kCustomer;
         } else if (v == "merchant") {
           options.side = Side::kMerchant;
         } else {
           throw UsageError("--as wants customer or merchant, not '" + v + "'");
         }
         side_given = true;
       }},
      {"--timeout", [&](const std::string& v) { options.timeout = ParseTimeout(v); }},
  };

  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.command = Command::kHelp;
      return options;
    }
    if (arg == "--verbose" || arg == "-v") {
      options.verbose = true;
      continue;
    }
    std::string key = arg, value;
    bool has_value = false;
    if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      key = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    const auto option = kValued.find(key);
    if (option == kValued.end()) throw UsageError("unknown option '" + arg + "' (try 'ostrel-peer --help')");
    if (!has_value) {
      if (i + 1 >= args.size()) throw UsageError(key + " needs a value");
      value = args[++i];
    }
    option->second(value);
  }

  if (!server.empty()) {
    options.issuer_host = options.acquirer_host = options.gateway_host = server;
  }
  if (!issuer.empty()) options.issuer_host = issuer;
  if (!acquirer.empty()) options.acquirer_host = acquirer;
  if (!gateway.empty()) options.gateway_host = gateway;

  if (options.command == Command::kPurchase && !amount_given) throw UsageError("purchase needs --amount N");
  if (options.command != Command::kPurchase && amount_given) throw UsageError("--amount belongs to purchase");
  if (options.command != Command::kGatewayAddress && side_given) {
    throw UsageError("--as belongs to gateway-address");
  }
  return options;
}

}  // namespace ostrel::peer

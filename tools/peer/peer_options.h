#pragma once
// The command line of ostrel-peer: which conversation to hold, with whom, and as whom.
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::peer {

enum class Command { kHelp, kVersion, kBalance, kPayments, kGatewayAddress, kPurchase };
enum class Side { kCustomer, kMerchant };

// The fields that make a customer's or a merchant's HASH code, as UTF-8 from the command line.
struct CustomerFields {
  std::string jmeno, prijmeni, rc, heslo;
  std::string hash;  // given outright; then the fields are not used
};
struct MerchantFields {
  std::string nazev, ico, dic;
  std::string hash;
};

struct PeerOptions {
  Command command = Command::kHelp;
  Side side = Side::kCustomer;  // for gateway-address

  std::string issuer_host = "127.0.0.1";
  std::string acquirer_host = "127.0.0.1";
  std::string gateway_host = "127.0.0.1";
  int issuer_port = 2001;
  int acquirer_port = 2002;
  int gateway_port = 2003;

  std::string wallet_address = "127.0.0.1";
  int wallet_port = 2000;
  std::string shop_address = "127.0.0.1";
  int shop_port = 2004;

  CustomerFields customer;
  MerchantFields merchant;
  std::string amount;  // whole crowns, 1 to 2147483647

  std::chrono::milliseconds timeout{60'000};
  bool verbose = false;
};

// Parses the arguments after the program name. A password given as "-" is read from
// standard input (one line); one not given is asked for on the terminal, without echo, and
// refused as bad usage when standard input is no terminal. When the program is to end here (the help printed, or a bad
// command line told on standard error), ExitStatus is set to its exit status.
PeerOptions ParsePeerOptions(const std::vector<std::string>& args, int* exit_status);

}  // namespace ostrel::peer

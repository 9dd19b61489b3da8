/*
 * Runs one command of the peer as a timed conversation over UDP and turns its end into an outcome
 * line and an exit status. RunPeerCommand sets one deadline for the whole command and picks the
 * function; that function binds its parties, exchanges public keys, sends a session key wrapped
 * for the other side, and then sends its sealed requests. Failures travel as exceptions up to
 * RunPeerCommand, and Purchase adds to a timeout or an interrupt whether money may still move.
 * Texts from the bank are in code page 1250 and are converted for printing.
 */
#include "peer_commands.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "peer_keys.h"
#include "peer_party.h"
#include "platform/command_line.h"
#include "platform/cp1250.h"
#include "transport/packet.h"
#include "transport/sealed.h"

namespace ostrel::peer {

namespace {

constexpr int kSessionKeyLength = 24;

void Say(const std::string& utf8_line) { std::printf("%s\n", utf8_line.c_str()); }

// For texts that came from the bank; the peer's own lines and option values are UTF-8 already and
// must not pass through here.
std::string Shown(const std::string& cp1250) { return Cp1250ToUtf8(cp1250); }

std::string Where(const std::string& host, int port) { return host + ":" + std::to_string(port); }

// The purchase's step. On a terminal it is one line on standard error that each step
// overwrites: the server's pauses make a purchase half a minute of silence otherwise.
class Progress {
 public:
  // With standard error sent to a file or a pipe nothing is drawn, but the steps are still
  // recorded for Where.
  explicit Progress(int steps) : on_(::isatty(STDERR_FILENO) == 1), steps_(steps) {}
  ~Progress() { Clear(); }

  // Step N of the purchase; told once, however often the same step is named.
  void Step(int step, const std::string& waiting_for) {
    if (step == step_) return;
    // Recorded before the terminal check, because the failure messages quote Where even when no
    // progress line is shown.
    step_ = step;
    waiting_for_ = waiting_for;
    if (!on_) return;
    // The carriage return goes back to the line's start and ESC[K erases to its end, so a shorter
    // text leaves no tail of a longer one.
    std::fprintf(stderr, "\r\033[K[%d/%d] waiting for %s", step_, steps_, waiting_for.c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  // Before a result goes to standard output, so that the two do not share a line.
  void Clear() {
    // Makes a repeated call harmless: Purchase clears explicitly and the destructor clears again.
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
  }
  // "step 3/4, waiting for ...".
  std::string Where() const {
    return "step " + std::to_string(step_) + "/" + std::to_string(steps_) + ", waiting for " + waiting_for_;
  }

 private:
  bool on_;
  bool shown_ = false;
  int steps_;
  int step_ = 0;
  std::string waiting_for_;
};

// Once the gateway has the transfer request and the amount, the purchase is the bank's to
// finish, whatever becomes of the peer.
const char kBankMayStillSettle[] =
    "the bank may still complete the purchase or reverse it; 'ostrel purchase list' on the server shows how it "
    "ended";

// Holds a reference to the options, so it must not outlive them. The deadline is a point in time
// shared by every wait of the command: a slow first answer leaves less time for the later ones.
struct Conversation {
  const PeerOptions& options;
  Clock::time_point deadline;
};

// The customer's conversation with the Issuer: public keys, then the session key; the
// answers to 13 and 75 go where the Issuer last saw a 1 from, so the wallet opens with the
// balance enquiry before those.
class CustomerAtIssuer {
 public:
  // Works out the HASH code at once, so an option that code page 1250 cannot hold fails before
  // anything is sent to the Issuer.
  CustomerAtIssuer(const Conversation& c, Party& wallet) : c_(c), wallet_(wallet) {
    hash_ = CustomerHashOf(c.options.customer);
  }

  // Must run before any Ask, which seals with the two keys stored here. Nothing is awaited after
  // the session key, so the first sign of whether the Issuer took it is the answer to the next
  // request.
  void Open() {
    SendPlainPacket(Host(), Port(), wallet_.PublicKey(), kCustomerPublicKey, wallet_.Socket());
    const Incoming in = wallet_.Await({kIssuerPublicKey}, c_.deadline,
                                      "the Issuer's public key (98) from " + Where(Host(), Port()));
    issuer_key_ = wallet_.OpenPlain(in);
    session_key_.assign(MakeSessionKey(kSessionKeyLength).view());
    SendWrappedPacket(session_key_, issuer_key_, Host(), Port(), kCustomerSessionKey, wallet_.Socket());
  }

  // One sealed request and its answer: the request needs both the Issuer's public key and the
  // session key, the answer is opened with the session key alone. WHAT only words the message for
  // a wait that fails.
  std::string Ask(int id, const std::string& text, std::initializer_list<int> answers, const std::string& what) {
    SendSealedPacket(Host(), Port(), text, id, issuer_key_, session_key_, wallet_.Socket());
    const Incoming in = wallet_.Await(answers, c_.deadline, what + " from the Issuer at " + Where(Host(), Port()));
    return wallet_.OpenSealed(in, session_key_);
  }

  std::string Balance() { return Ask(kBalanceEnquiry, hash_, {kBalance}, "the balance (2)"); }
  std::string Listing() { return Ask(kPaymentListing, hash_, {kPaymentListing}, "the payment listing (13)"); }
  std::string GatewayUrl() { return Ask(kGatewayUrlRequest, "URL", {kGatewayUrl}, "the gateway's address (76)"); }

 private:
  const std::string& Host() const { return c_.options.issuer_host; }
  int Port() const { return c_.options.issuer_port; }

  const Conversation& c_;
  Party& wallet_;
  std::string hash_;
  std::string issuer_key_;
  std::string session_key_;
};

int Balance(const Conversation& c) {
  Party wallet("wallet", c.options.wallet_address, c.options.wallet_port, c.options.verbose);
  CustomerAtIssuer issuer(c, wallet);
  issuer.Open();
  Say("balance: " + Shown(issuer.Balance()) + " Kč");
  return kDone;
}

int Payments(const Conversation& c) {
  Party wallet("wallet", c.options.wallet_address, c.options.wallet_port, c.options.verbose);
  CustomerAtIssuer issuer(c, wallet);
  issuer.Open();
  issuer.Balance();
  const std::string listing = issuer.Listing();
  std::size_t lines = 0;
  // Counts line ends, stepping over each pair: in "a\r\nb\r\n" it finds 1, goes on from 3, finds
  // 4, goes on from 6 and stops with 2. Text after the last pair would not be counted.
  for (std::size_t at = 0; (at = listing.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  std::fputs(Shown(listing).c_str(), stdout);
  Say("payments: " + std::to_string(lines) + " listed");
  return kDone;
}

int GatewayAddressAsCustomer(const Conversation& c) {
  Party wallet("wallet", c.options.wallet_address, c.options.wallet_port, c.options.verbose);
  CustomerAtIssuer issuer(c, wallet);
  issuer.Open();
  issuer.Balance();
  Say("gateway address: " + Shown(issuer.GatewayUrl()));
  return kDone;
}

// The shop's counterpart of the wallet's enquiry, held with the Acquirer. It needs no balance
// enquiry first: the request follows the session key directly.
int GatewayAddressAsMerchant(const Conversation& c) {
  const auto& o = c.options;
  Party shop("shop", o.shop_address, o.shop_port, o.verbose);
  SendPlainPacket(o.acquirer_host, o.acquirer_port, shop.PublicKey(), kMerchantPublicKey, shop.Socket());
  const Incoming in = shop.Await({kAcquirerPublicKey}, c.deadline,
                                 "the Acquirer's public key (97) from " + Where(o.acquirer_host, o.acquirer_port));
  const std::string acquirer_key = shop.OpenPlain(in);
  const std::string session_key(MakeSessionKey(kSessionKeyLength).view());
  SendWrappedPacket(session_key, acquirer_key, o.acquirer_host, o.acquirer_port, kMerchantSessionKey, shop.Socket());
  SendSealedPacket(o.acquirer_host, o.acquirer_port, "URL", kGatewayUrlRequest, acquirer_key, session_key,
                   shop.Socket());
  const Incoming answer = shop.Await({kGatewayUrl}, c.deadline, "the gateway's address (76) from the Acquirer");
  Say("gateway address: " + Shown(shop.OpenSealed(answer, session_key)));
  return kDone;
}

// The typical purchase: the wallet and the shop each exchange keys with the gateway, the
// shop sends the transfer request (the customer's sealed HASH code beside its own) and the
// amount, and both wait for the gateway's notice and its word that the purchase is done.
int Purchase(const Conversation& c) {
  // Both HASH codes are made before a socket is bound, so a bad option ends the command with
  // nothing opened or sent.
  const auto& o = c.options;
  const std::string customer_hash = CustomerHashOf(o.customer);
  const std::string merchant_hash = MerchantHashOf(o.merchant);
  Party wallet("wallet", o.wallet_address, o.wallet_port, o.verbose);
  Party shop("shop", o.shop_address, o.shop_port, o.verbose);
  const std::string gateway = Where(o.gateway_host, o.gateway_port);
  Progress progress(4);
  // Decides what a timeout or an interrupt may say about the money.
  bool asked = false;  // the transfer request and the amount have been sent

  // An empty notice means that it has not come yet; the step shown and the list of what is missing
  // both rest on this.
  std::string merchant_notice, customer_notice;
  bool merchant_done = false, customer_done = false;
  try {
    progress.Step(1, "the gateway's public key for the wallet (95) from " + gateway);
    SendPlainPacket(o.gateway_host, o.gateway_port, wallet.PublicKey(), kCustomerPublicKey, wallet.Socket());
    const std::string gateway_key_for_customer = wallet.OpenPlain(
        wallet.Await({kGatewayPublicKey}, c.deadline, "the gateway's public key (95) from " + gateway));
    // Each side gets a session key of its own, so what the gateway sends to the wallet cannot be
    // opened with the shop's key, nor the other way round.
    const std::string customer_session(MakeSessionKey(kSessionKeyLength).view());
    SendWrappedPacket(customer_session, gateway_key_for_customer, o.gateway_host, o.gateway_port,
                      kCustomerSessionKey, wallet.Socket());

    progress.Step(2, "the gateway's public key for the shop (95) from " + gateway);
    SendPlainPacket(o.gateway_host, o.gateway_port, shop.PublicKey(), kMerchantPublicKey, shop.Socket());
    const std::string gateway_key_for_merchant =
        shop.OpenPlain(shop.Await({kGatewayPublicKey}, c.deadline, "the gateway's public key (95) from " + gateway));
    const std::string merchant_session(MakeSessionKey(kSessionKeyLength).view());
    SendWrappedPacket(merchant_session, gateway_key_for_merchant, o.gateway_host, o.gateway_port,
                      kMerchantSessionKey, shop.Socket());

    // The customer seals its HASH code for the gateway and hands the section to the shop, which
    // cannot open it; the shop puts its own sealed HASH code after it.
    const std::string customer_section =
        MakeSealedPacket(customer_hash, kTransferRequest, gateway_key_for_customer, customer_session).substr(2);
    // Each substr(2) drops the two hex characters of the message ID, because the datagram carries
    // the ID once, in front of both sections. The customer's section must stay first.
    const std::string merchant_section =
        MakeSealedPacket(merchant_hash, kTransferRequest, gateway_key_for_merchant, merchant_session).substr(2);
    // Set ahead of the sends, so that once the request may have left, no message below can claim
    // that no money moves.
    asked = true;
    SendDatagram(o.gateway_host, o.gateway_port,
                 FormatHexField(kTransferRequest, 2) + customer_section + merchant_section, shop.Socket());
    // The amount belongs to the shop's conversation, so it is sealed with the merchant's keys, not
    // the customer's.
    SendSealedPacket(o.gateway_host, o.gateway_port, Utf8ToCp1250(o.amount), kAmount, gateway_key_for_merchant,
                     merchant_session, shop.Socket());

    // The two sides' answers come in any order: the step is what is still awaited.
    auto step = [&] {
      // Worked out from what has arrived, not from the last message: if the wallet already has 10
      // and 20 but the shop still lacks 9, the step stays 3.
      if (merchant_notice.empty() || customer_notice.empty()) {
        progress.Step(3, "the customer's bank to debit " + o.amount + " Kč (the notices 9 and 10)");
      } else {
        progress.Step(4, "the merchant's bank to credit it (the purchase done, 20)");
      }
    };
    step();
    Clock::time_point last_heard = Clock::now();
    // Each side must get its own 20; one side's word does not end the wait for the other.
    while (!merchant_done || !customer_done) {
      auto got = ReceiveAny({&wallet.Socket(), &shop.Socket()}, c.deadline);
      if (!got) {
        // Builds the list of what is missing. With 9 at the shop and nothing at the wallet it
        // reads "the shop: the purchase done (20); the wallet: the customer's notice (10) and the
        // purchase done (20)".
        auto awaited = [](bool notice_missing, const std::string& notice) {
          return (notice_missing ? notice + " and " : std::string()) + "the purchase done (20)";
        };
        std::string missing;
        if (!merchant_done) missing = "the shop: " + awaited(merchant_notice.empty(), "the merchant's notice (9)");
        if (!customer_done) {
          missing += (missing.empty() ? "the wallet: " : "; the wallet: ") +
                     awaited(customer_notice.empty(), "the customer's notice (10)");
        }
        throw NoAnswer("no answer in time: the gateway at " + gateway + " was silent for " +
                       SecondsText(Clock::now() - last_heard) + " (" + progress.Where() + "); still awaited: " +
                       missing);
      }
      // The socket that was reached tells the side, and the side picks the notice expected, the
      // session key to open with and the flags to set.
      const bool at_shop = got->first == &shop.Socket();
      Party& party = at_shop ? shop : wallet;
      const Incoming& in = got->second;
      const int notice = at_shop ? kMerchantNotice : kCustomerNotice;
      // Other IDs, and -1 for a datagram without a readable one, are skipped before they are
      // opened and before last_heard moves, so stray traffic does not shorten the silence
      // reported. Error IDs go on to OpenSealed.
      if (in.id != notice && in.id != kPurchaseDone && !IsErrorId(in.id)) continue;
      last_heard = Clock::now();
      const std::string text = party.OpenSealed(in, at_shop ? merchant_session : customer_session);
      if (in.id == notice) {
        (at_shop ? merchant_notice : customer_notice) = text;
      } else {
        (at_shop ? merchant_done : customer_done) = true;
      }
      step();
    }
  } catch (const Interrupted&) {
    // Clear only wipes the terminal line; the step itself is kept, so Where still answers below.
    progress.Clear();
    throw Interrupted("interrupted at " + progress.Where() + ": " +
                      (asked ? std::string(kBankMayStillSettle)
                             : std::string("the purchase was not asked for yet, so no money moves")));
  } catch (const NoAnswer& e) {
    progress.Clear();
    // Before the request the message is passed on unchanged, since the bank has nothing to settle.
    if (!asked) throw;
    throw NoAnswer(std::string(e.what()) + "; " + kBankMayStillSettle);
  }
  progress.Clear();
  Say("merchant notified: " + Shown(merchant_notice) + " Kč");
  Say("customer notified: " + Shown(customer_notice) + " Kč");
  Say("purchase done: " + o.amount + " Kč");
  return kDone;
}

}  // namespace

int RunPeerCommand(const PeerOptions& options) {
  // The clock starts here, so binding and key exchange also use up the timeout.
  const Conversation c{options, Clock::now() + options.timeout};
  // Has to come before the first wait: the pipe that wakes a wait is added to the poll only if it
  // exists by then.
  CatchInterrupts();
  try {
    switch (options.command) {
      case Command::kBalance:
        return Balance(c);
      case Command::kPayments:
        return Payments(c);
      case Command::kGatewayAddress:
        return options.side == Side::kCustomer ? GatewayAddressAsCustomer(c) : GatewayAddressAsMerchant(c);
      case Command::kPurchase:
        return Purchase(c);
      // These two hold no conversation and simply end with kDone.
      case Command::kHelp:
      case Command::kVersion:
        break;
    }
    return kDone;
  } catch (const Refused& refusal) {
    // A refusal and a missing answer are outcomes of the conversation, so they go to standard
    // output; the handlers further down write to standard error. The general handler must stay
    // last, or it would take the exceptions that have a status of their own.
    Say("refused: " + Shown(refusal.Text()));
    return kRefusedStatus;
  } catch (const NoAnswer& e) {
    // Not passed through Shown: this text was put together by the peer and is UTF-8 already.
    Say(e.what());
    return kRefusedStatus;
  } catch (const Interrupted& e) {
    std::fprintf(stderr, "ostrel-peer: %s\n", e.what());
    return kInterruptedStatus;
  } catch (const EUsage& e) {
    std::fprintf(stderr, "ostrel-peer: %s\nTry 'ostrel-peer --help'.\n", e.what());
    return kUsageStatus;
  } catch (const CannotBind& e) {
    std::fprintf(stderr, "ostrel-peer: %s\n", e.what());
    return kUsageStatus;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ostrel-peer: %s\n", e.what());
    return kRefusedStatus;
  }
}

}  // namespace ostrel::peer

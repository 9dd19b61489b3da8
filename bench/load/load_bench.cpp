// Load on the real server: `ostrel --headless` run by the end-to-end tests' BankServer in a
// temporary folder on free loopback ports, driven by many wallets and shops at once, each at a
// loopback address of its own (TestAddress), with a key pair of its own and an account of its
// own, so an answer that reaches the wrong party or moves the wrong money shows.
//
//   Load/Enquiries/wallets:N       N wallets, each on its thread, loop whole balance enquiries
//                                  (99 -> 98, 89, 1 -> 2, a fresh session key each time).
//   Load/Purchases/shops:N         N wallet and shop pairs loop whole purchases of 1 Kc.
//   Load/Mixed/wallets:64/shops:16 both at once, then the books are checked.
//   Load/Pauses/Enquiries/...      one enquiry per wallet, all at once, with the document's
//   Load/Pauses/Purchases/...      pauses; and one purchase per pair likewise.
// Each runs once; the 1-party case of each pair runs first and gives the others their ratios
// (the ratio counters are left out when it did not run in the same program run).
//
// Counters: right_per_s, right, wrong (wrong_key: not opened under the party's own session
// key; wrong_balance: another account's balance; errors: a notice 21 to 25 for an enquiry),
// unanswered (nothing within the answer wait; the party goes on with a fresh conversation; a
// purchase's no_95, no_shop_outcome and no_wallet_outcome say where), late (an answer that came
// after its wait, opened under that conversation's key), server_dropped (datagrams the server's
// panes say were dropped). Purchases: completed_per_s, completed, refused (an error notice to
// the shop, or to the wallet of a purchase the shop saw carried out). The check of the books
// (Purchases, Mixed, Pauses/Purchases) reads the tables once no purchase is open any more:
// not_exactly_once (purchases whose pair was not debited, credited and recorded exactly once by
// its own amount, and records between parties that never bought from each other),
// books_difference (all balances after minus before; 0), still_open. After a run with any
// fault the server's folder (tables, journal, traffic log ostrel.log) is kept in
// /tmp/ostrel-load-kept-*, named on standard error and in the label.
//
// On PostgreSQL (built when GoogleTest is found): the program starts a PostgreSQL server of its
// own as the tests do (tests/pg_server.h: a cluster in a temporary folder on a Unix socket,
// fsync and synchronous_commit on; OSTREL_PG_BINDIR picks the installation), a fresh database
// per benchmark, and writes the accounts and reads the books in it. Run without
// OSTREL_TEST_STORE (these benchmarks say which server keeps what).
//   Load/Pg/TwoServers       two servers (test addresses 5 and 6, instances load-one and
//                            load-two) on one database, 32 pairs, half at each, all debiting
//                            the same 100 customers (half of them with 20 Kc, which run out).
//   Load/Pg/Purchase         one purchase at a time on a SQLite server and on a PostgreSQL one,
//   Load/Pg/Enquiry          both up, in turns of five; sqlite_ms and postgresql_ms are the
//                            medians, x_sqlite their ratio (goals: 2 for a purchase, 1.5 for an
//                            enquiry). Likewise one balance enquiry at a time.
//   Load/Pg/DatabaseStopped  four pairs buy on while, halfway, the database server is stopped
//                            (pg_ctl stop -m fast) for 10 s and started again; the books are read
//                            once nothing is open (within 90 s).
// Their checker reads the tables: below_zero (balances below zero), books_difference (every
// balance after minus before), records_difference (what the customers lost minus the payment
// records), unmatched_records (payment records not matched to exactly one debit or reversal in
// the Issuer's memory), lost (debits neither credited nor reversed), twice (applied twice),
// completed_unbooked (completed for the parties, no debit standing), still_open: all 0. Two
// servers add refused_low_balance (expected: a customer ran out), low_balance_with_funds and
// refused_other (not); the stopped database completed_after_back, failed_after_back (begun once
// it was back), first_completed_after_back_s (with the waits of the pairs whose purchases the
// stop caught: up to two answer waits) and longest_gap_after_back_s, database_stop_s and
// database_start_s (pg_ctl's own time).
//   OSTREL_LOAD_SECONDS=60 build/default/bench/ostrel-load-bench --benchmark_filter=Load/Pg/TwoServers
//   build/default/bench/ostrel-load-bench --benchmark_filter='Load/Pg/(Purchase|Enquiry)'
//
// Running it:
//   build/default/bench/ostrel-load-bench                             the whole program
//   build/default/bench/ostrel-load-bench --benchmark_filter=Load/Mixed
//   OSTREL_LOAD_SECONDS=60 build/default/bench/ostrel-load-bench --benchmark_filter=Load/Mixed
// Environment:
//   OSTREL_LOAD_SECONDS  seconds of traffic of the looping runs (default 10; 60 for the
//                        figure by hand).
//   OSTREL_LOAD_EXTRA    ini text appended to every server's ostrel.ini, a "\n" in it taken
//                        as a line break: OSTREL_LOAD_EXTRA='[Engine]\nThreads = 1'. A section
//                        may appear again (each line keeps its section), but the server
//                        refuses a name given twice in one section, so a name given here
//                        takes the place of the bench's own default ([Limits] Purchases =
//                        1000); the names the test server writes itself ([Keys], [Ports],
//                        [Pauses], [Network], [Addresses], [Roles], [Log]) cannot be given.
//                        A section or name the server does not know is ignored, with a
//                        warning from the server.
//   OSTREL_TEST_ADDRESSES, OSTREL_TEST_PORTS, OSTREL_TEST_CLAIMS as for the end-to-end tests
//   (tests/e2e/test_network.h); the parties use test addresses 10 to 223.
// A whole run takes some four minutes at the default seconds (the paused purchases alone some
// 23 s each, the checks' listings a few seconds). CTest never runs it: the figures depend on
// the machine and what else runs on it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "e2e/bank_server.h"
#include "e2e/json_reader.h"
#include "e2e/load_traffic.h"
#include "e2e/test_network.h"
#include "e2e/test_party.h"
#include "platform/cp1250.h"
#include "platform/pg_session.h"
#include "records/column_seal.h"
#include "records/pg_accounts.h"
#if OSTREL_LOAD_PG
#include "pg_server.h"
#endif
#include "transport/packet.h"

namespace ostrel::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a party waits for each answer before it counts the conversation unanswered: no
// pauses, so a healthy server answers in milliseconds even on a loaded machine.
constexpr milliseconds kAnswerWait{5000};
// With the document's pauses: a purchase takes 20 to 30 s alone.
constexpr milliseconds kPausedWait{120000};
// How long a wallet is given for its notice once the shop's purchase was refused.
constexpr milliseconds kRefusalWalletWait{3000};
// How long the check waits for the gateway to settle what is still open.
constexpr milliseconds kSettleWait{60000};

// Test addresses: enquiry wallets from 10 (64 of them), purchase wallets from 80 and their
// shops from 160 (64 pairs each); 1 is the server's.
constexpr int kEnquiryAddress = 10;
constexpr int kPurchaseWalletAddress = 80;
constexpr int kPurchaseShopAddress = 160;
// Key pairs: 0 to 2 are the roles'; the enquiry wallets take 3 to 66, the pairs from 67 on.
constexpr int kEnquiryKey = 3;
constexpr int kPurchaseKey = 3 + 64;
constexpr int kMostEnquiryWallets = 64;
constexpr int kMostPairs = 64;

constexpr long long kPurchaseAmount = 1;
constexpr long long kBuyerBalance = 100000000;

double RunSeconds() { return SecondsFromEnvironment("OSTREL_LOAD_SECONDS", 10); }

double SecondsOf(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---- The server's settings

struct IniName {
  std::string section, name;
  bool operator<(const IniName& o) const { return std::tie(section, name) < std::tie(o.section, o.name); }
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The (section, name) of every setting in Text, as the server's reader takes them (names
// and sections without regard to case; ; and # begin comments).
std::set<IniName> NamesIn(const std::string& text) {
  std::set<IniName> names;
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      section = Lower(Trim(t.substr(1, t.size() - 2)));
      continue;
    }
    const auto eq = t.find('=');
    if (eq != std::string::npos) names.insert({section, Lower(Trim(t.substr(0, eq)))});
  }
  return names;
}

// OSTREL_LOAD_EXTRA with each "\n" (backslash, n) made a line break.
std::string ExtraFromEnvironment() {
  const char* given = std::getenv("OSTREL_LOAD_EXTRA");
  std::string text = given ? given : "";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

// The bench's own settings with the environment's after them; a name the environment gives
// replaces the bench's value (the server refuses one given twice).
std::string ServerSettings() {
  const std::string extra = ExtraFromEnvironment();
  const std::set<IniName> given = NamesIn(extra);
  for (const IniName& n : given) {
    for (const char* own : {"keys", "ports", "pauses", "network", "addresses", "roles", "log"}) {
      if (n.section == own) {
        throw std::runtime_error("OSTREL_LOAD_EXTRA gives [" + n.section + "] " + n.name +
                                 ", which the test server writes itself");
      }
    }
  }
  // 64 purchases at once with the pauses stand at the gateway's default bound; a purchase
  // refused for it would be counted against the server.
  const std::vector<std::pair<IniName, std::string>> defaults = {{{"Limits", "Purchases"}, "1000"}};
  std::string text;
  std::string section;
  for (const auto& [name, value] : defaults) {
    if (given.contains({Lower(name.section), Lower(name.name)})) continue;
    if (name.section != section) text += "[" + (section = name.section) + "]\n";
    text += name.name + " = " + value + "\n";
  }
  return text + extra;
}

// Datagrams the running server's panes say were dropped (the kernel's full queue, or a sender
// faster than its role): a party left unanswered after one was not let down by the roles.
// One server runs at a time.
std::atomic<long> reported_drops{0};

long DropsIn(const std::string& line) {
  if (line.find("*** Přetížení: ") == std::string::npos) return 0;
  for (const char* before : {"zahodilo datagramů: ", "zahozeno datagramů: "}) {
    const auto at = line.find(before);
    if (at != std::string::npos) return std::atol(line.c_str() + at + std::strlen(before));
  }
  return 0;
}

ServerSetup LoadSetup(int before_send_ms = 0, int after_session_key_ms = 0) {
  ServerSetup setup;
  setup.before_send_ms = before_send_ms;
  setup.after_session_key_ms = after_session_key_ms;
  setup.extra_settings = ServerSettings();
  setup.keep_line = [](const std::string& line) {  // counted, never held
    reported_drops += DropsIn(line);
    return false;
  };
  return setup;
}

std::unique_ptr<BankServer> MakeServer(int before_send_ms = 0, int after_session_key_ms = 0) {
  reported_drops = 0;
  return std::make_unique<BankServer>(LoadSetup(before_send_ms, after_session_key_ms));
}

// ---- The parties

Customer EnquiryCustomer(int i) {
  char rc[16], account[32];
  std::snprintf(rc, sizeof rc, "71%08d", i);
  std::snprintf(account, sizeof account, "710-%d/0100", i);
  // Balances all different, so another wallet's answer is a wrong one.
  return {"Zátěž", "Peněženka" + std::to_string(i), rc, "heslo" + std::to_string(i), account, 1000 + 37LL * i};
}

Customer BuyerOf(int i) {
  char rc[16], account[32];
  std::snprintf(rc, sizeof rc, "72%08d", i);
  std::snprintf(account, sizeof account, "720-%d/0100", i);
  return {"Zátěž", "Kupující" + std::to_string(i), rc, "nakup" + std::to_string(i), account, kBuyerBalance};
}

Merchant SellerOf(int i) {
  char ico[16], account[32];
  std::snprintf(ico, sizeof ico, "3%07d", i);
  std::snprintf(account, sizeof account, "820-%d/0300", i);
  return {"Obchod " + std::to_string(i), ico, std::string("CZ") + ico, account, 0};
}

// Tallies of one party's conversations.
struct Tally {
  long right = 0, wrong_key = 0, wrong_balance = 0, errors = 0, unanswered = 0, late = 0;
  long completed = 0, refused = 0;
  // Of the purchases unanswered: no 95 to an introduction, no outcome at the shop, at the wallet.
  long no_key = 0, no_shop_outcome = 0, no_wallet_outcome = 0;
  long Wrong() const { return wrong_key + wrong_balance + errors; }
  Tally& operator+=(const Tally& o) {
    right += o.right, wrong_key += o.wrong_key, wrong_balance += o.wrong_balance, errors += o.errors;
    unanswered += o.unanswered, late += o.late, completed += o.completed, refused += o.refused;
    no_key += o.no_key, no_shop_outcome += o.no_shop_outcome, no_wallet_outcome += o.no_wallet_outcome;
    return *this;
  }
};

// Whether Packet opens under one of Sessions (those of conversations that went unanswered).
bool OpensUnderAny(const TestParty& party, const Received& in, const std::vector<std::string>& sessions) {
  for (const std::string& s : sessions) {
    try {
      party.Open(in, s);
      return true;
    } catch (const std::exception&) {
    }
  }
  return false;
}

// A wallet that asks the Issuer for its own balance.
class EnquiryWallet {
 public:
  EnquiryWallet(const BankServer& server, int i)
      : server_(server),
        customer_(EnquiryCustomer(i)),
        hash_(customer_.Hash()),
        party_(TestAddress(kEnquiryAddress + i), server.Ports().wallet, kEnquiryKey + i) {}

  const Customer& Account() const { return customer_; }
  const Tally& Counts() const { return tally_; }

  // One whole enquiry; true when it was answered rightly.
  bool Enquire(milliseconds wait) {
    party_.ClearHistory();
    const std::string& issuer = server_.Setup().issuer_address;
    const int port = server_.Ports().issuer;
    party_.SendPlain(issuer, port, party_.PublicKey(), 99);
    auto deadline = Clock::now() + wait;
    std::optional<Received> key;
    while (!key) {
      auto in = ReceiveBefore(deadline);
      if (!in) return Unanswered("");
      if (in->id == 98) {
        key = std::move(in);
      } else if (in->id == 2) {
        Stray(*in);
      } else if (in->id >= 21 && in->id <= 25) {
        ++tally_.errors;
      }
    }
    const std::string session(MakeSessionKey(24).view());
    const std::string issuer_key = OpenPlainPacket(key->packet);
    party_.SendWrapped(issuer, port, session, issuer_key, 89);
    party_.SendSealed(issuer, port, hash_, 1, issuer_key, session);
    deadline = Clock::now() + wait;
    for (;;) {
      auto in = ReceiveBefore(deadline);
      if (!in) return Unanswered(session);
      if (in->id >= 21 && in->id <= 25) {
        ++tally_.errors;
        return false;
      }
      if (in->id != 2) continue;
      std::string text;
      try {
        text = party_.Open(*in, session);
      } catch (const std::exception&) {
        Stray(*in);  // not this enquiry's; its own answer may still come
        continue;
      }
      if (text != std::to_string(customer_.konto)) {
        ++tally_.wrong_balance;
        return false;
      }
      ++tally_.right;
      return true;
    }
  }

 private:
  bool Unanswered(const std::string& session) {
    ++tally_.unanswered;
    if (!session.empty()) {
      unanswered_sessions_.push_back(session);
      // A balance later than this many enquiries counts wrong: each key tried costs an RSA
      // operation.
      if (unanswered_sessions_.size() > 16) unanswered_sessions_.erase(unanswered_sessions_.begin());
    }
    return false;
  }

  std::optional<Received> ReceiveBefore(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    return party_.Receive(std::max(left, milliseconds(0)));
  }

  // A balance that is not the one awaited: late when it belongs to an earlier, unanswered
  // enquiry of this wallet, else sealed under another party's key.
  void Stray(const Received& in) {
    if (OpensUnderAny(party_, in, unanswered_sessions_)) {
      ++tally_.late;
    } else {
      ++tally_.wrong_key;
    }
  }

  const BankServer& server_;
  Customer customer_;
  std::string hash_;
  TestParty party_;
  Tally tally_;
  std::vector<std::string> unanswered_sessions_;
};

// A wallet and a shop that buy from each other, one purchase after another.
class PurchasePair {
 public:
  PurchasePair(const BankServer& server, int i)
      : server_(server),
        customer_(BuyerOf(i)),
        merchant_(SellerOf(i)),
        customer_hash_(customer_.Hash()),
        merchant_hash_(merchant_.Hash()),
        wallet_(TestAddress(kPurchaseWalletAddress + i), server.Ports().wallet, kPurchaseKey + 2 * i),
        shop_(TestAddress(kPurchaseShopAddress + i), server.Ports().shop, kPurchaseKey + 2 * i + 1) {}

  const Customer& BuyerAccount() const { return customer_; }
  const Merchant& SellerAccount() const { return merchant_; }
  const Tally& Counts() const { return tally_; }

  // The purchase's introductions (99, 95, 89 and 96, 95, 88): false, counted unanswered, when
  // a 95 did not come.
  bool Introduce(milliseconds wait) {
    wallet_.ClearHistory();
    shop_.ClearHistory();
    purchase_ = std::make_unique<TestPurchase>(server_, wallet_, shop_);
    if (purchase_->Introduce("", "", wait)) return true;
    ++tally_.unanswered;
    ++tally_.no_key;
    return false;
  }
  // Each purchase from here on debits the next of Hashes (customers' HASH codes shared with
  // other pairs): First, then every Stride-th after it, round and round.
  void DrawFrom(const std::vector<std::string>& hashes, int first, int stride) {
    draw_ = &hashes;
    draw_next_ = first;
    draw_stride_ = stride;
  }
  // Refusals whose outcome said the customer had not money enough.
  long LowBalanceRefusals() const { return low_balance_; }
  // How many purchases the shop saw refused, by the outcome's text.
  const std::map<std::string, long>& RefusalTexts() const { return refusal_texts_; }
  // Those refusals by the index of the drawn customer.
  const std::map<int, long>& LowBalanceOf() const { return low_balance_of_; }

  // The 79 and the amount (3) of the introduced purchase.
  void Order() {
    const std::string* customer_hash = &customer_hash_;
    if (draw_ != nullptr) {
      current_ = draw_next_ % static_cast<int>(draw_->size());
      draw_next_ = current_ + draw_stride_;
      customer_hash = &(*draw_)[static_cast<std::size_t>(current_)];
    }
    purchase_->SendTransferRequest(*customer_hash, merchant_hash_);
    purchase_->SendAmount(std::to_string(kPurchaseAmount));
  }
  // The shop's outcome of the ordered purchase (20 or 21 to 25), and the wallet's after it.
  std::optional<int> ShopOutcome(milliseconds wait) {
    last_text_.clear();
    shop_outcome_ = Outcome(shop_, purchase_->MerchantSession(), shop_sessions_, wait);
    shop_outcome_text_ = last_text_;
    return shop_outcome_;
  }
  // Counts the purchase once the wallet's outcome is in (or did not come).
  bool Finish(milliseconds wait) {
    const bool refused_at_shop = shop_outcome_ && *shop_outcome_ != 20;
    // A refusal may be the shop's alone (the gateway busy, a 3 used before): the wallet gets
    // a moment for its notice, and a later one is taken for late.
    const auto wallet_outcome = Outcome(wallet_, purchase_->CustomerSession(), wallet_sessions_,
                                        refused_at_shop ? std::min(wait, kRefusalWalletWait) : wait);
    if (refused_at_shop) {
      ++tally_.refused;
      if (shop_outcome_text_.find("nemá dostatečnou hotovost") != std::string::npos) {
        ++low_balance_;
        if (draw_ != nullptr) ++low_balance_of_[current_];
      }
      ++refusal_texts_[shop_outcome_text_];
      // Notices of a refused purchase may still be on their way (the other bank's).
      Keep(shop_sessions_, purchase_->MerchantSession());
      Keep(wallet_sessions_, purchase_->CustomerSession());
      NoteRefusal(wallet_outcome);
      return false;
    }
    if (!shop_outcome_ || !wallet_outcome) {
      ++tally_.unanswered;
      if (!shop_outcome_) ++tally_.no_shop_outcome;
      if (!wallet_outcome) ++tally_.no_wallet_outcome;
      Keep(shop_sessions_, purchase_->MerchantSession());
      Keep(wallet_sessions_, purchase_->CustomerSession());
      return false;
    }
    if (*wallet_outcome == 20) {
      ++tally_.completed;
      return true;
    }
    ++tally_.refused;  // carried out for the shop, refused to the wallet
    NoteRefusal(wallet_outcome);
    return false;
  }
  // One whole purchase.
  bool Buy(milliseconds wait) {
    if (!Introduce(wait)) return false;
    Order();
    ShopOutcome(wait);
    return Finish(wait);
  }
  const std::string& FirstRefusal() const { return refusal_; }

 private:
  void NoteRefusal(const std::optional<int>& wallet_outcome) {
    if (!refusal_.empty()) return;
    refusal_ = std::to_string(*shop_outcome_) + "/" + (wallet_outcome ? std::to_string(*wallet_outcome) : "none") +
               ": " + last_text_;
  }

  // The session keys of the last unanswered purchases, for their late outcomes.
  static void Keep(std::vector<std::string>& sessions, const std::string& session) {
    sessions.push_back(session);
    if (sessions.size() > 16) sessions.erase(sessions.begin());
  }

  // As TestPurchase::AwaitOutcome, with what does not open under the purchase's session key
  // counted: late when it belongs to an earlier, unanswered purchase of this party, else wrong.
  std::optional<int> Outcome(TestParty& party, const std::string& session, const std::vector<std::string>& earlier,
                             milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      auto in = party.Receive(std::max(left, milliseconds(0)));
      if (!in) return std::nullopt;
      const bool notice = in->id == 9 || in->id == 10;
      const bool outcome = in->id == 20 || (in->id >= 21 && in->id <= 25);
      if (!notice && !outcome) continue;  // a late 95 of an earlier purchase
      try {
        const std::string text = party.Open(*in, session);
        if (outcome) last_text_ = Cp1250ToUtf8(text);
      } catch (const std::exception&) {
        if (OpensUnderAny(party, *in, earlier)) {
          ++tally_.late;
        } else {
          ++tally_.wrong_key;
        }
        continue;
      }
      if (outcome) return in->id;
    }
  }

  const BankServer& server_;
  Customer customer_;
  Merchant merchant_;
  std::string customer_hash_, merchant_hash_;
  TestParty wallet_, shop_;
  std::unique_ptr<TestPurchase> purchase_;
  std::optional<int> shop_outcome_;
  std::vector<std::string> shop_sessions_, wallet_sessions_;
  Tally tally_;
  std::string refusal_;
  const std::vector<std::string>* draw_ = nullptr;
  int draw_next_ = 0, draw_stride_ = 1, current_ = 0;
  std::map<int, long> low_balance_of_;
  std::string last_text_, shop_outcome_text_;  // the opened texts of the last outcomes (UTF-8)
  std::map<std::string, long> refusal_texts_;
  long low_balance_ = 0;
};

// ---- The books

std::vector<JsonValue> ListOf(const BankServer& server, std::vector<std::string> args) {
  args.push_back("--json");
  const CommandResult result = server.Ostrel(args);
  if (result.status != 0) throw std::runtime_error("ostrel " + args[0] + " list: " + result.out + result.err);
  JsonValue value = ParseJson(result.out);
  if (value.kind != JsonValue::Kind::kArray) throw std::runtime_error("ostrel " + args[0] + " list --json is no array");
  return value.items;
}

long long SumOfBalances(const BankServer& server) {
  long long sum = 0;
  for (const char* table : {"customer", "merchant"}) {
    for (const JsonValue& row : ListOf(server, {table, "list"})) sum += row["Konto"].Integer();
  }
  return sum;
}

struct Books {
  long completed = 0, not_exactly_once = 0, enquiry_balances_moved = 0, still_open = 0;
  long long difference = 0;
};

// Reads the tables after the traffic, once the gateway has nothing open (or after a bounded
// wait), against what the parties saw: each pair's customer debited, its merchant credited
// and its payment records made exactly once per completed purchase, by its own amount. A
// purchase the parties counted unanswered may still have been carried out: one that moved
// its pair's money whole (debit, credit and record) is no fault.
Books CheckBooks(const BankServer& server, long long sum_before, const std::vector<EnquiryWallet*>& wallets,
                 const std::vector<PurchasePair*>& pairs) {
  Books books;
  const auto settle_deadline = Clock::now() + kSettleWait;
  for (;;) {
    books.still_open = static_cast<long>(ListOf(server, {"purchase", "list", "--open"}).size());
    if (books.still_open == 0 || Clock::now() >= settle_deadline) break;
    std::this_thread::sleep_for(milliseconds(200));
  }
  const auto customers = ListOf(server, {"customer", "list"});
  const auto merchants = ListOf(server, {"merchant", "list"});
  const auto payments = ListOf(server, {"payment", "list"});
  long long sum_after = 0;
  for (const auto* table : {&customers, &merchants}) {
    for (const JsonValue& row : *table) sum_after += row["Konto"].Integer();
  }
  books.difference = sum_after - sum_before;
  auto balance = [](const std::vector<JsonValue>& rows, const std::string& account) {
    const JsonValue* row = FindByAccount(rows, account);
    if (!row) throw std::runtime_error("no account " + account + " in the tables");
    return (*row)["Konto"].Integer();
  };
  for (const EnquiryWallet* w : wallets) {
    if (balance(customers, w->Account().c_konta) != w->Account().konto) ++books.enquiry_balances_moved;
  }
  // Payment records by (customer HASH, merchant account), and those of any other amount.
  std::map<std::pair<std::string, std::string>, long> records;
  std::map<std::pair<std::string, std::string>, long> other_amounts;
  for (const JsonValue& row : payments) {
    const auto key = std::make_pair(row["HASH"].Text(), row["C_Konta"].Text());
    ++records[key];
    if (row["Suma"].Integer() != kPurchaseAmount) ++other_amounts[key];
  }
  long records_of_pairs = 0;
  for (const PurchasePair* p : pairs) {
    const long completed = p->Counts().completed;
    const long unanswered = p->Counts().unanswered;
    books.completed += completed;
    const long long debited = p->BuyerAccount().konto - balance(customers, p->BuyerAccount().c_konta);
    const long long credited = balance(merchants, p->SellerAccount().c_konta) - p->SellerAccount().konto;
    const auto key = std::make_pair(p->BuyerAccount().Hash(), p->SellerAccount().c_konta);
    const long recorded = records.contains(key) ? records[key] : 0;
    records_of_pairs += recorded;
    const long long whole = recorded * kPurchaseAmount;
    const bool consistent = debited == whole && credited == whole && !other_amounts.contains(key);
    if (consistent && recorded >= completed && recorded <= completed + unanswered) continue;
    // How many purchases are off: the largest of the three differences from the count.
    const long long want = completed * kPurchaseAmount;
    const long long off = std::max({std::llabs(debited - want), std::llabs(credited - want),
                                    std::llabs(whole - want)}) /
                          kPurchaseAmount;
    books.not_exactly_once += std::max(1LL, off);
  }
  // A record between a customer and a merchant that never bought from each other.
  books.not_exactly_once += static_cast<long>(payments.size()) - records_of_pairs;
  return books;
}

// ---- Running the parties

// Runs Body(i) for i < N on a thread each, all released together; returns the time from the
// release to the last one's end.
Clock::duration OnThreads(int n, const std::function<void(int)>& body) {
  std::latch ready(n + 1);
  std::vector<std::thread> threads;
  std::vector<std::string> failures(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      ready.arrive_and_wait();
      try {
        body(i);
      } catch (const std::exception& e) {
        failures[static_cast<std::size_t>(i)] = e.what();
      }
    });
  }
  ready.arrive_and_wait();
  const auto start = Clock::now();
  for (auto& t : threads) t.join();
  const auto took = Clock::now() - start;
  for (const std::string& f : failures) {
    if (!f.empty()) throw std::runtime_error(f);
  }
  return took;
}

template <class Party>
std::vector<Party*> Pointers(std::vector<std::unique_ptr<Party>>& parties) {
  std::vector<Party*> out;
  for (auto& p : parties) out.push_back(p.get());
  return out;
}

template <class Party>
Tally Sum(const std::vector<std::unique_ptr<Party>>& parties) {
  Tally t;
  for (const auto& p : parties) t += p->Counts();
  return t;
}

void Report(benchmark::State& state, const Tally& t, bool purchases, double seconds) {
  if (purchases) {
    state.counters["completed_per_s"] = static_cast<double>(t.completed) / seconds;
    state.counters["completed"] = static_cast<double>(t.completed);
    state.counters["refused"] = static_cast<double>(t.refused);
    if (t.unanswered > 0) {
      state.counters["no_95"] = static_cast<double>(t.no_key);
      state.counters["no_shop_outcome"] = static_cast<double>(t.no_shop_outcome);
      state.counters["no_wallet_outcome"] = static_cast<double>(t.no_wallet_outcome);
    }
  } else {
    state.counters["right_per_s"] = static_cast<double>(t.right) / seconds;
    state.counters["right"] = static_cast<double>(t.right);
    state.counters["wrong_balance"] = static_cast<double>(t.wrong_balance);
    state.counters["errors"] = static_cast<double>(t.errors);
  }
  state.counters["wrong_key"] = static_cast<double>(t.wrong_key);
  state.counters["wrong"] = static_cast<double>(t.Wrong());
  state.counters["unanswered"] = static_cast<double>(t.unanswered);
  state.counters["late"] = static_cast<double>(t.late);
  state.counters["server_dropped"] = static_cast<double>(reported_drops.load());
}

void ReportBooks(benchmark::State& state, const Books& b) {
  state.counters["not_exactly_once"] = static_cast<double>(b.not_exactly_once);
  state.counters["books_difference"] = static_cast<double>(b.difference);
  state.counters["still_open"] = static_cast<double>(b.still_open);
}

// Figures of the 1-party runs, for the ratios of the runs with many (0: not run yet).
double one_wallet_per_s = 0;
double one_shop_per_s = 0;
double one_paused_enquiry_s = 0;
double one_paused_purchase_s = 0;

// After a run that showed a fault, the server is stopped and its data folder (tables, purchase
// journal, traffic log ostrel.log) copied where it outlives the run; the label says where.
void KeepOnFault(benchmark::State& state, BankServer& server, bool fault) {
  if (!fault) return;
  server.Stop();
  std::string kept = (std::filesystem::temp_directory_path() / "ostrel-load-kept-XXXXXX").string();
  if (!mkdtemp(kept.data())) return;
  std::filesystem::copy(server.DataDir(), kept, std::filesystem::copy_options::recursive);
  state.SetLabel("server folder kept in " + kept);
  std::fprintf(stderr, "A fault in this run; the server's folder is kept in %s\n", kept.c_str());
}

bool Faulty(const Tally& t) { return t.Wrong() > 0 || t.unanswered > 0 || t.late > 0 || t.refused > 0; }
bool Faulty(const Books& b) {
  return b.not_exactly_once > 0 || b.difference != 0 || b.enquiry_balances_moved > 0 || b.still_open > 0;
}

template <class Body>
void Guarded(benchmark::State& state, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// ---- The benchmarks

void Enquiries(benchmark::State& state, int n) {
  Guarded(state, [&] {
    auto server = MakeServer();
    std::vector<std::unique_ptr<EnquiryWallet>> wallets;
    for (int i = 0; i < n; ++i) server->Add(EnquiryCustomer(i));
    server->Start();
    for (int i = 0; i < n; ++i) wallets.push_back(std::make_unique<EnquiryWallet>(*server, i));
    const auto run = milliseconds(static_cast<long>(RunSeconds() * 1000));
    for (auto _ : state) {
      const auto took = OnThreads(n, [&](int i) {
        const auto end = Clock::now() + run;
        while (Clock::now() < end) wallets[static_cast<std::size_t>(i)]->Enquire(kAnswerWait);
      });
      state.SetIterationTime(SecondsOf(took));
      const Tally t = Sum(wallets);
      const double per_s = static_cast<double>(t.right) / SecondsOf(took);
      Report(state, t, false, SecondsOf(took));
      if (n == 1) one_wallet_per_s = per_s;
      if (n > 1 && one_wallet_per_s > 0) state.counters["x_one_wallet"] = per_s / one_wallet_per_s;
      KeepOnFault(state, *server, Faulty(t));
    }
  });
}

void Purchases(benchmark::State& state, int n) {
  Guarded(state, [&] {
    auto server = MakeServer();
    for (int i = 0; i < n; ++i) {
      server->Add(BuyerOf(i));
      server->Add(SellerOf(i));
    }
    server->Start();
    std::vector<std::unique_ptr<PurchasePair>> pairs;
    for (int i = 0; i < n; ++i) pairs.push_back(std::make_unique<PurchasePair>(*server, i));
    const long long before = SumOfBalances(*server);
    const auto run = milliseconds(static_cast<long>(RunSeconds() * 1000));
    for (auto _ : state) {
      const auto took = OnThreads(n, [&](int i) {
        const auto end = Clock::now() + run;
        while (Clock::now() < end) pairs[static_cast<std::size_t>(i)]->Buy(kAnswerWait);
      });
      state.SetIterationTime(SecondsOf(took));
      const Tally t = Sum(pairs);
      const double per_s = static_cast<double>(t.completed) / SecondsOf(took);
      Report(state, t, true, SecondsOf(took));
      if (n == 1) one_shop_per_s = per_s;
      if (n > 1 && one_shop_per_s > 0) state.counters["x_one_shop"] = per_s / one_shop_per_s;
      const Books books = CheckBooks(*server, before, {}, Pointers(pairs));
      ReportBooks(state, books);
      for (const auto& p : pairs) {
        if (!p->FirstRefusal().empty()) {
          std::fprintf(stderr, "First refusal of the run (shop/wallet): %s\n", p->FirstRefusal().c_str());
          break;
        }
      }
      KeepOnFault(state, *server, Faulty(t) || Faulty(books));
    }
  });
}

void Mixed(benchmark::State& state, int n_wallets, int n_pairs) {
  Guarded(state, [&] {
    auto server = MakeServer();
    for (int i = 0; i < n_wallets; ++i) server->Add(EnquiryCustomer(i));
    for (int i = 0; i < n_pairs; ++i) {
      server->Add(BuyerOf(i));
      server->Add(SellerOf(i));
    }
    server->Start();
    std::vector<std::unique_ptr<EnquiryWallet>> wallets;
    std::vector<std::unique_ptr<PurchasePair>> pairs;
    for (int i = 0; i < n_wallets; ++i) wallets.push_back(std::make_unique<EnquiryWallet>(*server, i));
    for (int i = 0; i < n_pairs; ++i) pairs.push_back(std::make_unique<PurchasePair>(*server, i));
    const long long before = SumOfBalances(*server);
    const auto run = milliseconds(static_cast<long>(RunSeconds() * 1000));
    for (auto _ : state) {
      const auto took = OnThreads(n_wallets + n_pairs, [&](int i) {
        const auto end = Clock::now() + run;
        if (i < n_wallets) {
          while (Clock::now() < end) wallets[static_cast<std::size_t>(i)]->Enquire(kAnswerWait);
        } else {
          while (Clock::now() < end) pairs[static_cast<std::size_t>(i - n_wallets)]->Buy(kAnswerWait);
        }
      });
      const double seconds = SecondsOf(took);
      state.SetIterationTime(seconds);
      const Tally e = Sum(wallets);
      const Tally p = Sum(pairs);
      const Books books = CheckBooks(*server, before, Pointers(wallets), Pointers(pairs));
      state.counters["right_per_s"] = static_cast<double>(e.right) / seconds;
      state.counters["completed_per_s"] = static_cast<double>(p.completed) / seconds;
      state.counters["right"] = static_cast<double>(e.right);
      state.counters["completed"] = static_cast<double>(books.completed);
      state.counters["refused"] = static_cast<double>(p.refused);
      state.counters["wrong_key"] = static_cast<double>(e.wrong_key + p.wrong_key);
      state.counters["wrong"] = static_cast<double>(e.Wrong() + p.Wrong());
      state.counters["unanswered"] = static_cast<double>(e.unanswered + p.unanswered);
      state.counters["late"] = static_cast<double>(e.late + p.late);
      state.counters["server_dropped"] = static_cast<double>(reported_drops.load());
      state.counters["enquiry_balances_moved"] = static_cast<double>(books.enquiry_balances_moved);
      ReportBooks(state, books);
      std::fprintf(stderr,
                   "Load/Mixed: %.1f s, %ld right answers, %ld purchases completed, %ld refused; "
                   "sealed under another key %ld, wrong otherwise %ld, unanswered %ld, late %ld; "
                   "not exactly once %ld, books difference %lld, enquiry balances moved %ld, "
                   "still open %ld\n",
                   seconds, e.right, books.completed, p.refused, e.wrong_key + p.wrong_key,
                   e.Wrong() + p.Wrong() - e.wrong_key - p.wrong_key, e.unanswered + p.unanswered,
                   e.late + p.late, books.not_exactly_once, books.difference,
                   books.enquiry_balances_moved, books.still_open);
      KeepOnFault(state, *server, Faulty(e) || Faulty(p) || Faulty(books));
    }
  });
}

// The document's pauses: a second before every send, two more after each session key the
// gateway sends.
constexpr int kBeforeSendMs = 1000;
constexpr int kAfterSessionKeyMs = 2000;

void PausedEnquiries(benchmark::State& state, int n) {
  Guarded(state, [&] {
    auto server = MakeServer(kBeforeSendMs, kAfterSessionKeyMs);
    for (int i = 0; i < n; ++i) server->Add(EnquiryCustomer(i));
    server->Start();
    std::vector<std::unique_ptr<EnquiryWallet>> wallets;
    for (int i = 0; i < n; ++i) wallets.push_back(std::make_unique<EnquiryWallet>(*server, i));
    std::vector<double> times(static_cast<std::size_t>(n));
    for (auto _ : state) {
      OnThreads(n, [&](int i) {
        const auto start = Clock::now();
        wallets[static_cast<std::size_t>(i)]->Enquire(kPausedWait);
        times[static_cast<std::size_t>(i)] = SecondsOf(Clock::now() - start);
      });
      const double slowest = *std::max_element(times.begin(), times.end());
      state.SetIterationTime(slowest);
      const Tally t = Sum(wallets);
      Report(state, t, false, slowest);
      state.counters.erase("right_per_s");
      state.counters["slowest_s"] = slowest;
      if (n == 1) one_paused_enquiry_s = slowest;
      if (n > 1 && one_paused_enquiry_s > 0) {
        state.counters["alone_s"] = one_paused_enquiry_s;
        state.counters["slowest_over_alone"] = slowest / one_paused_enquiry_s;
      }
      KeepOnFault(state, *server, Faulty(t));
    }
  });
}

void PausedPurchases(benchmark::State& state, int n) {
  Guarded(state, [&] {
    auto server = MakeServer(kBeforeSendMs, kAfterSessionKeyMs);
    for (int i = 0; i < n; ++i) {
      server->Add(BuyerOf(i));
      server->Add(SellerOf(i));
    }
    server->Start();
    std::vector<std::unique_ptr<PurchasePair>> pairs;
    for (int i = 0; i < n; ++i) pairs.push_back(std::make_unique<PurchasePair>(*server, i));
    const long long before = SumOfBalances(*server);
    std::vector<double> times(static_cast<std::size_t>(n));
    for (auto _ : state) {
      // Introduced first, all side by side (each takes some seconds of pauses), outside the
      // time; then each orders at once and is timed from its amount to its shop's outcome.
      std::vector<char> introduced(static_cast<std::size_t>(n));
      OnThreads(n, [&](int i) { introduced[static_cast<std::size_t>(i)] = pairs[static_cast<std::size_t>(i)]->Introduce(kPausedWait); });
      OnThreads(n, [&](int i) {
        PurchasePair& p = *pairs[static_cast<std::size_t>(i)];
        if (!introduced[static_cast<std::size_t>(i)]) return;
        p.Order();
        const auto start = Clock::now();
        p.ShopOutcome(kPausedWait);
        times[static_cast<std::size_t>(i)] = SecondsOf(Clock::now() - start);
        p.Finish(kPausedWait);
      });
      const double slowest = *std::max_element(times.begin(), times.end());
      state.SetIterationTime(slowest);
      const Tally t = Sum(pairs);
      Report(state, t, true, slowest);
      state.counters.erase("completed_per_s");
      state.counters["slowest_s"] = slowest;
      if (n == 1) one_paused_purchase_s = slowest;
      if (n > 1 && one_paused_purchase_s > 0) {
        state.counters["alone_s"] = one_paused_purchase_s;
        state.counters["slowest_over_alone"] = slowest / one_paused_purchase_s;
      }
      const Books books = CheckBooks(*server, before, {}, Pointers(pairs));
      ReportBooks(state, books);
      KeepOnFault(state, *server, Faulty(t) || Faulty(books));
    }
  });
}

#if OSTREL_LOAD_PG
// ---- On PostgreSQL (Load/Pg/...)
//
// The program's own PostgreSQL server (tests/pg_server.h: a cluster in a temporary folder on a
// Unix socket of its own, fsync and synchronous_commit on), a fresh database per benchmark.
// The servers are told [Store] by the bench itself, so SQLite and PostgreSQL servers run side
// by side in one program; their accounts are written and their books read in the database.

testing::PgServer& Postgres() {
  std::string why;
  bool failed = false;
  testing::PgServer* pg = testing::PgServer::Get(why, failed);
  if (pg == nullptr) throw std::runtime_error("no PostgreSQL server for the Load/Pg benchmarks: " + why);
  return *pg;
}

// The Load/Pg benchmarks choose each server's store; OSTREL_TEST_STORE would give every
// BankServer a [Store] of its own besides.
void RequireOwnStores() {
  if (OnPostgresql()) throw std::runtime_error("the Load/Pg benchmarks choose their stores: run them without OSTREL_TEST_STORE");
}

// A server on the database Connection as instance Instance, its roles at Address; the seal key
// of Sealed's folder (every instance on one database seals with one key), else a fresh one.
std::unique_ptr<BankServer> MakePgServer(const std::string& connection, const std::string& instance,
                                         const std::string& address = TestAddress(1),
                                         const BankServer* sealed = nullptr) {
  ServerSetup setup = LoadSetup();
  setup.listen_address = setup.issuer_address = setup.acquirer_address = setup.gateway_address = address;
  setup.extra_settings += "[Store]\nEngine = postgresql\nConnection = " + connection + "\nInstance = " + instance + "\n";
  auto server = std::make_unique<BankServer>(setup);
  const std::string key = server->DataDir() + "/" + kSealKeyFile;
  if (sealed != nullptr) {
    std::filesystem::copy_file(sealed->DataDir() + "/" + kSealKeyFile, key);
    std::filesystem::permissions(key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  } else {
    TColumnSeal::OfFolder(server->DataDir());
  }
  return server;
}

// The accounts' tables made (as the server makes them) and rows written in them.
class PgTables {
 public:
  PgTables(const std::string& connection, const BankServer& server) {
    TPgAccounts made(connection, server.DataDir());
    db_ = std::make_unique<TPgConnection>(connection);
  }
  TPgConnection& Db() { return *db_; }

  void Add(const Customer& c) {
    db_->Exec("INSERT INTO zakaznik (\"Jmeno\", \"Prijmeni\", \"RC\", \"C_Konta\", \"Konto\", \"HASH\") "
              "VALUES ($1, $2, $3, $4, $5, $6)",
              {TPgValue::Bytes(Utf8ToCp1250(c.jmeno)), TPgValue::Bytes(Utf8ToCp1250(c.prijmeni)),
               TPgValue::Bytes(Utf8ToCp1250(c.rc)), TPgValue::Bytes(Utf8ToCp1250(c.c_konta)),
               static_cast<std::int64_t>(c.konto), TPgValue::Bytes(c.Hash())});
  }
  void Add(const Merchant& m) {
    db_->Exec("INSERT INTO obchod (\"Nazev\", \"ICO\", \"DIC\", \"C_Konta\", \"Konto\", \"HASH\") "
              "VALUES ($1, $2, $3, $4, $5, $6)",
              {TPgValue::Bytes(Utf8ToCp1250(m.nazev)), TPgValue::Bytes(Utf8ToCp1250(m.ico)),
               TPgValue::Bytes(Utf8ToCp1250(m.dic)), TPgValue::Bytes(Utf8ToCp1250(m.c_konta)),
               static_cast<std::int64_t>(m.konto), TPgValue::Bytes(m.Hash())});
  }

  // Balances by account number.
  std::map<std::string, long long> Balances(const char* table) {
    std::map<std::string, long long> out;
    TPgRows rows = db_->Exec(std::string("SELECT \"C_Konta\", COALESCE(\"Konto\", 0) FROM ") + table);
    for (int i = 0; i < rows.Count(); ++i) out[rows.Bytes(i, 0)] = rows.Integer(i, 1);
    return out;
  }
  long long Count(const std::string& sql) { return db_->Exec(sql).Integer(0, 0); }
  long StillOpen() { return static_cast<long>(Count("SELECT count(*) FROM ostrel_purchase WHERE NOT \"Settled\"")); }

 private:
  std::unique_ptr<TPgConnection> db_;
};

struct PgBalances {
  std::map<std::string, long long> customers, merchants;
};

PgBalances BalancesOf(PgTables& tables) { return {tables.Balances("zakaznik"), tables.Balances("obchod")}; }

long long Total(const std::map<std::string, long long>& balances) {
  long long sum = 0;
  for (const auto& [account, konto] : balances) sum += konto;
  return sum;
}

// What the tables say once nothing is open (or the wait is over), all in Kc but the counts:
//   below_zero          accounts with a balance below zero
//   books_difference    the sum of every balance after minus before (money neither made nor lost)
//   records_difference  what the customers lost minus the payment records' net sum
//   unmatched_records   payment records not matched to exactly one debit (a debit's record, or a
//                       reversal's, by the Issuer's memory of its debits), and debits of no record
//   lost                debits neither credited nor reversed (a merchant credited less than the
//                       debits recorded for it, and debits whose merchant no record names)
//   twice               purchases applied twice: a debit made again under one purchase's key, a
//                       merchant credited more than the debits for it
//   completed_unbooked  purchases the parties saw completed that no standing debit accounts for
//   still_open          the gateway's purchases not settled
struct PgBooks {
  long below_zero = 0, unmatched_records = 0, lost = 0, twice = 0, still_open = 0, completed_unbooked = 0;
  long long books_difference = 0, records_difference = 0;
  long debits = 0, reversals = 0;
};

PgBooks CheckPgBooks(PgTables& tables, const PgBalances& before, long completed, milliseconds settle_wait = kSettleWait) {
  PgBooks b;
  const auto deadline = Clock::now() + settle_wait;
  for (;;) {
    try {
      b.still_open = tables.StillOpen();
      if (b.still_open == 0) break;
    } catch (const std::exception&) {  // the connection is made again at the next statement
      b.still_open = -1;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(milliseconds(200));
  }
  if (b.still_open > 0) {  // what is left open, for the report
    TPgRows open = tables.Db().Exec(
        "SELECT \"Id\", convert_from(\"Instance\", 'LATIN1'), \"Stage\", \"Debit\", \"Steps\", \"OpenedAt\", "
        "\"DebitSentAt\", \"UpdatedAt\" FROM ostrel_purchase WHERE NOT \"Settled\" ORDER BY \"Id\" LIMIT 20");
    for (int i = 0; i < open.Count(); ++i) {
      std::fprintf(stderr, "  still open: purchase %lld of %s, stage %lld, debit %lld, steps %lld, opened %lld, "
                   "debit sent %lld, updated %lld\n",
                   static_cast<long long>(open.Integer(i, 0)), open.Bytes(i, 1).c_str(),
                   static_cast<long long>(open.Integer(i, 2)), static_cast<long long>(open.Integer(i, 3)),
                   static_cast<long long>(open.Integer(i, 4)), static_cast<long long>(open.Integer(i, 5)),
                   static_cast<long long>(open.Integer(i, 6)), static_cast<long long>(open.Integer(i, 7)));
    }
  }
  const PgBalances after = BalancesOf(tables);
  b.below_zero = static_cast<long>(
      tables.Count("SELECT (SELECT count(*) FROM zakaznik WHERE COALESCE(\"Konto\", 0) < 0) + "
                   "(SELECT count(*) FROM obchod WHERE COALESCE(\"Konto\", 0) < 0)"));
  b.books_difference = Total(after.customers) + Total(after.merchants) - Total(before.customers) - Total(before.merchants);
  b.records_difference = Total(before.customers) - Total(after.customers) -
                         tables.Count("SELECT COALESCE(sum(\"Suma\"), 0)::bigint FROM platbyz");
  b.unmatched_records = static_cast<long>(tables.Count(
      "SELECT (SELECT count(*) FROM platbyz p WHERE p.\"Suma\" > 0 AND "
      "(SELECT count(*) FROM ostrel_issuer_debit d WHERE d.\"PaymentId\" = p.rowid) <> 1) + "
      "(SELECT count(*) FROM platbyz p WHERE p.\"Suma\" < 0 AND "
      "(SELECT count(*) FROM ostrel_issuer_debit d WHERE d.\"ReversalId\" = p.rowid) <> 1) + "
      "(SELECT count(*) FROM platbyz p WHERE p.\"Suma\" = 0) + "
      "(SELECT count(*) FROM ostrel_issuer_debit d WHERE NOT EXISTS "
      "(SELECT 1 FROM platbyz p WHERE p.rowid = d.\"PaymentId\"))"));
  b.debits = static_cast<long>(tables.Count("SELECT count(*) FROM ostrel_issuer_debit"));
  b.reversals = static_cast<long>(tables.Count("SELECT count(*) FROM ostrel_issuer_debit WHERE \"ReversalId\" IS NOT NULL"));
  const long twice_keyed = static_cast<long>(tables.Count(
      "SELECT COALESCE(sum(n - 1), 0)::bigint FROM (SELECT count(*) AS n FROM ostrel_issuer_debit "
      "GROUP BY \"KeyDigest\" HAVING count(*) > 1) t"));
  // The standing debits (Kc) by the merchant account their record names ("": none yet).
  std::map<std::string, long long> debited_for;
  TPgRows rows = tables.Db().Exec(
      "SELECT p.\"C_Konta\", COALESCE(sum(d.\"Debit\"), 0)::bigint FROM ostrel_issuer_debit d "
      "JOIN platbyz p ON p.rowid = d.\"PaymentId\" WHERE d.\"ReversalId\" IS NULL GROUP BY p.\"C_Konta\"");
  long long standing = 0;
  for (int i = 0; i < rows.Count(); ++i) {
    debited_for[rows.Bytes(i, 0)] = rows.Integer(i, 1);
    standing += rows.Integer(i, 1);
  }
  const long long unnamed = debited_for.contains("") ? debited_for[""] : 0;
  long long short_of = 0, beyond = 0;  // merchants credited less, and more, than debited for them
  for (const auto& [account, konto] : after.merchants) {
    const auto was = before.merchants.find(account);
    const long long credited = konto - (was != before.merchants.end() ? was->second : 0);
    const long long debited = debited_for.contains(account) ? debited_for[account] : 0;
    if (debited > credited) short_of += debited - credited;
    if (credited > debited) beyond += credited - debited;
  }
  // A credit beyond its merchant's named debits is first taken for one of the unnamed debits.
  b.lost = static_cast<long>((short_of + std::max(0LL, unnamed - beyond)) / kPurchaseAmount);
  b.twice = twice_keyed + static_cast<long>(std::max(0LL, beyond - unnamed) / kPurchaseAmount);
  b.completed_unbooked = std::max(0L, completed - static_cast<long>(standing / kPurchaseAmount));
  return b;
}

bool Faulty(const PgBooks& b) {
  return b.below_zero != 0 || b.books_difference != 0 || b.records_difference != 0 || b.unmatched_records != 0 ||
         b.lost != 0 || b.twice != 0 || b.still_open != 0 || b.completed_unbooked != 0;
}

void ReportPgBooks(benchmark::State& state, const PgBooks& b, const std::string& prefix = "") {
  state.counters[prefix + "below_zero"] = static_cast<double>(b.below_zero);
  state.counters[prefix + "books_difference"] = static_cast<double>(b.books_difference);
  state.counters[prefix + "records_difference"] = static_cast<double>(b.records_difference);
  state.counters[prefix + "unmatched_records"] = static_cast<double>(b.unmatched_records);
  state.counters[prefix + "lost"] = static_cast<double>(b.lost);
  state.counters[prefix + "twice"] = static_cast<double>(b.twice);
  state.counters[prefix + "still_open"] = static_cast<double>(b.still_open);
  state.counters[prefix + "completed_unbooked"] = static_cast<double>(b.completed_unbooked);
  state.counters[prefix + "debits"] = static_cast<double>(b.debits);
  state.counters[prefix + "reversals"] = static_cast<double>(b.reversals);
}

void PrintPgBooks(const char* name, const PgBooks& b) {
  std::fprintf(stderr,
               "%s: below zero %ld, books difference %lld, records difference %lld, unmatched records %ld, "
               "lost %ld, twice %ld, still open %ld, completed unbooked %ld (debits %ld, reversed %ld)\n",
               name, b.below_zero, b.books_difference, b.records_difference, b.unmatched_records, b.lost, b.twice,
               b.still_open, b.completed_unbooked, b.debits, b.reversals);
}

// Load/Pg/TwoServers: two instances of one bank on one database, each with its roles at a
// loopback address of its own, half the pairs at each, all debiting the same customers. Half
// the customers hold little, so their balances run down to what a debit may not take while
// both servers debit them at once: refusals for it are expected (refused_low_balance); one of
// a customer left with more (low_balance_with_funds) is not, nor a refusal for another reason
// (refused_other, its texts counted on standard error).
constexpr int kSharedCustomers = 100;
constexpr int kSharedPairs = 32;
constexpr long long kScarceBalance = 20;

Customer SharedCustomer(int i) {
  Customer c = BuyerOf(i);
  c.konto = i % 2 == 0 ? kScarceBalance : kBuyerBalance;
  return c;
}

void PgTwoServers(benchmark::State& state) {
  Guarded(state, [&] {
    RequireOwnStores();
    const std::string connection = Postgres().NewDatabase();
    reported_drops = 0;
    auto first = MakePgServer(connection, "load-one", TestAddress(5));
    auto second = MakePgServer(connection, "load-two", TestAddress(6), first.get());
    PgTables tables(connection, *first);
    std::vector<Customer> customers;
    std::vector<std::string> hashes;
    for (int i = 0; i < kSharedCustomers; ++i) {
      customers.push_back(SharedCustomer(i));
      hashes.push_back(customers.back().Hash());
      tables.Add(customers.back());
    }
    for (int i = 0; i < kSharedPairs; ++i) tables.Add(SellerOf(i));
    first->Start();
    second->Start();
    std::vector<std::unique_ptr<PurchasePair>> pairs;
    for (int i = 0; i < kSharedPairs; ++i) {
      pairs.push_back(std::make_unique<PurchasePair>(i < kSharedPairs / 2 ? *first : *second, i));
      pairs.back()->DrawFrom(hashes, i, 7);  // the pairs meet on every customer, at different times
    }
    const PgBalances before = BalancesOf(tables);
    const auto run = milliseconds(static_cast<long>(RunSeconds() * 1000));
    for (auto _ : state) {
      const auto took = OnThreads(kSharedPairs, [&](int i) {
        const auto end = Clock::now() + run;
        while (Clock::now() < end) pairs[static_cast<std::size_t>(i)]->Buy(kAnswerWait);
      });
      const double seconds = SecondsOf(took);
      state.SetIterationTime(seconds);
      const Tally t = Sum(pairs);
      Report(state, t, true, seconds);
      const PgBooks books = CheckPgBooks(tables, before, t.completed);
      ReportPgBooks(state, books);
      const PgBalances after = BalancesOf(tables);
      long with_funds = 0;
      for (const auto& p : pairs) {
        for (const auto& [index, count] : p->LowBalanceOf()) {
          if (after.customers.at(customers[static_cast<std::size_t>(index)].c_konta) > 2 * kPurchaseAmount) with_funds += count;
        }
      }
      long low_balance = 0;
      for (const auto& p : pairs) low_balance += p->LowBalanceRefusals();
      state.counters["low_balance_with_funds"] = static_cast<double>(with_funds);
      state.counters["refused_low_balance"] = static_cast<double>(low_balance);
      state.counters["refused_other"] = static_cast<double>(t.refused - low_balance);
      std::map<std::string, long> texts;
      for (const auto& p : pairs) {
        for (const auto& [text, count] : p->RefusalTexts()) texts[text] += count;
      }
      for (const auto& [text, count] : texts) std::fprintf(stderr, "  refused %ld times: %s\n", count, text.c_str());
      std::fprintf(stderr,
                   "Load/Pg/TwoServers: %.1f s, %ld completed, %ld refused (%ld for a low balance, %ld of them "
                   "with funds left), %ld unanswered\n",
                   seconds, t.completed, t.refused, low_balance, with_funds, t.unanswered);
      PrintPgBooks("Load/Pg/TwoServers", books);
      const bool fault = t.Wrong() > 0 || t.unanswered > 0 || with_funds > 0 || t.refused > low_balance || Faulty(books);
      KeepOnFault(state, *first, fault);
      KeepOnFault(state, *second, fault);
    }
  });
}

// Load/Pg/Purchase and Load/Pg/Enquiry: one conversation at a time on a SQLite server and on
// a PostgreSQL one, both up at once and taken in turns of a few conversations, so both see the
// same load; each conversation is timed whole and the medians compared (x_sqlite: PostgreSQL's
// median over SQLite's; the goals are 2 for a purchase and 1.5 for an enquiry).
constexpr int kTurn = 5;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The SQLite and the PostgreSQL server's conversations taken in turns of kTurn for Run (Once
// has the one of the engine asked for, true when it was answered): the medians of each one's
// times, also set as counters with their ratio, and the run's time set as the iteration's.
struct Turns {
  double lite_median = 0, pg_median = 0;
  std::size_t lite_count = 0, pg_count = 0;
};
template <class Once>
Turns InTurns(benchmark::State& state, std::chrono::milliseconds run, Once&& once) {
  std::vector<double> lite_ms, pg_ms;
  const auto start = Clock::now();
  while (Clock::now() < start + run) {
    for (bool on_pg : {false, true}) {
      std::vector<double>& times = on_pg ? pg_ms : lite_ms;
      for (int k = 0; k < kTurn; ++k) {
        const auto began = Clock::now();
        if (once(on_pg)) times.push_back(SecondsOf(Clock::now() - began) * 1000);
      }
    }
  }
  state.SetIterationTime(SecondsOf(Clock::now() - start));
  Turns t{Median(lite_ms), Median(pg_ms), lite_ms.size(), pg_ms.size()};
  state.counters["sqlite_ms"] = t.lite_median;
  state.counters["postgresql_ms"] = t.pg_median;
  state.counters["x_sqlite"] = t.lite_median > 0 ? t.pg_median / t.lite_median : 0;
  return t;
}

void PgPurchaseTwins(benchmark::State& state) {
  Guarded(state, [&] {
    RequireOwnStores();
    const std::string connection = Postgres().NewDatabase();
    auto lite = MakeServer();
    lite->Add(BuyerOf(0));
    lite->Add(SellerOf(0));
    auto pg = MakePgServer(connection, "load-twin");
    PgTables tables(connection, *pg);
    tables.Add(BuyerOf(1));
    tables.Add(SellerOf(1));
    lite->Start();
    pg->Start();
    PurchasePair on_lite(*lite, 0), on_pg(*pg, 1);
    const long long lite_before = SumOfBalances(*lite);
    const PgBalances pg_before = BalancesOf(tables);
    const auto run = milliseconds(static_cast<long>(RunSeconds() * 1000));
    for (auto _ : state) {
      const Turns turns = InTurns(state, run, [&](bool on) { return (on ? on_pg : on_lite).Buy(kAnswerWait); });
      const Tally tl = on_lite.Counts(), tp = on_pg.Counts();
      state.counters["sqlite_completed"] = static_cast<double>(tl.completed);
      state.counters["postgresql_completed"] = static_cast<double>(tp.completed);
      state.counters["refused"] = static_cast<double>(tl.refused + tp.refused);
      state.counters["wrong"] = static_cast<double>(tl.Wrong() + tp.Wrong());
      state.counters["unanswered"] = static_cast<double>(tl.unanswered + tp.unanswered);
      const Books lite_books = CheckBooks(*lite, lite_before, {}, {&on_lite});
      state.counters["sqlite_not_exactly_once"] = static_cast<double>(lite_books.not_exactly_once);
      state.counters["sqlite_books_difference"] = static_cast<double>(lite_books.difference);
      const PgBooks pg_books = CheckPgBooks(tables, pg_before, tp.completed);
      ReportPgBooks(state, pg_books, "pg_");
      std::fprintf(stderr, "Load/Pg/Purchase: median %.2f ms on SQLite (%zu), %.2f ms on PostgreSQL (%zu): x%.2f\n",
                   turns.lite_median, turns.lite_count, turns.pg_median, turns.pg_count,
                   state.counters["x_sqlite"].value);
      PrintPgBooks("Load/Pg/Purchase", pg_books);
      KeepOnFault(state, *lite, Faulty(tl) || Faulty(lite_books));
      KeepOnFault(state, *pg, Faulty(tp) || Faulty(pg_books));
    }
  });
}

void PgEnquiryTwins(benchmark::State& state) {
  Guarded(state, [&] {
    RequireOwnStores();
    const std::string connection = Postgres().NewDatabase();
    auto lite = MakeServer();
    lite->Add(EnquiryCustomer(0));
    auto pg = MakePgServer(connection, "load-twin");
    PgTables tables(connection, *pg);
    tables.Add(EnquiryCustomer(1));
    lite->Start();
    pg->Start();
    EnquiryWallet on_lite(*lite, 0), on_pg(*pg, 1);
    const PgBalances pg_before = BalancesOf(tables);
    const auto run = milliseconds(static_cast<long>(RunSeconds() * 1000));
    for (auto _ : state) {
      const Turns turns = InTurns(state, run, [&](bool on) { return (on ? on_pg : on_lite).Enquire(kAnswerWait); });
      const Tally tl = on_lite.Counts(), tp = on_pg.Counts();
      state.counters["sqlite_right"] = static_cast<double>(tl.right);
      state.counters["postgresql_right"] = static_cast<double>(tp.right);
      state.counters["wrong"] = static_cast<double>(tl.Wrong() + tp.Wrong());
      state.counters["unanswered"] = static_cast<double>(tl.unanswered + tp.unanswered);
      const Books lite_books = CheckBooks(*lite, 0, {&on_lite}, {});
      state.counters["sqlite_balances_moved"] = static_cast<double>(lite_books.enquiry_balances_moved);
      const PgBooks pg_books = CheckPgBooks(tables, pg_before, 0);
      const PgBalances after = BalancesOf(tables);
      state.counters["pg_balances_moved"] = static_cast<double>(after.customers != pg_before.customers);
      ReportPgBooks(state, pg_books, "pg_");
      std::fprintf(stderr, "Load/Pg/Enquiry: median %.2f ms on SQLite (%zu), %.2f ms on PostgreSQL (%zu): x%.2f\n",
                   turns.lite_median, turns.lite_count, turns.pg_median, turns.pg_count,
                   state.counters["x_sqlite"].value);
      KeepOnFault(state, *lite, Faulty(tl) || lite_books.enquiry_balances_moved > 0);
      KeepOnFault(state, *pg, Faulty(tp) || Faulty(pg_books));
    }
  });
}

// Load/Pg/DatabaseStopped: pairs buy one purchase after another while, in the middle, the
// database server is stopped (pg_ctl stop -m fast: every connection ends) for ten seconds and
// started again. Purchases meanwhile may be refused or go unanswered; none may be lost or
// applied twice, and once the database is back every purchase is settled (still_open 0) and
// new ones complete (completed_after_back; failed_after_back counts those begun once the
// database was back that did not complete).
constexpr int kStoppedPairs = 4;
constexpr auto kDatabaseDown = std::chrono::seconds(10);
constexpr milliseconds kStoppedSettleWait{90000};

void PgDatabaseStopped(benchmark::State& state) {
  Guarded(state, [&] {
    RequireOwnStores();
    testing::PgServer& database = Postgres();
    const std::string connection = database.NewDatabase();
    reported_drops = 0;
    auto server = MakePgServer(connection, "load-stopped");
    {
      PgTables tables(connection, *server);
      for (int i = 0; i < kStoppedPairs; ++i) {
        tables.Add(BuyerOf(i));
        tables.Add(SellerOf(i));
      }
    }
    server->Start();
    std::vector<std::unique_ptr<PurchasePair>> pairs;
    for (int i = 0; i < kStoppedPairs; ++i) pairs.push_back(std::make_unique<PurchasePair>(*server, i));
    PgBalances before;
    {
      PgTables tables(connection, *server);
      before = BalancesOf(tables);
    }
    // Half the traffic before the stop, half after the database is back (at least five seconds
    // each, the second beside the waits of the purchases under way), however long pg_ctl takes
    // to stop and start it.
    const auto half = milliseconds(static_cast<long>(std::max(5.0, RunSeconds() / 2) * 1000));
    for (auto _ : state) {
      std::atomic<long long> back_at{0};  // steady clock ticks once the database is back; 0 before
      std::atomic<long> completed_after{0}, failed_after{0};
      std::string outage_failure;
      double stop_s = 0, start_s = 0;
      const auto start = Clock::now();
      std::thread outage([&] {
        std::this_thread::sleep_until(start + half);  // the stop's moment in the stream
        std::string why;
        auto began = Clock::now();
        if (!database.Stop(why)) outage_failure = "the database did not stop: " + why;
        stop_s = SecondsOf(Clock::now() - began);
        std::this_thread::sleep_for(kDatabaseDown);  // the outage's length, as the run asks
        began = Clock::now();
        if (!database.Start(why)) outage_failure += "the database did not start again: " + why;
        start_s = SecondsOf(Clock::now() - began);
        back_at = Clock::now().time_since_epoch().count();
      });
      auto streaming = [&] {
        const long long back = back_at.load();
        // A purchase begun while the database was away may keep its pair for two waits.
        return back == 0 || Clock::now() < Clock::time_point(Clock::duration(back)) + 2 * kAnswerWait + half;
      };
      // The first completion once the database is back, and the longest time without one after it.
      std::mutex completions;
      std::optional<Clock::time_point> first_back, last_done;
      Clock::duration longest_gap{};
      const auto took = OnThreads(kStoppedPairs, [&](int i) {
        while (streaming()) {
          const long long began = Clock::now().time_since_epoch().count();
          const bool done = pairs[static_cast<std::size_t>(i)]->Buy(kAnswerWait);
          const long long back = back_at.load();
          if (back != 0 && began >= back) ++(done ? completed_after : failed_after);
          if (done && back != 0) {
            const std::lock_guard lock(completions);
            const auto now = Clock::now();
            if (!first_back) first_back = now;
            if (last_done) longest_gap = std::max(longest_gap, now - *last_done);
            last_done = now;
          }
        }
      });
      outage.join();
      if (!outage_failure.empty()) throw std::runtime_error(outage_failure);
      const double seconds = SecondsOf(took);
      state.SetIterationTime(seconds);
      const Tally t = Sum(pairs);
      Report(state, t, true, seconds);
      PgTables tables(connection, *server);
      const PgBooks books = CheckPgBooks(tables, before, t.completed, kStoppedSettleWait);
      ReportPgBooks(state, books);
      state.counters["completed_after_back"] = static_cast<double>(completed_after.load());
      state.counters["failed_after_back"] = static_cast<double>(failed_after.load());
      state.counters["database_stop_s"] = stop_s;
      if (first_back) {
        state.counters["first_completed_after_back_s"] =
            SecondsOf(*first_back - Clock::time_point(Clock::duration(back_at.load())));
      }
      state.counters["longest_gap_after_back_s"] = SecondsOf(longest_gap);
      state.counters["database_start_s"] = start_s;
      std::fprintf(stderr,
                   "Load/Pg/DatabaseStopped: %.1f s, %ld completed, %ld refused, %ld unanswered; after the "
                   "database was back %ld completed, %ld did not\n",
                   seconds, t.completed, t.refused, t.unanswered, completed_after.load(), failed_after.load());
      PrintPgBooks("Load/Pg/DatabaseStopped", books);
      KeepOnFault(state, *server, t.Wrong() > 0 || Faulty(books) || completed_after == 0 || failed_after > 0);
    }
  });
}
#endif  // OSTREL_LOAD_PG

void Register(const std::string& name, std::function<void(benchmark::State&)> body) {
  benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) { body(state); })
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// In this order: each 1-party run before the one that takes it for its ratio.
const bool registered = [] {
  for (int n : {1, kMostEnquiryWallets}) {
    Register("Load/Enquiries/wallets:" + std::to_string(n), [n](benchmark::State& s) { Enquiries(s, n); });
  }
  for (int n : {1, 16}) {
    Register("Load/Purchases/shops:" + std::to_string(n), [n](benchmark::State& s) { Purchases(s, n); });
  }
  Register("Load/Mixed/wallets:64/shops:16", [](benchmark::State& s) { Mixed(s, 64, 16); });
  for (int n : {1, kMostEnquiryWallets}) {
    Register("Load/Pauses/Enquiries/wallets:" + std::to_string(n), [n](benchmark::State& s) { PausedEnquiries(s, n); });
  }
  for (int n : {1, kMostPairs}) {
    Register("Load/Pauses/Purchases/pairs:" + std::to_string(n), [n](benchmark::State& s) { PausedPurchases(s, n); });
  }
  return true;
}();

#if OSTREL_LOAD_PG
const bool registered_pg = [] {
  Register("Load/Pg/TwoServers", PgTwoServers);
  Register("Load/Pg/Purchase", PgPurchaseTwins);
  Register("Load/Pg/Enquiry", PgEnquiryTwins);
  Register("Load/Pg/DatabaseStopped", PgDatabaseStopped);
  return true;
}();
#endif

}  // namespace
}  // namespace ostrel::e2e

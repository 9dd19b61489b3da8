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

std::unique_ptr<BankServer> MakeServer(int before_send_ms = 0, int after_session_key_ms = 0) {
  reported_drops = 0;
  ServerSetup setup;
  setup.before_send_ms = before_send_ms;
  setup.after_session_key_ms = after_session_key_ms;
  setup.extra_settings = ServerSettings();
  setup.keep_line = [](const std::string& line) {  // counted, never held
    reported_drops += DropsIn(line);
    return false;
  };
  return std::make_unique<BankServer>(setup);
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
  // The 79 and the amount (3) of the introduced purchase.
  void Order() {
    purchase_->SendTransferRequest(customer_hash_, merchant_hash_);
    purchase_->SendAmount(std::to_string(kPurchaseAmount));
  }
  // The shop's outcome of the ordered purchase (20 or 21 to 25), and the wallet's after it.
  std::optional<int> ShopOutcome(milliseconds wait) {
    shop_outcome_ = Outcome(shop_, purchase_->MerchantSession(), shop_sessions_, wait);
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
      if (!wallet_outcome) Keep(wallet_sessions_, purchase_->CustomerSession());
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
    refusal_ = std::to_string(*shop_outcome_) + "/" + (wallet_outcome ? std::to_string(*wallet_outcome) : "none");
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
        party.Open(*in, session);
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

}  // namespace
}  // namespace ostrel::e2e

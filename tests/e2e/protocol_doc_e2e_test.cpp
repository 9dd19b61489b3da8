// The sequence diagrams of docs/protocol.md against the datagrams really sent. Each diagram
// names its case ("%% case: NAME"); the case is run with the roles on three loopback hosts
// (Issuer on test address 1, Acquirer 2, Payment gateway 3) and the wallet and shop on 4 and 5,
// so every datagram's sender is known by its address. The roles' receipts are read from their
// panes ("Přijata data od", "ID zprávy"), the wallet's and shop's from their sockets. Datagrams
// of different senders may meet a receiver in either order, so each sender-to-receiver
// channel is compared on its own: the diagram's IDs on it, in its order, are the ones sent.
// The IDs a diagram lists in "%% again: G->I 87 8" may come more often at the end of that
// channel: the gateway sends a credit or reversal again (with its key) while its confirmation
// is on the way, and the bank confirms each.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "e2e/bank_server.h"
#include "e2e/test_party.h"

namespace ostrel::e2e {
namespace {

using Channels = std::map<std::string, std::vector<int>>;  // "G->I": the IDs in order

struct Diagram {
  Channels channels;
  Channels repeatable;  // per channel, the IDs marked as sent again until confirmed
};

// The diagrams' participants by test address.
const char* const kHosts[] = {"I", "A", "G", "W", "S"};

std::string Participant(const std::string& address) {
  for (int n = 1; n <= 5; ++n) {
    if (address == TestAddress(n)) return kHosts[n - 1];
  }
  return "?" + address;
}

// The diagrams of the document by case.
std::map<std::string, Diagram> DiagramsOf(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::map<std::string, Diagram> diagrams;
  const std::regex case_line(R"(^\s*%%\s*case:\s*(\S+))");
  const std::regex again_line(R"(^\s*%%\s*again:\s*(\S+)((\s+\d+)+))");
  const std::regex message(R"(^\s*([A-Za-z]+)\s*-{1,2}(>>|x|\))[+-]?\s*([A-Za-z]+)\s*:\s*(\d+)\b)");
  std::string line, current;
  bool in_diagram = false;
  while (std::getline(in, line)) {
    if (line.rfind("```mermaid", 0) == 0) {
      in_diagram = true;
      current.clear();
      continue;
    }
    if (line.rfind("```", 0) == 0) in_diagram = false;
    if (!in_diagram) continue;
    std::smatch m;
    if (std::regex_search(line, m, case_line)) {
      current = m[1];
      diagrams[current];
    } else if (!current.empty() && std::regex_search(line, m, again_line)) {
      std::istringstream ids(m[2].str());
      for (int id; ids >> id;) diagrams[current].repeatable[m[1].str()].push_back(id);
    } else if (!current.empty() && std::regex_search(line, m, message)) {
      diagrams[current].channels[m[1].str() + "->" + m[3].str()].push_back(std::stoi(m[4]));
    }
  }
  return diagrams;
}

// What a role's pane says it received, from output line Mark on.
void AddPaneReceipts(const BankServer& server, Role role, const std::string& to, Channels& channels,
                     std::size_t mark = 0) {
  const std::string from_label = "Přijata data od ";
  const std::string id_label = "   ID zprávy: ";
  std::string from;
  for (const std::string& line : server.Pane(role, mark)) {
    if (line.rfind(from_label, 0) == 0) {
      from = Participant(line.substr(from_label.size(), line.find(',') - from_label.size()));
    } else if (line.rfind(id_label, 0) == 0 && !from.empty()) {
      channels[from + "->" + to].push_back(std::stoi(line.substr(id_label.size())));
      from.clear();
    }
  }
}

void AddSocketReceipts(const TestParty& party, const std::string& to, Channels& channels, std::size_t mark = 0) {
  for (std::size_t i = mark; i < party.History().size(); ++i) {
    channels[Participant(party.History()[i].from) + "->" + to].push_back(party.History()[i].id);
  }
}

std::string Show(const Channels& channels) {
  std::ostringstream out;
  for (const auto& [channel, ids] : channels) {
    out << "  " << channel << ":";
    for (int id : ids) out << " " << id;
    out << "\n";
  }
  return out.str();
}

struct Case {
  const char* name;
  bool customer_known = true;
  long long balance = 5000;
  bool merchant_known = true;
  const char* amount = "250";
  bool acquirer_silent = false;  // a host at the Acquirer's address that never answers
  // The diagram shows a second purchase, after a completed one, by a wallet that kept its
  // session key.
  bool kept_customer_key = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Customer kCustomer{"Jan", "Novák", "7001011234", "demo", "100-200/0300", 0};
const Merchant kMerchant{"Knihkupectví U Lípy", "12345678", "CZ12345678", "500-600/0800", 0};

class ProtocolDiagram : public ::testing::TestWithParam<Case> {};

TEST_P(ProtocolDiagram, MessagesAreTheOnesSent) {
  const Case& c = GetParam();
  const auto diagrams = DiagramsOf(std::string(OSTREL_TEST_DATA) + "/../../docs/protocol.md");
  ASSERT_TRUE(diagrams.count(c.name)) << "docs/protocol.md has no diagram of case " << c.name;
  const Channels& expected = diagrams.at(c.name).channels;
  const Channels& repeatable = diagrams.at(c.name).repeatable;

  const RolePorts ports = FreePorts(TestAddress(1));
  auto make = [&](Role role) {
    ServerSetup setup;
    // The silent Acquirer's case ends after the debit wait, the others well before it.
    setup.debit_timeout_ms = c.acquirer_silent ? 1500 : 0;
    // The Acquirer pauses before each send as hosts in the field do (more, for a loaded
    // machine), so that a refused debit reaches the gateway before the Acquirer's key, as there.
    setup.before_send_ms = role == Role::kAcquirer ? 2000 : 0;
    return std::make_unique<BankServer>(OneRoleOfThree(role, ports, setup));
  };
  auto issuer = make(Role::kIssuer);
  auto gateway = make(Role::kGateway);
  std::unique_ptr<BankServer> acquirer;
  std::unique_ptr<TestParty> silent;
  Customer customer = kCustomer;
  customer.konto = c.balance;
  if (c.customer_known) issuer->Add(customer);
  if (c.acquirer_silent) {
    silent = std::make_unique<TestParty>(TestAddress(2), ports.acquirer, 5);
  } else {
    acquirer = make(Role::kAcquirer);
    if (c.merchant_known) acquirer->Add(kMerchant);
    acquirer->Start();
  }
  issuer->Start();
  gateway->Start();

  TestParty wallet(TestAddress(4), ports.wallet, 3);
  TestParty shop(TestAddress(5), ports.shop, 4);
  TestPurchase purchase(*gateway, wallet, shop);
  ASSERT_TRUE(purchase.Introduce());
  purchase.SendTransferRequest(customer.Hash(), kMerchant.Hash());
  purchase.SendAmount(c.amount);

  // Only what comes after the marks is compared: all of a case's datagrams, or those of the
  // second purchase.
  std::size_t issuer_mark = 0, acquirer_mark = 0, gateway_mark = 0, wallet_mark = 0, shop_mark = 0;
  if (c.kept_customer_key) {
    for (TestParty* party : {&shop, &wallet}) {
      const auto outcome = purchase.AwaitOutcome(*party);
      ASSERT_TRUE(outcome);
      ASSERT_EQ(outcome->first, 20);
    }
    // The first purchase over at every role, its credit confirmed: nothing of it comes later.
    for (auto [server, role] : {std::pair{issuer.get(), Role::kIssuer}, std::pair{acquirer.get(), Role::kAcquirer}}) {
      ASSERT_GE(server->WaitPaneSequence(role, {"   Nákup byl úspěšně proveden...", "--- KONEC SPOJENÍ ---"}), 0);
    }
    ASSERT_GE(gateway->WaitPane(Role::kGateway, "   Nákup č. 1: připsání peněz obchodníkovi potvrzeno, nákup je vyrovnán."),
              0);
    issuer_mark = issuer->Mark();
    acquirer_mark = acquirer->Mark();
    gateway_mark = gateway->Mark();
    wallet_mark = wallet.History().size();
    shop_mark = shop.History().size();
    TestPurchase again(*gateway, wallet, shop);
    ASSERT_TRUE(again.Introduce(purchase.CustomerSession()));
    again.SendTransferRequest(customer.Hash(), kMerchant.Hash());
    again.SendAmount(c.amount);
  }

  // Until every channel has carried as many datagrams as its diagram shows, within a bound.
  auto actual = [&] {
    Channels channels;
    AddPaneReceipts(*issuer, Role::kIssuer, "I", channels, issuer_mark);
    if (acquirer) AddPaneReceipts(*acquirer, Role::kAcquirer, "A", channels, acquirer_mark);
    if (silent) AddSocketReceipts(*silent, "A", channels);
    AddPaneReceipts(*gateway, Role::kGateway, "G", channels, gateway_mark);
    AddSocketReceipts(wallet, "W", channels, wallet_mark);
    AddSocketReceipts(shop, "S", channels, shop_mark);
    return channels;
  };
  auto complete = [&](const Channels& now) {
    for (const auto& [channel, ids] : expected) {
      auto it = now.find(channel);
      if (it == now.end() || it->second.size() < ids.size()) return false;
    }
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  Channels now = actual();
  while (!complete(now) && std::chrono::steady_clock::now() < deadline) {
    for (TestParty* party : {&wallet, &shop, silent.get()}) {
      if (party) party->Receive(std::chrono::milliseconds(20));
    }
    now = actual();
  }
  // Repeats of a credit or reversal and of its confirmation after the diagram's count.
  for (auto& [channel, ids] : now) {
    auto shown = expected.find(channel);
    auto again = repeatable.find(channel);
    if (shown == expected.end() || again == repeatable.end()) continue;
    while (ids.size() > shown->second.size() &&
           std::count(again->second.begin(), again->second.end(), ids.back()) > 0) {
      ids.pop_back();
    }
  }
  EXPECT_EQ(now, expected) << "sent:\n" << Show(now) << "in the diagram:\n" << Show(expected);
}

INSTANTIATE_TEST_SUITE_P(, ProtocolDiagram,
                         ::testing::Values(Case{"purchase"},
                                           Case{"unknown-customer", false},
                                           Case{"low-balance", true, 100},
                                           Case{"unknown-merchant", true, 5000, false},
                                           Case{"acquirer-silent", true, 5000, true, "250", true},
                                           Case{"invalid-amount", true, 5000, true, "0"},
                                           Case{"kept-customer-key", true, 5000, true, "250", false, true}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) if (ch == '-') ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace ostrel::e2e

// Malformed datagrams to each role's port: each one ends with a line in the role's pane, and
// the role answers a fresh public key straight after, so no datagram wedges a role.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "e2e/bank_server.h"
#include "e2e/test_party.h"
#include "platform/cp1250.h"
#include "transport/key_check.h"
#include "transport/packet.h"
#include "transport/sealed.h"

namespace ostrel::e2e {
namespace {

struct Target {
  const char* name;
  Role role;
  int key_index;     // the role's own pair in the test keys
  int sealed_id;     // a sealed message the role opens
  int fresh_id;      // a public key it answers
  int answer_id;
  bool from_shop;    // the answer goes to the shop's port
};

int PortOf(const BankServer& server, Role role) {
  switch (role) {
    case Role::kIssuer: return server.Ports().issuer;
    case Role::kAcquirer: return server.Ports().acquirer;
    case Role::kGateway: return server.Ports().gateway;
  }
  return 0;
}

std::string RandomBytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  bytes[0] = 'Q';  // never a hex digit, whatever the seed
  return bytes;
}

std::string Sealed(const Target& t, std::string_view session_key) {
  return MakeSealedPacket(std::string(40, 'A'), t.sealed_id, TestKeyPair(t.key_index).public_key, session_key);
}

struct Junk {
  const char* name;
  std::function<std::string(const Target&)> make;
  bool reaches_a_handler;  // the ID is read and handled, so an error line follows the ID line
};

const Junk kJunk[] = {
    {"empty", [](const Target&) { return std::string(); }, false},
    {"one byte", [](const Target&) { return std::string("\xFF"); }, false},
    {"random bytes", [](const Target&) { return RandomBytes(300, 7); }, false},
    {"valid header with a huge length",
     [](const Target& t) { return FormatHexField(t.sealed_id, 2) + "FFFF" + "41424344"; }, true},
    {"truncated sealed packet",
     [](const Target& t) {
       const std::string whole = Sealed(t, MakeSessionKey(24).view());
       return whole.substr(0, whole.size() / 2);
     },
     true},
    {"sealed under a wrong session key", [](const Target& t) { return Sealed(t, MakeSessionKey(24).view()); }, true},
    {"over the datagram limit", [](const Target&) { return std::string(2049, '0'); }, false},
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

class MalformedDatagrams : public ::testing::TestWithParam<Target> {};

TEST_P(MalformedDatagrams, EachEndsWithAPaneLineAndTheRoleStillAnswers) {
  const Target& t = GetParam();
  BankServer server;
  server.Start();
  TestParty wallet(TestAddress(1), server.Ports().wallet, 3);
  TestParty shop(TestAddress(1), server.Ports().shop, 4);
  TestParty& party = t.from_shop ? shop : wallet;
  const int port = PortOf(server, t.role);
  const std::string ending = t.role == Role::kGateway ? " bajtů " : " bajtů";

  for (const Junk& junk : kJunk) {
    SCOPED_TRACE(junk.name);
    const std::string datagram = junk.make(t);
    const std::size_t mark = server.Mark();
    party.Send(TestAddress(1), port, datagram);
    const int arrival = server.WaitPane(
        t.role, "Přijata data od " + TestAddress(1) + ", Délka: " + std::to_string(datagram.size()) + ending, mark);
    ASSERT_GE(arrival, 0);

    party.SendPlain(TestAddress(1), port, party.PublicKey(), t.fresh_id);
    const auto answer = party.ReceiveId(t.answer_id);
    ASSERT_TRUE(answer) << "the role no longer answers";
    // A bank answers with its own key; the gateway with the pair it has for wallets and shops.
    if (t.role == Role::kGateway) {
      EXPECT_TRUE(IsUsablePublicKey(OpenPlainPacket(answer->packet)));
    } else {
      EXPECT_EQ(OpenPlainPacket(answer->packet), TestKeyPair(t.key_index).public_key);
    }
    // Once the fresh datagram's own line has been read, so have all lines about the junk.
    ASSERT_GE(server.WaitPane(t.role, "   ID zprávy: " + std::to_string(t.fresh_id), static_cast<std::size_t>(arrival)),
              0);

    // The lines between the junk's arrival line and the fresh datagram's entry header.
    const auto pane = server.Pane(t.role, static_cast<std::size_t>(arrival) + 1);
    std::vector<std::string> said;
    for (const auto& line : pane) {
      if (line.empty()) break;
      said.push_back(line);
    }
    ASSERT_FALSE(said.empty()) << "nothing was logged after the arrival";
    if (junk.reaches_a_handler) {
      EXPECT_EQ(said.front(), "   ID zprávy: " + std::to_string(t.sealed_id));
      EXPECT_GE(said.size(), 2u) << "no line tells why the handling ended";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, MalformedDatagrams,
                         ::testing::Values(Target{"Issuer", Role::kIssuer, 0, 1, 99, 98, false},
                                           Target{"Acquirer", Role::kAcquirer, 1, 4, 96, 97, true},
                                           Target{"Gateway", Role::kGateway, 2, 3, 99, 95, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrel::e2e

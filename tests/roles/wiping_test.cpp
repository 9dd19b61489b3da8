// The session keys that the Issuer reads back from its memory of debits, to open a reversal
// under, and those the gateway's purchases and their journal rows hold, are overwritten when
// the copies go.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "freed_memory_watch.h"
#include "platform/db_file.h"
#include "platform/db_session.h"
#include "records/accounts.h"
#include "records/bank_memory.h"
#include "records/gateway_store.h"
#include "roles/purchase.h"
#include "roles/role_state.h"
#include "rsa/keygen.h"
#include "transport/wrapped.h"

namespace ostrel {
namespace {

using testing::FreedMemoryWatch;

std::string Key(int i) {
  std::string key = "purchase key " + std::to_string(i) + " ";
  key.resize(24, '.');
  return key;
}

TEST(Wiping, SessionKeysReadBackFromTheIssuersMemoryAreOverwrittenWhenLetGo) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-wipe-XXXXXX").string();
  const std::string folder = mkdtemp(pattern.data());
  // Made before each watch and kept until after it: only what the Issuer lets go is looked at.
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) keys.push_back(Key(i));
  const std::string packet = "packet";
  {
    TBankMemory memory(std::make_shared<TDbFile>(folder + "/zakaznik.db"), true, 0);
    for (int i = 0; i < 40; ++i) {
      std::string one = packet + std::to_string(i);
      memory.RecordDebit(TTransferMemo{keys[i], one}, "111/0100", "HASH", 250, i + 1);
    }
    FreedMemoryWatch watch(keys[0]);
    EXPECT_EQ(memory.FindDebit(keys[0])->SessionKey, keys[0]);
    // Read into a growing vector: each copy moved on the way is overwritten too.
    EXPECT_EQ(memory.DebitsNotReversed("").size(), 40u);
    EXPECT_FALSE(watch.SawSecret());
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// Every way the gateway lets a purchase's keys go: a purchase replaced by the next one (the
// move that opens a new purchase), the copy a step works on, a journal row destroyed or
// assigned over, the journal read back into a growing list.
TEST(Wiping, ThePurchasesAndTheirJournalRowsLeaveNoSessionKeyBehind) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-wipe-XXXXXX").string();
  const std::string folder = mkdtemp(pattern.data());
  {
    TSession session("wiping");
    session.AddStandardAlias("wiping", folder, kAliasDriver);
    TGatewayStore store(session, "wiping");
    const std::string key = Key(7);
    const auto journal_row = [&] {
      TJournalPurchase j;
      j.Stage = static_cast<int>(PurchaseStage::kDebitSent);
      j.IssuerSessionKey.assign(key);
      j.AcquirerSessionKey.assign(key);
      return j;
    };
    for (int i = 0; i < 20; ++i) store.SavePurchase(journal_row(), true, false);
    struct Case {
      const char* name;
      std::function<void()> run;
    };
    const Case cases[] = {
        {"a purchase replaced by a new one", [&] {
           GatewayPurchase p = NewPurchase(250, "packet", 1);
           p.issuer_session_key.assign(key);
           p = GatewayPurchase{};
         }},
        {"the copy a step works on", [&] {
           GatewayPurchase p = NewPurchase(250, "packet", 1);
           PurchaseTransition t = PurchaseStep(p, {PurchaseEvent::kIssuerKey, "public key", Secret(key)});
           EXPECT_EQ(t.next.issuer_session_key, key);
         }},
        {"a journal row destroyed", [&] { TJournalPurchase j = journal_row(); }},
        {"a journal row assigned over", [&] {
           TJournalPurchase j = journal_row();
           const TJournalPurchase blank;
           j = blank;
           j = journal_row();
           j = TJournalPurchase{};
         }},
        {"the journal read back", [&] {
           std::vector<TJournalPurchase> rows = store.Purchases(true);
           EXPECT_EQ(rows.size(), 20u);
           EXPECT_EQ(rows.back().AcquirerSessionKey, key);
         }},
    };
    for (const Case& c : cases) {
      FreedMemoryWatch watch(key);
      c.run();
      EXPECT_FALSE(watch.SawSecret()) << c.name;
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// A key text of the role state carries the RSA component decoded from it: a new text is
// decoded afresh (never opened with the old numbers), and neither an overwritten nor a
// destroyed text leaves its private key text in freed memory.
TEST(Wiping, KeyTextsOfTheRoleStateTakeTheirDecodedComponentWithThem) {
  const TRsaKeyTexts first = GenerateRsaKeyPair(), second = GenerateRsaKeyPair();
  const std::string session = "decoded key session k...";
  auto state = std::make_unique<RoleState>();
  state->IssuerPublicKey = first.PublicKey;
  state->IssuerPrivateKey = first.PrivateKey;
  for (int i = 0; i < 2; ++i) {
    const std::string packet = MakeWrappedPacket(session, state->IssuerPublicKey, 89);
    EXPECT_EQ(OpenWrappedPacket(packet, state->IssuerPublicKey, state->IssuerPrivateKey), session);
  }
  {
    FreedMemoryWatch watch(first.PrivateKey.view());
    state->IssuerPublicKey = second.PublicKey;
    state->IssuerPrivateKey = second.PrivateKey;
    EXPECT_FALSE(watch.SawSecret()) << "overwritten";
  }
  const std::string packet = MakeWrappedPacket(session, second.PublicKey, 89);
  EXPECT_EQ(OpenWrappedPacket(packet, state->IssuerPublicKey, state->IssuerPrivateKey), session);
  {
    FreedMemoryWatch watch(second.PrivateKey.view());
    state.reset();
    EXPECT_FALSE(watch.SawSecret()) << "destroyed";
  }
}

}  // namespace
}  // namespace ostrel

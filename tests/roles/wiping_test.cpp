// The session keys that the Issuer reads back from its memory of debits, to open a reversal
// under, are overwritten when the copies go.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "freed_memory_watch.h"
#include "platform/db_file.h"
#include "records/bank_memory.h"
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

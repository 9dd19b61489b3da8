// The hash class registry and THashManager: names and descriptions that find the system's
// hashes, the fallback to RIPEMD-256, Description texts and the life of DigestValue.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/hash_manager.h"
#include "crypto/hash_md4.h"
#include "crypto/hash_registry.h"
#include "crypto/string_format.h"

namespace ostrel {
namespace {

TEST(HashRegistry, StartUpRegistrationsInOrder) {
  std::vector<std::string> texts;
  for (const THashClassEntry& e : GetHashClasses()) texts.push_back(e.text);
  const std::vector<std::string> expected = {
      "Message Digest 4=Hash",        "Message Digest 5=Hash",        "Secure Hash Algorithm=Hash",
      "Secure Hash Algorithm 1=Hash", "Ripe Message Digest 128=Hash", "Ripe Message Digest 160=Hash",
      "Ripe Message Digest 256=Hash", "Ripe Message Digest 320=Hash"};
  // At least eight, not exactly eight, because the registry is shared by the whole program and may
  // hold further classes behind these.
  ASSERT_GE(texts.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 8), expected);
}

TEST(HashRegistry, FindsByClassNameOrWholeTitle) {
  struct Case {
    const char* name;
    THashClass expected;
  } cases[] = {
      {"MD5", THash_MD5::Class()},
      {"md5", THash_MD5::Class()},
      {"THash_MD5", THash_MD5::Class()},
      {"Message Digest 5", THash_MD5::Class()},
      {"message DIGEST 5", THash_MD5::Class()},
      {"Secure Hash Algorithm", THash_SHA::Class()},
      {"SECURE hash algorithm", THash_SHA::Class()},
      {"SHA", THash_SHA::Class()},
      {"THash_SHA", THash_SHA::Class()},
      {"Secure Hash Algorithm 1", THash_SHA1::Class()},
      {"SHA1", THash_SHA1::Class()},
      {"THash_SHA1", THash_SHA1::Class()},
      {"MD4", THash_MD4::Class()},
      {"RipeMD256", THash_RipeMD256::Class()},
      {"Ripe Message Digest 320", THash_RipeMD320::Class()},
      {"Secure Hash", nullptr},  // titles match whole
      {"", nullptr},
      {"Tiger", nullptr},
  };
  // Letter case is ignored, the THash_ prefix may be left out, and titles have to match in full.
  // The full match matters for "Secure Hash Algorithm", which is also the beginning of the title
  // of THash_SHA1.
  for (const Case& c : cases) EXPECT_EQ(HashClassByName(c.name), c.expected) << c.name;
}

TEST(HashRegistry, AddReplaceAndRemove) {
  // The registry hands back this very address, so the entry is static and can't vanish while it is
  // registered.
  static const THashClassInfo fake = MakeHashClassInfo<THash_MD5>("THash_Fake", 16);
  EXPECT_FALSE(AddHashClass(nullptr, "None", "Hash"));
  EXPECT_EQ(HashClassTitle(&fake), "Fake");  // not registered: its display name
  std::size_t before = GetHashClasses().size();

  // A title of blanks counts as none, and the display name takes its place: the entry reads
  // "Fake=Checksum".
  EXPECT_TRUE(AddHashClass(&fake, "   ", "Checksum"));
  EXPECT_EQ(HashClassEntryText(&fake), "Fake=Checksum");
  // Blanks around the title are trimmed. Adding a registered class again rewrites its entry where
  // it stands, so THash_MD5 is still at index 1 afterwards.
  EXPECT_TRUE(AddHashClass(THash_MD5::Class(), " Message Digest 5 ", "Hash"));  // in place
  EXPECT_TRUE(AddHashClass(&fake, " Fake Hash ", "Hash"));
  std::vector<THashClassEntry> entries = GetHashClasses();
  // Two additions of fake make one entry, because the second replaces title and category of the
  // first.
  ASSERT_EQ(entries.size(), before + 1);
  EXPECT_EQ(entries[1].hash_class, THash_MD5::Class());
  EXPECT_EQ(entries.back().text, "Fake Hash=Hash");
  EXPECT_EQ(HashClassTitle(&fake), "Fake Hash");
  EXPECT_EQ(HashClassByName("fake hash"), &fake);
  EXPECT_EQ(HashClassByName("THash_Fake"), &fake);

  EXPECT_TRUE(RemoveHashClass(&fake));
  EXPECT_FALSE(RemoveHashClass(&fake));
  EXPECT_EQ(HashClassByName("Fake"), nullptr);
  // The registry must end as it began, since other tests in the same process read it.
  EXPECT_EQ(GetHashClasses().size(), before);
  EXPECT_EQ(HashClassTitle(nullptr), "");
}

TEST(HashManager, MessageDigest5OfTheEmptyText) {
  THashManager m;
  m.SetAlgorithm("Message Digest 5");
  m.HashText("");
  // The digest has a zero byte at index 5, so the length 16 is spelled out; otherwise the expected
  // string would end after five bytes.
  EXPECT_EQ(m.DigestValue(), std::string("\xd4\x1d\x8c\xd9\x8f\x00\xb2\x04\xe9\x80\x09\x98\xec\xf8\x42\x7e", 16));
  EXPECT_EQ(m.DigestText(16), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(m.Algorithm(), "Message Digest 5");
  // The word before the comma is the part after the equals sign in the registry entry, and 16
  // digest bytes make 128 bits.
  EXPECT_EQ(m.Description(), "Hash, 128bit Digestsize");
  EXPECT_EQ(m.DigestLength(), 16);
}

TEST(HashManager, SecureHashAlgorithmIsSha0) {
  THashManager sha0, sha1;
  sha0.SetAlgorithm("Secure Hash Algorithm");
  sha1.SetAlgorithm("Secure Hash Algorithm 1");
  EXPECT_EQ(sha0.SelectedHash(), THash_SHA::Class());
  EXPECT_EQ(sha1.SelectedHash(), THash_SHA1::Class());
  sha0.HashText("abc");
  sha1.HashText("abc");
  // SHA-0 and SHA-1 differ by one rotation in the message expansion, yet their digests of "abc"
  // have nothing in common. A mix-up of the two similar titles would therefore show here.
  EXPECT_EQ(sha0.DigestText(16), "0164B8A914CD2A5E74C4F7FF082C4D97F1EDF880");
  EXPECT_EQ(sha1.DigestText(16), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(sha0.Description(), "Hash, 160bit Digestsize");
  EXPECT_EQ(sha0.DigestLength(), 20);
  EXPECT_EQ(sha0.DigestText(4196), BinaryToFormat(sha0.DigestValue(), 4196));
}

TEST(HashManager, UnknownNamesFallBackToRipeMD256) {
  THashManager m;
  // The stored name stays empty while SelectedHash already answers with the default class, so a
  // caller can tell no choice from a choice of RIPEMD-256.
  EXPECT_EQ(m.StoredHash(), "");  // nothing selected yet
  EXPECT_EQ(m.SelectedHash(), THash_RipeMD256::Class());
  m.SetAlgorithm("Message Digest 5");
  // An unknown name doesn't keep the earlier MD5 selection; it leads to the default class without
  // an error.
  m.SetAlgorithm("no such hash");
  EXPECT_EQ(m.SelectedHash(), THash_RipeMD256::Class());
  EXPECT_EQ(m.Algorithm(), "Ripe Message Digest 256");
  EXPECT_EQ(m.Description(), "Hash, 256bit Digestsize");
  m.SelectHash(THash_MD4::Class());
  m.SelectHash(nullptr);
  EXPECT_EQ(m.SelectedHash(), THash_RipeMD256::Class());
}

TEST(HashManager, DigestValueIsEmptiedByAChangeOfClassOnly) {
  THashManager m;
  EXPECT_EQ(m.DigestValue(), "");
  EXPECT_EQ(m.DigestText(16), "");  // never hashed
  m.SetAlgorithm("MD5");
  m.HashText("abc");
  ASSERT_EQ(m.DigestValue().size(), 16u);
  // Another spelling finds the same class, and since classes are compared and not names, the
  // digest is kept.
  m.SetAlgorithm("Message Digest 5");  // the same class
  EXPECT_EQ(m.DigestValue().size(), 16u);
  m.SetAlgorithm("Secure Hash Algorithm");
  EXPECT_EQ(m.DigestValue(), "");
  // With the digest emptied, the text is empty too, and a digest of the old class can't be read
  // under the new one.
  EXPECT_EQ(m.DigestText(16), "");
  m.HashText("abc");
  EXPECT_EQ(m.DigestValue().size(), 20u);
  m.SelectHash(THash_MD5::Class());
  EXPECT_EQ(m.DigestValue(), "");
}

// None is compared before it stands for the default class: it changes nothing while nothing is
// selected, and counts as a change (emptying DigestValue) while a class is.
TEST(HashManager, SelectingNoneIsAChangeOnlyFromASelectedClass) {
  THashManager fresh;
  fresh.SelectHash(nullptr);
  EXPECT_EQ(fresh.StoredHash(), "");
  THashManager m;
  m.SetAlgorithm("no such hash");
  m.HashText("abc");
  ASSERT_EQ(m.DigestValue().size(), 32u);
  m.SetAlgorithm("Ripe Message Digest 256");  // the selected class itself
  EXPECT_EQ(m.DigestValue().size(), 32u);
  m.SetAlgorithm("still no such hash");
  // The class is RIPEMD-256 before and after, but the unknown name arrives as none, which differs
  // from the selected class, so the digest is dropped.
  EXPECT_EQ(m.DigestValue(), "");
  EXPECT_EQ(m.SelectedHash(), THash_RipeMD256::Class());
}

TEST(HashManager, StoredHashPropertyAndDescriptionWrite) {
  THashManager m;
  m.SetAlgorithm("Secure Hash Algorithm");
  // The stored form is the class name and not the title, so it doesn't depend on how the class is
  // registered.
  EXPECT_EQ(m.StoredHash(), "THash_SHA");
  m.LoadStoredHash("THash_SHA1");
  EXPECT_EQ(m.SelectedHash(), THash_SHA1::Class());
  // Unlike SetAlgorithm, loading a name that doesn't match leaves the selection alone: neither the
  // wrong case nor the unknown class replaces THash_SHA1 with the default.
  m.LoadStoredHash("thash_md5");  // the class name must match exactly
  m.LoadStoredHash("THash_Tiger");
  EXPECT_EQ(m.SelectedHash(), THash_SHA1::Class());
  // The text is derived from the selected class, 20 bytes being 160 bits, so a written value has
  // no effect.
  m.SetDescription("ignored");
  EXPECT_EQ(m.Description(), "Hash, 160bit Digestsize");
}

TEST(HashManager, TellsHoldersWhenItGoes) {
  int told = 0;
  {
    // The inner block ends the manager's life before the count is checked, and told is declared
    // outside it so that the callback still has something to write to.
    THashManager m;
    m.AddFreeNotification([&told] { ++told; });
    int removed = m.AddFreeNotification([&told] { told += 100; });
    // The number returned on adding identifies the callback. Had this one stayed, told would be
    // 101 instead of 1.
    m.RemoveFreeNotification(removed);
  }
  EXPECT_EQ(told, 1);
}

TEST(HashManager, ManagersOnSeveralThreads) {
  std::vector<std::thread> threads;
  // Sized before the first thread starts, so the vector doesn't reallocate and each thread writes
  // its own element without a lock.
  std::vector<std::string> results(8);
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes i while threads are running; results
    // is shared by reference.
    threads.emplace_back([i, &results] {
      THashManager m;
      m.SetAlgorithm(i % 2 ? "Message Digest 5" : "Secure Hash Algorithm");
      m.HashText("abc");
      results[static_cast<std::size_t>(i)] = m.DigestText(16);
    });
  }
  // Joining every thread before the comparison makes their writes visible here and ends their use
  // of results.
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(results[static_cast<std::size_t>(i)],
              i % 2 ? "900150983CD24FB0D6963F7D28E17F72" : "0164B8A914CD2A5E74C4F7FF082C4D97F1EDF880");
  }
}

}  // namespace
}  // namespace ostrel

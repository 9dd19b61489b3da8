// The cipher class registry and TCipherManager.
#include "crypto/cipher_manager.h"

#include <gtest/gtest.h>

#include "crypto/blowfish_cipher.h"
#include "crypto/cipher_oracle.h"
#include "crypto/cipher_registry.h"
#include "crypto/des_cipher.h"
#include "crypto/hash_md4.h"
#include "crypto/hash_registry.h"
#include "crypto/sample.h"

namespace ostrel {
namespace {

using namespace ostrel::testing;

TEST(CipherRegistry, StartUpRegistrationsInOrder) {
  std::vector<std::string> texts;
  // Joins each class name with its entry text, which has the form title, equals sign, remark. The
  // list keeps the order of registration, and the default class is its first entry here.
  for (const auto& e : GetCipherClasses())
    texts.push_back(e.cipher_class->ClassName() + " " + e.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "TCipher_Blowfish Blowfish=",
                       "TCipher_1DES DES Single 8byte=",
                       "TCipher_2DES DES Double 8byte=",
                       "TCipher_2DDES DES Double 16byte=",
                       "TCipher_3DES DES Triple 8byte=",
                       "TCipher_3DDES DES Triple 16byte=",
                       "TCipher_3TDES DES Triple 24byte=",
                       "TCipher_DESX DESX=DES with pre- and post-whitening keys",
                       "TCipher_Sample Sample Cipher=see Unit \"Sample\"",
                   }));
  EXPECT_EQ(DefaultCipherClass(), TCipher_Blowfish::Class());
}

// A name matches a whole title or the part of the class name after the underscore, in both cases
// without regard to case. What stands before the underscore is not compared, so anything_3TDES
// finds TCipher_3TDES, while DES Triple is just the start of several titles and finds none.
TEST(CipherRegistry, FindsByClassNameOrWholeTitle) {
  struct Case {
    const char* name;
    TCipherClass expected;
  } cases[] = {
      {"DES Triple 24byte", TCipher_3TDES::Class()},
      {"des TRIPLE 24BYTE", TCipher_3TDES::Class()},
      {"3TDES", TCipher_3TDES::Class()},
      {"3tdes", TCipher_3TDES::Class()},
      {"TCipher_3TDES", TCipher_3TDES::Class()},
      {"anything_3TDES", TCipher_3TDES::Class()},
      {"DES Single 8byte", TCipher_1DES::Class()},
      {"DESX", TCipher_DESX::Class()},
      {"Blowfish", TCipher_Blowfish::Class()},
      {"Sample Cipher", TCipher_Sample::Class()},
      {"DES Triple", nullptr},
      {"", nullptr},
      {"Rijndael", nullptr},
      {"TCipher_", nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(CipherClassByName(c.name), c.expected) << c.name;
  EXPECT_EQ(CipherClassTitle(TCipher_3TDES::Class()), "DES Triple 24byte");
  EXPECT_EQ(CipherClassTitle(TCipher::Class()), "TCipher");  // not registered
  EXPECT_EQ(CipherClassTitle(nullptr), "");
}

TEST(CipherRegistry, AddReplacesInPlaceAndRemoveRemoves) {
  EXPECT_FALSE(AddCipherClass(nullptr, "x", "y"));
  // A blank title is replaced by the class name without its leading T, so TCipher is entered as
  // Cipher.
  ASSERT_TRUE(AddCipherClass(TCipher::Class(), "  ", "remark"));
  EXPECT_EQ(CipherClassEntryText(TCipher::Class()), "Cipher=remark");
  const auto before = GetCipherClasses();
  // Adding a class that is already listed rewrites its entry and does not append a second one. The
  // title is trimmed, so the spaces around Base disappear.
  ASSERT_TRUE(AddCipherClass(TCipher::Class(), " Base ", "other"));
  const auto after = GetCipherClasses();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.back().text, "Base=other");
  EXPECT_EQ(CipherClassByName("base"), TCipher::Class());
  // Also restores the shared registry, without which the test of the start-up registrations would
  // depend on the order in which tests run. The second call returns false because the class is
  // gone.
  EXPECT_TRUE(RemoveCipherClass(TCipher::Class()));
  EXPECT_FALSE(RemoveCipherClass(TCipher::Class()));
  EXPECT_EQ(CipherClassByName("Base"), nullptr);
}

TEST(CipherManager, FallsBackToBlowfish) {
  TCipherManager m;
  EXPECT_EQ(m.StoredCipher(), "");
  // Asking for the algorithm is what makes the selection: the manager takes the default class and
  // its stored name is filled from then on. The check before this one must therefore come first.
  EXPECT_EQ(m.Algorithm(), "Blowfish");
  EXPECT_EQ(m.Description(), "448bit Key");
  EXPECT_EQ(m.StoredCipher(), "TCipher_Blowfish");
  m.SetAlgorithm("DES Triple 24byte");
  // An unknown title does not keep the earlier choice; the manager leaves TCipher_3TDES and goes
  // to the default. LoadStoredCipher behaves differently and ignores unknown names.
  m.SetAlgorithm("no such cipher");
  EXPECT_EQ(m.SelectedCipher(), TCipher_Blowfish::Class());
  m.InitKey("blowfish key");
  const std::string text = PatternText(70, 1);
  EXPECT_EQ(m.DecryptText(m.EncryptText(text)), text);
}

// A description is the remark of the registry entry, if there is one, then a comma and the key
// length in bits: 24 bytes give 192bit Key. It is computed on reading, so SetDescription has no
// effect.
TEST(CipherManager, Descriptions) {
  struct Case {
    const char* algorithm;
    const char* description;
  } cases[] = {{"DES Triple 24byte", "192bit Key"},
               {"DES Single 8byte", "64bit Key"},
               {"DES Double 16byte", "128bit Key"},
               {"DESX", "DES with pre- and post-whitening keys, 128bit Key"},
               {"Sample Cipher", "see Unit \"Sample\", 192bit Key"}};
  for (const Case& c : cases) {
    TCipherManager m;
    m.SetAlgorithm(c.algorithm);
    EXPECT_EQ(m.Description(), c.description);
    m.SetDescription("ignored");
    EXPECT_EQ(m.Description(), c.description);
  }
}

TEST(CipherManager, ModeReachesTheCipherObject) {
  TCipherManager m;
  m.SetAlgorithm("DES Single 8byte");
  m.SetMode(cmCFB);
  EXPECT_EQ(m.CipherInstance().Mode(), cmCFB);
  // The key is set once. The last encryption equals the first, which shows that changing the mode
  // keeps the keyed cipher object and that each text starts from the start vector again.
  m.InitKey("k");
  const std::string cfb = m.EncryptText("same text");
  m.SetMode(cmOFB);
  EXPECT_EQ(m.CipherInstance().Mode(), cmOFB);
  EXPECT_NE(m.EncryptText("same text"), cfb);
  m.SetMode(cmCFB);
  EXPECT_EQ(m.EncryptText("same text"), cfb);
}

TEST(CipherManager, SelectingNoneSelectsTheDefaultNextTime) {
  TCipherManager m;
  m.SetAlgorithm("3TDES");
  TCipher* object = &m.CipherInstance();
  m.SelectCipher(TCipher_3TDES::Class());
  EXPECT_EQ(&m.CipherInstance(), object);  // the same class keeps the object
  // Selecting null drops the choice, and the next SelectedCipher call falls back to the default
  // class. The object pointer taken above is not used beyond this point.
  m.SelectCipher(nullptr);
  EXPECT_EQ(m.StoredCipher(), "");
  EXPECT_EQ(m.SelectedCipher(), TCipher_Blowfish::Class());
}

TEST(CipherManager, StoredCipherProperty) {
  TCipherManager m;
  m.LoadStoredCipher("TCipher_3TDES");
  EXPECT_EQ(m.SelectedCipher(), TCipher_3TDES::Class());
  // Stored names must match the class name exactly, unlike the lookup by CipherClassByName. A name
  // that does not match is ignored and the class loaded before stays selected.
  m.LoadStoredCipher("tcipher_1des");  // case matters
  m.LoadStoredCipher("TCipher_Rijndael");
  EXPECT_EQ(m.StoredCipher(), "TCipher_3TDES");
  EXPECT_TRUE(m.StoresMode());  // a manager made at run time has cmCTS
  m.SetMode(cmCBC);
  EXPECT_FALSE(m.StoresMode());
}

TEST(CipherManager, HashManagerDestructionIsNoticed) {
  TCipherManager m;
  m.SetAlgorithm("DES Triple 24byte");
  {
    // Dies at the closing brace while m still refers to it. Its destruction must clear that
    // reference, or the next InitKey would read a destroyed object.
    THashManager hashes;
    hashes.SetAlgorithm("Message Digest 5");
    m.SetHashManager(&hashes);
    m.InitKey("first");
  }
  EXPECT_EQ(m.HashManager(), nullptr);
  m.InitKey("second");  // keeps the hash class the cipher object had
  EXPECT_EQ(m.CipherInstance().KeyHashClass(), THash_MD5::Class());
  TCipher_3TDES reference;
  reference.SetKeyHashClass(THash_MD5::Class());
  reference.InitKey("second");
  EXPECT_EQ(Bytes(m.CipherInstance().StartVector(), m.CipherInstance().StartVector() + 24),
            Bytes(reference.StartVector(), reference.StartVector() + 24));
}

TEST(CipherManager, ReplacedOrOutlivedHashManagersAreLetGo) {
  THashManager a, b;
  auto m = std::make_unique<TCipherManager>();
  m->SetHashManager(&a);
  // Setting the same manager twice must not leave a second link to a, which the change to b would
  // then fail to remove.
  m->SetHashManager(&a);
  m->SetHashManager(&b);
  {
    THashManager short_lived;
    m->SetHashManager(&short_lived);
    // short_lived is let go before it is destroyed, so its end must not clear the reference to b
    // that has replaced it.
    m->SetHashManager(&b);
  }
  EXPECT_EQ(m->HashManager(), &b);
  m.reset();  // b's later destruction must not reach the destroyed manager
}

TEST(CipherManager, WithoutHashManagerTheDefaultHashKeys) {
  TCipherManager m;
  m.SetAlgorithm("DES Triple 24byte");
  m.InitKey("k");
  // With no hash manager set, InitKey leaves the cipher object with the hash class it started
  // with, the default one.
  EXPECT_EQ(m.CipherInstance().KeyHashClass(), DefaultHashClass());
}

}  // namespace
}  // namespace ostrel

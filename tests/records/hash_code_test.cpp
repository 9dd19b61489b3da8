// The HASH code rule: which bytes enter the key text, and that the digest is SHA-0 in upper-case hex.
#include <gtest/gtest.h>

#include "platform/cp1250.h"
#include "records/hash_code.h"

namespace ostrel {
namespace {

TEST(HashCodeTest, IsSha0InUpperCaseHex) {
  // FIPS 180 (the original SHA) known answer for "abc"; SHA-1 would give A9993E36...
  EXPECT_EQ(HashCodeOfKeyText("abc"), "0164B8A914CD2A5E74C4F7FF082C4D97F1EDF880");
}

TEST(HashCodeTest, KeyTextsJoinFieldsWithSingleBlanks) {
  struct Case {
    std::string code;
    std::string key_text;
  } cases[] = {
      {CustomerHashCode("", "", "", ""), "   "},
      {CustomerHashCode("Jan", "Novak", "7001011234", "tajne"), "Jan Novak 7001011234 tajne"},
      {CustomerHashCode("Jan ", "", "", ""), "Jan    "},
      {CustomerHashCode("", "\xF8", "", ""), " \xF8  "},  // one byte for "ř"
      {CustomerHashCode("Jiří"_cp, "Dvořák"_cp, "1", "heslo"), "Ji\xF8\xED Dvo\xF8\xE1k 1 heslo"},
      {MerchantHashCode("", "", ""), "  "},
      {MerchantHashCode("Obchod s.r.o.", "12345678", "CZ12345678"), "Obchod s.r.o. 12345678 CZ12345678"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.code, HashCodeOfKeyText(c.key_text)) << "[" << c.key_text << "]";
    EXPECT_EQ(c.code.size(), 40u);
    EXPECT_EQ(c.code.find_first_not_of("0123456789ABCDEF"), std::string::npos) << c.code;
  }
  EXPECT_NE(CustomerHashCode("a", "b", "c", "d"), CustomerHashCode("a", "b", "c", "D"));
  EXPECT_NE(CustomerHashCode("ab", "", "c", "d"), CustomerHashCode("a", "b", "c", "d"));
}

}  // namespace
}  // namespace ostrel

/*
 * Checks the conversion between UTF-8 and Windows-1250 in both directions, and that text which
 * does not fit is refused without touching the output.
 */
#include "platform/cp1250.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace ostrel {
namespace {

TEST(Cp1250, CzechLettersAreSingleBytes) {
  struct Case {
    const char* utf8;
    const char* cp1250;
  } cases[] = {
      {"ř", "\xF8"},           {"Ř", "\xD8"},  {"š", "\x9A"},
      {"Kč", "K\xE8"},         {"ů", "\xF9"},  {"€", "\x80"},
      {"Nákup", "N\xE1kup"},   {"", ""},       {"SPOJENÍ", "SPOJEN\xCD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToCp1250(c.utf8), c.cp1250) << c.utf8;
    EXPECT_EQ(Cp1250ToUtf8(c.cp1250), c.utf8) << c.utf8;
  }
  EXPECT_EQ("Kč"_cp, "K\xE8");
}

TEST(Cp1250, EveryByteRoundTrips) {
  std::string all;
  // The string includes the zero byte and the values to which Windows-1250 assigns no character,
  // such as 0x81; they have to survive as well.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToCp1250(Cp1250ToUtf8(all)), all);
}

TEST(Cp1250, RefusesWhatItCannotHold) {
  // After the characters outside the code page come broken UTF-8 sequences: cut short, an
  // impossible byte, a surrogate and an overlong zero.
  for (const char* bad : {"日本", "\xC3", "\xFF", "a\xE2\x82", "\xED\xA0\x80", "\xC0\x80"}) {
    std::string out = "kept";
    EXPECT_FALSE(TryUtf8ToCp1250(bad, out)) << bad;
    EXPECT_EQ(out, "kept");
    EXPECT_THROW(Utf8ToCp1250(bad), EConvertError) << bad;
  }
}

}  // namespace
}  // namespace ostrel

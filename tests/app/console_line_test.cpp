#include "app/console_line.h"

#include <gtest/gtest.h>

#include "platform/cp1250.h"

namespace ostrel {
namespace {

TEST(ConsoleLine, LinesAreShownInUtf8AndControlsFromTheWireAsEscapes) {
  struct Case {
    std::string line, shown;
  } cases[] = {
      {"", "[Issuer]"},
      {Utf8ToCp1250("   Nákup byl úspěšně proveden..."), "[Issuer]    Nákup byl úspěšně proveden..."},
      {"   ABC\r\n[Gateway] forged", "[Issuer]    ABC\\x0D\\x0A[Gateway] forged"},
      {"\x1b[2J\x7f", "[Issuer] \\x1B[2J\\x7F"},
      {"a\\x0A", "[Issuer] a\\x5Cx0A"},
      {"\x81\x90\x98\x9a", "[Issuer] \\x81\\x90\\x98\xC5\xA1"},  // 9A is "š"
  };
  for (const Case& c : cases) EXPECT_EQ(ConsoleLine("[Issuer]", c.line), c.shown) << c.shown;
}

}  // namespace
}  // namespace ostrel

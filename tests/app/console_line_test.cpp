#include "app/console_line.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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

// A HASH code pays from its account: the console and the audit log show its first 8 digits
// and "…", wherever it stands as a word of its own. Other hex runs (a public key's text, a
// listing's numbers) are shown as they are.
TEST(ConsoleLine, HashCodesAreShownShortened) {
  const std::string hash = "0123456789ABCDEF0123456789ABCDEF01234567";
  const std::string lower = "0123456789abcdef0123456789abcdef01234567";
  const std::string key(128, 'C');
  struct Case {
    const char* what;
    std::string line, shown;
  } cases[] = {
      {"a HASH code line", "   " + hash, "[Issuer]    01234567…"},
      {"lower case", "   " + lower, "[Issuer]    01234567…"},
      {"within a text", "   Platba z "_cp + hash + ", 250 Kč"_cp,
       "[Issuer]    Platba z 01234567…, 250 Kč"},
      {"two in one line, at its ends", hash + "/" + lower, "[Issuer] 01234567…/01234567…"},
      {"bounded by letters that are not hex", "x" + hash + "š"_cp, "[Issuer] x01234567…š"},
      {"after a control shown escaped", "\x01" + hash, "[Issuer] \\x0101234567…"},
      {"39 digits", "   " + hash.substr(1), "[Issuer]    " + hash.substr(1)},
      {"41 digits", "   " + hash + "8", "[Issuer]    " + hash + "8"},
      {"a public key line", "   " + key, "[Issuer]    " + key},
      {"already shortened", "   01234567…"_cp, "[Issuer]    01234567…"},
      {"short hex words", "   ID zprávy: 99, Délka: 1A2B"_cp, "[Issuer]    ID zprávy: 99, Délka: 1A2B"},
  };
  for (const Case& c : cases) EXPECT_EQ(ConsoleLine("[Issuer]", c.line), c.shown) << c.what;
}

// Standard output piped into a program that has ended: the next line fails to be written, and
// the server goes on.
TEST(ConsoleLine, ClosedConsoleDoesNotEndTheServer) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    IgnoreClosedConsole();
    int fds[2];
    if (::pipe(fds) != 0) ::_exit(3);
    ::close(fds[0]);
    ssize_t n = ::write(fds[1], "x\n", 2);
    ::_exit(n < 0 && errno == EPIPE ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace ostrel

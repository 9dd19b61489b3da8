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

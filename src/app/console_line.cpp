#include "app/console_line.h"

#include <signal.h>

#include <cstdio>

#include "platform/cp1250.h"

namespace ostrel {
namespace {

// C0 controls, DEL, and the five bytes code page 1250 leaves unassigned, which become the C1
// controls of the same number.
bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == 0x81 || c == 0x83 || c == 0x88 || c == 0x90 || c == 0x98;
}

}  // namespace

std::string ConsoleLine(const std::string& prefix, const std::string& cp1250_line) {
  if (cp1250_line.empty()) return prefix;
  std::string shown;
  for (char ch : cp1250_line) {
    auto c = static_cast<unsigned char>(ch);
    if (IsControl(c) || c == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    } else {
      shown += ch;
    }
  }
  return prefix + " " + Cp1250ToUtf8(shown);
}

void IgnoreClosedConsole() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace ostrel

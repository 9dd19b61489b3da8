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

bool IsHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Code page 1250's "…".
constexpr char kEllipsis = '\x85';

}  // namespace

std::string ConsoleLine(const std::string& prefix, const std::string& cp1250_line) {
  if (cp1250_line.empty()) return prefix;
  std::string shown;
  shown.reserve(cp1250_line.size() + 8);
  const std::size_t size = cp1250_line.size();
  std::size_t i = 0;
  while (i < size) {
    auto c = static_cast<unsigned char>(cp1250_line[i]);
    if (IsHexDigit(c)) {
      // A run of hex digits is taken whole, so its bounds are never hex.
      std::size_t end = i + 1;
      while (end < size && IsHexDigit(static_cast<unsigned char>(cp1250_line[end]))) ++end;
      if (end - i == kHashCodeDigits) {
        shown.append(cp1250_line, i, kShownHashDigits);
        shown += kEllipsis;
      } else {
        shown.append(cp1250_line, i, end - i);
      }
      i = end;
      continue;
    }
    if (IsControl(c) || c == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
    ++i;
  }
  return prefix + " " + Cp1250ToUtf8(shown);
}

std::string ShownText(const std::string& utf8) {
  std::string shown;
  shown.reserve(utf8.size());
  char escaped[5];
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    unsigned code = c;
    // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xE0) == 0x80) {
      code = static_cast<unsigned char>(utf8[++i]);
    } else if (c >= 0x20 && c != 0x7F && c != '\\') {
      shown += static_cast<char>(c);
      continue;
    }
    std::snprintf(escaped, sizeof escaped, "\\x%02X", code);
    shown += escaped;
  }
  return shown;
}

void IgnoreClosedConsole() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace ostrel

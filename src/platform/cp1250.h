#pragma once
// Code page 1250 (Windows Central European), the code page of every protocol text.
// Protocol texts are byte strings in this code page; the window, the console and SQLite
// speak UTF-8, and these two conversions are the only crossing between the two.
#include <string>
#include <string_view>

namespace ostrel {

// UTF-8 to code page 1250. Throws EConvertError naming the character when the text holds a
// character the code page cannot hold, or is not valid UTF-8: a text is never silently changed.
std::string Utf8ToCp1250(std::string_view utf8);

// Like Utf8ToCp1250, but reports failure instead of throwing.
bool TryUtf8ToCp1250(std::string_view utf8, std::string& out);

// Code page 1250 to UTF-8. Total: the five bytes the code page leaves unassigned
// (81, 83, 88, 90, 98) map to the C1 controls of the same number, so nothing is lost.
std::string Cp1250ToUtf8(std::string_view cp1250);

inline namespace literals {
// "Nákup byl úspěšně proveden..."_cp: a UTF-8 literal as code page 1250 bytes.
inline std::string operator""_cp(const char* text, std::size_t length) {
  return Utf8ToCp1250(std::string_view(text, length));
}
}  // namespace literals

}  // namespace ostrel

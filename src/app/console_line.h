#pragma once
// A pane line as the headless server prints it: "[Role] line" in UTF-8. Pane lines carry
// texts from the wire (HASH codes, notices logged unchanged), so control characters are
// shown as \xNN: a line break or a terminal escape from a peer could otherwise forge lines
// of the console's log or drive the operator's terminal.
//
// A HASH code is all a wallet needs to pay from its account, and what the console shows
// ends up in the traffic log's files and the journal, kept and read far more widely than the
// window. So every run of exactly 40 hex digits standing alone (bounded by other characters
// or the line's ends) is shown as its first 8 digits and "…": a HASH code line, or a code
// within a text. A longer run is a public key's text and stays whole. The window shows the
// panes' lines as they are.
//
// Threads: any; no state.
#include <cstddef>
#include <string>

namespace ostrel {

inline constexpr std::size_t kHashCodeDigits = 40;
inline constexpr std::size_t kShownHashDigits = 8;

std::string ConsoleLine(const std::string& prefix, const std::string& cp1250_line);

// A UTF-8 text (a listing's cell) with its control characters shown as the console shows
// them: C0, DEL, C1 and the backslash as \xNN. A name or a notice from the tables must not
// drive the terminal it is listed on.
std::string ShownText(const std::string& utf8);

// A console that goes away (standard output piped into a program that has ended) must not end
// the server in the middle of a purchase: writing to it then fails quietly instead of raising
// SIGPIPE.
void IgnoreClosedConsole();

}  // namespace ostrel

#pragma once
// A pane line as the headless server prints it: "[Role] line" in UTF-8. Pane lines carry
// texts from the wire (HASH codes, notices logged unchanged), so control characters are
// shown as \xNN: a line break or a terminal escape from a peer could otherwise forge lines
// of the console's log or drive the operator's terminal.
//
// Threads: any; no state.
#include <string>

namespace ostrel {

std::string ConsoleLine(const std::string& prefix, const std::string& cp1250_line);

// A console that goes away (standard output piped into a program that has ended) must not end
// the server in the middle of a purchase: writing to it then fails quietly instead of raising
// SIGPIPE.
void IgnoreClosedConsole();

}  // namespace ostrel

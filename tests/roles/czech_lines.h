#pragma once
// Whether a pane line (UTF-8) holds English words of the kind our own sentences used to: the
// banks' panes are Czech throughout.
#include <string>

namespace ostrel::testing {

inline bool HasEnglish(const std::string& line) {
  static const char* const kWords[] = {"the ", "The ", " of ", "account", "balance", "record", "could", "not ",
                                       "would", "range", "table", "error", "debit", "credit", "written", "failed"};
  for (const char* word : kWords) {
    if (line.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace ostrel::testing

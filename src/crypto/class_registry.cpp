/*
 * Builds and splits the "title=kind" texts of the class registry and compares names for its
 * lookups. The split is at the first "=", so a kind may contain that sign but a title may not.
 */
#include "crypto/class_registry.h"

namespace ostrel {
namespace {

std::string Trim(const std::string& s) {
  const char* blanks = " \t\r\n";
  std::size_t b = s.find_first_not_of(blanks);
  // Past this check a non-blank character exists, so the search from the end succeeds: " DESX "
  // gives b = 1, last = 4, length 4.
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

}  // namespace

std::string RegistryTitle(const char* class_name, const std::string& description) {
  std::string title = Trim(description);
  if (!title.empty()) return title;
  std::string name = class_name;
  if (!name.empty() && name[0] == 'T') name.erase(0, 1);
  return ClassDisplayName(name);
}

std::string EntryTitle(const std::string& entry_text) {
  return entry_text.substr(0, entry_text.find('='));
}

std::string EntryKind(const std::string& entry_text) {
  const std::string entry = Trim(entry_text);
  const std::size_t eq = entry.find('=');
  return eq == std::string::npos ? std::string() : entry.substr(eq + 1);
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  // Sizes are compared first because std::equal reads as many characters from b as a holds.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace ostrel

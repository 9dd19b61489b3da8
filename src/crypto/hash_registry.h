#pragma once
// The hash class registry: an ordered list of hash classes, each with an entry text
// "title=kind" (kind "Hash" or "Checksum"), through which hashes are found by name.
//
// Threads: filled at start (StartCryptoToolkit), read-only afterwards; the readers call
// StartCryptoToolkit first and may run on any thread.
#include <string>
#include <vector>

#include "crypto/hash.h"

namespace ostrel {

struct THashClassEntry {
  THashClass hash_class;
  std::string text;  // title "=" kind
};

// Registers cls (title: description without surrounding blanks, else from the class name);
// a registered class has its entry text replaced in place. False when cls is none.
bool AddHashClass(THashClass cls, const std::string& description, const std::string& kind);
// Removes every entry of cls; whether one was removed.
bool RemoveHashClass(THashClass cls);
// By class name ("MD5", "THash_MD5", any case) or whole title ("Message Digest 5");
// none when nothing matches.
THashClass HashClassByName(const std::string& name);
// The title of the class's entry, else ClassDisplayName of the class.
std::string HashClassTitle(THashClass cls);
// The whole entry text of the class, empty when it has no entry.
std::string HashClassEntryText(THashClass cls);
// The registered classes in order.
std::vector<THashClassEntry> GetHashClasses();
// What the managers fall back to.
THashClass DefaultHashClass();

// The start-up registrations, in their fixed order (called by StartCryptoToolkit).
void RegisterHashClasses();

}  // namespace ostrel

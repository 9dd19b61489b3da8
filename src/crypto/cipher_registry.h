#pragma once
// The cipher class registry: an ordered list of cipher classes, each with an entry text
// "title=kind", through which ciphers are found by name ("DES Triple 24byte", "3TDES",
// "TCipher_3TDES").
//
// Threads: filled at start (StartCryptoToolkit), read-only afterwards; the readers call
// StartCryptoToolkit first and may run on any thread.
#include <string>
#include <vector>

#include "crypto/cipher.h"

namespace ostrel {

struct TCipherClassEntry {
  TCipherClass cipher_class;
  std::string text;  // title "=" kind
};

// Registers cls (title: description without surrounding blanks, else from the class name);
// a registered class has its entry text replaced in place. False when cls is none.
bool AddCipherClass(TCipherClass cls, const std::string& description, const std::string& kind);
// Removes every entry of cls; whether one was removed.
bool RemoveCipherClass(TCipherClass cls);
// By class name ("3TDES", "TCipher_3TDES", any case) or whole title ("DES Triple 24byte", any
// case); none when nothing matches.
TCipherClass CipherClassByName(const std::string& name);
// The title of the class's entry, else ClassDisplayName of the class.
std::string CipherClassTitle(TCipherClass cls);
// The whole entry text of the class, empty when it has no entry.
std::string CipherClassEntryText(TCipherClass cls);
// The registered classes in order.
std::vector<TCipherClassEntry> GetCipherClasses();
// What the managers fall back to: TCipher_Blowfish.
TCipherClass DefaultCipherClass();

// The start-up registrations, in their fixed order (called by StartCryptoToolkit).
void RegisterCipherClasses();

}  // namespace ostrel

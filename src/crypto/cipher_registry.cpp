/*
 * Keeps the cipher classes in one shared registry behind free functions. Calls that read or change
 * the list first run StartCryptoToolkit, so a class added by a caller lands behind the built-in
 * ones. Matching, titles and locking come from TClassRegistry; the choice of classes and of the
 * default is made here.
 */
#include "crypto/cipher_registry.h"

#include "crypto/blowfish_cipher.h"
#include "crypto/class_registry.h"
#include "crypto/des_cipher.h"
#include "crypto/toolkit.h"

namespace ostrel {
namespace {

// A function-local static is built on first use, once even under concurrent calls, so
// registrations made during static initialization find it ready.
TClassRegistry<TCipherClassEntry, &TCipherClassEntry::cipher_class>& TheRegistry() {
  static TClassRegistry<TCipherClassEntry, &TCipherClassEntry::cipher_class> registry;
  return registry;
}

}  // namespace

bool AddCipherClass(TCipherClass cls, const std::string& description, const std::string& kind) {
  if (cls == nullptr) return false;
  StartCryptoToolkit();  // the start-up registrations come first
  return TheRegistry().Add(cls, description, kind);
}

bool RemoveCipherClass(TCipherClass cls) {
  StartCryptoToolkit();
  return TheRegistry().Remove(cls);
}

TCipherClass CipherClassByName(const std::string& name) {
  StartCryptoToolkit();
  return TheRegistry().ByName(name);
}

std::string CipherClassEntryText(TCipherClass cls) {
  StartCryptoToolkit();
  return TheRegistry().Text(cls);
}

std::string CipherClassTitle(TCipherClass cls) {
  if (cls == nullptr) return {};
  StartCryptoToolkit();
  return TheRegistry().Title(cls);
}

std::vector<TCipherClassEntry> GetCipherClasses() {
  StartCryptoToolkit();
  return TheRegistry().Entries();
}

// Needs no lookup, so the answer stays the same after Blowfish's entry is removed.
TCipherClass DefaultCipherClass() { return TCipher_Blowfish::Class(); }

// The order here is the order GetCipherClasses returns. An empty description takes the title from
// the class name: TCipher_Blowfish gets the entry text "Blowfish=".
void RegisterCipherClasses() {
  // Of the other block ciphers of the toolkit only Blowfish, the default class, is provided.
  AddCipherClass(TCipher_Blowfish::Class(), "", "");
  AddCipherClass(TCipher_1DES::Class(), "DES Single 8byte", "");
  AddCipherClass(TCipher_2DES::Class(), "DES Double 8byte", "");
  AddCipherClass(TCipher_2DDES::Class(), "DES Double 16byte", "");
  AddCipherClass(TCipher_3DES::Class(), "DES Triple 8byte", "");
  AddCipherClass(TCipher_3DDES::Class(), "DES Triple 16byte", "");
  AddCipherClass(TCipher_3TDES::Class(), "DES Triple 24byte", "");
  AddCipherClass(TCipher_DESX::Class(), "DESX", "DES with pre- and post-whitening keys");
}

}  // namespace ostrel

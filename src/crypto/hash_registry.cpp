/*
 * Keeps one list of hash classes for the whole process and finds them by name or class pointer.
 * The functions that use the list call StartCryptoToolkit first, so a lookup made early still sees
 * the start-up registrations. DefaultHashClass does not consult the list, so it gives its class
 * even after that class is removed.
 */
#include "crypto/hash_registry.h"

#include "crypto/class_registry.h"
#include "crypto/hash_md4.h"
#include "crypto/toolkit.h"

namespace ostrel {
namespace {

TClassRegistry<THashClassEntry, &THashClassEntry::hash_class>& TheRegistry() {
  // Built on first use, so the registry is ready even when called during the static initialisation
  // of another source file.
  static TClassRegistry<THashClassEntry, &THashClassEntry::hash_class> registry;
  return registry;
}

}  // namespace

bool AddHashClass(THashClass cls, const std::string& description, const std::string& kind) {
  if (cls == nullptr) return false;
  StartCryptoToolkit();  // the start-up registrations come first
  return TheRegistry().Add(cls, description, kind);
}

bool RemoveHashClass(THashClass cls) {
  StartCryptoToolkit();
  return TheRegistry().Remove(cls);
}

THashClass HashClassByName(const std::string& name) {
  StartCryptoToolkit();
  return TheRegistry().ByName(name);
}

std::string HashClassEntryText(THashClass cls) {
  StartCryptoToolkit();
  return TheRegistry().Text(cls);
}

std::string HashClassTitle(THashClass cls) {
  if (cls == nullptr) return {};
  StartCryptoToolkit();
  return TheRegistry().Title(cls);
}

std::vector<THashClassEntry> GetHashClasses() {
  StartCryptoToolkit();
  return TheRegistry().Entries();
}

THashClass DefaultHashClass() { return THash_RipeMD256::Class(); }

// Runs inside StartCryptoToolkit, which AddHashClass calls again, so that function has to accept
// being entered while it is still at work.
void RegisterHashClasses() {
  // Haval, Sapphire II, Snefru, Square, Tiger and the checksums are not provided.
  AddHashClass(THash_MD4::Class(), "Message Digest 4", "Hash");
  AddHashClass(THash_MD5::Class(), "Message Digest 5", "Hash");
  // This title is also the beginning of the next one; lookup by whole title keeps the two apart.
  AddHashClass(THash_SHA::Class(), "Secure Hash Algorithm", "Hash");
  AddHashClass(THash_SHA1::Class(), "Secure Hash Algorithm 1", "Hash");
  AddHashClass(THash_RipeMD128::Class(), "Ripe Message Digest 128", "Hash");
  AddHashClass(THash_RipeMD160::Class(), "Ripe Message Digest 160", "Hash");
  AddHashClass(THash_RipeMD256::Class(), "Ripe Message Digest 256", "Hash");
  AddHashClass(THash_RipeMD320::Class(), "Ripe Message Digest 320", "Hash");
}

}  // namespace ostrel

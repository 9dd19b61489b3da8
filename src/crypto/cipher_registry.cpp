#include "crypto/cipher_registry.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "crypto/blowfish_cipher.h"
#include "crypto/des_cipher.h"
#include "crypto/string_format.h"
#include "crypto/toolkit.h"

namespace ostrel {
namespace {

struct Registry {
  std::shared_mutex mutex;
  std::vector<TCipherClassEntry> entries;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

std::string Trim(const std::string& s) {
  const char* blanks = " \t\r\n";
  std::size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::string TitleOf(const std::string& entry_text) {
  return entry_text.substr(0, entry_text.find('='));
}

}  // namespace

bool AddCipherClass(TCipherClass cls, const std::string& description, const std::string& kind) {
  if (cls == nullptr) return false;
  StartCryptoToolkit();  // the start-up registrations come first
  std::string title = Trim(description);
  if (title.empty()) {
    std::string name = cls->ClassName();
    if (!name.empty() && name[0] == 'T') name.erase(0, 1);
    title = ClassDisplayName(name);
  }
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mutex);
  auto it = std::find_if(r.entries.begin(), r.entries.end(),
                         [cls](const TCipherClassEntry& e) { return e.cipher_class == cls; });
  if (it != r.entries.end()) {
    it->text = title + "=" + kind;
  } else {
    r.entries.push_back({cls, title + "=" + kind});
  }
  return true;
}

bool RemoveCipherClass(TCipherClass cls) {
  StartCryptoToolkit();
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mutex);
  const auto removed =
      std::erase_if(r.entries, [cls](const TCipherClassEntry& e) { return e.cipher_class == cls; });
  return removed > 0;
}

TCipherClass CipherClassByName(const std::string& name) {
  StartCryptoToolkit();
  const std::string short_name = ClassDisplayName(name);
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mutex);
  for (const TCipherClassEntry& e : r.entries) {
    if (EqualIgnoringCase(short_name, ClassDisplayName(e.cipher_class->class_name))) {
      return e.cipher_class;
    }
  }
  for (const TCipherClassEntry& e : r.entries) {
    if (EqualIgnoringCase(name, TitleOf(e.text))) return e.cipher_class;
  }
  return nullptr;
}

std::string CipherClassEntryText(TCipherClass cls) {
  StartCryptoToolkit();
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mutex);
  for (const TCipherClassEntry& e : r.entries) {
    if (e.cipher_class == cls) return e.text;
  }
  return {};
}

std::string CipherClassTitle(TCipherClass cls) {
  if (cls == nullptr) return {};
  StartCryptoToolkit();
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mutex);
  for (const TCipherClassEntry& e : r.entries) {
    if (e.cipher_class == cls) return TitleOf(e.text);
  }
  return ClassDisplayName(cls->class_name);
}

std::vector<TCipherClassEntry> GetCipherClasses() {
  StartCryptoToolkit();
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mutex);
  return r.entries;
}

TCipherClass DefaultCipherClass() { return TCipher_Blowfish::Class(); }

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

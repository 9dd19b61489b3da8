#include "crypto/hash_registry.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "crypto/hash_md4.h"
#include "crypto/string_format.h"
#include "crypto/toolkit.h"

namespace ostrel {
namespace {

struct Registry {
  std::shared_mutex mutex;
  std::vector<THashClassEntry> entries;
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
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string TitleOf(const std::string& entry_text) {
  return entry_text.substr(0, entry_text.find('='));
}

}  // namespace

bool AddHashClass(THashClass cls, const std::string& description, const std::string& kind) {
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
                         [cls](const THashClassEntry& e) { return e.hash_class == cls; });
  if (it != r.entries.end()) {
    it->text = title + "=" + kind;
  } else {
    r.entries.push_back({cls, title + "=" + kind});
  }
  return true;
}

bool RemoveHashClass(THashClass cls) {
  StartCryptoToolkit();
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mutex);
  auto removed = std::erase_if(r.entries, [cls](const THashClassEntry& e) {
    return e.hash_class == cls;
  });
  return removed > 0;
}

THashClass HashClassByName(const std::string& name) {
  StartCryptoToolkit();
  std::string short_name = ClassDisplayName(name);
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mutex);
  for (const THashClassEntry& e : r.entries) {
    if (EqualIgnoringCase(short_name, ClassDisplayName(e.hash_class->class_name))) {
      return e.hash_class;
    }
  }
  for (const THashClassEntry& e : r.entries) {
    if (EqualIgnoringCase(name, TitleOf(e.text))) return e.hash_class;
  }
  return nullptr;
}

std::string HashClassEntryText(THashClass cls) {
  StartCryptoToolkit();
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mutex);
  for (const THashClassEntry& e : r.entries) {
    if (e.hash_class == cls) return e.text;
  }
  return {};
}

std::string HashClassTitle(THashClass cls) {
  if (cls == nullptr) return {};
  StartCryptoToolkit();
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mutex);
  for (const THashClassEntry& e : r.entries) {
    if (e.hash_class == cls) return TitleOf(e.text);
  }
  return ClassDisplayName(cls->class_name);
}

std::vector<THashClassEntry> GetHashClasses() {
  StartCryptoToolkit();
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mutex);
  return r.entries;
}

THashClass DefaultHashClass() { return THash_RipeMD256::Class(); }

void RegisterHashClasses() {
  // Haval, Sapphire II, Snefru, Square, Tiger and the checksums are not provided.
  AddHashClass(THash_MD4::Class(), "Message Digest 4", "Hash");
  AddHashClass(THash_MD5::Class(), "Message Digest 5", "Hash");
  AddHashClass(THash_SHA::Class(), "Secure Hash Algorithm", "Hash");
  AddHashClass(THash_SHA1::Class(), "Secure Hash Algorithm 1", "Hash");
  AddHashClass(THash_RipeMD128::Class(), "Ripe Message Digest 128", "Hash");
  AddHashClass(THash_RipeMD160::Class(), "Ripe Message Digest 160", "Hash");
  AddHashClass(THash_RipeMD256::Class(), "Ripe Message Digest 256", "Hash");
  AddHashClass(THash_RipeMD320::Class(), "Ripe Message Digest 320", "Hash");
}

}  // namespace ostrel

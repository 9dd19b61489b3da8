#pragma once
// The ordered class registry that the hash and the cipher classes each keep: every entry pairs a
// class with its text, title "=" kind, and classes are found by class name or by whole title.
//
// Threads: the registries are filled at start and read afterwards; a lock guards each one, so
// readers on other threads see whole entries.
#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "crypto/string_format.h"

namespace ostrel {

// The title a class is registered under: the description without surrounding blanks, else the
// class name without its leading "T" and everything up to and including the first "_" after it.
std::string RegistryTitle(const char* class_name, const std::string& description);
// The title part of an entry text (before the first "=").
std::string EntryTitle(const std::string& entry_text);
// The kind part of an entry text: what follows the first "=" once the whole text is trimmed.
std::string EntryKind(const std::string& entry_text);
// ASCII letters compared without case.
bool EqualIgnoringCase(std::string_view a, std::string_view b);
// The part of a class name after its first "_" (all of it without one), as ClassDisplayName
// gives it, without a copy.
inline std::string_view ClassDisplayNameView(std::string_view class_name) {
  const std::size_t underscore = class_name.find('_');
  return underscore == std::string_view::npos ? class_name : class_name.substr(underscore + 1);
}

// Entry is an aggregate of a class pointer (the member ClassField) and its text; the pointer's
// target has a class_name.
template <typename Entry, auto ClassField>
class TClassRegistry {
 public:
  using ClassPtr = std::remove_cvref_t<decltype(std::declval<Entry&>().*ClassField)>;

  bool Add(ClassPtr cls, const std::string& description, const std::string& kind) {
    if (cls == nullptr) return false;
    std::string text = RegistryTitle(cls->class_name, description) + "=" + kind;
    std::unique_lock lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [cls](const Entry& e) { return e.*ClassField == cls; });
    if (it != entries_.end()) {
      it->text = std::move(text);
    } else {
      Entry entry{};
      entry.*ClassField = cls;
      entry.text = std::move(text);
      entries_.push_back(std::move(entry));
    }
    return true;
  }

  bool Remove(ClassPtr cls) {
    std::unique_lock lock(mutex_);
    return std::erase_if(entries_, [cls](const Entry& e) { return e.*ClassField == cls; }) > 0;
  }

  // First by short class name, then by whole title, both ignoring case; none when neither.
  ClassPtr ByName(const std::string& name) const {
    // Compared in place: a lookup on every sealing must not build a text per entry.
    const std::string_view short_name = ClassDisplayNameView(name);
    std::shared_lock lock(mutex_);
    for (const Entry& e : entries_) {
      const char* class_name = (e.*ClassField)->class_name;
      const std::string_view own = class_name != nullptr ? ClassDisplayNameView(class_name) : "";
      if (EqualIgnoringCase(short_name, own)) {
        return e.*ClassField;
      }
    }
    for (const Entry& e : entries_) {
      const std::string_view text = e.text;
      if (EqualIgnoringCase(name, text.substr(0, text.find('=')))) return e.*ClassField;
    }
    return nullptr;
  }

  // The entry text of cls, empty when it has none.
  std::string Text(ClassPtr cls) const {
    std::shared_lock lock(mutex_);
    for (const Entry& e : entries_) {
      if (e.*ClassField == cls) return e.text;
    }
    return {};
  }

  // The title of cls's entry, else its short class name.
  std::string Title(ClassPtr cls) const {
    if (cls == nullptr) return {};
    std::shared_lock lock(mutex_);
    for (const Entry& e : entries_) {
      if (e.*ClassField == cls) return EntryTitle(e.text);
    }
    return ClassDisplayName(cls->class_name);
  }

  std::vector<Entry> Entries() const {
    std::shared_lock lock(mutex_);
    return entries_;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace ostrel
